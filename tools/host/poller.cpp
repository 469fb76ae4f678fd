/*
 * Polls inverters over one serial line by passing frames between a driver API and that line. Run
 * sets up, then loops: the driver offers a frame, ExchangeOne sends it and hands the reply to
 * DataCom, and Judge turns the resulting status into rows, counters, events and observer calls.
 * The driver reads its settings from the shared info struct and tells ended one-shot reads by
 * callback during DataCom; those are only noted, and handled once DataCom has returned. Writes and
 * one-shot reads stay in their lists, marked open, until they are done, failed or dropped. When a
 * reason to stop appears, polling ends and the final writes, if there are any, get a phase of
 * their own with a deadline.
 */
#include "poller.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "frame_trace.h"
#include "function_codes.h"
#include "hot_path.h"

namespace host {
namespace {

constexpr qint64 kNsPerMs = 1000000;
constexpr int kSleepSliceMs = 20;        // longest sleep, so that a stop is heard at once
constexpr int kFirstReopenDelayMs = 50;  // then doubled up to --reopen-max
constexpr qint32 kCallbackContext = 1;

// The driver's callback has no room for a pointer; the one poller of the process is found here.
std::atomic<Poller*> callbackTarget{nullptr};

// A plain function, since the driver takes only a function pointer. The context must be the one
// SetUp put into info; a call with another context, or after the poller has gone, is ignored.
void OnceReadCallback(qint32 context, qint32 originId, qint32 requestId, qint32 result) {
  Poller* poller = callbackTarget.load();
  if (context == kCallbackContext && poller != nullptr) {
    poller->OnceReadEnded(originId, requestId, result);
  }
}

// Zero and negative times return at once, so callers may pass a difference that has already run
// out.
void SleepMs(qint64 ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The low byte goes first whatever the byte order of the host: the word 0x1234 becomes the bytes
// 34 12. ReadBack joins bytes in the same order.
QByteArray LittleEndianWords(const QList<quint16>& words) {
  QByteArray data;
  for (quint16 word : words) {
    data.append(static_cast<char>(word & 0xFF));
    data.append(static_cast<char>(word >> 8));
  }
  return data;
}

}  // namespace

Poller::Poller(const DriverApi& driverApi, SerialLine& serialLine, PollReport& pollReport,
               const HostOptions& hostOptions)
    : api(driverApi),
      line(serialLine),
      report(pollReport),
      options(hostOptions),
      keepsTrend(pollReport.Format() == OutputFormat::Table) {
  readBack.reserve(2);  // kept when emptied, also by Qt 5
}

// The driver was given a pointer to the member info and a callback that leads to this object, so
// both are withdrawn before the members go. The exchange clears callbackTarget only if it still
// names this poller; if another one has stored itself since, that entry stays.
Poller::~Poller() {
  api.RegistCallBackFuncIntf(nullptr, 0);
  api.SetComInfo(nullptr);
  Poller* self = this;
  callbackTarget.compare_exchange_strong(self, nullptr);
}

// Nothing may call back into the driver from here. The id and result wait in endedOnce until Judge
// runs FinishOnceReads, after DataCom has returned.
void Poller::OnceReadEnded(qint32 originId, qint32 requestId, qint32 result) {
  // Runs inside DataCom, under the driver's list lock: only noted here, handled after.
  if (originId == kOriginOnceRead) endedOnce.append({requestId, result});
}

// Whole milliseconds since StartRun on the monotonic clock, fractions cut off: 1999999 ns after
// the start gives 1. Deadlines and event times here use this scale, so a change of the wall clock
// does not move them.
HOST_HOT qint64 Poller::Now() const { return (MonotonicNs() - startedNs) / kNsPerMs; }

void Poller::Note(const QString& text) {
  Event event;
  event.kind = EventKind::Note;
  event.detail = text;
  Emit(event);
}

// The event is taken by value because the time is stamped here, at the moment of reporting;
// whatever the caller left in atMs is overwritten.
void Poller::Emit(Event event) {
  event.atMs = Now();
  report.Emit(event);
}

Event Poller::EventAbout(EventKind kind, const VarInfo& sent, qint32 status,
                         const QString& detail) {
  Event event;
  event.kind = kind;
  event.station = sent.station;
  event.area = sent.area;
  event.number = sent.address;
  event.status = status;
  event.detail = detail;
  return event;
}

// Reports the end of a write to the report and, if it came from the observer, to the observer too.
// The outcome is read from the start of the detail text: "dropped" gives Dropped, "NAK" gives
// Refused, other failures give GivenUp. Rewording those texts, or putting words in front of them,
// changes what the observer is told.
void Poller::EmitWrite(EventKind kind, const PendingWrite& write, qint32 status,
                       const QString& detail) {
  Event event;
  event.kind = kind;
  event.station = write.station;
  event.area = write.write.code.area;
  event.number = write.write.code.number;
  event.words = write.write.words;
  event.status = status;
  event.detail = detail;
  Emit(event);
  if (observer != nullptr && write.observerId != 0) {
    WriteOutcome outcome = WriteOutcome::GivenUp;
    if (kind == EventKind::WriteDone) {
      outcome = WriteOutcome::Written;
    } else if (detail.startsWith(QLatin1String("dropped"))) {
      outcome = WriteOutcome::Dropped;
    } else if (detail.startsWith(QLatin1String("NAK"))) {
      outcome = WriteOutcome::Refused;
    }
    observer->WriteEnded(write.observerId, outcome, status, detail);
  }
}

// Finds the row for a word, or appends one, so the index returned is valid in either case. The
// same word read cyclically and once has two rows, as cyclic is part of the key. An index is
// returned and not a reference, because a later append may move the rows.
HOST_HOT int Poller::RowIndex(qint32 station, qint32 area, qint32 number, bool cyclic) {
  for (int i = 0; i < rows.size(); ++i) {
    const WordRow& row = rows.at(i);
    if (row.station == station && row.area == area && row.number == number &&
        row.cyclic == cyclic) {
      return i;
    }
  }
  WordRow row;
  row.station = station;
  row.area = area;
  row.number = number;
  row.cyclic = cyclic;
  rows.append(row);
  return static_cast<int>(rows.size() - 1);
}

// Must run before anything is queued. The info struct is filled before the driver gets it, and
// callbackTarget is set before the callback is registered, so that a callback already finds its
// poller.
void Poller::SetUp() {
  info = ComInfo{};
  info.blockSize = options.blockSize;
  // The first station of the options, or 1 if none was given.
  info.defaultStation = options.stations.value(0, 1);
  info.retryLimit = options.retryLimit;
  info.multiStation = 1;  // each request carries its own station
  info.mode = options.packed ? 1 : 0;
  info.tag = 0;
  info.writeTarget = options.localWrites ? 0 : 2;
  info.callbackContext = kCallbackContext;
  // The driver keeps using this struct through the pointer: ExchangeOne changes retryLimit in it
  // between requests, and Judge reads the frame counts back from it. It therefore has to stay in
  // place as long as it is registered.
  api.SetComInfo(&info);
  callbackTarget.store(this);
  api.RegistCallBackFuncIntf(&OnceReadCallback, 0);

  // One read entry per word and station, by station, then by group and number within it.
  readWords.clear();
  for (qint32 station : options.stations) {
    // Health and counters are made for each station up front, so a station that is never asked
    // still has its entry in the summary.
    health[station] = StationHealth();
    summary.stations[station].station = station;
    QList<ReadWord> words;
    for (const CodeRef& code : options.variables) {
      // A code of several words becomes that many neighbouring entries: number 100 with 2 words
      // gives 100 and 101.
      for (qint32 word = 0; word < code.words; ++word) {
        words.append({station, code.area, code.number + word, false});
      }
    }
    std::stable_sort(words.begin(), words.end(), [](const ReadWord& a, const ReadWord& b) {
      return a.area != b.area ? a.area < b.area : a.number < b.number;
    });
    for (const ReadWord& word : words) {
      // RowIndex appends only when the key is new, so growth of the list shows that this word was
      // not met before.
      const qsizetype known = rows.size();
      RowIndex(station, word.area, word.number, true);
      if (rows.size() > known) readWords << word;  // a code named twice is read once a pass
    }
  }
  RebuildReadList();
}

// Empties the driver's read list and fills it anew from readWords, leaving out words found absent.
// With several stations, a silent one keeps just its first remaining word as a probe: three
// stations of 10 words with one silent give 10 + 1 + 10 = 21 entries, not 30.
void Poller::RebuildReadList() {
  QList<HostVar*> none;
  api.ReCreatReadVarList(&none);
  readListLength = 0;
  const bool severalStations = options.stations.size() > 1;
  QMap<qint32, int> listed;
  for (const ReadWord& word : readWords) {
    if (word.absent) continue;
    if (severalStations && health.value(word.station).silent && listed.value(word.station) > 0) {
      continue;
    }
    ++listed[word.station];
    VarInfo entry;
    entry.originId = kOriginCyclicRead;
    // Cyclic entries have no id of their own. Ids of writes and one-shot reads start at 1, so -1
    // cannot be mistaken for one of them.
    entry.requestId = -1;
    entry.access = 0;
    entry.mode = info.mode;
    entry.tag = info.tag;
    entry.label = CodeName(word.area, word.number);
    entry.addressText = QString::number(word.number);
    entry.area = word.area;
    entry.address = word.number;
    entry.station = word.station;
    entry.count = 1;
    // The last call's return value is kept as the length of the list. It stays 0 when nothing was
    // added, which StopReason takes as no cyclic work left.
    readListLength = api.AddListReadVar(&entry);
  }
  // The count toward a pass belongs to the old list, so the pass starts over with the new one.
  passProgress = 0;
}

// A station of zero or below stands for all the polled stations.
QList<qint32> Poller::StationsOf(qint32 station) const {
  return station > 0 ? QList<qint32>{station} : options.stations;
}

// Draws lasting conclusions from a request given up: a station that sends no reply is marked
// silent, and a code refused as missing is marked absent. Returns true when the read list has to
// change; the caller rebuilds it, so that both findings cost one rebuild.
HOST_APART bool Poller::LearnFromGivenUp(const VarInfo& sent, qint32 status,
                                         const QString& problem) {
  const bool cyclic = sent.access == 0 && sent.originId == kOriginCyclicRead;
  bool rebuild = false;
  StationCounts& counts = summary.stations[sent.station];
  ++counts.givenUp;
  const bool noReply = status >= 41 && status <= 52;  // the no-reply codes
  // With a single station there are no others to keep at speed, so it is never marked silent. The
  // test for silent also keeps the note from being repeated at each further failure.
  if (noReply && options.stations.size() > 1 && !health[sent.station].silent) {
    health[sent.station].silent = true;
    rebuild = true;
    Note(QStringLiteral("station %1 does not answer: tried once a pass until it does, so that the "
                        "other stations keep their rate")
             .arg(sent.station));
  }
  // A code the inverter does not have answers the same way every pass: once is enough.
  const bool absent =
      problem.startsWith(QLatin1String("NAK 78")) || problem.startsWith(QLatin1String("NAK 75"));
  // Only cyclic reads count here, as a one-shot read or a write has no entry in the read list to
  // take out. The match rests on the problem text beginning with the NAK code.
  if (cyclic && absent) {
    for (ReadWord& word : readWords) {
      if (word.station != sent.station || word.area != sent.area || word.number != sent.address ||
          word.absent) {
        continue;
      }
      word.absent = true;
      rebuild = true;
      const QString code = CodeName(word.area, word.number);
      // Only the part before the first colon goes into the summary: "NAK 78: text" is kept as "NAK
      // 78". The note below carries the whole text.
      summary.absentCodes << QStringLiteral("%1 at station %2 (%3)")
                                 .arg(code)
                                 .arg(word.station)
                                 .arg(problem.section(QLatin1Char(':'), 0, 0));
      Note(QStringLiteral("%1 at station %2 does not exist (%3): taken out of the pass")
               .arg(code)
               .arg(word.station)
               .arg(problem));
    }
  }
  return rebuild;
}

HOST_APART bool Poller::StationAnswersAgain(qint32 number) {
  // Looked up with find, so that asking about an unknown station adds no entry to health.
  const auto station = health.find(number);
  if (station == health.end() || !station->silent) return false;
  station->silent = false;
  Note(QStringLiteral("station %1 answers again: polled in full").arg(number));
  return true;
}

// Updates the station's counters after a request has ended, good or given up. Repeats do not
// arrive here, as Judge returns before that, so a request sent three times counts once.
HOST_HOT void Poller::Learn(const VarInfo& sent, qint32 status, const QString& problem) {
  bool rebuild = false;
  StationCounts& counts = summary.stations[sent.station];
  counts.station = sent.station;
  ++counts.requests;
  if (IsGoodStatus(status)) {
    ++counts.good;
    // Only a station of several is ever taken for silent.
    if (options.stations.size() > 1) rebuild = StationAnswersAgain(sent.station);
  } else if (status != 0) {
    rebuild = LearnFromGivenUp(sent, status, problem);
  }
  // BeginFinalWrites emptied the read list on purpose; rebuilding it in the final phase would put
  // cyclic reads back among the final writes.
  if (rebuild && !finalPhase) RebuildReadList();
}

// Makes one entry per request and station and gives it to the driver at once. An entry that could
// not be queued is still appended, already closed, so that the list keeps a full account.
void Poller::QueueWrites(const QList<WriteRequest>& requests, QList<PendingWrite>* pending) {
  for (const WriteRequest& write : requests) {
    for (qint32 station : StationsOf(write.station)) {
      PendingWrite entry;
      // Entries are not removed from either list during a run, so the two sizes together give an
      // unused id: two writes and one final write make the next id 4. FinishWriteBlock and
      // JudgeGivenUp search both lists by this id.
      entry.requestId = static_cast<qint32>(writes.size() + finalWrites.size() + 1);
      entry.write = write;
      entry.station = station;
      entry.final = pending == &finalWrites;
      const bool queued = HandToDriver(entry);
      // A local write sends nothing over the line, so no answer will come to close it; it is
      // counted as done here.
      if (options.localWrites) {
        entry.open = false;
        ++summary.writesDone;
        EmitWrite(EventKind::WriteDone, entry, -1,
                  QStringLiteral("to the driver's store only (--local-writes)"));
      } else if (!queued) {
        FailWrite(entry, -1, QStringLiteral("the driver did not queue it"));
      }
      pending->append(entry);
    }
  }
}

// Used for the first sending and for sending again, so blocksLeft is set anew each time and blocks
// confirmed earlier do not count. Returns whether the driver took the write.
bool Poller::HandToDriver(PendingWrite& write) {
  const qint32 words = static_cast<qint32>(write.write.words.size());
  // Rounded up, so that a partly filled last block counts: 5 words with a block size of 2 give (5
  // + 2 - 1) / 2 = 3 blocks. The block size must not be 0.
  write.blocksLeft = (words + options.blockSize - 1) / options.blockSize;
  ++write.sent;
  QByteArray data = LittleEndianWords(write.write.words);
  const qint32 queued =
      api.SetRegisterData(CodeName(write.write.code.area, write.write.code.number),
                          write.write.code.area, QString::number(write.write.code.number),
                          write.station, &data, words, kOriginWrite, write.requestId);
  return queued > 0;
}

// The phase flag is set first, because it stops Learn from rebuilding the read list that is
// emptied here. The deadline covers all the final writes together and is not extended when one is
// sent again.
void Poller::BeginFinalWrites() {
  finalPhase = true;
  finalDeadline = Now() + options.finalTimeoutMs;
  // No more cyclic reads are queued; a request already on the line ends first.
  QList<HostVar*> none;
  api.ReCreatReadVarList(&none);
  readListLength = 0;
  QueueWrites(options.finalWrites, &finalWrites);
}

// Closes the final writes still open. The last known problem is joined to the reason, so that a
// timeout also tells what the inverter or the driver last answered. Besides the event, a warning
// is given for each.
void Poller::FailFinalWrites(const QString& why) {
  for (PendingWrite& write : finalWrites) {
    if (!write.open) continue;
    const QString detail =
        write.lastProblem.isEmpty() ? why : why + QStringLiteral("; last: ") + write.lastProblem;
    FailWrite(write, write.lastStatus, detail);
    report.Warn(QStringLiteral("error: the final write %1 was not confirmed (%2): the inverter "
                               "may not have carried it out; check it on the inverter")
                    .arg(WriteText(write.write), detail));
  }
}

// Ids run from 1 in their own series, apart from those of the writes; a code of 2 words at 3
// stations takes six. A read the driver refuses is closed at once but still appended, which keeps
// the series free of duplicates.
void Poller::QueueOnceReads() {
  for (const CodeRef& code : options.onceReads) {
    for (qint32 station : options.stations) {
      // One request per word: the inverter's read frame carries one word.
      for (qint32 word = 0; word < code.words; ++word) {
        PendingOnce entry;
        entry.requestId = static_cast<qint32>(onceReads.size() + 1);
        entry.station = station;
        entry.area = code.area;
        entry.number = code.number + word;
        VarInfo request;
        request.originId = kOriginOnceRead;
        request.requestId = entry.requestId;
        request.area = code.area;
        request.addressText = QString::number(entry.number);
        request.label = CodeName(code.area, entry.number);
        request.station = station;
        request.count = 1;
        if (api.AddListOnceReadVar(&request, 0) <= 0) {
          entry.open = false;
          Event event;
          event.kind = EventKind::OnceFailed;
          event.station = station;
          event.area = entry.area;
          event.number = entry.number;
          event.detail = QStringLiteral("the driver did not queue it");
          ++summary.onceFailed;
          Emit(event);
        }
        // The row is made before the first answer, with cyclic false, so that the word is listed
        // even if it is never read.
        RowIndex(station, entry.area, entry.number, false);
        onceReads.append(entry);
      }
    }
  }
}

// Takes over writes handed in through the observer, once a turn and only before the final phase.
// Those the driver accepts go through the same list and the same judging as the writes from the
// options.
HOST_HOT void Poller::QueueOutsideWrites() {
  if (observer == nullptr) return;
  for (const OutsideWrite& outside : observer->TakeWrites()) {
    WriteRequest write = outside.write;
    write.station = outside.station;  // its own station only, never every station polled
    QueueWrites({write}, &writes);
    // The entry just queued is the last one, which holds because a station above zero yields
    // exactly one entry.
    PendingWrite& entry = writes.last();
    // The id is attached only after queueing, so EmitWrite could not tell the observer about a
    // write that ended while being queued. That is done below, for entries already closed.
    entry.observerId = outside.id;
    if (entry.open) continue;  // queued; ends in Judge or DropQueued
    observer->WriteEnded(outside.id,
                         options.localWrites ? WriteOutcome::Written : WriteOutcome::GivenUp, -1,
                         options.localWrites ? QStringLiteral("to the driver's store only")
                                             : QStringLiteral("the driver did not queue it"));
  }
}

HOST_HOT bool Poller::AnyOpen(const QList<PendingWrite>& list) const {
  return std::any_of(list.begin(), list.end(), [](const PendingWrite& w) { return w.open; });
}

HOST_HOT bool Poller::AnyOpenOnce() const {
  return std::any_of(onceReads.begin(), onceReads.end(),
                     [](const PendingOnce& once) { return once.open; });
}

// An empty string means go on. An interrupt, the count and the duration end the run even with work
// queued; the other two reasons wait for open writes and one-shot reads. A count or duration of 0
// sets no limit.
HOST_HOT QString Poller::StopReason(const std::atomic<int>& interrupts, qint64 now) const {
  if (interrupts.load() > 0) return QStringLiteral("interrupted");
  if (options.count > 0 && summary.requests >= options.count) {
    return QStringLiteral("%1 requests done (--count)").arg(options.count);
  }
  if (options.durationMs > 0 && now >= options.durationMs) {
    return QStringLiteral("%1 s gone (--duration)")
        .arg(static_cast<double>(options.durationMs) / 1000.0);
  }
  // Asked twice a request: the queues are looked at only when the rest would stop.
  const auto queuedWork = [this] { return AnyOpen(writes) || AnyOpenOnce(); };
  // An empty read list counts as a finished pass, since passesDone cannot grow without cyclic
  // reads.
  if (options.onePass && (passesDone > 0 || readListLength == 0) && !queuedWork()) {
    return QStringLiteral("every code read once (--one-pass)");
  }
  if (readListLength == 0 && !queuedWork()) return QStringLiteral("nothing left to do");
  return QString();
}

// One thread does all the work here, at most one exchange a turn, and the waits made in this loop
// are short so that interrupts and the report get their turn. The first interrupt ends polling but
// still lets the final writes go out; the second breaks off at once, even within an exchange.
HOST_HOT RunSummary Poller::Run(const std::atomic<int>& interrupts) {
  // Made once, not for every exchange.
  stopAtOnce = [&interrupts] { return interrupts.load() >= 2; };
  StartRun();
  while (true) {
    // The clock is read once a turn.
    const qint64 nowNs = MonotonicNs();
    const qint64 now = (nowNs - startedNs) / kNsPerMs;
    report.Tick(now, rows, summary, false);
    if (interrupts.load() >= 2) {
      NoteStoppedAtOnce();
      break;
    }
    // This call may itself begin the final phase and return false. The flag is therefore tested
    // afresh on the next two lines, and no outside write is taken after that point.
    if (!finalPhase && RunEndsNow(interrupts, now)) break;
    if (!finalPhase) QueueOutsideWrites();
    if (finalPhase && FinalWritesOver()) break;
    // While the port is down the loop keeps turning, so a stop, the duration and the final
    // deadline still take effect.
    if (!line.IsOpen()) {
      TryReopen();
      continue;
    }
    if (now < nextRequestAt) {
      // The wait is cut into slices of at most 20 ms: with 70 ms to go, about four turns pass
      // before the next request.
      line.Pause(qMin<qint64>(nextRequestAt - now, kSleepSliceMs), options.gapMs, nowNs);
      continue;
    }
    ComFrame* frame = api.ComCommunication();
    if (frame == nullptr) {
      nextRequestAt = Now() + options.gapMs;  // nothing to send now: ask again shortly
      continue;
    }
    if (!ExchangeOne(frame, now)) {
      NoteStoppedAtOnce();
      break;
    }
  }
  // The function holds a reference to the caller's counter, which need not outlive this call.
  stopAtOnce = nullptr;
  return FinishRun(interrupts);
}

// The start time comes first, as Now counts from it. The summary is cleared before SetUp, which
// adds the stations to it, and queueing comes last because it needs the driver set up.
HOST_APART void Poller::StartRun() {
  startedNs = MonotonicNs();
  summary = RunSummary();
  summary.baud = line.Settings().baud;
  summary.bitsPerCharacter = BitsPerCharacter(line.Settings());
  summary.pseudoTerminal = line.IsPseudoTerminal();
  summary.gapMs = options.gapMs;
  SetUp();
  QueueWrites(options.writes, &writes);
  QueueOnceReads();
  finalPhase = false;
}

HOST_APART void Poller::NoteStoppedAtOnce() {
  Note(QStringLiteral("stopped at once (interrupted twice)"));
}

// Returns true only if the run is over here and now. With final writes still to do it starts their
// phase and returns false, and from then on FinalWritesOver decides when the loop ends.
HOST_HOT HOST_APART bool Poller::RunEndsNow(const std::atomic<int>& interrupts, qint64 now) {
  const QString reason = StopReason(interrupts, now);
  if (reason.isEmpty()) return false;
  Note(QStringLiteral("stopping: ") + reason);
  if (options.finalWrites.isEmpty()) return true;
  BeginFinalWrites();
  return false;
}

// Over when no final write is open, or when the deadline has passed; in the second case the open
// ones are failed first, so none is left without a result.
HOST_APART bool Poller::FinalWritesOver() {
  if (!AnyOpen(finalWrites)) return true;
  if (Now() <= finalDeadline) return false;
  FailFinalWrites(QStringLiteral("not confirmed within %1 s (--final-timeout)")
                      .arg(static_cast<double>(options.finalTimeoutMs) / 1000.0));
  return true;
}

// What the run was asked for and never did fails, with the reason: a stop (--count,
// --duration, Ctrl-C) ends the polling, not the account of it.
HOST_APART void Poller::ReportUnfinished() {
  FinishOnceReads();  // the groups the driver has ended already
  for (PendingWrite& write : writes) {
    if (write.open)
      FailWrite(write, write.lastStatus, QStringLiteral("not confirmed: the run ended first"));
  }
  for (PendingOnce& once : onceReads) {
    if (once.open) FailOnce(once, once.lastStatus, QStringLiteral("not read: the run ended first"));
  }
}

// The write is closed before anything is reported, so that a later sweep over the open writes does
// not fail it again. The counters of failed and unconfirmed final writes are kept here alone.
void Poller::FailWrite(PendingWrite& write, qint32 status, const QString& detail) {
  write.open = false;
  ++summary.writesFailed;
  if (write.final) ++summary.finalUnconfirmed;
  EmitWrite(EventKind::WriteFailed, write, status, detail);
}

void Poller::FailOnce(PendingOnce& once, qint32 status, const QString& detail) {
  once.open = false;
  ++summary.onceFailed;
  Event event;
  event.kind = EventKind::OnceFailed;
  event.station = once.station;
  event.area = once.area;
  event.number = once.number;
  event.status = status;
  event.detail = detail;
  Emit(event);
}

// Settles what is still open, then completes the summary. The sweeps come before the elapsed time
// and the returned copy are taken, so that their failures are counted in it.
HOST_APART RunSummary Poller::FinishRun(const std::atomic<int>& interrupts) {
  if (interrupts.load() >= 2) {
    // A stop skipped is a stop not confirmed: said loudly, whatever the reason.
    if (!finalPhase && !options.finalWrites.isEmpty()) {
      finalPhase = true;
      for (const WriteRequest& write : options.finalWrites) {
        PendingWrite entry;
        entry.write = write;
        entry.final = true;
        finalWrites.append(entry);
      }
    }
    FailFinalWrites(QStringLiteral("skipped: interrupted twice"));
  }
  ReportUnfinished();
  summary.elapsedMs = Now();
  for (const auto& entry : summary.stations) {
    const StationCounts& station = entry.second;
    // A station that was not asked at all gets no warning, as its silence says nothing about the
    // settings.
    if (station.requests == 0 || station.good > 0) continue;
    report.Warn(QStringLiteral("station %1 never answered: check the station number (-a) and "
                               "the line settings (-b, -P, -s, the inverter's H31..H34)")
                    .arg(station.station));
  }
  summary.portDownAtEnd = !line.IsOpen();
  if (summary.portDownAtEnd) {
    Note(QStringLiteral("the port did not come back: ") +
         (lastReopenError.isEmpty() ? line.Settings().path : lastReopenError));
  }
  return summary;
}

// Times are relative to the start of the run, in microseconds: an exchange sent 2500000 ns after
// it is recorded at 2500. The wall clock time goes along separately.
HOST_APART void Poller::TraceExchange(const QByteArray& request, const Exchange& exchange,
                                      const QDateTime& sentAt, int replyLength, int timeoutMs,
                                      qint32 status) {
  TraceRecord record;
  record.atUs = (exchange.sentNs - startedNs) / 1000;
  record.sentClock = sentAt.time().toString(QStringLiteral("hh:mm:ss.zzz"));
  record.sentAt = sentAt;
  record.request = request;
  record.echo = exchange.echo;
  record.reply = exchange.reply;
  record.expectedLength = replyLength;
  record.roundTripUs = exchange.roundTripUs;
  record.complete = exchange.complete;
  record.timeoutMs = timeoutMs;
  record.status = status;
  report.Trace(record);
}

// Puts into words what went wrong, and warns about a wrong echo setting. A lost line outranks what
// the reply looks like, and a good status gives an empty text unless the echo differs. Other
// methods test how this text begins, so hints are added at its end.
HOST_APART QString Poller::ExchangeProblem(const QByteArray& request, const Exchange& exchange,
                                           int replyLength, qint32 status) {
  QString problem = exchange.lineLost
                        ? QStringLiteral("the line went away (%1)").arg(exchange.lineError)
                    : IsGoodStatus(status) ? QString()
                                           : ReplyProblem(exchange.reply, request, replyLength);
  if (options.echo && !exchange.echoMatched) {
    ++summary.echoMismatches;
    // What came in place of the echo was the inverter's reply (ACK or NAK where the request
    // has ENQ): the line does not echo.
    constexpr int kControlPos = 3;
    // The fourth byte tells the two apart. A request carrying 05 there whose supposed echo carries
    // 06 or 15 was met by an answer. The sizes are checked first, because at() must not be used
    // past the end.
    const bool replyForEcho =
        exchange.echo.size() > kControlPos && request.size() > kControlPos &&
        request.at(kControlPos) == '\x05' &&
        (exchange.echo.at(kControlPos) == '\x06' || exchange.echo.at(kControlPos) == '\x15');
    if (exchange.echo.isEmpty() || replyForEcho) {
      // The same every time on a line that does not echo: said once, with what to do.
      if (!noEchoHinted) {
        noEchoHinted = true;
        report.Warn(QStringLiteral(
            "--echo is on, but no echo came back: this adapter does not hear its own "
            "sending; leave out --echo (the failures that follow come from it)"));
      }
    } else {
      Event event;
      event.kind = EventKind::EchoMismatch;
      event.detail =
          QStringLiteral("sent %1, heard %2").arg(HexBytes(request), HexBytes(exchange.echo));
      Emit(event);
      // A problem already found says more than a differing echo and is kept.
      if (problem.isEmpty()) problem = QStringLiteral("echo differs");
    }
  }

  // A reply the driver took is the inverter's own.
  const bool heardItself =
      !IsGoodStatus(status) && !options.echo && !request.isEmpty() && exchange.reply == request;
  if (heardItself) {
    // The driver fails such a reply; each failure says why and what to do.
    problem = QStringLiteral("the request itself came back, not an answer: give --echo");
  }
  if (!heardItself && echoHinted && !options.echo && !problem.isEmpty()) {
    // Once the line was heard echoing, later replies may be cut from echo and answer alike.
    problem += QStringLiteral("; the line echoes the requests: give --echo");
  }
  if (heardItself && !echoHinted) {
    // An inverter never answers with ENQ: this is the adapter hearing itself.
    echoHinted = true;
    report.Warn(
        QStringLiteral("a reply was the request itself: the adapter hears its own "
                       "sending; give --echo to strip it (or set the adapter to "
                       "suppress it)"));
  }

  return problem;
}

// Sends one frame, gives the reply to the driver and has the outcome judged. Returns false only if
// the exchange was abandoned by a second interrupt; the driver then gets no reply, and the request
// is neither counted nor judged.
HOST_HOT bool Poller::ExchangeOne(ComFrame* frame, qint64 startedAt) {
  // The frame belongs to the driver and is valid only until DataCom: take what is needed.
  const QByteArray request = frame->frame.size() == frame->frameLength
                                 ? frame->frame  // shared, not copied
                                 : frame->frame.left(frame->frameLength);
  const int replyLength = frame->replyLength;
  // Copied, because Judge needs the request's data after DataCom, when the frame may no longer be
  // read.
  const VarInfo sent = frame->var;
  const int timeoutMs = sent.access == 1 ? options.writeTimeoutMs : options.readTimeoutMs;
  // The wall clock only for the trace: a request costs no more than it must.
  std::optional<QDateTime> sentAt;  // not even made without it
  if (options.trace) sentAt = QDateTime::currentDateTime();
  // The time of the first request is the origin of the grid on which Judge places later passes.
  if (summary.requests == 0) passStartedAt = startedAt;

  Exchange exchange = line.Transact(request, replyLength, timeoutMs, options.echo, stopAtOnce);
  if (exchange.abandoned) return false;

  // A station that does not answer gets one try a pass: the driver reads the limit each time.
  info.retryLimit =
      options.stations.size() > 1 && health.value(sent.station).silent ? 0 : options.retryLimit;
  // The driver only reads the reply it is handed.
  const VarInfo* result = api.DataCom(&exchange.reply, static_cast<qint32>(exchange.reply.size()));
  // No result from the driver is treated as status -1, which keeps it apart from 0, the status of
  // a request to be repeated.
  const qint32 status = result != nullptr ? result->status : -1;
  judgedAt = (exchange.endedNs - startedNs) / kNsPerMs;  // the driver takes no time to speak of
  // The gap is counted from the end of the exchange, not from its start: ended at 1200 ms with a
  // gap of 5 ms, the next request may go at 1205.
  nextRequestAt = judgedAt + options.gapMs;

  ++summary.requests;
  ++summary.statusCounts[status];
  // The line's time of a request and its whole reply, for the rate the line allows.
  summary.bytesOnLine += request.size() + qMax(replyLength, 0);
  // Only complete replies are timed, so that timeouts do not distort the figures. Microseconds
  // become milliseconds here.
  if (exchange.complete) summary.roundTrips.Add(static_cast<double>(exchange.roundTripUs) / 1000.0);

  if (options.trace) TraceExchange(request, exchange, *sentAt, replyLength, timeoutMs, status);
  // A good reply needs no account of what is wrong with it.
  const QString problem = exchange.lineLost || !IsGoodStatus(status) || options.echo
                              ? ExchangeProblem(request, exchange, replyLength, status)
                              : QString();
  // Judged before the line is closed, so that the request's own failure is reported ahead of the
  // loss of the port.
  Judge(sent, status, problem);
  if (exchange.lineLost) LoseLine(exchange.lineError);
  return true;
}

// Fetches the word from the driver's store after a good read and brings its row up to date. With
// fewer than two bytes the row is left as it was. The observer hears of every word fetched, the
// report only of cyclic words that changed or recovered.
HOST_HOT void Poller::ReadBack(const VarInfo& sent, qint32 status) {
  const bool cyclic = sent.originId == kOriginCyclicRead;
  // Each read is of one word, by the number text this host gave; the buffer is reused, and
  // emptied first, as an address past the area leaves it as it was.
  readBack.resize(0);
  api.GetRegisterData(QString(), sent.area, sent.addressText, sent.station, &readBack, 1);
  if (readBack.size() < 2) return;
  // Low byte first: the bytes 34 12 give 0x1234. The step through quint8 keeps a byte of 0x80 or
  // more from being widened as a negative number.
  const quint16 word = static_cast<quint16>(static_cast<quint8>(readBack.at(0)) |
                                            (static_cast<quint8>(readBack.at(1)) << 8));
  WordRow& row = rows[RowIndex(sent.station, sent.area, sent.address, cyclic)];
  // Worked out before the row is overwritten, like changed below. A negative status and the 0 left
  // by a repeat do not count as failing.
  const bool wasFailing =
      row.lastStatus >= 0 && !IsGoodStatus(row.lastStatus) && row.lastStatus != 0;
  const bool changed = !row.hasValue || row.raw != word;
  row.hasValue = true;
  row.raw = word;
  if (keepsTrend) AddToHistory(row, NumericValue(sent.area, sent.address, word));
  row.lastGoodMs = judgedAt;
  row.lastStatus = status;
  if (observer != nullptr) {
    observer->ValueRead(sent.station, sent.area, sent.address, word, status, cyclic);
  }
  if (cyclic && (changed || wasFailing)) EmitValue(sent, status, word, wasFailing);
}

HOST_APART void Poller::EmitValue(const VarInfo& sent, qint32 status, quint16 word,
                                  bool wasFailing) {
  Event event = EventAbout(EventKind::Value, sent, status,
                           wasFailing ? QStringLiteral("answering again") : QString());
  event.hasRaw = true;
  event.raw = word;
  Emit(event);
}

// The request is not over yet, so only this attempt is reported. Pass progress, queued work and
// the station's health stay untouched until a final status comes.
HOST_APART void Poller::JudgeRepeat(const VarInfo& sent, const QString& problem) {
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;
  ++summary.repeated;
  if (!isWrite) rows[RowIndex(sent.station, sent.area, sent.address, cyclic)].lastStatus = 0;
  Emit(EventAbout(EventKind::Repeat, sent, 0, problem));
  if (observer != nullptr) {
    observer->RequestFailed(sent.station, sent.area, sent.address, isWrite, false, 0, problem);
  }
}

// Closes a write once its last block is confirmed: three blocks count 3, 2, 1, 0, and the event
// comes with the third. Entries no longer open are passed over, so one already failed is not
// reported as done as well.
HOST_APART void Poller::FinishWriteBlock(const VarInfo& sent, qint32 status) {
  for (QList<PendingWrite>* list : {&writes, &finalWrites}) {
    for (PendingWrite& write : *list) {
      if (write.requestId != sent.requestId || !write.open) continue;
      if (--write.blocksLeft > 0) continue;
      write.open = false;
      ++summary.writesDone;
      EmitWrite(EventKind::WriteDone, write, status, QString());
    }
  }
}

// Records a request the driver has stopped trying. An ordinary write fails for good, a final write
// may get another try, and a one-shot read only has its reason noted, to be used when
// FinishOnceReads or DropQueued closes it.
HOST_APART void Poller::JudgeGivenUp(const VarInfo& sent, qint32 status, const QString& problem) {
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;
  ++summary.givenUp;
  Emit(EventAbout(EventKind::GiveUp, sent, status, problem));
  if (observer != nullptr) {
    observer->RequestFailed(sent.station, sent.area, sent.address, isWrite, true, status, problem);
  }
  if (isWrite) {
    for (QList<PendingWrite>* list : {&writes, &finalWrites}) {
      for (PendingWrite& write : *list) {
        if (write.requestId != sent.requestId || !write.open) continue;
        write.lastStatus = status;
        write.lastProblem = QStringLiteral("status %1 %2").arg(status).arg(StatusMeaning(status)) +
                            (problem.isEmpty() ? QString() : QStringLiteral(", ") + problem);
        // The write stays open, and the flag tells DropQueued, which Judge calls next, that the
        // resending has been announced. Past the deadline it fails like any other write.
        if (write.final && Now() < finalDeadline) {
          write.failedJustNow = true;
          // Queued again below, with whatever else the give-up dropped.
          Note(QStringLiteral("%1 not confirmed (%2): sending it again")
                   .arg(WriteText(write.write), write.lastProblem));
          continue;
        }
        FailWrite(write, status, problem);
      }
    }
  } else {
    WordRow& row = rows[RowIndex(sent.station, sent.area, sent.address, cyclic)];
    row.lastStatus = status;
    ++row.failures;
    if (!cyclic) {
      for (PendingOnce& once : onceReads) {
        if (once.requestId != sent.requestId) continue;
        once.lastStatus = status;
        once.lastProblem = problem;
      }
    }
  }
}

// The order matters. ReadBack fills the row before FinishOnceReads reports from it, and the ended
// one-shot reads are closed before DropQueued fails whatever is still open. Learn comes last, as
// it may rebuild the read list.
HOST_HOT void Poller::Judge(const VarInfo& sent, qint32 status, const QString& problem) {
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;

  if (status == 0) {
    JudgeRepeat(sent, problem);
    return;
  }
  if (IsGoodStatus(status)) {
    ++summary.good;
    if (!isWrite) {
      // A write can take several frames, so a good answer alone does not finish the block; the
      // driver's frame counts in info decide.
      ReadBack(sent, status);
    } else if (info.framesDone >= info.framesExpected) {
      FinishWriteBlock(sent, status);  // the block's last frame was answered: the block is done
    }
  } else {
    JudgeGivenUp(sent, status, problem);
  }
  if (cyclic) {
    // A read-list request has ended: count it toward the pass over the codes.
    if (++passProgress >= readListLength) {
      passProgress = 0;
      ++passesDone;
      // With an interval of 1000 ms and a first request at 200 ms, the next pass is due at 1200.
      // One that ends at 900 waits until then; one that ends at 1350 goes on at once, and the
      // following pass is due at 2350.
      if (options.intervalMs > 0) {
        // Passes start on a grid from the first request; one that overran starts a new grid.
        passStartedAt = qMax(Now(), passStartedAt + options.intervalMs);
        // The later of the two times holds, so the gap between requests is kept even when a pass
        // has overrun.
        nextRequestAt = qMax(nextRequestAt, passStartedAt);
      }
    }
  }
  FinishOnceReads();
  if (!IsGoodStatus(status)) DropQueued(sent.station);
  Learn(sent, status, problem);
}

// Turns the endings noted by the callback into events. The list is copied and cleared first, so
// that an ending is handled once. An ending whose read is already closed is ignored.
HOST_HOT void Poller::FinishOnceReads() {
  if (endedOnce.isEmpty()) return;
  const QList<EndedOnce> ended = endedOnce;
  endedOnce.clear();
  for (const EndedOnce& end : ended) {
    for (PendingOnce& once : onceReads) {
      if (once.requestId != end.requestId || !once.open) continue;
      once.open = false;
      Event event;
      event.station = once.station;
      event.area = once.area;
      event.number = once.number;
      if (end.result == 1) {
        ++summary.onceDone;
        // The value comes from the row that ReadBack filled. If no bytes arrived there, hasRaw
        // stays false and the event carries no value.
        const WordRow& row = rows[RowIndex(once.station, once.area, once.number, false)];
        event.kind = EventKind::OnceValue;
        event.hasRaw = row.hasValue;
        event.raw = row.raw;
        event.status = row.lastStatus;
      } else {
        ++summary.onceFailed;
        event.kind = EventKind::OnceFailed;
        event.status = once.lastStatus;
        // The driver also tells a group that the purge after another request's give-up removed.
        event.detail = !once.lastProblem.isEmpty()
                           ? once.lastProblem
                           : QStringLiteral(
                                 "dropped: the driver empties its one-shot queue when a request "
                                 "is given up");
      }
      Emit(event);
    }
  }
}

// Brings the lists in line with the driver after it has emptied its queues. Ordinary writes and
// one-shot reads of the station fail, while final writes are handed over again. Without this the
// entries would stay open, waiting for answers to requests the driver no longer holds.
void Poller::DropQueued(qint32 station) {
  const QString why = QStringLiteral(
      "dropped: the driver empties its write and one-shot queues when a request is given up");
  // SetUp turns multiStation on, so only entries of the station that failed are touched.
  const bool everyStation = info.multiStation == 0;
  for (PendingWrite& write : writes) {
    if (!write.open || (!everyStation && write.station != station)) continue;
    FailWrite(write, -1, why);
  }
  for (PendingWrite& write : finalWrites) {
    if (!write.open || (!everyStation && write.station != station)) continue;
    if (write.lastProblem.isEmpty()) write.lastProblem = why;
    // If the driver refuses the write it stays open with this reason, until the driver takes it
    // after another drop or the deadline fails it.
    if (!HandToDriver(write)) {
      write.lastProblem = QStringLiteral("the driver did not queue it again");
    } else if (!write.failedJustNow) {
      Note(WriteText(write.write) + QStringLiteral(" queued again after the driver dropped it"));
    }
    write.failedJustNow = false;
  }
  for (PendingOnce& once : onceReads) {
    if (!once.open || (!everyStation && once.station != station)) continue;
    FailOnce(once, -1, why);
  }
}

// Only closes and reports; queued work stays in its lists. Run then finds the line closed and
// calls TryReopen on its following turns, the first attempt coming 50 ms from now.
void Poller::LoseLine(const QString& why) {
  line.Close();
  ++summary.portLost;
  lostAt = Now();
  reopenAttempts = 0;
  nextReopenAt = Now() + kFirstReopenDelayMs;
  Event event;
  event.kind = EventKind::PortLost;
  event.detail = line.Settings().path + QStringLiteral(": ") + why;
  Emit(event);
  if (observer != nullptr) observer->LineLost(event.detail);
}

// Makes at most one attempt a call. Before the time is due it sleeps one short slice and returns,
// so that Run can look at interrupts in between.
void Poller::TryReopen() {
  const qint64 now = Now();
  if (now < nextReopenAt) {
    SleepMs(qMin<qint64>(nextReopenAt - now, kSleepSliceMs));
    return;
  }
  QString error;
  QString warning;
  ++reopenAttempts;
  if (line.Open(&error, &warning)) {
    ++summary.portReopened;
    Event event;
    event.kind = EventKind::PortReopened;
    event.detail = QStringLiteral("%1 after %2 s (%3 attempts)")
                       .arg(line.Settings().path)
                       .arg(static_cast<double>(now - lostAt) / 1000.0, 0, 'f', 1)
                       .arg(reopenAttempts);
    Emit(event);
    if (observer != nullptr) observer->LineBack();
    if (!warning.isEmpty()) report.Warn(warning);
    nextRequestAt = Now() + options.gapMs;
    return;
  }
  // Kept for FinishRun, which names it if the port is still down at the end.
  lastReopenError = error;
  // The count already includes this attempt, so the waits after failures run 100, 200, 400 ms and
  // so on; with a maximum of 5000, the seventh is cut from 6400 to 5000. The shift stops at 16 and
  // works on 64 bits, so a long outage cannot overflow it.
  const qint64 delay = qMin<qint64>(
      static_cast<qint64>(kFirstReopenDelayMs) << qMin(reopenAttempts, 16), options.reopenMaxMs);
  // Counted from the start of the attempt, so the time spent trying to open is part of the wait.
  nextReopenAt = now + delay;
}

}  // namespace host
