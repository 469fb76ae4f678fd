#include "cycle/poller.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "codes/frame_trace.h"
#include "codes/function_codes.h"
#include "codes/hot_path.h"

namespace host {
namespace {

constexpr int kSleepSliceMs = 20;  // longest sleep, so that a stop is heard at once

void SleepMs(qint64 ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// An event about the request that was sent.
Event EventAbout(EventKind kind, const VarInfo& sent, qint32 status, const QString& detail) {
  Event event;
  event.kind = kind;
  event.station = sent.station;
  event.area = sent.area;
  event.number = sent.address;
  event.isWrite = sent.access == 1;
  event.cyclic = sent.access != 1 && ReadPass::IsOfThePass(sent);
  event.status = status;
  event.detail = detail;
  return event;
}

// The exchange as --trace shows it.
HOST_APART TraceRecord TraceOf(const RequestOutcome& exchanged, const RunClock& clock) {
  TraceRecord record;
  record.atUs = (exchanged.sentNs - clock.startedNs) / 1000;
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
  return record;
}

// The echo's findings as a warning (once) or an event.
HOST_APART void NoteEcho(const RequestOutcome& exchanged, RunSummary& summary,
                         const Outlets& outlets) {
  switch (exchanged.echo) {
    case EchoFinding::None:
      return;
    case EchoFinding::Missing:
      ++summary.echoMismatches;
      // The same every time on a line that does not echo: said once, with what to do.
      if (exchanged.echoFirstSeen) {
        outlets.Warn(QStringLiteral(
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
      outlets.Emit(event);
      return;
    }
    case EchoFinding::RequestCameBack:
      if (exchanged.echoFirstSeen) {
        outlets.Warn(
            QStringLiteral("a reply was the request itself: the adapter hears its own "
                           "sending; give --echo to strip it (or set the adapter to "
                           "suppress it)"));
      }
      return;
  }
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
                              [this](qint32 station) { return pass.IsAway(station); },
                              [this](qint32 station, qint32 area, qint32 number, bool cyclic,
                                     quint16* word, qint32* status) {
                                return state.KnownWord(station, area, number, cyclic, word, status);
                              },
                              [this](const Event& event) { RequestEnded(event); },
                              [this](const QString& text) { outlets.Note(text); },
                              [this](const QString& text) { outlets.Warn(text); }}) {}

void Poller::ReplaceCodes(const QList<CodeRef>& variables, const QList<ReadCode>& periodic) {
  if (finalPhase) return;
  pass.ReplaceCodes(variables, periodic, Now());
}

HOST_HOT inline Poller::StopCause Poller::StopDue(const std::atomic<int>& interrupts,
                                                  qint64 now) const {
  if (interrupts.load() > 0) return StopCause::Interrupted;
  if (settings.count > 0 && summary.requests >= settings.count) return StopCause::Count;
  if (settings.durationMs > 0 && now >= settings.durationMs) return StopCause::Duration;
  // Asked twice a request: the queues are looked at only when the rest would stop.
  const qint32 readListLength = pass.ReadListLength();
  if (settings.onePass && (pass.PassesDone() > 0 || readListLength == 0) &&
      !queue.AnyQueuedWork()) {
    return StopCause::OnePass;
  }
  if (readListLength == 0 && !queue.AnyQueuedWork() && !pass.AnyAway() && pass.NoPeriods()) {
    return StopCause::NothingLeft;
  }
  return StopCause::None;
}

HOST_HOT RunSummary Poller::Run(const std::atomic<int>& interrupts) {
  // Made once, not for every exchange.
  stopAtOnce = [&interrupts] { return interrupts.load() >= 2; };
  const QString stoppedAtOnce = QStringLiteral("stopped at once (interrupted twice)");
  StartRun();
  while (true) {
    // The clock is read once a turn.
    const qint64 nowNs = MonotonicNs();
    const qint64 now = clock.MsAt(nowNs);
    outlets.Tick(now, state, summary);
    if (interrupts.load() >= 2) {
      outlets.Note(stoppedAtOnce);
      break;
    }
    if (!finalPhase) {
      // A turn that goes on makes no words for why it would stop.
      const StopCause cause = StopDue(interrupts, now);
      if (cause != StopCause::None && RunEndsNow(cause)) break;
    }
    if (betweenTurns) betweenTurns();
    if (!finalPhase && queue.HasSources()) queue.TakeFromSources();
    if (!finalPhase && (pass.AnyAway() || pass.AnyDue(now))) pass.QueueDue(now);
    if (jobs != nullptr && !finalPhase) OfferJobRequest(/*lastLook=*/false);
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
    // A write from outside that came in during the pause goes out now, not an exchange later.
    if (!finalPhase && queue.AnyWaiting()) queue.TakeFromSources();
    if (jobs != nullptr && !finalPhase) OfferJobRequest(/*lastLook=*/true);
    if (!ExchangeOne(sendAt)) {
      outlets.Note(stoppedAtOnce);
      break;
    }
  }
  stopAtOnce = nullptr;
  return FinishRun(interrupts);
}

HOST_HOT bool Poller::QuietUntil(qint64 atMs) const {
  // Writes from outside may come at any time: they are looked for again just before the
  // request. The other checks have their time.
  return !finalPhase && !pass.AnyAway() && !pass.AnyDue(atMs) &&
         !(settings.durationMs > 0 && atMs >= settings.durationMs);
}

HOST_APART void Poller::StartRun() {
  clock.Start();
  outlets.Start();
  summary = RunSummary();
  lastStatusCount = nullptr;  // it was the old summary's
  const LineSettings& line = step.Line().Settings();
  summary.baud = line.baud;
  summary.bitsPerCharacter = BitsPerCharacter(line);
  summary.pseudoTerminal = step.Line().IsPseudoTerminal();
  summary.gapMs = settings.gapMs;
  summary.intervalMs = settings.intervalMs;
  pass.Start(Now());
  queue.SubmitWrites(settings.writes);
  for (const CodeRef& code : settings.onceReads) {
    for (qint32 station : settings.stations) {
      // One request per word: the inverter's read frame carries one word.
      for (qint32 word = 0; word < code.words; ++word) {
        queue.SubmitOnceRead(station, code.area, code.number + word);
        state.RowIndex(station, code.area, code.number + word, false, Now());
      }
    }
  }
  finalPhase = false;
}

HOST_APART bool Poller::RunEndsNow(StopCause cause) {
  QString reason;
  switch (cause) {
    case StopCause::None:
      break;
    case StopCause::Interrupted:
      reason = QStringLiteral("interrupted");
      break;
    case StopCause::Count:
      reason = QStringLiteral("%1 requests done (--count)").arg(settings.count);
      break;
    case StopCause::Duration:
      reason = QStringLiteral("%1 s gone (--duration)")
                   .arg(static_cast<double>(settings.durationMs) / 1000.0);
      break;
    case StopCause::OnePass:
      reason = QStringLiteral("every code read once (--one-pass)");
      break;
    case StopCause::NothingLeft:
      reason = QStringLiteral("nothing left to do");
      break;
  }
  outlets.Note(QStringLiteral("stopping: ") + reason);
  if (settings.finalWrites.isEmpty()) return true;
  finalPhase = true;
  finalDeadline = Now() + settings.finalTimeoutMs;
  // No more cyclic reads are queued; a request already on the line ends first.
  pass.Stop();
  queue.BeginFinalWrites(settings.finalWrites, finalDeadline);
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
  outlets.Emit(event);
}

HOST_APART RunSummary Poller::FinishRun(const std::atomic<int>& interrupts) {
  StopJobs();
  if (interrupts.load() >= 2) {
    // A stop skipped is a stop not confirmed: said loudly, whatever the reason.
    const bool skipped = !finalPhase;
    finalPhase = true;
    queue.FailFinalWrites(QStringLiteral("skipped: interrupted twice"), WriteOutcome::GivenUp,
                          skipped ? settings.finalWrites : QList<WriteRequest>());
  }
  // What the run was asked for and never did fails, with the reason: a stop (--count,
  // --duration, Ctrl-C) ends the polling, not the account of it.
  FinishOnceReads();  // the groups the driver has ended already
  queue.EndUnfinished();
  summary.elapsedMs = Now();
  for (const WordRow& row : state.Rows()) {
    if (!row.cyclic) continue;
    summary.codeAges.append(
        {row.station, row.area, row.number, row.periodMs, WorstAge(row, summary.elapsedMs)});
  }
  for (const auto& entry : summary.stations) {
    const StationCounts& station = entry.second;
    if (station.requests == 0 || station.good > 0 || station.refused > 0) continue;
    outlets.Warn(QStringLiteral("station %1 never answered: check the station number (-a) and "
                                "the line settings (-b, -P, -s, the inverter's H31..H34)")
                     .arg(station.station));
  }
  summary.portDownAtEnd = !step.LineOpen();
  // A run that goes on until it is stopped ends, when stopped, as it was asked to.
  summary.stoppedFromOutside = interrupts.load() > 0 && settings.count <= 0 &&
                               settings.durationMs <= 0 && settings.onceReads.isEmpty() &&
                               !settings.onePass;
  if (summary.portDownAtEnd) {
    outlets.Note(QStringLiteral("the port did not come back: ") +
                 (lastReopenError.isEmpty() ? step.Line().Settings().path : lastReopenError));
  }
  return summary;
}

HOST_HOT bool Poller::ExchangeOne(qint64 startedAt) {
  if (summary.requests == 0) passStartedAt = startedAt;
  const RequestStep::Result result = step.Step(&outcome, stopAtOnce);
  if (result == RequestStep::Result::NoFrame) {
    nextRequestAt = Now() + settings.gapMs;  // nothing to send now: ask again shortly
    return true;
  }
  if (result == RequestStep::Result::Abandoned) return false;

  judgedAt = clock.MsAt(outcome.endedNs);  // the driver takes no time to speak of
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

  if (settings.trace) outlets.Trace(TraceOf(outcome, clock));
  if (outcome.echo != EchoFinding::None) NoteEcho(outcome, summary, outlets);
  Judge(outcome);
  if (outcome.lineLost) LoseLine(outcome.lineError);
  return true;
}

HOST_HOT bool Poller::ReadBack(const RequestOutcome& ended, bool ofTheReadList, quint16* read) {
  const VarInfo& sent = ended.sent;
  const qint32 status = ended.status;
  const bool cyclic = ofTheReadList || RowIsCyclic(sent);
  // Each read is of one word. The driver stored it from the reply it judged good, which the
  // host holds: its store is asked only when the reply is not the whole frame.
  quint16 word = 0;
  if (!ReplyWord(ended.reply, &word) &&
      !step.ReadStored(sent.station, sent.area, sent.address, &word)) {
    return false;
  }
  *read = word;
  WordRow& row = state.Row(state.RowIndex(sent.station, sent.area, sent.address, cyclic, judgedAt));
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
  // Most reads find the word as it was: their event is made only for a sink that takes it.
  const bool steady = !changed && !wasFailing && ReadPass::IsOfThePass(sent);
  if (!steady || outlets.AnyTakesSteady())
    TellValue(sent, status, word, changed, wasFailing, steady);
  return true;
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
  if (steady) {
    outlets.TellSteady(event);
  } else {
    outlets.Tell(event);
  }
}

HOST_APART void Poller::JudgeRepeat(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  ++summary.repeated;
  if (IsJobRequest(sent)) {
    jobInDriver.lastProblem = ended.problem;  // the job tells its own story
    return;
  }
  if (!isWrite) {
    state.Row(state.RowIndex(sent.station, sent.area, sent.address, RowIsCyclic(sent), judgedAt))
        .lastStatus = 0;
  }
  Event event = EventAbout(EventKind::Repeat, sent, 0, ended.problem);
  event.nak = ended.nak;
  outlets.Emit(event);
}

HOST_HOT bool Poller::RowIsCyclic(const VarInfo& sent) const {
  if (ReadPass::IsOfThePass(sent)) return true;
  if (sent.originId != kOriginWriteCheck) return false;
  return state.Find(sent.station, sent.area, sent.address, true) >= 0;
}

HOST_APART void Poller::JudgeGivenUp(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  if (IsJobRequest(sent)) {
    // A refusal is the job's to tell (a code not on this model is most of a backup's):
    // the run counts only a job's request given up for the line.
    if (!ended.refusal) ++summary.givenUp;
    JobRequestEnded(ended);
    return;
  }
  ++summary.givenUp;
  Event event = EventAbout(EventKind::GiveUp, sent, ended.status, ended.problem);
  event.nak = ended.nak;
  outlets.Emit(event);
  if (isWrite) {
    queue.WriteReplied(ended);
    return;
  }
  WordRow& row =
      state.Row(state.RowIndex(sent.station, sent.area, sent.address, RowIsCyclic(sent), judgedAt));
  row.lastStatus = ended.status;
  ++row.failures;
  queue.ReadReplied(ended, false, 0);
}

HOST_HOT void Poller::Judge(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;
  if (cyclic) ++readListExchanges;
  const bool refusedJob = ended.refusal && IsJobRequest(sent);

  if (ended.Repeated()) {
    JudgeRepeat(ended);
    return;
  }
  if (ended.Good()) {
    ++summary.good;
    if (IsJobRequest(sent)) {
      JobRequestEnded(ended);
    } else if (isWrite) {
      queue.WriteReplied(ended);
    } else {
      quint16 word = 0;
      const bool read = ReadBack(ended, cyclic, &word);
      if (!cyclic) queue.ReadReplied(ended, read, word);
    }
  } else {
    JudgeGivenUp(ended);
  }
  // A read-list request has ended: count it toward the pass over the codes.
  if (cyclic && pass.CountTowardPass() && settings.intervalMs > 0) {
    // Passes start on a grid from the first request; one that overran starts a new grid.
    passStartedAt = qMax(Now(), passStartedAt + settings.intervalMs);
    nextRequestAt = qMax(nextRequestAt, passStartedAt);
  }
  if (step.HasEndedOnce()) FinishOnceReads();
  // A refusal ends its request alone: the driver keeps its queues.
  if (!ended.Good() && !ended.refusal) {
    queue.Dropped(sent.station);
    JobRequestDropped(sent.station);
  }
  if (!refusedJob) pass.Learn(ended, judgedAt, finalPhase);
}

HOST_APART void Poller::FinishOnceReads() {
  for (const EndedOnce& end : step.TakeEndedOnce()) {
    if (end.originId == kOriginPeriodicRead) {
      pass.PeriodicEnded(end.requestId);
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
  outlets.Emit(event);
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
    outlets.Emit(event);
    if (!warning.isEmpty()) outlets.Warn(warning);
    nextRequestAt = Now() + settings.gapMs;
    return;
  }
  lastReopenError = error;
}

HOST_APART void Poller::OfferJobRequest(bool lastLook) {
  // Most turns: no job waits, or one job request is in the driver already (one at a time).
  if (!jobs->AnyRequest() || jobInDriver.queued) return;
  // The codes in turn keep at least half of the line the periods leave: a job's request goes
  // only after a read of the read list since the last one.
  if (pass.ReadListLength() > 0 && readListExchanges == readListExchangesAtJob) return;
  // A job's write goes only while no write from outside is open, and only just before the
  // request goes out, after the last look for writes from outside: the driver's write queue is
  // empty then, the job's write is sent before any other is queued behind it, and the queue of
  // requests' copy of the driver's write queue stays true (the driver's rule of replacing a
  // queued block would otherwise see a block that copy does not hold).
  const bool writesToo = lastLook && queue.OpenWrites() == 0 && !queue.FinalWritesOpen();
  LaneRequest request;
  if (!jobs->TakeRequest(writesToo, &request)) return;
  LaneAnswer answer;
  if (pass.IsAway(request.station)) {
    answer.problem = QStringLiteral("station %1 is not answering").arg(request.station);
    jobs->Answer(request.ticket, answer);
    return;
  }
  const qint32 id = ++lastJobRequestId;
  const qint32 requestId = request.isWrite ? -1 - id : id;
  const bool queued =
      request.isWrite ? step.QueueWrite(request.station, CodeRef{request.area, request.number, 1},
                                        {request.word}, requestId)
                      : step.QueueOnceRead(request.station, request.area, request.number, requestId,
                                           kOriginJobRead);
  if (!queued) {
    answer.problem = QStringLiteral("the driver did not queue it");
    jobs->Answer(request.ticket, answer);
    return;
  }
  jobInDriver.queued = true;
  jobInDriver.request = request;
  jobInDriver.requestId = requestId;
  jobInDriver.lastProblem.clear();
  readListExchangesAtJob = readListExchanges;
}

HOST_HOT bool Poller::IsJobRequest(const VarInfo& sent) const {
  if (!jobInDriver.queued || sent.requestId != jobInDriver.requestId) return false;
  return sent.access == 1 ? sent.originId == kOriginWrite : sent.originId == kOriginJobRead;
}

HOST_APART void Poller::JobRequestEnded(const RequestOutcome& ended) {
  jobInDriver.queued = false;
  const LaneRequest& request = jobInDriver.request;
  LaneAnswer answer;
  answer.good = ended.Good();
  if (answer.good && !request.isWrite && !ReplyWord(ended.reply, &answer.word) &&
      !step.ReadStored(request.station, request.area, request.number, &answer.word)) {
    answer.good = false;
    answer.problem = QStringLiteral("the driver gave no word");
  }
  if (!ended.Good()) {
    answer.nak = ended.nak;
    answer.refusal = ended.refusal;
    // As a request run on a line of its own says it: what went wrong, with the failure code.
    answer.problem = QStringLiteral("%1 (status %2)")
                         .arg(ended.problem.isEmpty() ? jobInDriver.lastProblem : ended.problem)
                         .arg(ended.status);
  }
  jobs->Answer(request.ticket, answer);
}

HOST_APART void Poller::JobRequestDropped(qint32 station) {
  if (!jobInDriver.queued) return;
  const bool everyStation = step.Info().multiStation == 0;
  if (!everyStation && jobInDriver.request.station != station) return;
  jobInDriver.queued = false;
  jobs->PutBack(jobInDriver.request.ticket);
}

HOST_APART void Poller::StopJobs() {
  if (jobs == nullptr) return;
  if (jobInDriver.queued) {
    jobInDriver.queued = false;
    LaneAnswer answer;
    answer.problem = QStringLiteral("the run was stopped before its reply");
    jobs->Answer(jobInDriver.request.ticket, answer);
  }
  jobs->StopJobs();
}

}  // namespace host
