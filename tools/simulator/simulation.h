// Everything the simulator is, without its line: the core, the faults and the clock's mode,
// with the control commands that steer them. The line server and the tests drive one of these;
// it does no I/O and keeps no time of its own.
//
// Control commands, one a line (the answer is text; the channel adds "ok" or "error: ..."):
//
//   help                      the commands
//   status                    stations, motor, clock, faults, counters (and the line)
//   get [N:]CODE              a value: "get M09", "get 2:M26" -> "M09=-3000 (0xF448)"
//   set [N:]CODE=VALUE        a value as from the keypad, no checks: "set S06=1", "set 2:F07=0x64"
//   fault add FAULT           a fault setting, as --fault takes it
//   fault list | fault remove NUMBER | fault clear
//   seed N                    the fault generator restarted from N
//   motor on|off              off: the monitor codes hold what is set into them
//   clock real|manual         manual: time moves only by "advance"
//   advance MS                move the clock MS milliseconds
//   alarm [N:]CODE            trip with alarm CODE (0 resets the alarm)
//   station N off|on          power: an off station answers nothing, not even a NAK, and
//                             keeps its image and motor as they were until it is on again
//   factory                   every station back to the factory image, the clock to zero
//   hangup                    the line vanishes (pty master closed, the serial device let go)
//   reopen                    the line comes back
//
// N is a station number; without it the line's first station is meant ("station" always
// names one).
#ifndef FRENIC_SIMULATOR_SIMULATION_H
#define FRENIC_SIMULATOR_SIMULATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fault_plan.h"
#include "simulator_core.h"

namespace frenic_sim {

struct SimulationOptions {
  CoreOptions core;
  std::uint64_t seed = 1;  // fault settings are added with AddFaults
  bool manualClock = false;
};

enum class LineAction { kNone, kHangup, kReopen };

struct ControlReply {
  bool ok = false;  // false: a command it does not know, or one it could not carry out
  std::string text;
  LineAction action = LineAction::kNone;  // for the line server to carry out
};

struct Received {
  Exchange exchange;
  Delivery delivery;
};

struct Counters {
  std::uint64_t requests = 0;  // complete frames taken in
  std::uint64_t answered = 0;  // with some reply bytes sent
  std::uint64_t silent = 0;    // with no reply
  std::uint64_t naks = 0;      // answered with a NAK, forced ones included
  std::uint64_t faulted = 0;   // touched by a fault
};

class Simulation {
 public:
  explicit Simulation(SimulationOptions options);
  // The fault settings of the options; false, with the reason, for the first that is wrong.
  bool AddFaults(const std::vector<std::string>& settings, std::string* error);

  // One complete request from the stream assembler.
  Received Receive(ByteView request);
  // Time that passed on a real clock; ignored while the clock is manual.
  void AdvanceRealTime(std::int64_t milliseconds);
  // lineState: a line about the line for "status"; empty when there is none.
  ControlReply Control(std::string_view command, std::string_view lineState = {});

  SimulatorCore& Core() { return core; }
  const SimulatorCore& Core() const { return core; }
  FaultPlan& Faults() { return faults; }
  const Counters& Count() const { return counters; }
  bool ManualClock() const { return manualClock; }

 private:
  std::string Status(std::string_view lineState) const;

  SimulatorCore core;
  FaultPlan faults;
  bool manualClock;
  Counters counters;
};

// The command summary "help" gives.
std::string ControlHelp();

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_SIMULATION_H
