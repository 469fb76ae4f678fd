// The embedded simulator over a real pseudo-terminal, as a host program uses it: open the
// port by its path in raw mode, write a request, read the reply. Every wait is bounded by
// poll(); nothing sleeps.
#include "embedded_simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::Bytes;
using frenic_sim_test::FromHex;

constexpr int kReplyWaitMs = 2000;  // generous: sanitizer builds are slow

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios settings{};
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  cfsetspeed(&settings, B9600);
  tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

// Reads until `count` bytes are in or the wait is over. *failed is set on a read error, as
// when the line vanished.
Bytes ReadReply(int fd, std::size_t count, bool* failed = nullptr) {
  Bytes reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
  while (reply.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      reply.insert(reply.end(), buffer, buffer + got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (failed != nullptr) *failed = true;
      break;
    }
  }
  return reply;
}

SimulatorOptions Station12() {
  SimulatorOptions options;
  options.stations = {12};
  return options;
}

TEST(EmbeddedSimulator, AnswersTheWorkedReadOverThePty) {
  EmbeddedSimulator simulator(Station12());
  std::string error;
  ASSERT_TRUE(simulator.Start(&error)) << error;
  std::string reply;
  ASSERT_TRUE(simulator.Control("motor off", &reply)) << reply;
  ASSERT_TRUE(simulator.Control("set M09=3000", &reply)) << reply;
  EXPECT_FALSE(simulator.Control("launch", &reply));

  const int fd = OpenRaw(simulator.PortPath());
  ASSERT_GE(fd, 0) << simulator.PortPath();
  const Bytes request = FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
  ASSERT_EQ(16, write(fd, request.data(), request.size()));
  EXPECT_EQ(FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30"), ReadReply(fd, 16));
  close(fd);
  simulator.Stop();
  EXPECT_TRUE(simulator.PortPath().empty());
}

TEST(EmbeddedSimulator, HangupIsSeenByTheHostAndReopenServesAgain) {
  EmbeddedSimulator simulator(Station12());
  std::string error;
  ASSERT_TRUE(simulator.Start(&error)) << error;
  const int fd = OpenRaw(simulator.PortPath());
  ASSERT_GE(fd, 0);
  std::string reply;
  ASSERT_TRUE(simulator.Control("hangup", &reply)) << reply;
  EXPECT_TRUE(simulator.PortPath().empty());
  bool failed = false;
  ReadReply(fd, 1, &failed);
  EXPECT_TRUE(failed) << "the host's port fails once the line has vanished";
  close(fd);

  ASSERT_TRUE(simulator.Control("reopen", &reply)) << reply;
  const int again = OpenRaw(simulator.PortPath());
  ASSERT_GE(again, 0) << simulator.PortPath();
  const Bytes request = FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
  ASSERT_EQ(16, write(again, request.data(), request.size()));
  EXPECT_EQ(16u, ReadReply(again, 16).size());
  close(again);
}

// The reply to the second request comes first when the first one's station is off: no wait for
// a silence that only a time-out could show.
TEST(EmbeddedSimulator, AStationSwitchedOffIsSilentUntilSwitchedOn) {
  SimulatorOptions options;
  options.stations = {12, 13};
  EmbeddedSimulator simulator(options);
  std::string error;
  ASSERT_TRUE(simulator.Start(&error)) << error;
  std::string reply;
  ASSERT_TRUE(simulator.Control("station 12 off", &reply)) << reply;
  EXPECT_FALSE(simulator.Control("station 14 off", &reply)) << "not on this line";

  const int fd = OpenRaw(simulator.PortPath());
  ASSERT_GE(fd, 0) << simulator.PortPath();
  const Bytes toTwelve = frenic_sim_test::Request("12", 'R', "F03");
  const Bytes toThirteen = frenic_sim_test::Request("13", 'R', "F03");
  ASSERT_EQ(16, write(fd, toTwelve.data(), toTwelve.size()));
  ASSERT_EQ(16, write(fd, toThirteen.data(), toThirteen.size()));
  const Bytes first = ReadReply(fd, 16);
  ASSERT_EQ(16u, first.size());
  EXPECT_EQ("13", frenic_sim_test::Text(first).substr(1, 2)) << "station 12 sent nothing";

  ASSERT_TRUE(simulator.Control("station 12 on", &reply)) << reply;
  ASSERT_EQ(16, write(fd, toTwelve.data(), toTwelve.size()));
  const Bytes again = ReadReply(fd, 16);
  ASSERT_EQ(16u, again.size());
  EXPECT_EQ("12", frenic_sim_test::Text(again).substr(1, 2));
  close(fd);
}

// Its end closes the line, and traces that, with the trace file still open; whether or not
// the host stopped it first.
TEST(EmbeddedSimulator, TheTraceFileEndsWithTheLineClosed) {
  char directory[] = "/tmp/frenic-embedded-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string tracePath = std::string(directory) + "/trace";
  struct Case {
    const char* name;
    bool stopFirst;
    const char* lastLine;
  };
  const Case cases[] = {
      {"stopped, then destroyed", true, "line down: simulator stopped\n"},
      {"destroyed while running", false, "line down: stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SimulatorOptions options = Station12();
      options.tracePath = tracePath;
      EmbeddedSimulator simulator(options);
      std::string error;
      ASSERT_TRUE(simulator.Start(&error)) << error;
      if (c.stopFirst) simulator.Stop();
    }
    std::ifstream file(tracePath);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string trace = text.str();
    const std::string last = c.lastLine;
    EXPECT_TRUE(trace.size() >= last.size() &&
                trace.compare(trace.size() - last.size(), last.size(), last) == 0)
        << trace;
    unlink(tracePath.c_str());
  }
  rmdir(directory);
}

}  // namespace
}  // namespace frenic_sim
