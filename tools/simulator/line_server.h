// The simulation on a real line: a pseudo-terminal pair it creates in raw mode (the host opens
// the other end, whose path it gives), or a serial device. It takes bytes in, finds requests,
// lets the simulation answer them and sends the replies out at their times, paced as the wire
// would when asked. It keeps a descriptor of the pty's other end open itself, so that the line
// does not hang up while no host has it open.
//
// One mutex guards the simulation and the line. The serving loop holds it except while it
// waits in poll(); Control() and Stop() take it from other threads and wake the loop through a
// pipe. A line closed or reopened while the loop waits bumps `generation`, so the loop does
// not act on what poll() said about a descriptor that is gone.
#ifndef FRENIC_SIMULATOR_LINE_SERVER_H
#define FRENIC_SIMULATOR_LINE_SERVER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "line_timing.h"
#include "simulation.h"
#include "stream_assembler.h"

namespace frenic_sim {

struct LineOptions {
  std::string devicePath;  // empty: a pseudo-terminal pair of its own
  std::string linkPath;    // when set, a symbolic link to the line's path, kept across reopens
  LineSettings settings;
  // The line emulated at its speed: on a pseudo-terminal a request counts as in when its
  // characters would be; the reply starts a turnaround later, byte by byte.
  bool paceBytes = false;
  std::int64_t turnaroundMicros = kDefaultTurnaroundMicros;  // used when paced
  // One trace line per call (without a newline); empty: no trace.
  std::function<void(const std::string&)> trace;
  // The line came up at `path` (open) or went away for `reason`.
  std::function<void(bool open, const std::string& pathOrReason)> onLine;
};

class LineServer {
 public:
  using Clock = std::chrono::steady_clock;

  LineServer(Simulation& simulation, LineOptions options);
  ~LineServer();  // Requires: Run() has returned (or never ran).
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Opens the line. False, with the reason, on failure.
  bool Open(std::string* error);
  // Serves until Stop(); call on a thread of its own.
  void Run();
  void Stop();                   // any thread
  std::string PortPath() const;  // any thread; empty while the line is down
  // One control command (see simulation.h); hangup and reopen are carried out before it returns.
  ControlReply Control(std::string_view command);  // any thread
  // The line closed (as a hangup that does not come back by itself) and opened again, while
  // the serving loop goes on: a restart that makes no thread. Any thread.
  void CloseLine(const std::string& reason);
  bool ReopenLine(std::string* error);
  // A control command whose hangup or reopen is not carried out, given `lineState` as the
  // state of the line. Any thread.
  ControlReply ControlWithoutLine(std::string_view command, const std::string& lineState);

 private:
  struct Outgoing {
    Clock::time_point due;
    Bytes bytes;
    std::size_t sent = 0;
    std::optional<Bytes> traceBytes;  // traced when the first byte of this chunk leaves
    std::string traceNote;
    bool closesPacedReply = false;  // the host has the reply when this leaves: leave on time
  };

  // All below with `mutex` held.
  bool OpenLineLocked(std::string* error);
  void CloseLineLocked(const std::string& reason);
  void Tick(Clock::time_point now);
  void SendDue(Clock::time_point now);
  void ReadLine(Clock::time_point now);
  // `inAt`: when the request's last character is in (later than `now` on a paced pty).
  void Answer(const Bytes& request, Clock::time_point now, Clock::time_point inAt);
  Clock::duration WaitTime(Clock::time_point now) const;
  void Trace(const std::string& line) const;
  void TraceEvent(const std::string& text) const;  // what happens to the line itself
  std::string LineState() const;
  void Wake() const;

  Simulation& simulation;  // guarded by mutex
  LineOptions options;     // fixed after construction
  mutable std::mutex mutex;
  int lineFd = -1;                    // pty master or serial device; -1 while the line is down
  int heldSlaveFd = -1;               // our own descriptor of the pty's other end
  std::string portPath;               // the path a host opens; empty while down
  std::uint64_t generation = 0;       // bumped whenever lineFd changes
  int wakeRead = -1, wakeWrite = -1;  // self-pipe that ends a wait in poll()
  bool stopping = false;
  bool writeBlocked = false;  // the line took no more; waiting for POLLOUT
  StreamAssembler assembler;
  ArrivalClock arrivals;  // the request side of a paced pseudo-terminal, from `started`
  std::deque<Outgoing> outgoing;              // in time order
  Clock::time_point busyUntil;                // when the last scheduled character has left
  std::optional<Clock::time_point> reopenAt;  // a vanished line coming back by itself
  Clock::time_point started;                  // the assembler's clock starts here
  Clock::time_point lastClock;
  std::int64_t clockCarryMicros = 0;  // real time not yet given to the simulation
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_LINE_SERVER_H
