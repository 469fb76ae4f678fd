// The inverter simulator run inside another program: it creates a pseudo-terminal pair in raw
// mode, answers requests that arrive on it from a thread of its own, and gives the path of the
// other end for a host to open as its serial port.
#ifndef FRENIC_SIMULATOR_EMBEDDED_SIMULATOR_H
#define FRENIC_SIMULATOR_EMBEDDED_SIMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace frenic_sim {

struct SimulatorOptions {
  std::vector<int> stations{1};  // the stations that answer on the line
  int baud = 9600;               // line settings, for pacing replies as the wire would
  int dataBits = 8;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  bool paceBytes = false;           // send replies byte by byte at the line's speed
  std::uint64_t seed = 1;           // faults drawn from this seed repeat from run to run
  std::vector<std::string> faults;  // fault settings, as frenic-sim's --fault takes them
  bool allowLinkCommands = true;    // H30 lets the link give frequency and run commands
  std::string tracePath;            // when set, a trace of what arrived and what was sent
  std::string linkPath;             // when set, a symbolic link to the port, kept across reopens
};

class EmbeddedSimulator {
 public:
  explicit EmbeddedSimulator(SimulatorOptions options);
  ~EmbeddedSimulator();  // stops serving and closes the line
  EmbeddedSimulator(const EmbeddedSimulator&) = delete;
  EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

  // Opens the pseudo-terminal pair and starts answering. False, with the reason, on failure.
  // The inverters' data lives as long as this object: a Start after Stop finds it as it was.
  bool Start(std::string* error);
  void Stop();
  // The path of the end a host opens, e.g. /dev/pts/7. Empty before Start, after Stop and while
  // the line is hung up; a new pair after "reopen" or a restart may have a new path.
  std::string PortPath() const;
  // One control-channel command (the same ones frenic-sim takes on stdin or its socket); the
  // answer goes to *reply. False for a command it does not know.
  bool Control(const std::string& command, std::string* reply);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_EMBEDDED_SIMULATOR_H
