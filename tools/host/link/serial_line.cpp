#include "link/serial_line.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "codes/hot_path.h"

namespace host {
namespace {

constexpr int kWaitSliceMs = 20;     // longest single wait, so that `abandon` is heard
constexpr int kQuietEndMs = 50;      // a reply of unknown length ends after this much quiet
constexpr int kWriteLimitMs = 1000;  // a request that has not left the host by then is stuck
constexpr unsigned long kTimerSlackNs = 1000;
constexpr qint64 kNsPerMs = 1000000;
constexpr qsizetype kUnknownLengthChunk = 256;  // grown as a reply of unknown length needs
constexpr int kLargestGate = 255;  // VMIN is a byte: a longer reply is slept through as it comes
// How many of a reply's last characters the gated wait is there for: the sleep before it ends
// that long before the reply's last character is due, so that a far end quicker than the last
// time is not waited for past its reply's end.
constexpr int kGateMarginCharacters = 2;

timespec TimeSpec(qint64 ns) {
  constexpr qint64 kNsPerSecond = 1000000000;
  // The waits of an exchange and of a pause are below a second: no division for those.
  if (ns >= 0 && ns < kNsPerSecond) return timespec{0, static_cast<long>(ns)};
  return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

QSerialPort::DataBits DataBitsOf(int bits) {
  return bits == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
}

QSerialPort::Parity ParityOf(char parity) {
  switch (parity) {
    case 'N':
      return QSerialPort::NoParity;
    case 'O':
      return QSerialPort::OddParity;
    default:
      return QSerialPort::EvenParity;
  }
}

QSerialPort::StopBits StopBitsOf(int bits) {
  return bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

// Unix98 pseudo-terminal slaves: majors 136 to 143.
bool IsPseudoTerminalDevice(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int deviceMajor = major(status.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// The kernel's RS-485 mode: the driver enable follows RTS, high while sending.
bool EnableRs485(int handle, QString* reason) {
  serial_rs485 config;
  std::memset(&config, 0, sizeof config);
  if (ioctl(handle, TIOCGRS485, &config) < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  config.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  config.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
  if (ioctl(handle, TIOCSRS485, &config) < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

HOST_HOT int BitsPerCharacter(const LineSettings& settings) {
  return 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
}

QString FramingText(const LineSettings& settings) {
  return QStringLiteral("%1%2%3")
      .arg(settings.dataBits)
      .arg(QLatin1Char(settings.parity))
      .arg(settings.stopBits);
}

SerialLine::SerialLine(LineSettings lineSettings) : settings(std::move(lineSettings)) {}

SerialLine::~SerialLine() { Close(); }

QString SerialLine::SystemError(int error) const {
  // The error text of a vanished device tells little; that it has gone tells all.
  if (!QFileInfo::exists(settings.path)) return QStringLiteral("the device is gone");
  return QString::fromLocal8Bit(std::strerror(error));
}

bool SerialLine::Open(QString* error, QString* warning) {
  // A relative name would be taken for a device under /dev ("line1" as /dev/line1): a path that
  // is there from where the program runs is the user's, as given. A bare name that is not, such
  // as ttyUSB0, stays the device's name under /dev, as it always was.
  const bool relativeThere =
      !settings.path.startsWith(QLatin1Char('/')) && QFileInfo::exists(settings.path);
  port.setPortName(relativeThere ? QStringLiteral("./") + settings.path : settings.path);
  if (!port.open(QIODevice::ReadWrite)) {
    const QString reason = port.errorString();
    switch (port.error()) {
      case QSerialPort::DeviceNotFoundError:
        *error = QStringLiteral(
                     "the port %1 does not exist (%2): check the path, e.g. with "
                     "ls /dev/serial/by-id/ or ls /dev/ttyUSB*, and that the "
                     "adapter is plugged in")
                     .arg(settings.path, reason);
        break;
      case QSerialPort::PermissionError:
        *error = QStringLiteral(
                     "the port %1 cannot be opened (%2): it may be in use by another "
                     "program, or you may lack the right to it (join the group that "
                     "owns it, often dialout, and log in again)")
                     .arg(settings.path, reason);
        break;
      default:
        *error = QStringLiteral(
                     "the port %1 cannot be opened (%2): check that it is a serial "
                     "device")
                     .arg(settings.path, reason);
        break;
    }
    port.clearError();
    return false;
  }
  // A pseudo-terminal has no wire: it carries 8 bits and no parity whatever is asked, and
  // refuses the other settings. Only a real port must take them.
  pseudoTerminal = IsPseudoTerminalDevice(static_cast<int>(port.handle()));
  bool configured = port.setBaudRate(settings.baud);
  configured = (port.setDataBits(DataBitsOf(settings.dataBits)) || pseudoTerminal) && configured;
  configured = (port.setParity(ParityOf(settings.parity)) || pseudoTerminal) && configured;
  configured = port.setStopBits(StopBitsOf(settings.stopBits)) && configured;
  configured = port.setFlowControl(QSerialPort::NoFlowControl) && configured;
  if (!configured) {
    *error = QStringLiteral(
                 "the port %1 refuses %2 bit/s %3 (%4): give settings the adapter "
                 "can do")
                 .arg(settings.path)
                 .arg(settings.baud)
                 .arg(FramingText(settings), port.errorString());
    port.close();
    port.clearError();
    return false;
  }
  port.clearError();  // a refused setting of a pseudo-terminal leaves its error behind
  if (settings.rs485) {
    QString reason;
    if (!EnableRs485(static_cast<int>(port.handle()), &reason)) {
      *warning = QStringLiteral(
                     "the port %1 cannot do RS-485 direction control (%2): use an "
                     "adapter that switches direction by itself, or leave out "
                     "--rs485; polling goes on without it")
                     .arg(settings.path, reason);
    }
  }
  port.clear(QSerialPort::AllDirections);
  handle = static_cast<int>(port.handle());
  watchedSinceExchange = false;
  pacedLine = false;  // learnt again of the line opened now
  replyGate = 0;      // the port is set up afresh
  gateRefused = false;
  turnaroundNs = 0;
  turnaroundFall = 0;
  // The kernel may let a timed wait of this thread run 50 us long by default: the pause after
  // each reply would take that from every request.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  return true;
}

void SerialLine::Close() {
  if (port.isOpen()) port.close();
  handle = -1;
  port.clearError();
}

// The exchange works on the port's descriptor itself: QSerialPort opens and sets up the line,
// but its buffers, notifiers and signals would cost more than the exchange's own work.
HOST_HOT void SerialLine::Transact(const QByteArray& request, int replyLength, int timeoutMs,
                                   bool stripEcho, const std::function<bool()>& abandon,
                                   Exchange* out) {
  // The last exchange's record, each field set again: its texts and bytes are let go of only
  // when it holds any.
  Exchange& result = *out;
  result.echoMatched = true;
  result.complete = false;
  result.roundTripUs = 0;
  result.lineLost = false;
  result.abandoned = false;
  if (!result.echo.isNull()) result.echo = QByteArray();
  if (!result.lineError.isNull()) result.lineError = QString();
  // Bytes that came late for an earlier request must not be taken for this reply. A pause
  // that watched the line since the last exchange has dropped them already.
  if (!watchedSinceExchange) DropInput();
  watchedSinceExchange = false;
  const qint64 echoLength = stripEcho ? request.size() : 0;
  const qint64 wanted = replyLength < 0 ? -1 : echoLength + replyLength;
  // On a paced line the kernel holds a wait for input until the whole reply is in (VMIN at its
  // length). The gate is moved only when the length differs from the last one's.
  const int gate = pacedLine && !gateRefused && wanted > 1 && wanted <= kLargestGate
                       ? static_cast<int>(wanted)
                       : 0;
  if (gate != replyGate) SetReplyGate(gate);

  const qint64 startedNs = MonotonicNs();
  result.sentNs = startedNs;
  auto elapsedMs = [startedNs] { return (MonotonicNs() - startedNs) / kNsPerMs; };
  auto lose = [&](int error) {
    result.lineLost = true;
    result.lineError = SystemError(error);
  };
  // One write: an inverter may reset its receiver after a 20 ms gap between characters.
  // The clock is read only when the first try did not take the whole request.
  qsizetype written = 0;
  bool wroteAtOnce = true;
  for (bool firstTry = true;
       written < request.size() && !result.lineLost && (firstTry || elapsedMs() < kWriteLimitMs);
       firstTry = false) {
    const ssize_t count = ::write(handle, request.constData() + written,
                                  static_cast<size_t>(request.size() - written));
    if (count > 0) {
      written += count;
    } else if (count < 0 && errno == EAGAIN) {
      // The kernel's output buffer is full (flow control, a stuck adapter): wait for room.
      pollfd room{handle, POLLOUT, 0};
      const timespec wait = TimeSpec(kWaitSliceMs * kNsPerMs);
      if (ppoll(&room, 1, &wait, nullptr) > 0 && (room.revents & (POLLERR | POLLHUP)) != 0) {
        lose(EIO);
      }
    } else if (count < 0 && errno != EINTR) {
      lose(errno);
    }
    if (written < request.size()) wroteAtOnce = false;
  }
  if (result.lineLost) {
    exchangeEndedNs = MonotonicNs();
    result.endedNs = exchangeEndedNs;
    if (!result.reply.isNull()) result.reply = QByteArray();
    return;
  }

  // The time-out runs from the moment the request is on the wire, which takes its bits' time.
  // The clock is read when a wait ends and after each read, not more: the time after a write
  // that took the whole request at once is the time it started.
  qint64 nowNs = wroteAtOnce ? startedNs : MonotonicNs();
  const int bitsPerCharacter = BitsPerCharacter(settings);
  const qint64 sendingMs =
      (static_cast<qint64>(request.size()) * bitsPerCharacter * 1000) / settings.baud;
  const qint64 deadlineNs = nowNs + (sendingMs + timeoutMs) * kNsPerMs;
  // No reply is whole before the request's and the reply's characters have passed on the
  // wire: the first wait lasts that long more than the others.
  const qint64 wireNs = (static_cast<qint64>(request.size()) + qMax(replyLength, 0)) *
                        bitsPerCharacter * (1000 * kNsPerMs) / settings.baud;
  qint64 sliceNs = wireNs + kWaitSliceMs * kNsPerMs;

  // The reply goes into the storage of the last one: no allocation while the caller has let
  // go of the last exchange's reply (a copy still held is left alone: Qt copies on write).
  QByteArray& received = replyBuffer;
  const qint64 length = wanted < 0 ? kUnknownLengthChunk : wanted;
  if (received.size() != length) received.resize(length);  // mostly the size of the last one
  qint64 got = 0;
  qint64 lastByteNs = -1;
  int readsTaken = 0;
  // On a line that paces its characters the host does not wait through a reply's characters,
  // for the kernel wakes a waiting reader at every one. With the gate, it sleeps until shortly
  // before the reply's last character is due, as the far end's last turnaround says, and then
  // waits for the gate: the wait ends as the last character lands. Without it (a reply too long
  // for the gate), it wakes at the first character and sleeps while the rest is on the wire.
  const qint64 characterNs = bitsPerCharacter * (1000 * kNsPerMs) / settings.baud;
  const qint64 onWireNs = (static_cast<qint64>(request.size()) + qMax<qint64>(wanted, 0)) *
                          characterNs;  // the request's and the awaited bytes' characters
  qint64 gatedFromNs = -1;              // when the gated wait began
  // `abandon` is asked after each wait that brought nothing, which a signal ends: a reply that
  // comes at once costs no question.
  bool askAbandon = false;
  if (replyGate > 0) {
    const qint64 dueNs = startedNs + onWireNs + turnaroundNs - kGateMarginCharacters * characterNs;
    const qint64 sleepNs = qMin(dueNs, deadlineNs) - nowNs;
    const timespec sleep = TimeSpec(sleepNs);
    if (sleepNs > 0 && ppoll(nullptr, 0, &sleep, nullptr) < 0) askAbandon = true;
    nowNs = MonotonicNs();
    gatedFromNs = nowNs;
  }
  // What the kernel holds, read without waiting: a gated wait does not end for fewer bytes
  // than the gate, which are the reply all the same at its end.
  auto takeWaiting = [&] {
    const ssize_t count = ::read(handle, received.data() + got, static_cast<size_t>(wanted - got));
    ++reads;
    if (count > 0) {
      got += count;
      lastByteNs = MonotonicNs();
    }
  };
  while (wanted < 0 || got < wanted) {
    if (askAbandon && abandon && abandon()) {
      result.abandoned = true;
      break;
    }
    askAbandon = false;
    if (nowNs >= deadlineNs) {
      if (replyGate > 0) takeWaiting();
      break;
    }
    if (wanted < 0 && lastByteNs >= 0 && got > echoLength &&
        nowNs - lastByteNs >= kQuietEndMs * kNsPerMs) {
      break;
    }
    pollfd watch{handle, POLLIN, 0};
    const timespec wait = TimeSpec(qMin<qint64>(deadlineNs - nowNs, sliceNs));
    sliceNs = kWaitSliceMs * kNsPerMs;
    const int ready = ppoll(&watch, 1, &wait, nullptr);
    if (ready < 0 && errno != EINTR) {
      lose(errno);
      break;
    }
    if (ready <= 0) {
      nowNs = MonotonicNs();
      askAbandon = true;
      continue;
    }
    if ((watch.revents & POLLIN) != 0) {
      if (pacedLine && replyGate == 0 && wanted > 0) {
        // From the characters in already: a wake-up that came late sleeps the less. A wake-up
        // for the last few, after the sleep, takes the one that woke it for all.
        int waiting = 1;
        if (got == 0 && (ioctl(handle, FIONREAD, &waiting) != 0 || waiting < 1)) waiting = 1;
        nowNs = MonotonicNs();
        const qint64 restNs = qMin((wanted - got - waiting) * characterNs, deadlineNs - nowNs);
        const timespec rest = TimeSpec(restNs);
        // A signal ends the sleep: `abandon` is asked after the read.
        if (restNs > 0 && ppoll(nullptr, 0, &rest, nullptr) < 0) askAbandon = true;
      }
      if (wanted < 0 && got == received.size()) received.resize(2 * received.size());
      // Never more than the announced length: what follows is not this reply's.
      const qint64 room = (wanted < 0 ? received.size() : wanted) - got;
      const ssize_t count = ::read(handle, received.data() + got, static_cast<size_t>(room));
      ++reads;
      ++readsTaken;
      nowNs = MonotonicNs();
      if (count > 0) {
        got += count;
        lastByteNs = nowNs;
        // A gate the kernel did not keep: the rest comes a piece at a time.
        if (replyGate > 0 && got < wanted) SetReplyGate(0);
      } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
        lose(count == 0 ? EIO : errno);  // a hung-up line reads as its end
        break;
      }
    } else if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      if (replyGate > 0 && wanted > 0) takeWaiting();  // what came before the line went
      lose(EIO);
      break;
    }
  }
  if (received.size() != got) received.resize(got);
  // A reply taken whole ended with its last read; any other end is now.
  exchangeEndedNs = lastByteNs >= 0 && got == wanted ? lastByteNs : MonotonicNs();
  result.endedNs = exchangeEndedNs;
  result.roundTripUs = (exchangeEndedNs - startedNs) / 1000;
  if (lastByteNs >= 0 && (wanted < 0 || got >= wanted)) result.complete = true;
  // A reply that came whole in more than one read: the line paces its characters.
  if (result.complete && wanted > 1 && readsTaken > 1) pacedLine = true;
  if (gatedFromNs >= 0 && result.complete)
    LearnTurnaround(lastByteNs - startedNs - onWireNs, lastByteNs - gatedFromNs, characterNs);

  if (stripEcho) {
    result.echo = received.left(echoLength);
    result.echoMatched = result.echo == request;
    received.remove(0, qMin<qint64>(echoLength, received.size()));
  }
  result.reply = QByteArray(received);  // moved in: Qt's copy assignment is a call into it
}

HOST_APART void SerialLine::SetReplyGate(int gate) {
  termios line;
  if (tcgetattr(handle, &line) != 0) {
    gateRefused = true;
    return;
  }
  if (replyGate == 0) {
    ungatedMin = line.c_cc[VMIN];
    ungatedTime = line.c_cc[VTIME];
  }
  // A wait for input ends when VMIN characters are in only while VTIME is 0; the descriptor
  // does not block, so neither holds up a read.
  line.c_cc[VMIN] = static_cast<cc_t>(gate > 0 ? gate : ungatedMin);
  line.c_cc[VTIME] = static_cast<cc_t>(gate > 0 ? 0 : ungatedTime);
  if (tcsetattr(handle, TCSANOW, &line) != 0) {
    gateRefused = true;
    return;
  }
  replyGate = gate;
}

HOST_HOT void SerialLine::LearnTurnaround(qint64 observedNs, qint64 gatedWaitNs,
                                          qint64 characterNs) {
  if (gatedWaitNs < characterNs / 4) {
    // The reply was in before the gated wait began: the far end was quicker than the host
    // slept for, by how much is not known. A character less, then twice as many each time,
    // until the wait has to wait (a line quicker than its speed says is found in a few).
    turnaroundFall = qMax(turnaroundFall, characterNs);
    turnaroundNs = qMin(turnaroundNs, observedNs) - turnaroundFall;
    turnaroundFall *= 2;
    return;
  }
  turnaroundFall = 0;
  if (observedNs < turnaroundNs) {
    turnaroundNs = observedNs;  // a quicker reply: the next sleep is shorter at once
  } else {
    turnaroundNs += (observedNs - turnaroundNs) / 8;  // a slower one: a little longer each time
  }
}

HOST_HOT void SerialLine::DropInput() {
  int waiting = 0;
  if (ioctl(handle, FIONREAD, &waiting) == 0) lateBytesDropped += waiting;
  tcflush(handle, TCIFLUSH);
}

HOST_HOT bool SerialLine::Pause(qint64 ms, int leastPauseMs, qint64 nowNs) {
  const qint64 startNs = nowNs >= 0 ? nowNs : MonotonicNs();
  qint64 untilNs = startNs + ms * kNsPerMs;
  if (exchangeEndedNs >= 0) {
    untilNs = qMax(untilNs, exchangeEndedNs + static_cast<qint64>(leastPauseMs) * kNsPerMs);
  }
  bool watched = false;  // a pause that had no time left has not looked at the line
  bool undisturbed = true;
  // The clock read at the start serves for the first wait; a wait cut short reads it again.
  for (qint64 leftNs = untilNs - startNs; leftNs > 0; leftNs = untilNs - MonotonicNs()) {
    watched = true;
    const timespec wait = TimeSpec(leftNs);
    pollfd watch{handle, POLLIN, 0};
    const int ready = ppoll(&watch, 1, &wait, nullptr);
    if (ready == 0) break;  // quiet to the end
    if (ready < 0) {
      watched = false;  // a signal: the caller looks at why and comes back
      undisturbed = false;
      break;
    }
    if ((watch.revents & POLLIN) == 0) {
      // The line is going away; the next exchange finds out how. Nothing to watch till then.
      std::this_thread::sleep_for(std::chrono::nanoseconds(leftNs));
      watched = false;
      undisturbed = false;
      break;
    }
    // Bytes when no reply is awaited: a reply after its time-out, an echo, noise.
    DropInput();
  }
  // Fewer bytes than the reply's gate do not end a wait: one look at the end finds them.
  if (watched && replyGate > 0) {
    int waiting = 0;
    if (ioctl(handle, FIONREAD, &waiting) == 0 && waiting > 0) DropInput();
  }
  watchedSinceExchange = watched;
  return undisturbed;
}

// Read in place: through Qt's timer it costs about as much again, twice a request.
HOST_HOT qint64 MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace host
