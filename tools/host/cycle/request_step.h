// The one place where the host talks to the driver and the line for an exchange, for every
// caller (the poller, backup, diff and restore):
//
//   frame = ComCommunication()      null: nothing to send now
//   send frame->frame, collect frame->replyLength bytes or time out   (SerialLine::Transact)
//   result = DataCom(reply)         status 1 / 100 good, 0 repeat, other codes given up
//
// and around it the driver's settings record and callback, the words of writes packed for the
// driver and read back from its store, and the line reopened with a back-off when it went away.
// Each exchange ends in one RequestOutcome, made once, at the reply: what the driver said, the
// inverter's NAK code as a number, whether the line was lost, what the echo showed, the round
// trip. Its problem text is for people only.
#ifndef FRENIC_HOST_CYCLE_REQUEST_STEP_H
#define FRENIC_HOST_CYCLE_REQUEST_STEP_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <vector>

#include "cycle/poll_settings.h"
#include "frenic_driver.h"
#include "link/driver_module.h"
#include "link/serial_line.h"

namespace host {

// What the echo of a request showed.
enum class EchoFinding {
  None,             // nothing to say: no --echo and the reply was not the request, or it matched
  Missing,          // --echo, but no echo came (or the reply came in its place)
  Differs,          // --echo, and what came back as the echo is not the request
  RequestCameBack,  // no --echo, and the "reply" was the request itself: the line echoes
};

struct RequestOutcome {
  VarInfo sent;  // the request as the driver framed it: station, code, access, ids (not its texts)
  qint32 status = -1;        // the driver's: 1 or 100 good, 0 repeated, another code given up
  bool refused = false;      // the inverter answered NAK: it understood and did not carry it out
  bool refusal = false;      // and the driver took it as final (NAK 75 to 80 echoing the request):
                             // the request ended at once, and the driver's queues were not purged
  int nak = 0;               // the inverter's error code then (none for a packed write's NAK byte)
  bool requestDone = false;  // the request's last frame was answered well
  qint32 finishedRequestId = -1;  // the request the driver finished, when status is not 0
  bool lineLost = false;          // the device went away; the step closed the line
  QString lineError;              // what the system said then
  EchoFinding echo = EchoFinding::None;
  bool echoFirstSeen = false;  // the first Missing or RequestCameBack of this step: worth a word
  bool complete = false;       // the whole announced reply arrived
  qint64 roundTripUs = 0;
  qint64 sentNs = 0;   // MonotonicNs() when the write started
  qint64 endedNs = 0;  // and when the exchange ended
  QDateTime sentAt;    // the wall clock at the write, with ExchangeSettings::trace only
  QByteArray request;
  QByteArray reply;
  QByteArray echoBytes;  // with --echo: what came back as the echo
  int replyLength = 0;
  int timeoutMs = 0;
  QString problem;  // for people: "no reply", "NAK 78: ...", empty for a good reply

  bool Good() const { return frenic::IsGoodStatus(status); }
  bool Repeated() const { return status == frenic::kStatusRepeating; }
};

// How the driver's settings record is set up for a caller.
struct DriverSetup {
  qint32 blockSize = 8;       // most words in one write or one-shot request
  qint32 defaultStation = 1;  // for entries that carry none
  bool localWrites = false;   // writes stay in the driver's store
};

// A one-shot read group the driver has ended through its callback (result 1 good, 2 failed):
// of --once (kOriginOnceRead) or of a code read at its period (kOriginPeriodicRead).
struct EndedOnce {
  qint32 requestId;
  qint32 result;
  qint32 originId;
};

class RequestStep {
 public:
  // Requires: `line` is open; `api` stays loaded while the step lives. One step at a time in a
  // process: the driver's callback has no room for more.
  RequestStep(const DriverApi& api, ExchangeLine& line, const ExchangeSettings& settings,
              const DriverSetup& setup);
  ~RequestStep();  // takes the settings record and the callback back from the driver
  RequestStep(const RequestStep&) = delete;
  RequestStep& operator=(const RequestStep&) = delete;

  const ComInfo& Info() const { return info; }
  const ExchangeSettings& Settings() const { return settings; }
  ExchangeLine& Line() { return line; }

  // The retry limit for a request to `station`, asked before each reply is handed to the
  // driver (which reads it then); unset: the settings' limit.
  void SetRetryLimitOf(std::function<qint32(qint32 station)> limitOf) {
    retryLimitOf = std::move(limitOf);
  }

  // The driver's queues, as this host fills them: one word per read-list entry and one-shot
  // read, a write's words packed as the driver takes them. False when the driver refused.
  void ClearReadList();
  qint32 AddRead(qint32 station, qint32 area, qint32 number);  // the read list's length
  bool QueueOnceRead(qint32 station, qint32 area, qint32 number, qint32 requestId,
                     qint32 originId = kOriginOnceRead);
  bool QueueWrite(qint32 station, const CodeRef& code, const QList<quint16>& words,
                  qint32 requestId);
  // The word of the driver's store, by the number and its text as the request carried them;
  // false when the driver gave none. Reuses one buffer.
  bool ReadStored(qint32 station, qint32 area, qint32 number, const QString& addressText,
                  quint16* word);
  // The same by the number alone, with the text the host gives every entry.
  bool ReadStored(qint32 station, qint32 area, qint32 number, quint16* word);

  // One-shot read groups the driver has ended since the last call, in order.
  bool HasEndedOnce() const { return !endedOnce.isEmpty(); }
  QList<EndedOnce> TakeEndedOnce();

  enum class Result {
    NoFrame,    // the driver has nothing to send now
    Judged,     // an exchange went out and the driver judged its reply: see the outcome
    Abandoned,  // `abandon` said stop before the reply was in; the driver was not told
  };
  // One exchange. `abandon` is asked while waiting for the reply.
  // Requires: LineOpen().
  Result Step(RequestOutcome* outcome, const std::function<bool()>& abandon);

  // Runs the one request queued in the driver, `requestId`, to its end, one exchange after the
  // other as the driver repeats it, the pause kept between them: the line is reopened when it
  // went away (at most `reopenAttempts` attempts), and when `stopNow` says so the driver gives
  // the request up with nothing sent. `*lineGone` is set when the line could not be had again.
  // The outcome's problem then says what went wrong, with the failure code.
  RequestOutcome RunToEnd(qint32 requestId, const std::function<bool()>& stopNow,
                          int reopenAttempts, bool* lineGone);

  // The pause between requests (SerialLine::Pause with the settings' least pause).
  bool Pause(qint64 ms, qint64 nowNs = -1) { return line.Pause(ms, settings.gapMs, nowNs); }

  // The line: after a loss, attempts to reopen it, the first 50 ms after the loss and then
  // twice as long after each failure, at most the settings' reopenMaxMs.
  bool LineOpen() const { return line.IsOpen(); }
  enum class Reopen { NotYet, Failed, Reopened };
  // One attempt when its time has come; *error says why it failed, *warning what was asked
  // and could not be had with the line open all the same.
  Reopen TryReopen(QString* error, QString* warning);
  qint64 UntilReopenMs() const;  // until the next attempt; 0 when it is due
  int ReopenAttempts() const { return reopenAttempts; }
  qint64 DownMs() const;  // since the line was lost

  // Called by the driver from DataCom when a one-shot read group has ended.
  void OnceReadEnded(qint32 originId, qint32 requestId, qint32 result);

 private:
  void LoseLine();
  // The account for people of an exchange that did not end well, and the echo's findings.
  void Explain(RequestOutcome* outcome, const Exchange& exchange);
  // The driver gives up the request it holds, nothing sent.
  void GiveUpUnsent();

  DriverApi api;
  ExchangeLine& line;
  const ExchangeSettings settings;
  ComInfo info{};  // the driver's settings record; it keeps its address
  std::function<qint32(qint32)> retryLimitOf;
  QByteArray readBack;         // GetRegisterData's output, the same storage for every read
  std::vector<QString> numberTexts;  // each number's text, made when first asked for
  Exchange lastExchange;  // set afresh by each exchange; its bytes and texts move to the outcome
  QList<EndedOnce> endedOnce;
  qint64 lostNs = 0;
  qint64 nextReopenNs = 0;
  int reopenAttempts = 0;
  bool lineEchoes = false;  // the request was heard coming back while --echo is off
  bool noEchoSeen = false;  // --echo is on and no echo came back
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_REQUEST_STEP_H
