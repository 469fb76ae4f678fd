// The communication cycle as the host runs it: the driver's settings record, the read list, the
// one-shot reads and the writes handed to the driver, then request after request on the line
// until a stop, with every outcome counted and reported.
//
//   frame = ComCommunication()          null: nothing to send now; wait and ask again
//   send frame->frame, collect frame->replyLength bytes or time out
//   result = DataCom(reply)             status 1 / 100 good, 0 repeat, other codes given up
//   wait at least 10 ms, then the next request
#ifndef FRENIC_HOST_POLLER_H
#define FRENIC_HOST_POLLER_H

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <atomic>
#include <functional>

#include "driver_module.h"
#include "frenic_driver.h"
#include "host_options.h"
#include "poll_observer.h"
#include "poll_report.h"
#include "run_summary.h"
#include "serial_line.h"

namespace host {

class Poller {
 public:
  // Requires: `line` is open; `api` stays loaded while the poller lives. One poller at a time
  // in a process: the driver's callback has no room for more.
  Poller(const DriverApi& api, SerialLine& line, PollReport& report, const HostOptions& options);
  ~Poller();  // takes the settings record and the callback back from the driver
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Runs until --count, --duration, --one-pass, nothing left to do, or `interrupts` (1: stop
  // after the final writes; 2: stop at once), and returns what it did.
  RunSummary Run(const std::atomic<int>& interrupts);

  const QList<WordRow>& Rows() const { return rows; }

  // An outlet beside the report (the MQTT gateway), or null; it must outlive Run.
  void SetObserver(PollObserver* outlet) { observer = outlet; }

  // Called by the driver from DataCom when a one-shot read has ended (result 1 good, 2 failed).
  void OnceReadEnded(qint32 originId, qint32 requestId, qint32 result);

 private:
  struct PendingWrite {
    qint32 requestId = 0;
    WriteRequest write;
    qint32 station = 0;
    int blocksLeft = 0;
    bool open = true;
    bool final = false;          // a --final-write: sent again until confirmed or out of time
    int sent = 0;                // times it was handed to the driver
    qint32 lastStatus = -1;      // the code its latest request ended with
    QString lastProblem;         // and what the host saw on the line then
    bool failedJustNow = false;  // its own request was given up, not dropped behind another
    qint32 observerId = 0;       // a write from the observer: its number; 0 for the command line's
  };
  struct PendingOnce {
    qint32 requestId = 0;
    qint32 station = 0;
    qint32 area = 0;
    qint32 number = 0;
    bool open = true;
    qint32 lastStatus = -1;  // the code its request ended with
    QString lastProblem;     // and what the host saw on the line then
  };
  struct EndedOnce {
    qint32 requestId;
    qint32 result;
  };
  // A word of the read list at one station.
  struct ReadWord {
    qint32 station = 0;
    qint32 area = 0;
    qint32 number = 0;
    bool absent = false;  // answered NAK 78 or 75: no such code there; out of the pass
  };
  struct StationHealth {
    bool silent = false;  // given up for no reply: one try a pass until it answers again
  };

  void SetUp();
  // Hands the driver the read list again: every word of every station, without the codes
  // that do not exist, and one word only of a station that does not answer.
  void RebuildReadList();
  // After a request ended: a code that does not exist leaves the pass, a station that stopped
  // or started answering changes its share of it.
  void Learn(const VarInfo& sent, qint32 status, const QString& problem);
  // What a request given up teaches; true when the read list must be made again.
  bool LearnFromGivenUp(const VarInfo& sent, qint32 status, const QString& problem);
  bool StationAnswersAgain(qint32 number);  // true when it was silent: the list is made again
  QList<qint32> StationsOf(qint32 station) const;  // 0: every station polled
  void QueueWrites(const QList<WriteRequest>& writes, QList<PendingWrite>* pending);
  bool HandToDriver(PendingWrite& write);  // false when the driver did not queue it
  // The stop: cyclic reads end, the final writes go out after the request on the line.
  void BeginFinalWrites();
  // Each final write still open fails loudly: it is an error, and the exit status 4.
  void FailFinalWrites(const QString& why);
  void QueueOnceReads();
  void QueueOutsideWrites();  // the observer's writes, asked for while polling
  // One request on the line, sent at `startedAt`, and what the driver made of it. False when
  // it was abandoned.
  // Run's steps other than a request: the start, a stop asked for, the final writes' end, the end.
  void StartRun();
  void NoteStoppedAtOnce();
  bool RunEndsNow(const std::atomic<int>& interrupts,
                  qint64 now);  // true: end without final writes
  bool FinalWritesOver();
  RunSummary FinishRun(const std::atomic<int>& interrupts);
  void ReportUnfinished();  // writes and one-shot reads still open when the run ends
  // A write or one-shot read that ended badly: closed, counted and told.
  void FailWrite(PendingWrite& write, qint32 status, const QString& detail);
  void FailOnce(PendingOnce& once, qint32 status, const QString& detail);
  bool ExchangeOne(ComFrame* frame, qint64 startedAt);
  // The trace record of an exchange; what went wrong with one (empty when nothing did), with the
  // hints about echoes that a line earns.
  void TraceExchange(const QByteArray& request, const Exchange& exchange, const QDateTime& sentAt,
                     int replyLength, int timeoutMs, qint32 status);
  QString ExchangeProblem(const QByteArray& request, const Exchange& exchange, int replyLength,
                          qint32 status);
  void Judge(const VarInfo& sent, qint32 status, const QString& problem);
  // Judge's cases other than a good read: status 0, a write's block done, a request given up.
  void JudgeRepeat(const VarInfo& sent, const QString& problem);
  void FinishWriteBlock(const VarInfo& sent, qint32 status);
  void JudgeGivenUp(const VarInfo& sent, qint32 status, const QString& problem);
  void ReadBack(const VarInfo& sent, qint32 status);
  void EmitValue(const VarInfo& sent, qint32 status, quint16 word, bool wasFailing);
  void FinishOnceReads();
  // After a give-up the driver empties its write and one-shot queues (of the station that
  // failed, with several stations): those are failed, final writes are queued again.
  void DropQueued(qint32 station);
  void LoseLine(const QString& why);
  void TryReopen();
  QString StopReason(const std::atomic<int>& interrupts, qint64 now) const;
  bool AnyOpen(const QList<PendingWrite>& writes) const;
  bool AnyOpenOnce() const;
  int RowIndex(qint32 station, qint32 area, qint32 number, bool cyclic);
  void Emit(Event event);
  // An event about the request that was sent.
  static Event EventAbout(EventKind kind, const VarInfo& sent, qint32 status,
                          const QString& detail);
  void EmitWrite(EventKind kind, const PendingWrite& write, qint32 status, const QString& detail);
  void Note(const QString& text);
  qint64 Now() const;  // milliseconds since the run started, by the monotonic clock

  DriverApi api;
  SerialLine& line;
  PollReport& report;
  HostOptions options;
  PollObserver* observer = nullptr;  // told of values, failures, writes and the line; may be null
  const bool keepsTrend;             // the table shows each word's latest values; the rest do not

  ComInfo info{};  // the driver's settings record; it keeps its address
  QList<ReadWord> readWords;
  QMap<qint32, StationHealth> health;
  qint32 readListLength = 0;

  QList<WordRow> rows;
  QList<PendingWrite> writes;       // --write
  QList<PendingWrite> finalWrites;  // --final-write
  QList<PendingOnce> onceReads;
  QList<EndedOnce> endedOnce;  // callbacks not yet looked at

  RunSummary summary;
  qint64 startedNs = 0;  // the monotonic clock when the run started
  qint64 nextRequestAt = 0;
  qint64 judgedAt = 0;       // when the driver judged the latest reply
  QByteArray readBack;       // GetRegisterData's output, the same storage for every read
  qint64 passStartedAt = 0;  // when the current pass over the read list was due
  qint32 passProgress = 0;   // read-list requests ended in the current pass
  qint64 passesDone = 0;
  qint64 nextReopenAt = 0;
  int reopenAttempts = 0;
  qint64 lostAt = 0;
  QString lastReopenError;
  bool echoHinted = false;    // told once that the line echoes while --echo is off
  bool noEchoHinted = false;  // told once that --echo is on and the line does not echo
  bool finalPhase = false;    // the run has stopped; only the final writes are left
  qint64 finalDeadline = 0;
  std::function<bool()> stopAtOnce;  // during Run: true once interrupted twice
};

}  // namespace host

#endif  // FRENIC_HOST_POLLER_H
