// frenic-sim, the program, steered through its control socket: a client that connects after
// standard input has ended is served like any other.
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
#include <string>
#include <thread>

extern char** environ;

namespace frenic_sim {
namespace {

// frenic-sim started with its standard input at /dev/null and a control socket.
class SimulatorProgram {
 public:
  explicit SimulatorProgram(const std::string& socketPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = FRENIC_SIM_PATH;
    std::string control = "--control";
    std::string path = socketPath;
    char* arguments[] = {program.data(), control.data(), path.data(), nullptr};
    started = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ) == 0;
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

}  // namespace
}  // namespace frenic_sim
