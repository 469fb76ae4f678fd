// The host's run: request after request through the request step until a stop, the final
// writes, and the account of every request in one stream of events to the outlets. It asks the
// driver and judges what came back; the rest has a room of its own:
//
//   ReadPass      what is read: the pass, the periods, the stations away and their probes
//   RequestQueue  what was asked from outside the read plan: writes, one-shot reads
//   LineState     what the line looks like now: each word's value and age, each station's health
//   Outlets       the sinks the events go to
//
//   turn:  stop asked?  writes from outside taken  probes and periods due  line away (reopen)?
//          pause due?  step: one exchange  ->  judge
//   judge: the word into its row, the queue's request ended, the pass taught (a code that does
//          not exist, a station silent or back), events to every sink
#ifndef FRENIC_HOST_CYCLE_POLLER_H
#define FRENIC_HOST_CYCLE_POLLER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <functional>

#include "cycle/events.h"
#include "cycle/job_lane.h"
#include "cycle/line_state.h"
#include "cycle/outlets.h"
#include "cycle/poll_settings.h"
#include "cycle/read_pass.h"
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
  void AddSink(EventSink* sink) { outlets.Add(sink); }
  // Where writes asked for while polling come from (the MQTT gateway): one more way into the
  // queue of requests from outside.
  void SetWriteSource(WriteSource* source) { queue.AddSource(source); }
  // The jobs of the running line (backup, diff, restore): their requests go out between the
  // reads of the polling, as cycle/job_lane.h says, and the run's end stops them. It must
  // outlive Run.
  void SetJobs(JobLane* lane) { jobs = lane; }
  // Keep each word's latest values, for the table's trend column.
  void KeepTrend(bool keep) { keepsTrend = keep; }

  // Runs until --count, --duration, --one-pass, nothing left to do, or `interrupts` (1: stop
  // after the final writes; 2: stop at once), and returns what it did.
  RunSummary Run(const std::atomic<int>& interrupts);

  // What the line looks like now. Read it from the run's own thread (a sink, the hook below).
  const LineState& State() const { return state; }
  const QList<WordRow>& Rows() const { return state.Rows(); }

  // Other codes to read from now on (a configuration read again), in turn and at their periods;
  // the rows of codes no longer read leave the table. Ignored once the run is stopping. Call it
  // from the run's own thread: from the hook below.
  void ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic);
  // Called once a turn of the run loop, between requests: where the program looks at what it
  // was asked meanwhile (a reload).
  void SetBetweenTurns(std::function<void()> hook) { betweenTurns = std::move(hook); }

 private:
  // Run's steps other than a request: the start, a stop asked for, the final writes' end, the end.
  void StartRun();
  // Why the run stops now; None while it goes on. Its words are made only at the stop.
  enum class StopCause { None, Interrupted, Count, Duration, OnePass, NothingLeft };
  StopCause StopDue(const std::atomic<int>& interrupts, qint64 now) const;
  // True: end without final writes; else the final writes go out after the request on the line.
  bool RunEndsNow(StopCause cause);
  bool FinalWritesOver();
  RunSummary FinishRun(const std::atomic<int>& interrupts);
  // The queue's end of a request: counted, and to every sink.
  void RequestEnded(const Event& event);
  // Whether a turn's checks would find nothing due from now until `atMs`: no final phase, no
  // station away, no period and no --duration due. (Writes from outside are looked for again
  // just before every request.)
  bool QuietUntil(qint64 atMs) const;

  // One exchange through the step, judged. False when it was abandoned.
  bool ExchangeOne(qint64 startedAt);
  void Judge(const RequestOutcome& outcome);
  // Judge's cases other than a good read: status 0, a request given up.
  void JudgeRepeat(const RequestOutcome& outcome);
  void JudgeGivenUp(const RequestOutcome& outcome);
  // The word of a read answered well into its row and to the sinks; false when the driver gave
  // none. `ofTheReadList`: a read of the read list, whose row is the pass's.
  bool ReadBack(const RequestOutcome& ended, bool ofTheReadList, quint16* word);
  // The Value event, to every sink, or with `steady` to the sinks that take steady values.
  void TellValue(const VarInfo& sent, qint32 status, quint16 word, bool changed, bool wasFailing,
                 bool steady);
  // The one-shot read groups the driver ended: the queue's, and the reads at their periods.
  void FinishOnceReads();
  // The row a read's word goes to: the pass's for its reads and probes, and for a read back
  // after a write of a code in the pass; a one-shot row otherwise.
  bool RowIsCyclic(const VarInfo& sent) const;
  void LoseLine(const QString& why);
  void TryReopen();
  // The jobs' lane: a job's request to the driver when the line has room for it; the end of one
  // judged; one the driver dropped from its queues unsent (after a give-up of `station`'s, or
  // of any station's) put back; the run's end.
  // `lastLook`: just before the request goes out, after the last look for writes from outside;
  // a job's write is offered only then.
  void OfferJobRequest(bool lastLook);
  bool IsJobRequest(const VarInfo& sent) const;
  void JobRequestEnded(const RequestOutcome& ended);
  void JobRequestDropped(qint32 station);
  void StopJobs();
  qint64 Now() const { return clock.Ms(); }

  const PollSettings settings;
  RunClock clock;
  Outlets outlets{clock};
  RequestStep step;
  LineState state;
  RunSummary summary;
  ReadPass pass{settings, step, state, summary, outlets};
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
  bool keepsTrend = false;  // the table shows each word's latest values; the rest do not

  qint32 lastStatus = 0;
  qint64* lastStatusCount = nullptr;  // lastStatus's count in summary.statusCounts
  RequestOutcome outcome;             // of the latest exchange; its storage is reused

  qint64 nextRequestAt = 0;
  qint64 judgedAt = 0;       // when the driver judged the latest reply
  qint64 passStartedAt = 0;  // when the current pass over the read list was due
  QString lastReopenError;
  bool finalPhase = false;  // the run has stopped; only the final writes are left
  qint64 finalDeadline = 0;
  std::function<bool()> stopAtOnce;  // during Run: true once interrupted twice
  std::function<void()> betweenTurns;

  JobLane* jobs = nullptr;
  struct JobInDriver {
    bool queued = false;  // a job's request is in the driver's queues, or on the line
    LaneRequest request;
    qint32 requestId = 0;
    QString lastProblem;  // of its latest repeat
  };
  JobInDriver jobInDriver;
  qint32 lastJobRequestId = 0;
  qint64 readListExchanges = 0;        // exchanges of the read list's reads so far
  qint64 readListExchangesAtJob = -1;  // and when the latest job request was queued
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_POLLER_H
