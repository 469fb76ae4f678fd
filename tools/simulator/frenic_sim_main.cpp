// frenic-sim: the inverter simulator on a pseudo-terminal or a serial device, steered by
// control commands on standard input and, with --control, on a Unix socket.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "line_server.h"
#include "simulation.h"
#include "tool_version.h"

namespace {

using frenic_sim::CommandLine;
using frenic_sim::ControlReply;
using frenic_sim::LineServer;

int signalWrite = -1;  // the write end of the pipe a signal ends the main loop through

// Does nothing but write one byte, since few calls are allowed inside a signal handler. The byte
// stays in the pipe, so a signal that lands between two polls is still seen by the next one.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(signalWrite, &byte, 1);
}

std::string StationList(const std::vector<int>& stations) {
  std::string text;
  for (int station : stations) text += (text.empty() ? "" : ",") + std::to_string(station);
  return text;
}

// Goes on after a partial write or an interrupted one. Any other failure ends it quietly, so a
// client that has gone away loses its answer and nothing else.
void WriteAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t written = write(fd, text.data() + sent, text.size() - sent);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    sent += static_cast<std::size_t>(written);
  }
}

// The trace's file, closed when this goes: declared before the line server, whose end traces
// the line going down, so that it is closed after every write to it.
struct TraceFile {
  std::FILE* file = nullptr;  // standard error, a file of ours, or none
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() {
    if (file != nullptr && file != stderr) std::fclose(file);
  }
};

// A source of command lines: standard input or one client of the socket.
struct CommandSource {
  int fd = -1;
  std::string pending;  // a line not yet complete
};

// Returns a listening descriptor that the caller closes, or -1 with the reason in *error.
int OpenControlSocket(const std::string& path, std::string* error) {
  sockaddr_un address{};
  // A path of exactly the array's size is refused too, because the copy below takes the
  // terminating zero along.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the control socket path is too long: " + path;
    return -1;
  }
  struct stat info {};
  // A socket file left at the path would make bind fail. lstat does not follow a symbolic link, so
  // a link or an ordinary file stays where it is and bind reports the error.
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Exits with 2 for a bad command line or fault setting, 1 when a file, the line, the pipe or the
// control socket cannot be set up, and 0 otherwise. Once set up, one thread serves the line while
// this one waits for commands and signals.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine commandLine;
  std::string error;
  if (!frenic_sim::ParseCommandLine(arguments, &commandLine, &error)) {
    std::fprintf(stderr, "frenic-sim: %s\n", error.c_str());
    return 2;
  }
  if (commandLine.help) {
    std::fputs(frenic_sim::UsageText().c_str(), stdout);
    return 0;
  }
  if (commandLine.version) {
    std::printf("frenic-sim %s (plain C++, no Qt)\n", tools::kProjectVersion);
    return 0;
  }

  frenic_sim::SimulationOptions simulationOptions;
  simulationOptions.core.stations = commandLine.stations;
  simulationOptions.core.allowLinkCommands = commandLine.allowLinkCommands;
  simulationOptions.core.nakPadding = commandLine.nakZeros ? '0' : ' ';
  simulationOptions.seed = commandLine.seed;
  simulationOptions.manualClock = commandLine.manualClock;
  frenic_sim::Simulation simulation(simulationOptions);
  if (!simulation.AddFaults(commandLine.faults, &error)) {
    std::fprintf(stderr, "frenic-sim: %s\n", error.c_str());
    return 2;
  }

  TraceFile traceFile;
  if (commandLine.trace) {
    traceFile.file =
        commandLine.tracePath.empty() ? stderr : std::fopen(commandLine.tracePath.c_str(), "w");
    if (traceFile.file == nullptr) {
      std::fprintf(stderr, "frenic-sim: cannot write the trace to %s\n",
                   commandLine.tracePath.c_str());
      return 1;
    }
  }
  frenic_sim::LineOptions lineOptions;
  lineOptions.devicePath = commandLine.devicePath;
  lineOptions.linkPath = commandLine.linkPath;
  lineOptions.settings = commandLine.line;
  lineOptions.paceBytes = commandLine.paceBytes;
  lineOptions.turnaroundMicros = commandLine.turnaroundMicros;
  if (std::FILE* trace = traceFile.file) {
    // Flushed line by line, so the trace can be followed while it grows and is complete up to the
    // last line if the process is killed.
    lineOptions.trace = [trace](const std::string& line) {
      std::fprintf(trace, "%s\n", line.c_str());
      std::fflush(trace);
    };
  }
  const std::string described = frenic_sim::DescribeLine(commandLine.line);
  const std::string stations = StationList(commandLine.stations);
  // Holds references to the two strings above, which must therefore be declared before the server
  // and outlive it. The flush matters when stdout is a pipe: a program waiting there for the
  // port's path would otherwise not see it.
  lineOptions.onLine = [&](bool open, const std::string& pathOrReason) {
    if (open) {
      std::printf("frenic-sim: line %s (%s), stations %s\n", pathOrReason.c_str(),
                  described.c_str(), stations.c_str());
    } else {
      std::printf("frenic-sim: line down: %s\n", pathOrReason.c_str());
    }
    std::fflush(stdout);
  };
  LineServer server(simulation, lineOptions);
  if (!server.Open(&error)) {
    std::fprintf(stderr, "frenic-sim: %s\n", error.c_str());
    return 1;
  }

  int signalPipe[2];
  if (pipe(signalPipe) != 0) {
    std::fprintf(stderr, "frenic-sim: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  // Has to be set before the handlers are installed, or an early signal would write to descriptor
  // -1 and be lost.
  signalWrite = signalPipe[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Without this, answering a client that has closed its socket would end the whole process; now
  // the write fails and WriteAll returns.
  signal(SIGPIPE, SIG_IGN);

  int listener = -1;
  if (!commandLine.controlPath.empty()) {
    listener = OpenControlSocket(commandLine.controlPath, &error);
    if (listener < 0) {
      std::fprintf(stderr, "frenic-sim: %s\n", error.c_str());
      return 1;
    }
  }

  // Started after the last early return: leaving main with this thread still joinable would
  // terminate the program.
  std::thread serving([&server] { server.Run(); });

  std::vector<CommandSource> sources;
  sources.push_back(CommandSource{STDIN_FILENO, {}});
  bool quit = false;
  while (!quit) {
    // Built anew each round because the sources change. The order is the signal pipe, the listener
    // if there is one, then the sources, so firstSource is 1 or 2 and sources[i] belongs to
    // fds[firstSource + i].
    std::vector<pollfd> fds;
    fds.push_back({signalPipe[0], POLLIN, 0});
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    const std::size_t firstSource = fds.size();
    for (const CommandSource& source : sources) fds.push_back({source.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    // Only the sources polled this time have an entry in `fds`; a client accepted now is read
    // from the next time round.
    const std::size_t polled = fds.size() - firstSource;
    std::vector<std::size_t> finished;
    for (std::size_t i = 0; i < polled && !quit; ++i) {
      // A hangup or error is read as well: data still waiting is taken first, and the end shows up
      // as a count of 0 or less.
      if (!(fds[firstSource + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      CommandSource& source = sources[i];
      char buffer[1024];
      const ssize_t count = read(source.fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        finished.push_back(i);
        continue;
      }
      source.pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t newline;
      // One read may hold part of a command or several. "reo" followed by "pen\nqu" runs "reopen"
      // and keeps "qu" for the next read.
      while (!quit && (newline = source.pending.find('\n')) != std::string::npos) {
        std::string line = source.pending.substr(0, newline);
        source.pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const int out = source.fd == STDIN_FILENO ? STDOUT_FILENO : source.fd;
        // Handled here and not passed to the server, as it ends this loop. The answer goes out
        // before the client's socket is closed.
        if (line == "quit" || line == "exit") {
          WriteAll(out, "ok\n");
          quit = true;
          break;
        }
        const ControlReply reply = server.Control(line);
        // An answer ends with a line "ok" after any text, or is a line starting "error: ", so a
        // client can tell where it stops.
        WriteAll(out, reply.ok ? (reply.text.empty() ? "" : reply.text + "\n") + "ok\n"
                               : "error: " + reply.text + "\n");
      }
    }
    // Standard input that ends is not a reason to stop: the line goes on being served.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
      if (sources[*it].fd != STDIN_FILENO) close(sources[*it].fd);
      sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // fds[1] is the listener only when there is one, so that test comes first.
    if (!quit && listener >= 0 && (fds[1].revents & POLLIN)) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) sources.push_back(CommandSource{client, {}});
    }
  }

  // Stop has to come before join, which waits for Run to return in the other thread.
  server.Stop();
  serving.join();
  for (const CommandSource& source : sources) {
    if (source.fd != STDIN_FILENO) close(source.fd);
  }
  if (listener >= 0) {
    close(listener);
    // Takes the socket's name away too, since closing the descriptor leaves it in the file system.
    unlink(commandLine.controlPath.c_str());
  }
  return 0;  // the server closes the line, and traces it, before the trace file is closed
}
