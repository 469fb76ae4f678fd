/*
 * Keeps the driver's read list, the reads at their periods and the probes of silent stations in
 * line with what the stations answer. Start or ReplaceCodes splits the codes between plan (the
 * read list) and periods, makes their table rows and hands the list to the step. QueueDue then
 * adds due probes and periodic reads as one-shot reads, and Learn takes each request's outcome
 * back into plan and periods. A station falling silent or answering again, or a code found absent,
 * ends in a rebuilt read list unless the run is stopping.
 */
#include "cycle/read_pass.h"

#include <algorithm>
#include <cmath>

#include "codes/hot_path.h"

namespace host {
namespace {

// The words of the codes at their periods, which the plan leaves out of the read list.
QList<ReadPlan::Word> WordsApart(const QList<PeriodSchedule::Read>& reads) {
  QList<ReadPlan::Word> words;
  for (const PeriodSchedule::Read& read : reads) {
    words.append({read.station, read.area, read.number, false});
  }
  return words;
}

}  // namespace

// Poller declares its pass after the five objects handed in here, so they exist before it and are
// destroyed after it; keep that order when members are moved.
ReadPass::ReadPass(const PollSettings& pollSettings, RequestStep& requestStep, LineState& lineState,
                   RunSummary& runSummary, const Outlets& runOutlets)
    : settings(pollSettings),
      step(requestStep),
      state(lineState),
      summary(runSummary),
      outlets(runOutlets) {}

void ReadPass::Start(qint64 nowMs) {
  lastCounts = nullptr;  // they were an older summary's
  lastStation = nullptr;
  for (qint32 station : settings.stations) {
    summary.stations[station].station = station;
    state.Station(station);
  }
  // Periods come before the plan, which needs their words to leave them out of the read list;
  // otherwise a code with a period would be read both ways.
  periods.Set(PeriodicWords(settings.periodicReads), nowMs);
  plan.Build(settings.stations, settings.variables, WordsApart(periods.Reads()));
  plan.SetLongestProbeWait(settings.probeMaxMs);
  for (const ReadPlan::Word& word : plan.Words()) {
    state.RowIndex(word.station, word.area, word.number, true, nowMs);
  }
  AddPeriodicRows(nowMs);
  RebuildReadList();
  // Comes last because the measure needs both the periods and whether the read list has words to
  // share the line with.
  MeasureLine(0, /*atStart=*/true);
}

// Empties only the read list. The plan and the periods keep their contents, and QueueDue does not
// check for a stop, so holding it back is up to the caller.
void ReadPass::Stop() {
  step.ClearReadList();
  readListLength = 0;
}

// One read per word and station; station 0 in a code means every station of the settings. A
// two-word code numbered 10 with station 0 and stations 1 and 2 gives 10 and 11 at station 1, then
// 10 and 11 at station 2. A code for a station outside the settings gives nothing.
QList<PeriodSchedule::Read> ReadPass::PeriodicWords(const QList<ReadCode>& periodic) const {
  QList<PeriodSchedule::Read> reads;
  for (qint32 station : settings.stations) {
    for (const ReadCode& read : periodic) {
      if (read.station != 0 && read.station != station) continue;
      for (qint32 word = 0; word < read.code.words; ++word) {
        reads.append({station, read.code.area, read.code.number + word, read.periodMs});
      }
    }
  }
  return reads;
}

void ReadPass::AddPeriodicRows(qint64 nowMs) {
  for (const PeriodSchedule::Read& read : periods.Reads()) {
    WordRow& row = state.Row(state.RowIndex(read.station, read.area, read.number, true, nowMs));
    row.periodMs = read.periodMs;
    row.stale = plan.IsAway(read.station);
  }
}

void ReadPass::ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic,
                            qint64 nowMs) {
  periods.Set(PeriodicWords(periodic), nowMs);
  // The new reads are told again which stations are away, so that those of a silent station stay
  // held back.
  for (qint32 station : settings.stations) periods.SetAway(station, plan.IsAway(station), nowMs);
  plan.SetCodes(settings.stations, variables, WordsApart(periods.Reads()));
  // A row stays if its word is in either the new read list or the new periods, so both must be set
  // before this.
  state.KeepReadRows([this](const WordRow& row) {
    const QList<ReadPlan::Word>& words = plan.Words();
    const QList<PeriodSchedule::Read>& timed = periods.Reads();
    return std::any_of(words.begin(), words.end(),
                       [&row](const ReadPlan::Word& w) {
                         return w.station == row.station && w.area == row.area &&
                                w.number == row.number;
                       }) ||
           std::any_of(timed.begin(), timed.end(), [&row](const PeriodSchedule::Read& r) {
             return r.station == row.station && r.area == row.area && r.number == row.number;
           });
  });
  for (const ReadPlan::Word& word : plan.Words()) {
    WordRow& row = state.Row(state.RowIndex(word.station, word.area, word.number, true, nowMs));
    row.stale = plan.IsAway(word.station);
    // A word that had a period before may now be in the plain read list, so its old period is
    // cleared; AddPeriodicRows then sets those that have one.
    row.periodMs = 0;
  }
  AddPeriodicRows(nowMs);
  MeasureLine(nowMs, /*atStart=*/false);
  RebuildReadList();
}

HOST_APART void ReadPass::QueueDue(qint64 nowMs) {
  if (plan.AnyAway()) {
    for (qint32 station : plan.TakeDueProbes(nowMs)) {
      const ReadPlan::Word word = plan.ProbeWord(station);
      if (!step.QueueOnceRead(station, word.area, word.number, nextProbeId++, kOriginProbe)) {
        // A probe that could not be queued will bring no outcome, so it is counted as failed here
        // and the plan can set the next one.
        plan.ProbeFailed(station, nowMs);
      }
    }
  }
  if (!periods.AnyDue(nowMs)) return;
  if (nowMs >= nextLineMeasureAt) MeasureLine(nowMs, /*atStart=*/false);
  for (qint32 id : periods.TakeDue(nowMs)) {
    const PeriodSchedule::Read& read = periods.ReadOf(id);
    // A station away is not asked (the schedule holds its reads back): its probe finds it.
    if (!step.QueueOnceRead(read.station, read.area, read.number, id, kOriginPeriodicRead)) {
      // No reply will come for a read that was not queued, so its turn is ended here.
      periods.Ended(id);
    }
  }
}

HOST_APART void ReadPass::MeasureLine(qint64 nowMs, bool atStart) {
  constexpr qint64 kMeasureEveryMs = 1000;
  nextLineMeasureAt = nowMs + kMeasureEveryMs;
  if (periods.Empty()) return;
  // Before the run has replies of its own, the wire and the pause alone: the turnaround comes
  // with the fastest of them.
  const LineShare line = ShareOfLine(summary);
  // The capacity goes in first: the asked and carried rates and the stretch read below follow from
  // it. With words in the read list, part of the line is kept for them.
  periods.SetCapacity(line.limitPerSecond, /*shared=*/!plan.Words().isEmpty());
  summary.periodsAskPerSecond = periods.AskedPerSecond();
  summary.periodsCarriedPerSecond = periods.CarriedPerSecond();
  const double stretch = periods.Stretch();
  summary.periodStretch = stretch;
  // The comparison is with the stretch last told, not last measured, so slow drift adds up until
  // it is reported. After 1.50 was told, 1.60 stays silent and 1.70 is told.
  summary.periodStretchMost = qMax(summary.periodStretchMost, stretch);
  // Said at the start, and again when it changes by a tenth as the run measures the line.
  if (!atStart && std::abs(stretch - stretchTold) < 0.1 * stretchTold) return;
  if (atStart && stretch <= 1) return;
  stretchTold = stretch;
  const QString load =
      QStringLiteral(
          "periods ask for %1 requests/s; the line carries %2 for them (%3 at %4 "
          "bit/s%5%6)")
          .arg(periods.AskedPerSecond(), 0, 'f', 1)
          .arg(periods.CarriedPerSecond(), 0, 'f', 1)
          .arg(line.limitPerSecond, 0, 'f', 1)
          .arg(summary.baud)
          .arg(line.turnaroundKnown ? QStringLiteral(" as measured")
                                    : QStringLiteral(" before the turnaround is measured"))
          .arg(plan.Words().isEmpty()
                   ? QString()
                   : QStringLiteral(", less %1 % kept for the codes without a period")
                         .arg(100 * PeriodSchedule::kShareForTheRest, 0, 'f', 0));
  if (stretch > 1) {
    outlets.Warn(load +
                 QStringLiteral(": every period is stretched %1 times").arg(stretch, 0, 'f', 2));
  } else {
    // Reached only after the start, when a stretch told earlier has gone back to 1 or less.
    outlets.Note(load + QStringLiteral(": the periods are kept as given"));
  }
}

// Progress starts again from zero, since a count made against the old list means nothing in the
// new one.
void ReadPass::RebuildReadList() {
  readListLength = plan.HandTo(step);
  passProgress = 0;
}

void ReadPass::LimitRetriesOfStationsAway(bool anyAway) {
  // A station away gets one request a probe: the driver reads the limit each time. While every
  // station answers, the step takes the settings' limit without asking.
  if (!anyAway) {
    step.SetRetryLimitOf(nullptr);
    return;
  }
  // The plan is asked at each call, so one function serves however many stations are away; it
  // needs removing only when the last one is back.
  step.SetRetryLimitOf(
      [this](qint32 station) { return plan.IsAway(station) ? 0 : settings.retryLimit; });
}

// Moves lastCounts and lastStation together; Learn uses lastStation right after this call and
// relies on both meaning the same station.
HOST_HOT StationCounts& ReadPass::CountsOf(qint32 station) {
  // Most requests go to the station of the last one; a map's entries stay where they are.
  if (lastCounts == nullptr || lastCounts->station != station) {
    lastCounts = &summary.stations[station];
    lastCounts->station = station;
    lastStation = &state.Station(station);
  }
  return *lastCounts;
}

// An outcome that will be repeated counts as a request and nothing more. Two repeated failures
// followed by a good reply give three requests, one good and none given up.
HOST_HOT void ReadPass::Learn(const RequestOutcome& ended, qint64 atMs, bool stopping) {
  bool rebuild = false;
  StationCounts& counts = CountsOf(ended.sent.station);
  ++counts.requests;
  if (ended.Good()) {
    ++counts.good;
    lastStation->lastGoodMs = atMs;
  } else if (!ended.Repeated()) {
    rebuild = LearnFromGivenUp(ended);
  }
  // A refusal is an answer too: the station is there.
  if ((ended.Good() || ended.refusal) && plan.AnyAway() && plan.MarkAnswering(ended.sent.station)) {
    if (!plan.AnyAway()) LimitRetriesOfStationsAway(false);
    rebuild = true;
    StationBack(ended.sent.station);
  }
  // Rebuilding during a stop would hand the step a read list again and undo Stop.
  if (rebuild && !stopping) RebuildReadList();
}

// Returns whether the read list must be rebuilt, and leaves the rebuilding to Learn, so that a
// code dropped and a station back in one outcome cost one rebuild.
HOST_APART bool ReadPass::LearnFromGivenUp(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool cyclic = sent.access == 0 && sent.originId == kOriginCyclicRead;
  const qint64 now = outlets.Now();
  bool rebuild = false;
  StationCounts& counts = summary.stations[sent.station];
  ++counts.givenUp;
  if (ended.refusal) {
    ++counts.refused;
    ++summary.refused;
    state.Station(sent.station).refused = true;
  }
  const bool noReply = IsNoReplyStatus(ended.status);
  if (noReply) {
    ++counts.timedOut;
    ++summary.timedOut;
  }
  // A refused probe counts as failed here too, but Learn then takes the refusal as an answer and
  // marks the station as answering.
  if (sent.originId == kOriginProbe) plan.ProbeFailed(sent.station, now);
  if (noReply && plan.MarkAway(sent.station, now)) {
    LimitRetriesOfStationsAway(true);
    rebuild = true;
    StationGone(sent.station, ended.problem);
  }
  // A code the inverter does not have answers the same way every pass: once is enough.
  const bool absent = ended.nak == 78 || ended.nak == 75;
  const bool periodic = sent.access == 0 && sent.originId == kOriginPeriodicRead;
  // Only reads of the read list or at a period take a code out; the same answer to a probe or a
  // request from outside leaves the pass alone.
  if (absent && ((cyclic && plan.MarkAbsent(sent.station, sent.area, sent.address)) ||
                 (periodic && periods.Remove(sent.station, sent.area, sent.address)))) {
    rebuild = true;
    const QString code = CodeName(sent.area, sent.address);
    // The summary keeps the problem's text up to its first colon, so "a: b" becomes "a", while the
    // note below carries it whole.
    summary.absentCodes << QStringLiteral("%1 at station %2 (%3)")
                               .arg(code)
                               .arg(sent.station)
                               .arg(ended.problem.section(QLatin1Char(':'), 0, 0));
    outlets.Note(QStringLiteral("%1 at station %2 does not exist (%3): taken out of the pass")
                     .arg(code)
                     .arg(sent.station)
                     .arg(ended.problem));
  }
  return rebuild;
}

// The plan has already marked the station when this runs; here the summary, the periods and the
// table follow, before the event goes out, so a sink sees them agree.
HOST_APART void ReadPass::StationGone(qint32 station, const QString& why) {
  const qint64 now = outlets.Now();
  summary.stations[station].awaySinceMs = now;
  periods.SetAway(station, true, now);
  state.SetAway(station, true, now);
  Event event;
  event.kind = EventKind::StationAway;
  event.station = station;
  event.detail = QStringLiteral(
                     "station %1 does not answer (%2): its codes leave the pass, so that the other "
                     "stations keep their rate; it is probed alone, first in 1 s, then at most "
                     "every %3 s")
                     .arg(station)
                     .arg(why.isEmpty() ? QStringLiteral("no reply") : why)
                     .arg(static_cast<double>(settings.probeMaxMs) / 1000.0);
  outlets.Emit(event);
}

HOST_APART void ReadPass::StationBack(qint32 station) {
  const qint64 now = outlets.Now();
  // -1 stands for not away, as 0 could be a real time.
  summary.stations[station].awaySinceMs = -1;
  periods.SetAway(station, false, now);
  state.SetAway(station, false, now);
  Event event;
  event.kind = EventKind::StationBack;
  event.station = station;
  event.detail =
      QStringLiteral("station %1 answers again: its codes are back in the pass").arg(station);
  outlets.Emit(event);
}

}  // namespace host
