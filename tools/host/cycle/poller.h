// The host's run: the read plan handed to the driver, the one-shot reads and the writes queued,
// then request after request through the request step until a stop, the final writes, and the
// account of every request in one stream of events to the outlets.
//
//   turn:  stop asked?  line away (reopen)?  pause due?  step: one exchange  ->  judge
//   judge: the word read back, the pending write or one-shot read ended, the plan taught
//          (a code that does not exist, a station silent or back), events to every sink
#ifndef FRENIC_HOST_CYCLE_POLLER_H
#define FRENIC_HOST_CYCLE_POLLER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <functional>

#include "cycle/events.h"
#include "cycle/period_schedule.h"
#include "cycle/poll_settings.h"
#include "cycle/read_plan.h"
#include "cycle/request_queue.h"
#include "cycle/request_step.h"
#include "cycle/run_summary.h"
#include "link/driver_module.h"
#include "link/serial_line.h"

namespace host {

class Poller {
 public:
  // Requires: `line` is open; `api` stays loaded while the poller lives. One poller at a time
  // in a process: the driver's callback has no room for more.
  Poller(const DriverApi& api, ExchangeLine& line, const PollSettings& settings);
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // An outlet of the events; it must outlive Run. Every sink gets every event, in order, but for
  // the steady values of the read list, which only the sinks that take them get
  // (EventSink::TakesSteadyValues).
  void AddSink(EventSink* sink) { sinks.append(sink); }
  // Where writes asked for while polling come from (the MQTT gateway): one more way into the
  // queue of requests from outside.
  void SetWriteSource(WriteSource* source) { queue.AddSource(source); }
  // Keep each word's latest values, for the table's trend column.
  void KeepTrend(bool keep) { keepsTrend = keep; }

  // Runs until --count, --duration, --one-pass, nothing left to do, or `interrupts` (1: stop
  // after the final writes; 2: stop at once), and returns what it did.
  RunSummary Run(const std::atomic<int>& interrupts);

  const QList<WordRow>& Rows() const { return rows; }

  // Other codes to read from now on (a configuration read again), in turn and at their periods;
  // the rows of codes no longer read leave the table. Ignored once the run is stopping. Call it
  // from the run's own thread: from the hook below.
  void ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic);
  // Called once a turn of the run loop, between requests: where the program looks at what it
  // was asked meanwhile (a reload).
  void SetBetweenTurns(std::function<void()> hook) { betweenTurns = std::move(hook); }

 private:
  void SetUp();
  void RebuildReadList();
  // After a request ended: a code that does not exist leaves the pass, a station that stopped
  // or started answering changes its share of it.
  void Learn(const RequestOutcome& outcome);
  // What a request given up teaches; true when the read list must be made again.
  bool LearnFromGivenUp(const RequestOutcome& outcome);
  // A read of the pass, a probe or a read at its period: its word is one of the read rows.
  static bool IsOfThePass(const VarInfo& sent) {
    return sent.originId == kOriginCyclicRead || sent.originId == kOriginProbe ||
           sent.originId == kOriginPeriodicRead;
  }
  // The codes read at their period, word by word at each station; and the plan's words apart.
  QList<PeriodSchedule::Read> PeriodicWords(const QList<ReadCode>& periodic) const;
  static QList<ReadPlan::Word> WordsApart(const QList<PeriodSchedule::Read>& reads);
  // The periodic reads due at `now` to the driver, ahead of the read list.
  void QueueDuePeriodic(qint64 now);
  // What the line carries, to the schedule: from the line's speed at the start, then as the
  // run measures it (at most once a second). Says so when the periods must stretch.
  void MeasureLine(qint64 now, bool atStart);
  void AddPeriodicRows();
  // A station of several went away (its codes leave the pass) or is back: rows marked, told.
  void StationGone(qint32 station, const QString& why);
  void StationBack(qint32 station);
  void QueueDueProbes(qint64 now);
  // The stop: cyclic reads end, the final writes go out after the request on the line.
  void BeginFinalWrites();
  void QueueOnceReads();
  // Run's steps other than a request: the start, a stop asked for, the final writes' end, the end.
  void StartRun();
  void NoteStoppedAtOnce();
  // Why the run stops now; None while it goes on. Its words are made only at the stop.
  enum class StopCause { None, Interrupted, Count, Duration, OnePass, NothingLeft };
  StopCause StopDue(const std::atomic<int>& interrupts, qint64 now) const;
  QString StopReason(StopCause cause) const;
  bool RunEndsNow(StopCause cause);  // true: end without final writes
  bool FinalWritesOver();
  RunSummary FinishRun(const std::atomic<int>& interrupts);
  void ReportUnfinished();  // writes and one-shot reads still open when the run ends
  // The queue's end of a request: counted, and to every sink.
  void RequestEnded(const Event& event);
  // One exchange through the step, judged. False when it was abandoned.
  bool ExchangeOne(qint64 startedAt);
  void TraceExchange(const RequestOutcome& outcome);
  // The echo's findings as a warning (once) or an event.
  void NoteEcho(const RequestOutcome& outcome);
  void Judge(const RequestOutcome& outcome);
  // Judge's cases other than a good read: status 0, a write's block done, a request given up.
  void JudgeRepeat(const RequestOutcome& outcome);
  // The row a read's word goes to: the pass's for its reads and probes, and for a read back
  // after a write of a code in the pass; a one-shot row otherwise.
  bool RowIsCyclic(const VarInfo& sent) const;
  // The index of the word's row, or -1 when it has none.
  int FindRow(qint32 station, qint32 area, qint32 number, bool cyclic) const;
  void JudgeGivenUp(const RequestOutcome& outcome);
  // The word of a read answered well into its row and to the sinks; false when the driver gave
  // none.
  bool ReadBack(const RequestOutcome& ended, quint16* word);
  void EmitValue(const VarInfo& sent, qint32 status, quint16 word, bool changed, bool wasFailing);
  bool AnySinkTakesSteadyValues() const;
  // The Value event, to every sink, or with `steady` to the sinks that take steady values.
  void TellValue(const VarInfo& sent, qint32 status, quint16 word, bool changed, bool wasFailing,
                 bool steady);
  void FinishOnceReads();
  // Whether the step asks for each station's retry limit (0 for a station away).
  void LimitRetriesOfStationsAway(bool anyAway);
  // The summary's counts of a station, made when it has none.
  StationCounts& CountsOf(qint32 station);
  // Whether a turn's checks would find nothing due from now until `atMs`: no final phase, no
  // writes from outside, no station away, no period and no --duration due.
  bool QuietUntil(qint64 atMs) const;
  void LoseLine(const QString& why);
  void TryReopen();
  // The index of the word's row, made when it has none.
  int RowIndex(qint32 station, qint32 area, qint32 number, bool cyclic) {
    // The read list goes round in the rows' order: the row after the last one found is most
    // often the one asked for, and a long list is not searched from its start at every read.
    const int next = lastRow + 1 < rows.size() ? lastRow + 1 : 0;
    if (next < rows.size() && rows.at(next).Is(station, area, number, cyclic)) {
      lastRow = next;
      return next;
    }
    return SearchRow(station, area, number, cyclic);
  }
  int SearchRow(qint32 station, qint32 area, qint32 number, bool cyclic);
  void Emit(Event event);         // stamped with the time now
  void Tell(const Event& event);  // as it is stamped
  // An event about the request that was sent.
  static Event EventAbout(EventKind kind, const VarInfo& sent, qint32 status,
                          const QString& detail);
  void Note(const QString& text);
  void Warn(const QString& text);
  qint64 Now() const;  // milliseconds since the run started, by the monotonic clock

  const PollSettings settings;
  RequestStep step;
  QList<EventSink*> sinks;
  bool steadySinks = true;      // a sink takes steady values: asked when the run starts
  QList<EventSink*> tickSinks;  // the sinks that take the run loop's turns, from the start
  bool keepsTrend = false;      // the table shows each word's latest values; the rest do not

  ReadPlan plan;
  PeriodSchedule periods;
  qint64 nextLineMeasureAt = 0;  // when the line's capacity is measured again for the periods
  double stretchTold = 1;        // the periods' stretch the user was last told of
  qint32 readListLength = 0;
  QList<WordRow> rows;
  int lastRow = -1;  // the row RowIndex found last: where it looks first, at the one after it
  StationCounts* lastCounts = nullptr;  // CountsOf's last, in summary.stations
  qint32 lastStatus = 0;
  qint64* lastStatusCount = nullptr;  // lastStatus's count in summary.statusCounts
  // The driver's write and one-shot queues, as the queue of requests from outside fills them.
  struct StepQueues : DriverQueues {
    explicit StepQueues(RequestStep& onStep) : step(onStep) {}
    bool QueueWrite(qint32 station, const CodeRef& code, const QList<quint16>& words,
                    qint32 requestId) override {
      return step.QueueWrite(station, code, words, requestId);
    }
    bool QueueOnceRead(qint32 station, qint32 area, qint32 number, qint32 requestId,
                       qint32 originId) override {
      return step.QueueOnceRead(station, area, number, requestId, originId);
    }
    RequestStep& step;
  };
  StepQueues driverQueues{step};
  RequestQueue queue;
  RequestOutcome outcome;  // of the latest exchange; its storage is reused

  RunSummary summary;
  qint64 startedNs = 0;  // the monotonic clock when the run started
  qint64 nextRequestAt = 0;
  qint64 judgedAt = 0;       // when the driver judged the latest reply
  qint64 passStartedAt = 0;  // when the current pass over the read list was due
  qint32 passProgress = 0;   // read-list requests ended in the current pass
  qint64 passesDone = 0;
  qint32 nextProbeId = 1;
  QString lastReopenError;
  bool finalPhase = false;  // the run has stopped; only the final writes are left
  qint64 finalDeadline = 0;
  std::function<bool()> stopAtOnce;  // during Run: true once interrupted twice
  std::function<void()> betweenTurns;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_POLLER_H
