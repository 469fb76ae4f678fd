/*
 * Connects the simulation to a serial device or a pseudo-terminal and plays the replies out with
 * their timing. Run is the serving loop: it waits for bytes, ReadLine cuts them into frames,
 * Answer passes each frame to the simulation and queues the reply as chunks with due times, and
 * SendDue writes those that are due. Other threads act through the public methods, which share one
 * mutex with the loop and wake it through a pipe. Methods ending in Locked expect the mutex to be
 * held, and the onLine and trace callbacks run under it, so they must not call back into a method
 * that locks.
 */
#include "line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wire_trace.h"

namespace frenic_sim {

namespace {

constexpr int kIdleWaitMs = 250;        // the clock still moves while nothing happens
constexpr int kLostLineRetryMs = 1000;  // a serial device that failed is tried again this often
constexpr std::size_t kReadChunk = 1024;
constexpr unsigned long kTimerSlackNs = 1000;
// A timed wait may end tens of microseconds late; the last character of a paced reply is
// waited for by watching the clock for this long instead, so that the host has it on time.
constexpr std::chrono::microseconds kFinalCharacterWatch{150};

// B0 doubles as the answer for an unlisted speed. On a real terminal B0 means hang up, so it must
// not reach the speed setters; ConfigureTerminal turns it into an error first.
speed_t SpeedConstant(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Raw bytes both ways; on a serial device also the speed and framing.
bool ConfigureTerminal(int fd, const LineSettings& line, bool framing, std::string* error) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    *error = ErrnoText("cannot read the line settings", errno);
    return false;
  }
  // Raw mode switches off echo, line editing and character translation. Without it a
  // pseudo-terminal could send the host's request straight back, and control characters inside
  // frames could be altered or swallowed.
  cfmakeraw(&settings);
  const speed_t speed = SpeedConstant(line.baud);
  if (speed == B0) {
    *error = "speed " + std::to_string(line.baud) + " is not one a serial port can take";
    return false;
  }
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (framing) {
    // The character size is a field of several bits, so the old value has to be cleared before the
    // new one is ORed in. The same goes for parity and stop bits left behind by an earlier user of
    // the device.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= (line.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
    // Odd parity needs both flags: 'O' passes this test and the next one. Any letter other than
    // 'N' and 'O' ends up as even parity.
    if (line.parity != 'N') settings.c_cflag |= PARENB;
    if (line.parity == 'O') settings.c_cflag |= PARODD;
    if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  }
  // With a minimum of 0 a read could return 0 merely because nothing had arrived, and ReadLine
  // treats 0 as a lost line.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    *error = ErrnoText("cannot set the line settings", errno);
    return false;
  }
  return true;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Why a request got no reply, for the trace.
std::string SilenceReason(const Received& received) {
  // The first matching reason wins, so the order goes from the broadest to the narrowest. The
  // station number is looked at only once the frame is known to be a request.
  const RequestInfo& request = received.exchange.request;
  if (request.kind == FrameKind::kOther) return "no reply: not a request";
  if (request.toStationOff) {
    return "no reply: " +
           (request.station < 0 ? std::string("the line's first station")
                                : "station " + std::to_string(request.station)) +
           " is switched off";
  }
  if (!request.forUs)
    return "no reply: station " + std::to_string(request.station) + " is not on this line";
  if (received.exchange.errorCode == kErrorChecksum) return "no reply: check-sum error";
  if (request.station == kBroadcastStation) return "no reply: broadcast";
  return "no reply";
}

}  // namespace

LineServer::LineServer(Simulation& simulationToServe, LineOptions lineOptions)
    : simulation(simulationToServe), options(std::move(lineOptions)) {
  // A constructor cannot return an error, so a failed pipe shows later, when Open finds wakeRead
  // negative. Both ends are non-blocking: Run drains the pipe until a read fails, and Wake writes
  // while the mutex is held and must not stall there.
  int pipeFds[2];
  if (pipe(pipeFds) == 0) {
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    SetNonBlocking(wakeRead);
    SetNonBlocking(wakeWrite);
  }
  started = lastClock = busyUntil = Clock::now();
}

// This does not end the serving loop. Run must have returned before destruction, since it uses the
// mutex and the descriptors that are closed here.
LineServer::~LineServer() {
  std::lock_guard<std::mutex> lock(mutex);
  options.onLine = nullptr;  // the owner is going away; nothing to tell it
  if (lineFd >= 0) CloseLineLocked("stopped");
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
}

bool LineServer::Open(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (wakeRead < 0) {
    *error = "cannot make a pipe for the serving loop";
    return false;
  }
  return OpenLineLocked(error);
}

// Expects the mutex held and the line down; an open descriptor in lineFd would be overwritten and
// leaked. The members are set only once the terminal is configured, so the earlier failures just
// close their local descriptors. The caller passes an empty error string, which the
// pseudo-terminal branch uses to tell whether a message was already written.
bool LineServer::OpenLineLocked(std::string* error) {
  if (!options.devicePath.empty()) {
    const int fd = open(options.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrnoText("cannot open " + options.devicePath, errno);
      return false;
    }
    if (!ConfigureTerminal(fd, options.settings, /*framing=*/true, error)) {
      close(fd);
      return false;
    }
    // Bytes that were waiting in the driver from before would otherwise be taken for the beginning
    // of the first request.
    tcflush(fd, TCIOFLUSH);
    lineFd = fd;
    portPath = options.devicePath;
  } else {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
      *error = ErrnoText("cannot create a pseudo-terminal", errno);
      return false;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      *error = ErrnoText("cannot set up the pseudo-terminal", errno);
      close(master);
      return false;
    }
    // Ours stays open all the time, so a host closing its end does not hang the line up.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
      *error = ErrnoText(std::string("cannot open ") + name, errno);
      close(master);
      return false;
    }
    if (!ConfigureTerminal(slave, options.settings, /*framing=*/false, error) ||
        !SetNonBlocking(master)) {
      if (error->empty()) *error = "cannot make the pseudo-terminal non-blocking";
      close(slave);
      close(master);
      return false;
    }
    lineFd = master;
    heldSlaveFd = slave;
    portPath = name;
  }
  if (!options.linkPath.empty()) {
    struct stat info {};
    // lstat looks at the link itself, so a stale link whose target has gone is found too. Only a
    // symbolic link is removed: an ordinary file at that path stays, and symlink then fails and
    // with it the opening.
    if (lstat(options.linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      unlink(options.linkPath.c_str());
    }
    if (symlink(portPath.c_str(), options.linkPath.c_str()) != 0) {
      *error = ErrnoText("cannot make the link " + options.linkPath, errno);
      CloseLineLocked("link failed");
      return false;
    }
  }
  // A new line may be given the same descriptor number as the old one, so the number cannot show
  // that the line changed. Run compares this counter instead.
  ++generation;
  writeBlocked = false;
  reopenAt.reset();
  assembler.Reset();
  TraceEvent("line " + portPath + " (" + DescribeLine(options.settings) + ")");
  if (options.onLine) options.onLine(true, portPath);
  Wake();
  return true;
}

// Drops everything tied to the old line: queued replies, a half-received frame and the link. It
// leaves reopenAt alone, so callers that want a retry, or want none, set or clear it after this
// call. References into the outgoing queue are invalid afterwards.
void LineServer::CloseLineLocked(const std::string& reason) {
  if (lineFd >= 0) close(lineFd);
  if (heldSlaveFd >= 0) close(heldSlaveFd);
  lineFd = heldSlaveFd = -1;
  portPath.clear();
  if (!options.linkPath.empty()) {
    struct stat info {};
    if (lstat(options.linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      unlink(options.linkPath.c_str());
    }
  }
  outgoing.clear();
  assembler.Reset();
  writeBlocked = false;
  ++generation;
  TraceEvent("line down: " + reason);
  if (options.onLine) options.onLine(false, reason);
  Wake();
}

void LineServer::Run() {
  // The kernel may let a timed wait run 50 us long by default; a paced line keeps its time.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  std::unique_lock<std::mutex> lock(mutex);
  lastClock = Clock::now();
  while (!stopping) {
    Tick(Clock::now());
    // The wait for the last character spins with the mutex held, for at most kFinalCharacterWatch.
    // The next pass through Tick then sends the chunk.
    if (!outgoing.empty() && !writeBlocked && outgoing.front().closesPacedReply &&
        outgoing.front().due - Clock::now() <= kFinalCharacterWatch) {
      const Clock::time_point due = outgoing.front().due;
      while (Clock::now() < due) {
      }
      continue;
    }
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {lineFd, POLLIN, 0}};
    const bool lineUp = lineFd >= 0;
    if (writeBlocked) fds[1].events |= POLLOUT;
    // To the microsecond: a paced character that leaves late makes the whole line slower.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(WaitTime(Clock::now()));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                           static_cast<long>(wait.count() % 1000000000)};
    // The mutex is released only around the wait, and another thread may close or replace the line
    // in that time.
    const std::uint64_t seen = generation;
    lock.unlock();
    const int ready = ppoll(fds, lineUp ? 2 : 1, &timeout, nullptr);
    lock.lock();
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    // The poll results belong to the descriptor from before the wait. If the line was hung up
    // meanwhile, reading would fail on descriptor -1, and ReadLine would mistake the requested
    // hang-up for a lost line and schedule a reopening.
    if (!lineUp || seen != generation) continue;
    if (fds[1].revents & POLLOUT) writeBlocked = false;
    // Hang-ups and errors also go through ReadLine, where the failing read supplies the reason and
    // starts the retry.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadLine(Clock::now());
  }
}

void LineServer::Stop() {
  std::lock_guard<std::mutex> lock(mutex);
  stopping = true;
  Wake();
}

std::string LineServer::PortPath() const {
  std::lock_guard<std::mutex> lock(mutex);
  return portPath;
}

// Takes no lock: Control calls it with the mutex already held, and locking again would deadlock.
std::string LineServer::LineState() const {
  if (lineFd < 0) return "line down";
  return "line " + portPath + " (" + DescribeLine(options.settings) + ")" +
         (options.paceBytes
              ? ", paced, turnaround " + std::to_string(options.turnaroundMicros) + " us"
              : "");
}

ControlReply LineServer::Control(std::string_view command) {
  std::lock_guard<std::mutex> lock(mutex);
  ControlReply reply = simulation.Control(command, LineState());
  if (reply.action == LineAction::kHangup) {
    if (lineFd < 0) {
      reply.text = "line already down";
    } else {
      CloseLineLocked("hung up on request");
    }
    // Cancels a pending retry even when the line was already down, so that a requested hang-up
    // lasts until someone asks for the line again.
    reopenAt.reset();
  } else if (reply.action == LineAction::kReopen) {
    if (lineFd >= 0) {
      reply.text = "line already up: " + portPath;
    } else {
      std::string error;
      if (OpenLineLocked(&error)) {
        reply.text = "line " + portPath;
      } else {
        reply.ok = false;
        reply.text = error;
      }
    }
  }
  Wake();
  return reply;
}

void LineServer::CloseLine(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  if (lineFd >= 0) CloseLineLocked(reason);
  reopenAt.reset();
  Wake();
}

// Leaves a hang-up or reopen request in the reply's action for the caller to carry out; the line
// itself is not touched.
ControlReply LineServer::ControlWithoutLine(std::string_view command,
                                            const std::string& lineState) {
  std::lock_guard<std::mutex> lock(mutex);
  return simulation.Control(command, lineState);
}

bool LineServer::ReopenLine(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool open = lineFd >= 0 || OpenLineLocked(error);
  Wake();
  return open;
}

void LineServer::Tick(Clock::time_point now) {
  // The simulation advances in whole milliseconds, and the remainder is carried over so that short
  // ticks are not lost. Three ticks of 400 us make 1200: the clock moves by 1 ms and 200 us stay
  // for the next tick.
  clockCarryMicros +=
      std::chrono::duration_cast<std::chrono::microseconds>(now - lastClock).count();
  lastClock = now;
  if (clockCarryMicros >= 1000) {
    simulation.AdvanceRealTime(clockCarryMicros / 1000);
    clockCarryMicros %= 1000;
  }
  if (lineFd < 0 && reopenAt && now >= *reopenAt) {
    std::string error;
    if (!OpenLineLocked(&error)) {
      TraceEvent("cannot reopen the line: " + error);
      reopenAt = now + std::chrono::milliseconds(kLostLineRetryMs);
    }
  }
  if (lineFd >= 0) SendDue(now);
}

LineServer::Clock::duration LineServer::WaitTime(Clock::time_point now) const {
  Clock::time_point wakeAt = now + std::chrono::milliseconds(kIdleWaitMs);
  // A blocked queue is left out because its front chunk may be overdue, which would give a wait of
  // zero and keep the loop spinning. POLLOUT ends the wait in that case.
  if (!outgoing.empty() && !writeBlocked) {
    const Outgoing& next = outgoing.front();
    wakeAt = std::min(wakeAt, next.closesPacedReply ? next.due - kFinalCharacterWatch : next.due);
  }
  if (lineFd < 0 && reopenAt) wakeAt = std::min(wakeAt, *reopenAt);
  return wakeAt <= now ? Clock::duration::zero() : wakeAt - now;
}

void LineServer::SendDue(Clock::time_point now) {
  while (!outgoing.empty() && !writeBlocked && outgoing.front().due <= now) {
    Outgoing& chunk = outgoing.front();
    // The trace is written once, before the first attempt. Clearing it keeps a chunk that needs
    // several writes from being traced again.
    if (chunk.traceBytes) {
      if (options.trace) Trace(TraceLine(WallClock(), kToHost, *chunk.traceBytes, chunk.traceNote));
      chunk.traceBytes.reset();
    }
    const ssize_t written =
        write(lineFd, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent);
    if (written > 0) {
      // A write may take only part of a chunk. If 6 of 10 bytes are accepted, the chunk stays at
      // the front and the next write starts at byte 6.
      chunk.sent += static_cast<std::size_t>(written);
      if (chunk.sent == chunk.bytes.size()) outgoing.pop_front();
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writeBlocked = true;
      return;
    }
    const int error = errno;
    CloseLineLocked(ErrnoText("write failed", error));
    if (!options.devicePath.empty()) reopenAt = now + std::chrono::milliseconds(kLostLineRetryMs);
    return;
  }
}

void LineServer::ReadLine(Clock::time_point now) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t count = read(lineFd, buffer, sizeof buffer);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) {
    // A read that returns 0 does not set errno, so EIO stands in for it in the message.
    const int error = count < 0 ? errno : EIO;
    CloseLineLocked(ErrnoText("read failed", error));
    reopenAt = now + std::chrono::milliseconds(kLostLineRetryMs);
    return;
  }
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  // The assembler keeps a running total, so the noise in this read is the difference: 12 before
  // and 15 after means 3 bytes.
  const std::size_t droppedBefore = assembler.DroppedBytes();
  const std::vector<Bytes> frames =
      assembler.Feed(ByteView(buffer, static_cast<std::size_t>(count)), nowMs);
  if (assembler.DroppedBytes() != droppedBefore) {
    if (options.trace)
      Trace(TraceLine(
          WallClock(), kFromHost, ByteView(buffer, static_cast<std::size_t>(count)),
          std::to_string(assembler.DroppedBytes() - droppedBefore) + " bytes of noise dropped"));
  }
  Clock::time_point inAt = now;
  if (options.paceBytes && options.devicePath.empty()) {
    // A pseudo-terminal hands over at once what a wire carries a character at a time.
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::microseconds>(now - started).count();
    inAt = started + std::chrono::microseconds(arrivals.Arrive(
                         sinceStart, static_cast<std::size_t>(count), options.settings));
  }
  for (const Bytes& frame : frames) {
    Answer(frame, now, inAt);
    // The remaining frames came in on a line that no longer exists, so they are not answered.
    if (lineFd < 0) return;  // a fault hung the line up
  }
}

void LineServer::Answer(const Bytes& request, Clock::time_point now, Clock::time_point inAt) {
  const Received received = simulation.Receive(request);
  const Delivery& delivery = received.delivery;
  const std::string faults = Joined(delivery.applied);
  std::string note;
  if (delivery.pieces.empty()) note = SilenceReason(received);
  if (!faults.empty()) note += (note.empty() ? "fault " : "; fault ") + faults;
  // The clock and the decoding only for a trace: neither is free, and the time of day takes
  // the C library's time-zone state, which a host thread may be setting meanwhile.
  if (options.trace) Trace(TraceLine(WallClock(), kFromHost, request, note));

  if (delivery.hangup) {
    CloseLineLocked("fault " + faults);
    if (delivery.reopenAfterMs > 0)
      reopenAt = now + std::chrono::milliseconds(delivery.reopenAfterMs);
    return;
  }
  // A reply queues behind the one still being sent. With busyUntil 5000 us ahead of now, its chunk
  // offsets count from that later moment, not from the arrival of the request.
  const Clock::time_point base = std::max(now, busyUntil);
  // The start is relative to base and can be negative. If the request was complete at 1000 us and
  // the turnaround is 2000, the reply belongs at 3000; with base at 5000 that gives -2000.
  const std::int64_t replyStartMicros =
      options.paceBytes ? std::chrono::duration_cast<std::chrono::microseconds>(
                              inAt + std::chrono::microseconds(options.turnaroundMicros) - base)
                              .count()
                        : 0;
  const LineSchedule schedule =
      ScheduleDelivery(delivery, options.settings, options.paceBytes, replyStartMicros);
  // Returning here leaves busyUntil unchanged for a silent request and guarantees that the queue
  // has a last element further down.
  if (schedule.chunks.empty()) return;
  bool replyTraced = false;
  for (const TimedChunk& chunk : schedule.chunks) {
    Outgoing out;
    out.due = base + std::chrono::microseconds(chunk.offsetMicros);
    out.bytes = chunk.bytes;
    if (chunk.echo) {
      out.traceBytes = chunk.bytes;
      out.traceNote = "echo of the request";
    } else if (!replyTraced) {
      // A paced reply may leave in many chunks, but the trace shows it whole, attached to the
      // first chunk that is not an echo.
      out.traceBytes = delivery.Reply();
      out.traceNote = faults.empty() ? "" : "fault " + faults;
      replyTraced = true;
    }
    outgoing.push_back(std::move(out));
  }
  if (options.paceBytes && !outgoing.back().bytes.empty()) outgoing.back().closesPacedReply = true;
  busyUntil = base + std::chrono::microseconds(schedule.busyMicros);
  // Chunks that are already due leave at once instead of waiting for another turn of the loop. A
  // failing write closes the line here, which is why ReadLine checks lineFd after each frame.
  SendDue(now);
}

void LineServer::Trace(const std::string& line) const {
  if (options.trace) options.trace(line);
}

void LineServer::TraceEvent(const std::string& text) const {
  if (!options.trace) return;
  // The namespace is spelled out because inside the class the bare name would find this method and
  // not the free function that formats the text.
  options.trace(frenic_sim::TraceEvent(WallClock(), text));
}

void LineServer::Wake() const {
  if (wakeWrite >= 0) {
    const char byte = 1;
    // The result can be ignored: if the pipe is full, it already holds bytes that will wake the
    // loop.
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
  }
}

}  // namespace frenic_sim
