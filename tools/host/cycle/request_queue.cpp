#include "cycle/request_queue.h"

#include <algorithm>

#include "cycle/request_step.h"

namespace host {
namespace {

// The word a write's read back reads, and which later writes must wait for it.
bool SameWord(const PendingWrite& a, const PendingWrite& b) {
  return a.station == b.station && a.write.code.area == b.write.code.area &&
         a.write.code.number == b.write.code.number;
}

// Whether `write` writes the word `number` of `area` at `station`.
bool Covers(const PendingWrite& write, qint32 station, qint32 area, qint32 number) {
  const qint32 first = write.write.code.number;
  return write.station == station && write.write.code.area == area && number >= first &&
         number < first + write.write.words.size();
}

// What the end of a write says of the newer one that took its place before it was sent.
QString ReplacedBy(const PendingWrite& newer) {
  return QStringLiteral("replaced before it was sent by %1, which goes out in its place")
      .arg(WriteText(newer.write));
}

}  // namespace

RequestQueue::RequestQueue(RequestQueueSetup queueSetup) : setup(std::move(queueSetup)) {}

void RequestQueue::SubmitWrites(const QList<WriteRequest>& writes) {
  AcceptEach(writes, RequestSource::CommandLine, &pending.writes);
}

void RequestQueue::AcceptEach(const QList<WriteRequest>& writes, RequestSource source,
                              QList<PendingWrite>* list) {
  for (const WriteRequest& write : writes) {
    const QList<qint32> stations =
        write.station > 0 ? QList<qint32>{write.station} : setup.stations;
    for (qint32 station : stations) {
      PendingWrite entry;
      entry.write = write;
      entry.station = station;
      entry.final = source == RequestSource::FinalWrite;
      entry.source = source;
      Accept(entry, list);
    }
  }
}

void RequestQueue::SubmitOnceRead(qint32 station, qint32 area, qint32 number) {
  PendingOnce entry;
  entry.station = station;
  entry.area = area;
  entry.number = number;
  QueueOnce(entry);
}

void RequestQueue::SubmitOutsideRead(const OutsideRead& read) {
  PendingOnce entry;
  entry.station = read.station;
  entry.area = read.area;
  entry.number = read.number;
  entry.outsideId = read.id;
  entry.source = read.source;
  entry.askedBy = read.askedBy;
  if (setup.isAway(read.station)) {
    // As a write to it: not sent to wait for time-outs.
    entry.requestId = pending.NextOnceId();
    pending.onceReads.append(entry);
    FailOnce(pending.onceReads.last(), -1,
             QStringLiteral("station %1 is not answering").arg(read.station));
    return;
  }
  QueueOnce(entry);
}

void RequestQueue::QueueOnce(PendingOnce entry) {
  entry.requestId = pending.NextOnceId();
  pending.onceReads.append(entry);
  if (!setup.driver->QueueOnceRead(entry.station, entry.area, entry.number, entry.requestId,
                                   kOriginOnceRead)) {
    FailOnce(pending.onceReads.last(), -1, QStringLiteral("the driver did not queue it"));
  }
}

void RequestQueue::TakeFromSources() {
  if (!AnyWaiting()) return;  // most turns: no list is touched
  pending.DropClosedWrites();
  pending.DropClosedOnceReads();
  for (WriteSource* source : std::as_const(sources)) {
    if (!source->AnyWaiting()) continue;
    const QList<OutsideRead> reads = source->TakeReads();  // read only: never detached
    for (const OutsideRead& read : reads) SubmitOutsideRead(read);
    const QList<OutsideWrite> taken = source->TakeWrites();
    for (const OutsideWrite& outside : taken) {
      PendingWrite entry;
      entry.write = outside.write;
      entry.write.station = outside.station;  // its own station only, never every station polled
      entry.station = outside.station;
      entry.outsideId = outside.id;
      entry.source = outside.source;
      entry.askedBy = outside.askedBy;
      entry.expiresAtMs = outside.freshForMs < 0 ? -1 : setup.now() + outside.freshForMs;
      entry.staleReason = outside.staleReason;
      if (pending.OpenWrites() >= kOpenWriteLimit) {
        // Answered at once, as a refusal at the door is: not queued, so not counted as failed.
        entry.open = false;
        TellWrite(EventKind::WriteFailed, WriteOutcome::Busy, entry, -1, 0,
                  QStringLiteral("busy: %1 writes are open, the most the host keeps; ask again "
                                 "when some have ended")
                      .arg(kOpenWriteLimit),
                  nullptr);
        continue;
      }
      Accept(entry, &pending.writes);
    }
  }
}

void RequestQueue::BeginFinalWrites(const QList<WriteRequest>& writes, qint64 deadlineMs) {
  finalDeadline = deadlineMs;
  AcceptEach(writes, RequestSource::FinalWrite, &pending.finalWrites);
}

void RequestQueue::Accept(PendingWrite entry, QList<PendingWrite>* list) {
  const qint64 now = setup.now();
  if (entry.expiresAtMs >= 0 && now >= entry.expiresAtMs) {
    // Turned away at the door, as a busy one is: never asked for on the line.
    entry.open = false;
    TellWrite(EventKind::WriteFailed, WriteOutcome::Expired, entry, -1, 0,
              QStringLiteral("not written: ") + entry.staleReason, nullptr);
    return;
  }
  entry.requestId = pending.NextWriteId();
  entry.askedAtMs = now;
  // What the code held as far as the host knows: the pass's row first, then a one-shot one.
  for (const bool cyclic : {true, false}) {
    qint32 status = -1;
    if (!setup.knownWord(entry.station, entry.write.code.area, entry.write.code.number, cyclic,
                         &entry.before, &status)) {
      continue;
    }
    entry.hasBefore = true;
    break;
  }
  if (!entry.final && setup.isAway(entry.station)) {
    // Not sent to wait for time-outs: the station is probed, and told when it is back.
    list->append(entry);
    FailWrite(list->last(), WriteOutcome::GivenUp, -1, 0,
              QStringLiteral("station %1 is not answering").arg(entry.station));
    return;
  }
  if (!setup.localWrites && OpenAhead(entry)) {
    // The driver sends the earlier write now, or has: after it, this one's value would be what
    // its read back finds. It waits for the earlier to end; a newer write for the same words
    // takes the place of one that waits, as in the driver's queue.
    entry.held = true;
    for (QList<PendingWrite>* other : {&pending.writes, &pending.finalWrites}) {
      for (PendingWrite& held : *other) {
        if (!held.open || !held.held || !SameWord(held, entry) ||
            held.write.words.size() != entry.write.words.size()) {
          continue;
        }
        held.open = false;
        TellWrite(EventKind::WriteFailed, WriteOutcome::Superseded, held, -1, 0, ReplacedBy(entry),
                  &entry);
      }
    }
    list->append(entry);
    return;
  }
  const bool queued = HandToDriver(entry);
  list->append(entry);
  PendingWrite& accepted = list->last();
  if (setup.localWrites) {
    accepted.open = false;
    TellWrite(EventKind::WriteDone, WriteOutcome::Written, accepted, -1, 0,
              QStringLiteral("to the driver's store only (--local-writes)"), nullptr);
  } else if (!queued) {
    FailWrite(accepted, WriteOutcome::GivenUp, -1, 0,
              QStringLiteral("the driver did not queue it"));
  }
}

bool RequestQueue::OpenAhead(const PendingWrite& write) const {
  for (const QList<PendingWrite>* list : {&pending.writes, &pending.finalWrites}) {
    for (const PendingWrite& other : *list) {
      if (!other.open || other.requestId == write.requestId || !SameWord(other, write)) continue;
      // One still queued behind another in the driver is replaced there, as the driver does.
      if (other.held || other.answered || other.readingBack ||
          pending.driverWrites.AtHead(other.requestId)) {
        return true;
      }
    }
  }
  return false;
}

bool RequestQueue::HandToDriver(PendingWrite& write) {
  const qint32 words = static_cast<qint32>(write.write.words.size());
  // The driver cuts a write into blocks of blockSize words, the last with the rest.
  const qint32 blockSize = setup.blockSize > 0 ? setup.blockSize : qMax(words, 1);
  const qint32 blocks = (words + blockSize - 1) / blockSize;
  write.blocksLeft = blocks;
  ++write.sent;
  if (!setup.driver->QueueWrite(write.station, write.write.code, write.write.words,
                                write.requestId)) {
    return false;
  }
  if (setup.localWrites) return true;  // the driver's store only: nothing is queued
  write.blocksLeft = 0;
  for (qint32 block = 0; block < blocks; ++block) {
    DriverWriteQueue::Block queued;
    queued.requestId = write.requestId;
    queued.station = write.station;
    queued.area = write.write.code.area;
    queued.address = write.write.code.number + block * blockSize;
    queued.count = qMin(blockSize, words - block * blockSize);
    qint32 replaced = 0;
    switch (pending.driverWrites.Add(queued, &replaced)) {
      case DriverWriteQueue::Added::Appended:
        ++write.blocksLeft;
        break;
      case DriverWriteQueue::Added::Replaced:
        ++write.blocksLeft;
        if (replaced != write.requestId) Supersede(replaced, write);
        break;
      case DriverWriteQueue::Added::Dropped:
        break;  // the driver's queue is full
    }
  }
  return write.blocksLeft > 0;
}

void RequestQueue::Supersede(qint32 requestId, const PendingWrite& newer) {
  PendingWrite* write = Find(requestId, /*readBack=*/false);
  if (write == nullptr || --write->blocksLeft > 0) return;
  // Not a failure: the newer value goes out in its place, and is told as it ends.
  write->open = false;
  TellWrite(EventKind::WriteFailed, WriteOutcome::Superseded, *write, -1, 0, ReplacedBy(newer),
            &newer);
}

void RequestQueue::ReleaseHeld(const PendingWrite& ended) {
  if (ended.held || setup.localWrites) return;  // one that waited leaves nothing to go out
  for (const QList<PendingWrite>* list : {&pending.writes, &pending.finalWrites}) {
    for (const PendingWrite& write : *list) {
      if (write.open && !write.held && SameWord(write, ended)) return;  // one is out already
    }
  }
  for (QList<PendingWrite>* list : {&pending.writes, &pending.finalWrites}) {
    for (PendingWrite& write : *list) {
      if (!write.open || !write.held || !SameWord(write, ended)) continue;
      write.held = false;
      if (write.expiresAtMs >= 0 && setup.now() >= write.expiresAtMs) {
        write.open = false;
        TellWrite(EventKind::WriteFailed, WriteOutcome::Expired, write, -1, 0,
                  QStringLiteral("not written: ") + write.staleReason, nullptr);
        continue;  // the next one waiting, if any, goes out instead
      }
      if (!write.final && setup.isAway(write.station)) {
        FailWrite(write, WriteOutcome::GivenUp, -1, 0,
                  QStringLiteral("station %1 is not answering").arg(write.station));
        return;
      }
      if (!HandToDriver(write)) {
        FailWrite(write, WriteOutcome::GivenUp, -1, 0,
                  QStringLiteral("the driver did not queue it"));
      }
      return;  // the one that goes out now holds back the rest
    }
  }
}

void RequestQueue::WriteReplied(const RequestOutcome& ended) {
  const VarInfo& sent = ended.sent;
  // A write request ended, well or not: the driver takes it off the head of its queue.
  if ((!ended.Good() || ended.requestDone) && !setup.localWrites) {
    pending.driverWrites.HeadEnded();
  }
  PendingWrite* write = Find(sent.requestId, /*readBack=*/false);
  if (write == nullptr) return;
  if (ended.Good()) {
    write->answered = true;
    // The block's last frame was answered: it is done; with the last block, the write.
    if (ended.requestDone && !write->readingBack && --write->blocksLeft <= 0) {
      StartReadBack(*write, ended.status);
    }
    return;
  }
  if (ended.Repeated()) return;
  write->lastStatus = ended.status;
  write->lastNak = ended.nak;
  write->lastProblem =
      QStringLiteral("status %1 %2").arg(ended.status).arg(StatusMeaning(ended.status)) +
      (ended.problem.isEmpty() ? QString() : QStringLiteral(", ") + ended.problem);
  // Only a NAK that ends a request at once is a refusal; a request given up after NAK 74 or 81
  // (garbled on the way, busy) was given up like a time-out.
  const WriteOutcome outcome = ended.refusal ? WriteOutcome::Refused : WriteOutcome::GivenUp;
  if (write->final && ended.refusal) {
    // Sent again, it would only be refused again.
    const QString text = WriteText(write->write);
    FailWrite(*write, outcome, ended.status, ended.nak, ended.problem);
    setup.warn(QStringLiteral("error: the final write %1 was refused by the inverter (%2): it "
                              "was not carried out; stop the motor on the inverter")
                   .arg(text, ended.problem));
    return;
  }
  if (write->final && setup.now() < finalDeadline) {
    write->failedJustNow = true;
    // Queued again as the driver empties its queues, with whatever else the give-up dropped.
    setup.note(QStringLiteral("%1 not confirmed (%2): sending it again")
                   .arg(WriteText(write->write), write->lastProblem));
    return;
  }
  const bool final = write->final;
  const QString text = WriteText(write->write);
  FailWrite(*write, outcome, ended.status, ended.nak, ended.problem);
  if (final) {
    // Its time ran out with this try: an error, as for every final write not confirmed.
    setup.warn(QStringLiteral("error: the final write %1 was not confirmed (%2): the inverter "
                              "may not have carried it out; check it on the inverter")
                   .arg(text, ended.problem));
  }
}

void RequestQueue::ReadReplied(const RequestOutcome& ended, bool hasWord, quint16 word) {
  const VarInfo& sent = ended.sent;
  if (ended.Repeated()) return;
  if (sent.originId == kOriginOnceRead) {
    if (ended.Good()) return;  // it ends as its group ends (OnceEnded), with its row's word
    for (PendingOnce& once : pending.onceReads) {
      if (once.requestId != sent.requestId) continue;
      once.lastStatus = ended.status;
      once.lastProblem = ended.problem;
    }
    return;
  }
  if (sent.originId != kOriginWriteCheck) return;
  PendingWrite* write = Find(sent.requestId, /*readBack=*/true);
  if (write == nullptr) return;
  if (!ended.Good()) {
    // It was written: only what it holds now is not known.
    EndReadingBack(*write, ended.problem);
    return;
  }
  write->hasReadBack = hasWord;
  write->readBack = word;
  // A later write of this word that went out before the read is what was read: said so.
  for (const QList<PendingWrite>* list : {&pending.writes, &pending.finalWrites}) {
    for (const PendingWrite& later : *list) {
      if (later.requestId > write->requestId && later.answered &&
          Covers(later, write->station, write->write.code.area, write->write.code.number)) {
        write->readBackOf = later.outsideId != 0 ? later.outsideId : -1;
      }
    }
  }
  EndWritten(*write,
             hasWord ? QString() : QStringLiteral("not read back: the driver gave no word"));
}

void RequestQueue::OnceEnded(const EndedOnce& end) {
  for (PendingOnce& once : pending.onceReads) {
    if (once.requestId != end.requestId || !once.open) continue;
    once.open = false;
    Event event;
    event.station = once.station;
    event.area = once.area;
    event.number = once.number;
    event.cyclic = false;
    event.writeId = once.outsideId;
    event.source = once.source;
    event.askedBy = once.askedBy;
    if (end.result == 1) {
      event.kind = EventKind::OnceValue;
      event.hasRaw =
          setup.knownWord(once.station, once.area, once.number, false, &event.raw, &event.status);
    } else {
      event.kind = EventKind::OnceFailed;
      event.status = once.lastStatus;
      // The driver also tells a group that the purge after another request's give-up removed.
      event.detail = !once.lastProblem.isEmpty()
                         ? once.lastProblem
                         : QStringLiteral(
                               "dropped: the driver empties its one-shot queue when a request is "
                               "given up");
    }
    setup.ended(event);
  }
}

void RequestQueue::Dropped(qint32 station) {
  const QString why = QStringLiteral(
      "dropped: the driver empties its write and one-shot queues when a request is given up");
  const bool everyStation = setup.purgesEveryStation;
  pending.driverWrites.Purge(everyStation ? 0 : station);
  const QString readBackDropped =
      QStringLiteral("the driver emptied its one-shot queue when a request was given up");
  const auto dropped = [&](const PendingWrite& write) {
    // A write that waits in the host was not in the driver's queue.
    return write.open && !write.held && (everyStation || write.station == station);
  };
  QList<PendingWrite> ended;  // their held successors go out once the purge is over
  for (PendingWrite& write : pending.writes) {
    if (!dropped(write)) continue;
    if (!EndReadingBack(write, readBackDropped)) {
      write.open = false;
      TellWrite(EventKind::WriteFailed, WriteOutcome::Dropped, write, -1, 0, why, nullptr);
    }
    ended.append(write);
  }
  for (PendingWrite& write : pending.finalWrites) {
    if (!dropped(write)) continue;
    if (EndReadingBack(write, readBackDropped)) {
      ended.append(write);
      continue;
    }
    if (write.lastProblem.isEmpty()) write.lastProblem = why;
    if (!HandToDriver(write)) {
      write.lastProblem = QStringLiteral("the driver did not queue it again");
    } else if (!write.failedJustNow) {
      setup.note(WriteText(write.write) +
                 QStringLiteral(" queued again after the driver dropped it"));
    }
    write.failedJustNow = false;
  }
  for (PendingOnce& once : pending.onceReads) {
    if (!once.open || (!everyStation && once.station != station)) continue;
    FailOnce(once, -1, why);
  }
  for (const PendingWrite& write : std::as_const(ended)) ReleaseHeld(write);
}

void RequestQueue::FailFinalWrites(const QString& why, WriteOutcome outcome,
                                   const QList<WriteRequest>& skipped) {
  for (const WriteRequest& write : skipped) {
    PendingWrite entry;
    entry.write = write;
    entry.final = true;
    entry.source = RequestSource::FinalWrite;
    pending.finalWrites.append(entry);
  }
  for (PendingWrite& write : pending.finalWrites) write.held = false;  // none goes out now
  for (qsizetype i = 0; i < pending.finalWrites.size(); ++i) {
    PendingWrite& write = pending.finalWrites[i];
    if (!write.open || EndReadingBack(write, why)) continue;
    const QString detail =
        write.lastProblem.isEmpty() ? why : why + QStringLiteral("; last: ") + write.lastProblem;
    const QString text = WriteText(write.write);
    FailWrite(write, outcome, write.lastStatus, write.lastNak, detail);
    setup.warn(QStringLiteral("error: the final write %1 was not confirmed (%2): the inverter "
                              "may not have carried it out; check it on the inverter")
                   .arg(text, detail));
  }
}

// What the run was asked for and never did fails, with the reason: a stop (--count,
// --duration, Ctrl-C) ends the polling, not the account of it.
void RequestQueue::EndUnfinished() {
  // Nothing goes out any more: what waited ends with the rest.
  for (PendingWrite& write : pending.writes) write.held = false;
  for (qsizetype i = 0; i < pending.writes.size(); ++i) {
    PendingWrite& write = pending.writes[i];
    if (write.open && !EndReadingBack(write, QStringLiteral("the run ended first"))) {
      FailWrite(write, WriteOutcome::NotConfirmed, write.lastStatus, write.lastNak,
                QStringLiteral("not confirmed: the run ended first"));
    }
  }
  for (PendingOnce& once : pending.onceReads) {
    if (once.open) FailOnce(once, once.lastStatus, QStringLiteral("not read: the run ended first"));
  }
}

void RequestQueue::StartReadBack(PendingWrite& write, qint32 status) {
  write.lastStatus = status;
  write.readingBack = true;
  write.readBackId = nextReadBackId++;
  if (!setup.driver->QueueOnceRead(write.station, write.write.code.area, write.write.code.number,
                                   write.readBackId, kOriginWriteCheck)) {
    EndWritten(write, QStringLiteral("not read back: the driver did not queue the read"));
  }
}

void RequestQueue::EndWritten(PendingWrite& write, const QString& detail) {
  write.open = false;
  write.readingBack = false;
  const PendingWrite ended = write;  // the write may move as what waited behind it is handed over
  TellWrite(EventKind::WriteDone, WriteOutcome::Written, ended, ended.lastStatus, 0, detail,
            nullptr);
  ReleaseHeld(ended);
}

bool RequestQueue::EndReadingBack(PendingWrite& write, const QString& why) {
  if (!write.open || !write.readingBack) return false;
  EndWritten(write, QStringLiteral("not read back: ") + why);
  return true;
}

void RequestQueue::FailWrite(PendingWrite& write, WriteOutcome outcome, qint32 status, int nak,
                             const QString& detail, const PendingWrite* newer) {
  write.open = false;
  const PendingWrite ended = write;
  TellWrite(EventKind::WriteFailed, outcome, ended, status, nak, detail, newer);
  ReleaseHeld(ended);
}

void RequestQueue::FailOnce(PendingOnce& once, qint32 status, const QString& detail) {
  once.open = false;
  Event event;
  event.kind = EventKind::OnceFailed;
  event.station = once.station;
  event.area = once.area;
  event.number = once.number;
  event.cyclic = false;
  event.writeId = once.outsideId;
  event.source = once.source;
  event.askedBy = once.askedBy;
  event.status = status;
  event.detail = detail;
  setup.ended(event);
}

void RequestQueue::TellWrite(EventKind kind, WriteOutcome outcome, const PendingWrite& write,
                             qint32 status, int nak, const QString& detail,
                             const PendingWrite* newer) {
  Event event;
  event.kind = kind;
  event.station = write.station;
  event.area = write.write.code.area;
  event.number = write.write.code.number;
  event.isWrite = true;
  event.cyclic = false;
  event.words = write.write.words;
  event.status = status;
  event.nak = nak;
  event.writeOutcome = outcome;
  event.writeId = write.outsideId;
  event.source = write.source;
  event.askedBy = write.askedBy;
  event.finalWrite = write.final;
  event.hasBefore = write.hasBefore;
  event.before = write.before;
  event.hasReadBack = write.hasReadBack;
  event.readBack = write.readBack;
  event.readBackOf = write.readBackOf;
  if (write.requestId != 0) event.tookMs = qMax<qint64>(0, setup.now() - write.askedAtMs);
  if (newer != nullptr) {
    event.supersededBy = newer->outsideId;
    event.newerWords = newer->write.words;
  }
  event.detail = detail;
  setup.ended(event);
}

PendingWrite* RequestQueue::Find(qint32 requestId, bool readBack) {
  for (QList<PendingWrite>* list : {&pending.writes, &pending.finalWrites}) {
    for (PendingWrite& write : *list) {
      if (!write.open) continue;
      if (readBack ? (write.readingBack && write.readBackId == requestId)
                   : write.requestId == requestId) {
        return &write;
      }
    }
  }
  return nullptr;
}

}  // namespace host
