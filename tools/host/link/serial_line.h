// The host's serial line: a QSerialPort opened by its full path, and one request-reply exchange
// at a time in the way the inverters need it: no stale byte taken for a reply, the request
// written in one write, then exactly the announced number of reply bytes collected however they
// are split, or a time-out; and the pause after a reply, which watches the line.
//
// The system calls of one exchange and its pause, in the usual case: the write, one wait and
// one read of the reply, and the one wait of the pause. A reply that comes whole costs that
// anyway. Once one has come in pieces (a line that paces its characters, as a UART does), the
// kernel is asked to gather the reply (VMIN at the reply's length, VTIME 0), and the host sleeps
// from the request until shortly before the reply's last character is due, as the far end's
// turnaround before says, and then waits for the gate, which ends as the last character lands:
// the kernel wakes a waiting reader at every character that comes, however many it waits for,
// so the host is asleep through most of them, and its wake-up's delay after the long sleep is
// not added to the round trip. Two system calls more than a whole reply: the sleep, and one look
// at the pause's end for bytes too few to end its wait. A reply too long for the gate is slept
// through from its first character, the count of those in already (FIONREAD) taken off.
// Bytes that come when no reply is awaited are dropped by
// the pause that sees them arrive, so the input is cleared before a request only when no pause
// has watched the line since the last exchange.
#ifndef FRENIC_HOST_SERIAL_LINE_H
#define FRENIC_HOST_SERIAL_LINE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtSerialPort/QSerialPort>
#include <functional>

#include "link/exchange_line.h"

namespace host {

// Bits on the wire per character: start, data, parity, stop.
int BitsPerCharacter(const LineSettings& settings);
// "8E1".
QString FramingText(const LineSettings& settings);

// The monotonic clock, in nanoseconds, that an exchange's times are read on.
qint64 MonotonicNs();

class SerialLine : public ExchangeLine {
 public:
  explicit SerialLine(LineSettings settings);
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens and sets up the device. False, with what went wrong and how to fix it, when it
  // cannot be opened or set up. *warning tells of what was asked and could not be had
  // (RS-485 direction control), with the line open all the same.
  bool Open(QString* error, QString* warning) override;
  void Close() override;
  bool IsOpen() const override { return handle >= 0; }
  // True when the open device is a pseudo-terminal: no wire, no parity, no time on the line.
  bool IsPseudoTerminal() const override { return pseudoTerminal; }
  const LineSettings& Settings() const override { return settings; }

  // Sends `request` and collects `replyLength` bytes (-1: whatever arrives until the line has
  // been quiet for a while), plus first the echo of the request when `stripEcho` is set.
  // The time-out runs from the moment the request has left the host's buffer. `abandon` is
  // asked whenever a wait ends without bytes (a signal ends one; the first wait lasts at most
  // the request's and the reply's time on the wire and 20 ms more, the others 20 ms); when it
  // says true the exchange ends at once, abandoned. What a reply is judged by is the same
  // whether the host sleeps through its characters or not: the bytes in by the time-out, the
  // echo, the line.
  // Requires: IsOpen().
  using ExchangeLine::Transact;
  void Transact(const QByteArray& request, int replyLength, int timeoutMs, bool stripEcho,
                const std::function<bool()>& abandon, Exchange* result) override;

  // Waits `ms` milliseconds, and in any case until `leastPauseMs` after the last exchange
  // ended (the devices' least pause after a reply, kept to the microsecond), watching the
  // line: bytes that arrive meanwhile are late for any request and are dropped. One wait when
  // the line is quiet. A signal ends the wait early. `nowNs`, when not -1, is MonotonicNs() as
  // the caller has just read it, which spares reading the clock again. True when the whole
  // time went by (bytes dropped on the way or not), false when a signal ended it early or the
  // line is going away.
  // Requires: IsOpen().
  bool Pause(qint64 ms, int leastPauseMs, qint64 nowNs = -1) override;
  // Bytes dropped because they came when no reply was awaited, since the line was made.
  qint64 LateBytesDropped() const { return lateBytesDropped; }
  // The reads of replies since the line was made: one a reply that comes at the line's pace,
  // once a reply has come in pieces.
  qint64 Reads() const { return reads; }

 private:
  QString SystemError(int error) const;
  void DropInput();  // what the kernel holds unread
  // Sets the wait for input to end once `gate` bytes are in (0: at any byte). A line that
  // refuses it is not asked again till it is opened afresh.
  void SetReplyGate(int gate);
  // From a gated reply's end, `observedNs` after the request less its and the reply's time on
  // the wire, `gatedWaitNs` of it in the gated wait: the far end's turnaround for the next sleep.
  void LearnTurnaround(qint64 observedNs, qint64 gatedWaitNs, qint64 characterNs);

  LineSettings settings;
  QSerialPort port;
  bool pseudoTerminal = false;  // of the device last opened
  int handle = -1;              // the open port's descriptor, for the exchange; -1 when closed
  qint64 exchangeEndedNs = -1;  // monotonic clock: when the last exchange ended; -1 before any
  bool watchedSinceExchange = false;  // a pause has watched the line to its end since then
  qint64 lateBytesDropped = 0;
  qint64 reads = 0;
  bool pacedLine = false;        // a reply has come in pieces: the line paces its characters
  int replyGate = 0;             // VMIN as set for the awaited reply; 0: the line's own
  bool gateRefused = false;      // the line would not take a gate
  unsigned char ungatedMin = 1;  // the line's own VMIN and VTIME, put back without a gate
  unsigned char ungatedTime = 0;
  // The far end's last turnaround, as the gated wait learns it: from the request's write to the
  // reply's last character, less their characters' time on the wire. May be below 0 where the
  // far end does not keep the line's speed.
  qint64 turnaroundNs = 0;
  qint64 turnaroundFall = 0;  // how much less the next reply in before its gated wait takes off
  QByteArray replyBuffer;     // the bytes of the latest exchange; Exchange::reply shares them
};

}  // namespace host

#endif  // FRENIC_HOST_SERIAL_LINE_H
