// The read plan as a run goes: the pass over the read list handed to the driver, the codes read
// at a period of their own, the stations away and their probes, and what each request that ended
// teaches them (a code that does not exist leaves the pass, a station that stopped or started
// answering changes its share of it).
#ifndef FRENIC_HOST_CYCLE_READ_PASS_H
#define FRENIC_HOST_CYCLE_READ_PASS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"
#include "cycle/line_state.h"
#include "cycle/outlets.h"
#include "cycle/period_schedule.h"
#include "cycle/poll_settings.h"
#include "cycle/read_plan.h"
#include "cycle/request_step.h"
#include "cycle/run_summary.h"

namespace host {

class ReadPass {
 public:
  // Requires: all of them outlive the pass.
  ReadPass(const PollSettings& settings, RequestStep& step, LineState& state, RunSummary& summary,
           const Outlets& outlets);

  // The run starts: the plan, its rows and the periods; the line's capacity for the periods.
  void Start(qint64 nowMs);
  // Other codes to read from now on, in turn and at their periods; the rows of codes no longer
  // read leave the table.
  void ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic, qint64 nowMs);
  // The stop: no more cyclic reads are queued.
  void Stop();

  bool AnyAway() const { return plan.AnyAway(); }
  bool IsAway(qint32 station) const { return plan.IsAway(station); }
  bool AnyDue(qint64 nowMs) const { return periods.AnyDue(nowMs); }
  bool NoPeriods() const { return periods.Empty(); }
  qint32 ReadListLength() const { return readListLength; }
  // A read-list request ended: counted toward the pass over the codes; true when it ends one.
  bool CountTowardPass() {
    if (++passProgress < readListLength) return false;
    passProgress = 0;
    ++passesDone;
    return true;
  }
  qint64 PassesDone() const { return passesDone; }
  // The probes of the stations away and the reads at their period that are due, to the driver.
  void QueueDue(qint64 nowMs);
  // A read at its period ended (its value, if any, came as a read of its row).
  void PeriodicEnded(qint32 requestId) { periods.Ended(requestId); }
  // After a request ended (judged at `atMs`), what it teaches. While `stopping`, the read list
  // is not made again.
  void Learn(const RequestOutcome& ended, qint64 atMs, bool stopping);

  // A read of the pass, a probe or a read at its period: its word is one of the read rows.
  static bool IsOfThePass(const VarInfo& sent) {
    return sent.originId == kOriginCyclicRead || sent.originId == kOriginProbe ||
           sent.originId == kOriginPeriodicRead;
  }

 private:
  void RebuildReadList();
  // What a request given up teaches; true when the read list must be made again.
  bool LearnFromGivenUp(const RequestOutcome& ended);
  // A station of several went away (its codes leave the pass) or is back: rows marked, told.
  void StationGone(qint32 station, const QString& why);
  void StationBack(qint32 station);
  // The codes read at their period, word by word at each station.
  QList<PeriodSchedule::Read> PeriodicWords(const QList<ReadCode>& periodic) const;
  void AddPeriodicRows(qint64 nowMs);
  // What the line carries, to the schedule: from the line's speed at the start, then as the
  // run measures it (at most once a second). Says so when the periods must stretch.
  void MeasureLine(qint64 nowMs, bool atStart);
  // Whether the step asks for each station's retry limit (0 for a station away).
  void LimitRetriesOfStationsAway(bool anyAway);
  // The summary's counts of a station, made when it has none.
  StationCounts& CountsOf(qint32 station);

  const PollSettings& settings;
  RequestStep& step;
  LineState& state;
  RunSummary& summary;
  const Outlets& outlets;
  ReadPlan plan;
  PeriodSchedule periods;
  qint32 readListLength = 0;
  qint32 passProgress = 0;  // read-list requests ended in the current pass
  qint64 passesDone = 0;
  qint64 nextLineMeasureAt = 0;  // when the line's capacity is measured again for the periods
  double stretchTold = 1;        // the periods' stretch the user was last told of
  qint32 nextProbeId = 1;
  StationCounts* lastCounts = nullptr;  // CountsOf's last, in summary.stations
  StationState* lastStation = nullptr;  // and its state on the line
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_READ_PASS_H
