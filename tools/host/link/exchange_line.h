// A line that carries one request-reply exchange at a time, as the request step drives it: the
// serial line in the program, a scripted one in the tests.
#ifndef FRENIC_HOST_LINK_EXCHANGE_LINE_H
#define FRENIC_HOST_LINK_EXCHANGE_LINE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <functional>

namespace host {

struct LineSettings {
  QString path;  // full path of the device
  qint32 baud = 9600;
  int dataBits = 8;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  bool rs485 = false;  // ask the kernel for RS-485 direction control
};

struct Exchange {
  QByteArray reply;  // what arrived after the echo, at most the announced length
  QByteArray echo;   // with echo stripping: the bytes taken as the echo
  bool echoMatched = true;
  bool complete = false;   // the announced number of bytes arrived
  qint64 sentNs = 0;       // when the write started, by MonotonicNs()
  qint64 endedNs = 0;      // when the exchange ended: its last byte taken, or given up
  qint64 roundTripUs = 0;  // from the start of the write to the last byte taken (or the time-out)
  bool lineLost = false;   // the device went away (adapter pulled, line hung up)
  QString lineError;       // what the system said then
  bool abandoned = false;  // `abandon` asked to stop before the exchange ended
};

class ExchangeLine {
 public:
  virtual ~ExchangeLine() = default;
  virtual bool Open(QString* error, QString* warning) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool IsPseudoTerminal() const = 0;
  virtual const LineSettings& Settings() const = 0;
  // Sends `request` and collects `replyLength` bytes or times out (SerialLine::Transact), into
  // `result`, every field of which it sets: a caller keeps one record from exchange to exchange.
  virtual void Transact(const QByteArray& request, int replyLength, int timeoutMs, bool stripEcho,
                        const std::function<bool()>& abandon, Exchange* result) = 0;
  // The same, into a record of its own.
  Exchange Transact(const QByteArray& request, int replyLength, int timeoutMs, bool stripEcho,
                    const std::function<bool()>& abandon) {
    Exchange result;
    Transact(request, replyLength, timeoutMs, stripEcho, abandon, &result);
    return result;
  }
  // Waits `ms`, and in any case until `leastPauseMs` after the last exchange (SerialLine::Pause).
  // True when the time went by undisturbed (or there was none to wait); false when a signal cut
  // the wait short or the line is going away.
  virtual bool Pause(qint64 ms, int leastPauseMs, qint64 nowNs = -1) = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_LINK_EXCHANGE_LINE_H
