#include "cycle/poller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "codes/frame_trace.h"
#include "codes/function_codes.h"
#include "codes/hot_path.h"

namespace host {
namespace {

constexpr qint64 kNsPerMs = 1000000;
constexpr int kSleepSliceMs = 20;  // longest sleep, so that a stop is heard at once

void SleepMs(qint64 ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Poller::Poller(const DriverApi& api, ExchangeLine& line, const PollSettings& pollSettings)
    : settings(pollSettings),
      step(api, line, ExchangeSettingsFrom(pollSettings),
           DriverSetup{pollSettings.blockSize, pollSettings.stations.value(0, 1),
                       pollSettings.localWrites}),
      queue(RequestQueueSetup{pollSettings.stations, pollSettings.blockSize,
                              pollSettings.localWrites, step.Info().multiStation == 0,
                              &driverQueues, [this] { return Now(); },
                              [this](qint32 station) { return plan.IsAway(station); },
                              [this](qint32 station, qint32 area, qint32 number, bool cyclic,
                                     quint16* word, qint32* status) {
                                const int found = FindRow(station, area, number, cyclic);
                                if (found < 0) return false;
                                const WordRow& row = rows.at(found);
                                *word = row.raw;
                                *status = row.lastStatus;
                                return row.hasValue;
                              },
                              [this](const Event& event) { RequestEnded(event); },
                              [this](const QString& text) { Note(text); },
                              [this](const QString& text) { Warn(text); }}) {}

void Poller::LimitRetriesOfStationsAway(bool anyAway) {
  // A station away gets one request a probe: the driver reads the limit each time. While every
  // station answers, the step takes the settings' limit without asking.
  if (!anyAway) {
    step.SetRetryLimitOf(nullptr);
    return;
  }
  step.SetRetryLimitOf(
      [this](qint32 station) { return plan.IsAway(station) ? 0 : settings.retryLimit; });
}

HOST_HOT qint64 Poller::Now() const { return (MonotonicNs() - startedNs) / kNsPerMs; }

void Poller::Note(const QString& text) {
  Event event;
  event.kind = EventKind::Note;
  event.detail = text;
  Emit(event);
}

void Poller::Warn(const QString& text) {
  Event event;
  event.kind = EventKind::Warning;
  event.detail = text;
  Emit(event);
}

HOST_HOT void Poller::Emit(Event event) {
  event.atMs = Now();
  Tell(event);
}

HOST_HOT void Poller::Tell(const Event& event) {
  for (EventSink* sink : sinks) sink->Emit(event);
}

Event Poller::EventAbout(EventKind kind, const VarInfo& sent, qint32 status,
                         const QString& detail) {
  Event event;
  event.kind = kind;
  event.station = sent.station;
  event.area = sent.area;
  event.number = sent.address;
  event.isWrite = sent.access == 1;
  event.cyclic = sent.access != 1 && IsOfThePass(sent);
  event.status = status;
  event.detail = detail;
  return event;
}

HOST_APART int Poller::SearchRow(qint32 station, qint32 area, qint32 number, bool cyclic) {
  const int found = FindRow(station, area, number, cyclic);
  if (found >= 0) {
    lastRow = found;
    return found;
  }
  WordRow row;
  row.station = station;
  row.area = area;
  row.number = number;
  row.cyclic = cyclic;
  row.ageFromMs = Now();
  rows.append(row);
  return static_cast<int>(rows.size() - 1);
}

void Poller::SetUp() {
  for (qint32 station : settings.stations) summary.stations[station].station = station;
  periods.Set(PeriodicWords(settings.periodicReads), Now());
  plan.Build(settings.stations, settings.variables, WordsApart(periods.Reads()));
  plan.SetLongestProbeWait(settings.probeMaxMs);
  for (const ReadPlan::Word& word : plan.Words()) {
    RowIndex(word.station, word.area, word.number, true);
  }
  AddPeriodicRows();
  RebuildReadList();
}

QList<PeriodSchedule::Read> Poller::PeriodicWords(const QList<ReadCode>& periodic) const {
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

QList<ReadPlan::Word> Poller::WordsApart(const QList<PeriodSchedule::Read>& reads) {
  QList<ReadPlan::Word> words;
  for (const PeriodSchedule::Read& read : reads) {
    words.append({read.station, read.area, read.number, false});
  }
  return words;
}

void Poller::AddPeriodicRows() {
  for (const PeriodSchedule::Read& read : periods.Reads()) {
    WordRow& row = rows[RowIndex(read.station, read.area, read.number, true)];
    row.periodMs = read.periodMs;
    row.stale = plan.IsAway(read.station);
  }
}

void Poller::ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic) {
  if (finalPhase) return;
  periods.Set(PeriodicWords(periodic), Now());
  for (qint32 station : settings.stations) periods.SetAway(station, plan.IsAway(station), Now());
  plan.SetCodes(settings.stations, variables, WordsApart(periods.Reads()));
  const auto read = [this](const WordRow& row) {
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
  };
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&read](const WordRow& row) { return row.cyclic && !read(row); }),
             rows.end());
  for (const ReadPlan::Word& word : plan.Words()) {
    WordRow& row = rows[RowIndex(word.station, word.area, word.number, true)];
    row.stale = plan.IsAway(word.station);
    row.periodMs = 0;
  }
  AddPeriodicRows();
  MeasureLine(Now(), /*atStart=*/false);
  RebuildReadList();
}

HOST_APART void Poller::QueueDuePeriodic(qint64 now) {
  if (now >= nextLineMeasureAt) MeasureLine(now, /*atStart=*/false);
  for (qint32 id : periods.TakeDue(now)) {
    const PeriodSchedule::Read& read = periods.ReadOf(id);
    // A station away is not asked (the schedule holds its reads back): its probe finds it.
    if (!step.QueueOnceRead(read.station, read.area, read.number, id, kOriginPeriodicRead)) {
      periods.Ended(id);
    }
  }
}

HOST_APART void Poller::MeasureLine(qint64 now, bool atStart) {
  constexpr qint64 kMeasureEveryMs = 1000;
  nextLineMeasureAt = now + kMeasureEveryMs;
  if (periods.Empty()) return;
  // Before the run has replies of its own, the wire and the pause alone: the turnaround comes
  // with the fastest of them.
  const LineShare line = ShareOfLine(summary);
  periods.SetCapacity(line.limitPerSecond, /*shared=*/!plan.Words().isEmpty());
  summary.periodsAskPerSecond = periods.AskedPerSecond();
  summary.periodsCarriedPerSecond = periods.CarriedPerSecond();
  const double stretch = periods.Stretch();
  summary.periodStretch = stretch;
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
    Warn(load + QStringLiteral(": every period is stretched %1 times").arg(stretch, 0, 'f', 2));
  } else {
    Note(load + QStringLiteral(": the periods are kept as given"));
  }
}

void Poller::RebuildReadList() {
  readListLength = plan.HandTo(step);
  passProgress = 0;
}

HOST_APART bool Poller::LearnFromGivenUp(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool cyclic = sent.access == 0 && sent.originId == kOriginCyclicRead;
  bool rebuild = false;
  StationCounts& counts = summary.stations[sent.station];
  ++counts.givenUp;
  if (ended.refusal) {
    ++counts.refused;
    ++summary.refused;
  }
  const bool noReply = IsNoReplyStatus(ended.status);
  if (noReply) {
    ++counts.timedOut;
    ++summary.timedOut;
  }
  if (sent.originId == kOriginProbe) plan.ProbeFailed(sent.station, Now());
  if (noReply && plan.MarkAway(sent.station, Now())) {
    LimitRetriesOfStationsAway(true);
    rebuild = true;
    StationGone(sent.station, ended.problem);
  }
  // A code the inverter does not have answers the same way every pass: once is enough.
  const bool absent = ended.nak == 78 || ended.nak == 75;
  const bool periodic = sent.access == 0 && sent.originId == kOriginPeriodicRead;
  if (absent && ((cyclic && plan.MarkAbsent(sent.station, sent.area, sent.address)) ||
                 (periodic && periods.Remove(sent.station, sent.area, sent.address)))) {
    rebuild = true;
    const QString code = CodeName(sent.area, sent.address);
    summary.absentCodes << QStringLiteral("%1 at station %2 (%3)")
                               .arg(code)
                               .arg(sent.station)
                               .arg(ended.problem.section(QLatin1Char(':'), 0, 0));
    Note(QStringLiteral("%1 at station %2 does not exist (%3): taken out of the pass")
             .arg(code)
             .arg(sent.station)
             .arg(ended.problem));
  }
  return rebuild;
}

HOST_APART void Poller::StationGone(qint32 station, const QString& why) {
  summary.stations[station].awaySinceMs = Now();
  periods.SetAway(station, true, Now());
  for (WordRow& row : rows) {
    if (row.station == station && row.cyclic) row.stale = true;
  }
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
  Emit(event);
}

HOST_APART void Poller::StationBack(qint32 station) {
  summary.stations[station].awaySinceMs = -1;
  periods.SetAway(station, false, Now());
  for (WordRow& row : rows) {
    if (row.station == station) row.stale = false;
  }
  Event event;
  event.kind = EventKind::StationBack;
  event.station = station;
  event.detail =
      QStringLiteral("station %1 answers again: its codes are back in the pass").arg(station);
  Emit(event);
}

HOST_APART void Poller::QueueDueProbes(qint64 now) {
  for (qint32 station : plan.TakeDueProbes(now)) {
    const ReadPlan::Word word = plan.ProbeWord(station);
    if (!step.QueueOnceRead(station, word.area, word.number, nextProbeId++, kOriginProbe)) {
      plan.ProbeFailed(station, now);
    }
  }
}

HOST_HOT StationCounts& Poller::CountsOf(qint32 station) {
  // Most requests go to the station of the last one; a map's entries stay where they are.
  if (lastCounts == nullptr || lastCounts->station != station) {
    lastCounts = &summary.stations[station];
    lastCounts->station = station;
  }
  return *lastCounts;
}

HOST_HOT void Poller::Learn(const RequestOutcome& ended) {
  bool rebuild = false;
  StationCounts& counts = CountsOf(ended.sent.station);
  ++counts.requests;
  if (ended.Good()) ++counts.good;
  if (!ended.Good() && !ended.Repeated()) rebuild = LearnFromGivenUp(ended);
  // A refusal is an answer too: the station is there.
  if ((ended.Good() || ended.refusal) && plan.AnyAway() && plan.MarkAnswering(ended.sent.station)) {
    if (!plan.AnyAway()) LimitRetriesOfStationsAway(false);
    rebuild = true;
    StationBack(ended.sent.station);
  }
  if (rebuild && !finalPhase) RebuildReadList();
}

void Poller::BeginFinalWrites() {
  finalPhase = true;
  finalDeadline = Now() + settings.finalTimeoutMs;
  // No more cyclic reads are queued; a request already on the line ends first.
  step.ClearReadList();
  readListLength = 0;
  queue.BeginFinalWrites(settings.finalWrites, finalDeadline);
}

void Poller::QueueOnceReads() {
  for (const CodeRef& code : settings.onceReads) {
    for (qint32 station : settings.stations) {
      // One request per word: the inverter's read frame carries one word.
      for (qint32 word = 0; word < code.words; ++word) {
        queue.SubmitOnceRead(station, code.area, code.number + word);
        RowIndex(station, code.area, code.number + word, false);
      }
    }
  }
}

HOST_HOT inline Poller::StopCause Poller::StopDue(const std::atomic<int>& interrupts,
                                                  qint64 now) const {
  if (interrupts.load() > 0) return StopCause::Interrupted;
  if (settings.count > 0 && summary.requests >= settings.count) return StopCause::Count;
  if (settings.durationMs > 0 && now >= settings.durationMs) return StopCause::Duration;
  // Asked twice a request: the queues are looked at only when the rest would stop.
  if (settings.onePass && (passesDone > 0 || readListLength == 0) && !queue.AnyQueuedWork()) {
    return StopCause::OnePass;
  }
  if (readListLength == 0 && !queue.AnyQueuedWork() && !plan.AnyAway() && periods.Empty()) {
    return StopCause::NothingLeft;
  }
  return StopCause::None;
}

QString Poller::StopReason(StopCause cause) const {
  switch (cause) {
    case StopCause::None:
      break;
    case StopCause::Interrupted:
      return QStringLiteral("interrupted");
    case StopCause::Count:
      return QStringLiteral("%1 requests done (--count)").arg(settings.count);
    case StopCause::Duration:
      return QStringLiteral("%1 s gone (--duration)")
          .arg(static_cast<double>(settings.durationMs) / 1000.0);
    case StopCause::OnePass:
      return QStringLiteral("every code read once (--one-pass)");
    case StopCause::NothingLeft:
      return QStringLiteral("nothing left to do");
  }
  return QString();
}

HOST_HOT RunSummary Poller::Run(const std::atomic<int>& interrupts) {
  // Made once, not for every exchange.
  stopAtOnce = [&interrupts] { return interrupts.load() >= 2; };
  StartRun();
  while (true) {
    // The clock is read once a turn.
    const qint64 nowNs = MonotonicNs();
    const qint64 now = (nowNs - startedNs) / kNsPerMs;
    for (EventSink* sink : std::as_const(tickSinks)) sink->Tick(now, rows, summary);
    if (interrupts.load() >= 2) {
      NoteStoppedAtOnce();
      break;
    }
    if (!finalPhase) {
      // A turn that goes on makes no words for why it would stop.
      const StopCause cause = StopDue(interrupts, now);
      if (cause != StopCause::None && RunEndsNow(cause)) break;
    }
    if (betweenTurns) betweenTurns();
    if (!finalPhase && queue.HasSources()) queue.TakeFromSources();
    if (!finalPhase && plan.AnyAway()) QueueDueProbes(now);
    if (!finalPhase && periods.AnyDue(now)) QueueDuePeriodic(now);
    if (finalPhase && FinalWritesOver()) break;
    if (!step.LineOpen()) {
      TryReopen();
      continue;
    }
    qint64 sendAt = now;
    if (now < nextRequestAt) {
      const qint64 waitMs = nextRequestAt - now;
      if (!step.Pause(qMin<qint64>(waitMs, kSleepSliceMs), nowNs) || waitMs > kSleepSliceMs ||
          interrupts.load() != 0) {
        continue;
      }
      // A pause that waited out the time to the request goes on to it in the same turn, when
      // nothing that the turn looks at can have come due meanwhile: a turn a request. A reload
      // asked for meanwhile waits for the request's end.
      if (!QuietUntil(nextRequestAt)) continue;
      sendAt = nextRequestAt;
    }
    if (!ExchangeOne(sendAt)) {
      NoteStoppedAtOnce();
      break;
    }
  }
  stopAtOnce = nullptr;
  return FinishRun(interrupts);
}

HOST_HOT bool Poller::QuietUntil(qint64 atMs) const {
  // Writes from outside may come at any time; the other checks have their time.
  return !finalPhase && !queue.HasSources() && !plan.AnyAway() && !periods.AnyDue(atMs) &&
         !(settings.durationMs > 0 && atMs >= settings.durationMs);
}

HOST_APART void Poller::StartRun() {
  startedNs = MonotonicNs();
  steadySinks = AnySinkTakesSteadyValues();
  tickSinks.clear();
  for (EventSink* sink : std::as_const(sinks)) {
    if (sink->TakesTicks()) tickSinks.append(sink);
  }
  summary = RunSummary();
  lastCounts = nullptr;  // they were the old summary's
  lastStatusCount = nullptr;
  const LineSettings& line = step.Line().Settings();
  summary.baud = line.baud;
  summary.bitsPerCharacter = BitsPerCharacter(line);
  summary.pseudoTerminal = step.Line().IsPseudoTerminal();
  summary.gapMs = settings.gapMs;
  summary.intervalMs = settings.intervalMs;
  SetUp();
  MeasureLine(0, /*atStart=*/true);
  queue.SubmitWrites(settings.writes);
  QueueOnceReads();
  finalPhase = false;
}

HOST_APART void Poller::NoteStoppedAtOnce() {
  Note(QStringLiteral("stopped at once (interrupted twice)"));
}

HOST_APART bool Poller::RunEndsNow(StopCause cause) {
  Note(QStringLiteral("stopping: ") + StopReason(cause));
  if (settings.finalWrites.isEmpty()) return true;
  BeginFinalWrites();
  return false;
}

HOST_APART bool Poller::FinalWritesOver() {
  if (!queue.FinalWritesOpen()) return true;
  if (Now() <= finalDeadline) return false;
  queue.FailFinalWrites(QStringLiteral("not confirmed within %1 s (--final-timeout)")
                            .arg(static_cast<double>(settings.finalTimeoutMs) / 1000.0),
                        WriteOutcome::NotConfirmed);
  return true;
}

// What the run was asked for and never did fails, with the reason: a stop (--count,
// --duration, Ctrl-C) ends the polling, not the account of it.
HOST_APART void Poller::ReportUnfinished() {
  FinishOnceReads();  // the groups the driver has ended already
  queue.EndUnfinished();
}

void Poller::RequestEnded(const Event& event) {
  switch (event.kind) {
    case EventKind::WriteDone:
      ++summary.writesDone;
      break;
    case EventKind::WriteFailed:
      // A write replaced by a newer one, or turned away at the door, is no failure.
      if (event.writeOutcome == WriteOutcome::Superseded ||
          event.writeOutcome == WriteOutcome::Busy || event.writeOutcome == WriteOutcome::Expired) {
        break;
      }
      ++summary.writesFailed;
      if (event.finalWrite) ++summary.finalUnconfirmed;
      break;
    case EventKind::OnceValue:
      ++summary.onceDone;
      break;
    case EventKind::OnceFailed:
      ++summary.onceFailed;
      break;
    default:
      break;
  }
  Emit(event);
}

HOST_APART RunSummary Poller::FinishRun(const std::atomic<int>& interrupts) {
  if (interrupts.load() >= 2) {
    // A stop skipped is a stop not confirmed: said loudly, whatever the reason.
    const bool skipped = !finalPhase;
    finalPhase = true;
    queue.FailFinalWrites(QStringLiteral("skipped: interrupted twice"), WriteOutcome::GivenUp,
                          skipped ? settings.finalWrites : QList<WriteRequest>());
  }
  ReportUnfinished();
  summary.elapsedMs = Now();
  for (const WordRow& row : rows) {
    if (!row.cyclic) continue;
    summary.codeAges.append(
        {row.station, row.area, row.number, row.periodMs, WorstAge(row, summary.elapsedMs)});
  }
  for (const auto& entry : summary.stations) {
    const StationCounts& station = entry.second;
    if (station.requests == 0 || station.good > 0 || station.refused > 0) continue;
    Warn(QStringLiteral("station %1 never answered: check the station number (-a) and "
                        "the line settings (-b, -P, -s, the inverter's H31..H34)")
             .arg(station.station));
  }
  summary.portDownAtEnd = !step.LineOpen();
  if (summary.portDownAtEnd) {
    Note(QStringLiteral("the port did not come back: ") +
         (lastReopenError.isEmpty() ? step.Line().Settings().path : lastReopenError));
  }
  return summary;
}

HOST_APART void Poller::TraceExchange(const RequestOutcome& exchanged) {
  TraceRecord record;
  record.atUs = (exchanged.sentNs - startedNs) / 1000;
  record.sentClock = exchanged.sentAt.time().toString(QStringLiteral("hh:mm:ss.zzz"));
  record.sentAt = exchanged.sentAt;
  record.request = exchanged.request;
  record.echo = exchanged.echoBytes;
  record.reply = exchanged.reply;
  record.expectedLength = exchanged.replyLength;
  record.roundTripUs = exchanged.roundTripUs;
  record.complete = exchanged.complete;
  record.timeoutMs = exchanged.timeoutMs;
  record.status = exchanged.status;
  for (EventSink* sink : sinks) sink->Trace(record);
}

HOST_APART void Poller::NoteEcho(const RequestOutcome& exchanged) {
  switch (exchanged.echo) {
    case EchoFinding::None:
      return;
    case EchoFinding::Missing:
      ++summary.echoMismatches;
      // The same every time on a line that does not echo: said once, with what to do.
      if (exchanged.echoFirstSeen) {
        Warn(QStringLiteral(
            "--echo is on, but no echo came back: this adapter does not hear its own "
            "sending; leave out --echo (the failures that follow come from it)"));
      }
      return;
    case EchoFinding::Differs: {
      ++summary.echoMismatches;
      Event event;
      event.kind = EventKind::EchoMismatch;
      event.detail = QStringLiteral("sent %1, heard %2")
                         .arg(HexBytes(exchanged.request), HexBytes(exchanged.echoBytes));
      Emit(event);
      return;
    }
    case EchoFinding::RequestCameBack:
      if (exchanged.echoFirstSeen) {
        Warn(
            QStringLiteral("a reply was the request itself: the adapter hears its own "
                           "sending; give --echo to strip it (or set the adapter to "
                           "suppress it)"));
      }
      return;
  }
}

HOST_HOT bool Poller::ExchangeOne(qint64 startedAt) {
  if (summary.requests == 0) passStartedAt = startedAt;
  const RequestStep::Result result = step.Step(&outcome, stopAtOnce);
  if (result == RequestStep::Result::NoFrame) {
    nextRequestAt = Now() + settings.gapMs;  // nothing to send now: ask again shortly
    return true;
  }
  if (result == RequestStep::Result::Abandoned) return false;

  judgedAt = (outcome.endedNs - startedNs) / kNsPerMs;  // the driver takes no time to speak of
  nextRequestAt = judgedAt + settings.gapMs;
  ++summary.requests;
  if (lastStatusCount == nullptr || outcome.status != lastStatus) {
    lastStatus = outcome.status;
    lastStatusCount = &summary.statusCounts[outcome.status];  // most statuses are the last one's
  }
  ++*lastStatusCount;
  // The line's time of a request and its whole reply, for the rate the line allows.
  summary.bytesOnLine += outcome.request.size() + qMax(outcome.replyLength, 0);
  if (outcome.complete) summary.roundTrips.Add(static_cast<double>(outcome.roundTripUs) / 1000.0);

  if (settings.trace) TraceExchange(outcome);
  if (outcome.echo != EchoFinding::None) NoteEcho(outcome);
  Judge(outcome);
  if (outcome.lineLost) LoseLine(outcome.lineError);
  return true;
}

HOST_HOT bool Poller::ReadBack(const RequestOutcome& ended, quint16* read) {
  const VarInfo& sent = ended.sent;
  const qint32 status = ended.status;
  const bool cyclic = RowIsCyclic(sent);
  // Each read is of one word. The driver stored it from the reply it judged good, which the
  // host holds: its store is asked only when the reply is not the whole frame.
  quint16 word = 0;
  if (!ReplyWord(ended.reply, &word) &&
      !step.ReadStored(sent.station, sent.area, sent.address, sent.addressText, &word)) {
    return false;
  }
  *read = word;
  WordRow& row = rows[RowIndex(sent.station, sent.area, sent.address, cyclic)];
  const bool wasFailing =
      row.lastStatus >= 0 && !IsGoodStatus(row.lastStatus) && row.lastStatus != 0;
  const bool changed = !row.hasValue || row.raw != word;
  row.hasValue = true;
  row.raw = word;
  if (keepsTrend) AddToHistory(row, NumericValue(sent.area, sent.address, word));
  row.lastGoodMs = judgedAt;
  row.worstAgeMs = qMax(row.worstAgeMs, judgedAt - row.ageFromMs);
  row.ageFromMs = judgedAt;
  row.lastStatus = status;
  row.stale = false;
  EmitValue(sent, status, word, changed, wasFailing);
  return true;
}

HOST_HOT void Poller::EmitValue(const VarInfo& sent, qint32 status, quint16 word, bool changed,
                                bool wasFailing) {
  // Most reads find the word as it was: their event is made only for a sink that takes it.
  const bool steady = !changed && !wasFailing && IsOfThePass(sent);
  if (steady && !steadySinks) return;
  TellValue(sent, status, word, changed, wasFailing, steady);
}

bool Poller::AnySinkTakesSteadyValues() const {
  for (const EventSink* sink : sinks) {
    if (sink->TakesSteadyValues()) return true;
  }
  return false;
}

HOST_APART void Poller::TellValue(const VarInfo& sent, qint32 status, quint16 word, bool changed,
                                  bool wasFailing, bool steady) {
  Event event = EventAbout(EventKind::Value, sent, status,
                           wasFailing ? QStringLiteral("answering again") : QString());
  event.hasRaw = true;
  event.raw = word;
  event.changed = changed;
  event.answeringAgain = wasFailing;
  event.atMs = judgedAt;  // the clock was read for the reply; a value per read reads it no more
  if (!steady) {
    Tell(event);
    return;
  }
  for (EventSink* sink : sinks) {
    if (sink->TakesSteadyValues()) sink->Emit(event);
  }
}

HOST_APART void Poller::JudgeRepeat(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && RowIsCyclic(sent);
  ++summary.repeated;
  if (!isWrite) rows[RowIndex(sent.station, sent.area, sent.address, cyclic)].lastStatus = 0;
  Event event = EventAbout(EventKind::Repeat, sent, 0, ended.problem);
  event.nak = ended.nak;
  Emit(event);
}

HOST_HOT bool Poller::RowIsCyclic(const VarInfo& sent) const {
  if (IsOfThePass(sent)) return true;
  if (sent.originId != kOriginWriteCheck) return false;
  return FindRow(sent.station, sent.area, sent.address, true) >= 0;
}

int Poller::FindRow(qint32 station, qint32 area, qint32 number, bool cyclic) const {
  for (int i = 0; i < rows.size(); ++i) {
    if (rows.at(i).Is(station, area, number, cyclic)) return i;
  }
  return -1;
}

HOST_APART void Poller::JudgeGivenUp(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  ++summary.givenUp;
  Event event = EventAbout(EventKind::GiveUp, sent, ended.status, ended.problem);
  event.nak = ended.nak;
  Emit(event);
  if (isWrite) {
    queue.WriteReplied(ended);
    return;
  }
  WordRow& row = rows[RowIndex(sent.station, sent.area, sent.address, RowIsCyclic(sent))];
  row.lastStatus = ended.status;
  ++row.failures;
  queue.ReadReplied(ended, false, 0);
}

HOST_HOT void Poller::Judge(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;

  if (ended.Repeated()) {
    JudgeRepeat(ended);
    return;
  }
  if (ended.Good()) {
    ++summary.good;
    if (isWrite) {
      queue.WriteReplied(ended);
    } else {
      quint16 word = 0;
      const bool read = ReadBack(ended, &word);
      if (!cyclic) queue.ReadReplied(ended, read, word);
    }
  } else {
    JudgeGivenUp(ended);
  }
  if (cyclic) {
    // A read-list request has ended: count it toward the pass over the codes.
    if (++passProgress >= readListLength) {
      passProgress = 0;
      ++passesDone;
      if (settings.intervalMs > 0) {
        // Passes start on a grid from the first request; one that overran starts a new grid.
        passStartedAt = qMax(Now(), passStartedAt + settings.intervalMs);
        nextRequestAt = qMax(nextRequestAt, passStartedAt);
      }
    }
  }
  FinishOnceReads();
  // A refusal ends its request alone: the driver keeps its queues.
  if (!ended.Good() && !ended.refusal) queue.Dropped(sent.station);
  Learn(ended);
}

HOST_HOT void Poller::FinishOnceReads() {
  if (!step.HasEndedOnce()) return;
  for (const EndedOnce& end : step.TakeEndedOnce()) {
    if (end.originId == kOriginPeriodicRead) {
      periods.Ended(end.requestId);  // its value, if any, came as a read of its row
      continue;
    }
    queue.OnceEnded(end);
  }
}

void Poller::LoseLine(const QString& why) {
  // The step has closed the line and started the back-off.
  ++summary.portLost;
  Event event;
  event.kind = EventKind::PortLost;
  event.detail = step.Line().Settings().path + QStringLiteral(": ") + why;
  Emit(event);
}

void Poller::TryReopen() {
  const qint64 waitMs = step.UntilReopenMs();
  if (waitMs > 0) {
    SleepMs(qMin<qint64>(waitMs, kSleepSliceMs));
    return;
  }
  QString error;
  QString warning;
  if (step.TryReopen(&error, &warning) == RequestStep::Reopen::Reopened) {
    ++summary.portReopened;
    Event event;
    event.kind = EventKind::PortReopened;
    event.detail = QStringLiteral("%1 after %2 s (%3 attempts)")
                       .arg(step.Line().Settings().path)
                       .arg(static_cast<double>(step.DownMs()) / 1000.0, 0, 'f', 1)
                       .arg(step.ReopenAttempts());
    Emit(event);
    if (!warning.isEmpty()) Warn(warning);
    nextRequestAt = Now() + settings.gapMs;
    return;
  }
  lastReopenError = error;
}

}  // namespace host
