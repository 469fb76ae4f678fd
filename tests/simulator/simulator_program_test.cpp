// frenic-sim, the program, steered through its control socket: a client that connects after
// standard input has ended is served like any other, and its trace file is whole at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace frenic_sim {
namespace {

// frenic-sim started with its standard input at /dev/null, a control socket and `options`.
class SimulatorProgram {
 public:
  explicit SimulatorProgram(const std::string& socketPath, std::vector<std::string> options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = {FRENIC_SIM_PATH, "--control", socketPath};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    started =
        posix_spawn(&pid, words[0].c_str(), &actions, nullptr, arguments.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SimulatorProgram() {
    if (!started) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // Waits for the end and gives the exit status; -1 for a signal or no end within 10 s.
  int Finish() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        started = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  bool started = false;
  pid_t pid = -1;
};

// Connects to the socket (waiting for it to appear), sends `command` and reads to "ok\n" or an
// error line.
std::string Ask(const std::string& socketPath, const std::string& command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  int fd = -1;
  for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (fd < 0) return "no socket";
  const std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "not sent";
  }
  std::string reply;
  char buffer[256];
  pollfd ready{fd, POLLIN, 0};
  while (reply.find("ok\n") == std::string::npos && reply.find("error") == std::string::npos &&
         poll(&ready, 1, 5000) > 0) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return reply;
}

TEST(SimulatorProgram, AControlClientAfterStandardInputEndedIsServed) {
  char directory[] = "/tmp/frenic-sim-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string socketPath = std::string(directory) + "/control";
  {
    SimulatorProgram simulator(socketPath);
    ASSERT_TRUE(simulator.started);
    // Standard input is at its end from the start; two clients, one after the other.
    EXPECT_NE(std::string::npos, Ask(socketPath, "status").find("ok\n"));
    EXPECT_NE(std::string::npos, Ask(socketPath, "get M09").find("M09="));
    EXPECT_NE(std::string::npos, Ask(socketPath, "quit").find("ok\n"));
    EXPECT_EQ(0, simulator.Finish());
  }
  rmdir(directory);
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The line server closes the line, and traces it, as the program ends: the trace file must
// still be open then, whichever way the program is told to stop. A write after the file is
// closed crashes now and then, or loses the line; the sanitizers see it every time.
TEST(SimulatorProgram, TheTraceFileEndsWithTheLineStoppedAfterQuitOrSigterm) {
  char directory[] = "/tmp/frenic-sim-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string socketPath = std::string(directory) + "/control";
  const std::string tracePath = std::string(directory) + "/trace";
  constexpr std::string_view kLastLine = "line down: stopped\n";
  for (const char* ending : {"quit", "SIGTERM"}) {
    for (int run = 1; run <= 4; ++run) {
      SCOPED_TRACE(testing::Message() << ending << ", run " << run);
      SimulatorProgram simulator(socketPath, {"--trace=" + tracePath});
      ASSERT_TRUE(simulator.started);
      ASSERT_NE(std::string::npos, Ask(socketPath, "status").find("ok\n"));
      if (std::string_view(ending) == "quit") {
        EXPECT_NE(std::string::npos, Ask(socketPath, "quit").find("ok\n"));
      } else {
        kill(simulator.pid, SIGTERM);
      }
      EXPECT_EQ(0, simulator.Finish());
      const std::string trace = FileText(tracePath);
      EXPECT_TRUE(trace.size() >= kLastLine.size() &&
                  trace.compare(trace.size() - kLastLine.size(), kLastLine.size(), kLastLine) == 0)
          << trace;
      unlink(tracePath.c_str());
    }
  }
  rmdir(directory);
}

}  // namespace
}  // namespace frenic_sim
