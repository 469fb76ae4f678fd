// The requests from outside the read plan, as one queue: the command line's writes and one-shot
// reads, the final writes, and what the outlets ask for (MQTT's /set, and whatever comes next).
// It keeps the rules every source shares and ends each request once, as one event (WriteDone,
// WriteFailed, OnceValue or OnceFailed, its outcome as data: `writeOutcome`, the status, the NAK
// code, what was read back). An outlet translates its protocol into requests and the ends back;
// it keeps no rule of its own.
//
//   Submit   busy?  (from outside, past kOpenWriteLimit open writes)     -> Busy
//            stale? (waited past its freshness)                          -> Expired
//            station away? (not a final write)                           -> GivenUp at once
//            an earlier write of the same station and code on its way (the head of the driver's
//                 queue, answered, being read back)?  -> held until it ends; a newer write for it
//                 replaces the one held (Superseded), as the driver's rule does
//            else handed to the driver, block by block (where it replaces a queued write of the
//                 same words that was not sent yet: Superseded)
//   Replies  every block answered -> one read of its first word -> WriteDone with it
//            given up -> Refused (NAK 75..80) / GivenUp; a final write is sent again until
//            confirmed or out of time
//
// A write's read back is its own: the next write to the same station and code goes out only after
// it, so that a value read back is never a later write's.
#ifndef FRENIC_HOST_CYCLE_REQUEST_QUEUE_H
#define FRENIC_HOST_CYCLE_REQUEST_QUEUE_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <functional>

#include "codes/function_codes.h"
#include "cycle/events.h"
#include "cycle/pending_requests.h"

namespace host {

struct EndedOnce;
struct RequestOutcome;

// A write asked for from outside the command line, with the asker's own number for it.
struct OutsideWrite {
  qint32 id = 0;  // the asker's; handed back as the events' writeId
  qint32 station = 1;
  WriteRequest write;
  RequestSource source = RequestSource::Mqtt;
  QString askedBy;         // who asked, when it is known; empty otherwise
  qint64 freshForMs = -1;  // how long it may wait to go out; -1: as long as it takes
  QString staleReason;     // what its end says when that ran out (0: it was stale on arrival)
};

// A one-shot read of one word asked for from outside the command line, with the asker's number
// for it: it ends as a OnceValue or OnceFailed event whose writeId, source and askedBy say whose
// it is.
struct OutsideRead {
  qint32 id = 0;  // the asker's; handed back as the events' writeId
  qint32 station = 1;
  qint32 area = 0;
  qint32 number = 0;
  RequestSource source = RequestSource::Control;
  QString askedBy;  // who asked, when it is known; empty otherwise
};

// Where writes asked for from outside come from: the queue's way in for an outlet.
class WriteSource {
 public:
  virtual ~WriteSource() = default;
  // Called about every 20 ms or after each request: the writes asked for since the last call.
  virtual QList<OutsideWrite> TakeWrites() = 0;
  // Likewise, the one-shot reads; a source that asks for none leaves it as it is.
  virtual QList<OutsideRead> TakeReads() { return {}; }
  // Whether TakeWrites may have something to do: asked at every turn and once more just before
  // each request goes out, so it is cheap (an atomic, a flag) and never says no while anything
  // waits. A source that cannot tell says yes.
  virtual bool AnyWaiting() const { return true; }
};

// What the queue asks of the driver: its write and one-shot queues.
class DriverQueues {
 public:
  virtual ~DriverQueues() = default;
  virtual bool QueueWrite(qint32 station, const CodeRef& code, const QList<quint16>& words,
                          qint32 requestId) = 0;
  virtual bool QueueOnceRead(qint32 station, qint32 area, qint32 number, qint32 requestId,
                             qint32 originId) = 0;
};

// What the queue is given of the run it serves.
struct RequestQueueSetup {
  QList<qint32> stations;           // a request for station 0 goes to each of them
  qint32 blockSize = 8;             // the driver cuts a write into blocks of this many words
  bool localWrites = false;         // the driver's store only: nothing goes on the line
  bool purgesEveryStation = false;  // a give-up empties the driver's queues of every station
  DriverQueues* driver = nullptr;
  std::function<qint64()> now;                 // milliseconds from the start of the run
  std::function<bool(qint32 station)> isAway;  // a station given up as not answering
  // The host's latest word of a code (the pass's first, then a one-shot row's); false if none.
  std::function<bool(qint32 station, qint32 area, qint32 number, bool cyclic, quint16* word,
                     qint32* status)>
      knownWord;
  std::function<void(const Event&)> ended;  // the one end of each request
  std::function<void(const QString&)> note;
  std::function<void(const QString&)> warn;
};

class RequestQueue {
 public:
  // Requires: every function of `setup` is set, and the driver outlives the queue.
  explicit RequestQueue(RequestQueueSetup setup);

  // The command line's: its writes (station 0: every station), its one-shot reads, one request
  // a word.
  void SubmitWrites(const QList<WriteRequest>& writes);
  void SubmitOnceRead(qint32 station, qint32 area, qint32 number);
  // An outlet's one-shot read: ends as the command line's do, its events saying whose it is.
  void SubmitOutsideRead(const OutsideRead& read);
  // The outlets': each source is asked once a turn.
  void AddSource(WriteSource* source) { sources.append(source); }
  bool HasSources() const { return !sources.isEmpty(); }
  // Whether a source has anything waiting (WriteSource::AnyWaiting): cheap enough for every turn.
  bool AnyWaiting() const {
    for (const WriteSource* source : sources) {
      if (source->AnyWaiting()) return true;
    }
    return false;
  }
  // Takes what the sources have waiting; a turn with nothing waiting allocates nothing.
  void TakeFromSources();
  // The stop: the final writes go out, until `deadlineMs`.
  void BeginFinalWrites(const QList<WriteRequest>& writes, qint64 deadlineMs);

  // What the driver did with the request `ended` sent: a write's frame, a read back or a
  // one-shot read (the word: from the reply, or none). Reads of the pass are not the queue's.
  void WriteReplied(const RequestOutcome& ended);
  void ReadReplied(const RequestOutcome& ended, bool hasWord, quint16 word);
  // A one-shot read group the driver ended through its callback.
  void OnceEnded(const EndedOnce& end);
  // After a give-up the driver empties its write and one-shot queues (of `station`, or of every
  // station): those end as dropped, and the final writes are queued again.
  void Dropped(qint32 station);

  bool FinalWritesOpen() const { return PendingRequests::AnyOpen(pending.finalWrites); }
  // Each final write still open fails loudly: it is an error, and the exit status 4. `skipped`
  // lists the final writes never handed over (a stop at once), which fail the same way.
  void FailFinalWrites(const QString& why, WriteOutcome outcome,
                       const QList<WriteRequest>& skipped = {});
  // The run ended: what is still open ends, not confirmed or not read, with the reason.
  void EndUnfinished();
  // Writes or one-shot reads still to end (the final writes apart).
  bool AnyQueuedWork() const { return pending.AnyQueuedWork(); }
  qsizetype OpenWrites() const { return pending.OpenWrites(); }

 private:
  // A one-shot read handed to the driver, under a number of its own.
  void QueueOnce(PendingOnce entry);
  // Each write at its station, or at every station for station 0.
  void AcceptEach(const QList<WriteRequest>& writes, RequestSource source,
                  QList<PendingWrite>* list);
  // A write of one station, judged at the door, and held or handed to the driver.
  void Accept(PendingWrite entry, QList<PendingWrite>* list);
  // The write's blocks to the driver, and into the host's copy of its queue: a write whose place
  // a block took ends at once. False when the driver did not queue it.
  bool HandToDriver(PendingWrite& write);
  // A block of the open write `requestId` was replaced by one of `newer`: with its last block
  // gone the write ends, superseded, before it was sent.
  void Supersede(qint32 requestId, const PendingWrite& newer);
  // A write held behind an earlier one of its station and code goes out when that one ends.
  void ReleaseHeld(const PendingWrite& ended);
  bool OpenAhead(const PendingWrite& write) const;
  // A write whose last block was answered: one read of its first word, ahead of the cyclic
  // reads, says what the inverter holds now; the write ends with it.
  void StartReadBack(PendingWrite& write, qint32 status);
  void EndWritten(PendingWrite& write, const QString& detail = QString());
  // A write still reading back when the run or its station's queue ends: written, not read back.
  bool EndReadingBack(PendingWrite& write, const QString& why);
  void FailWrite(PendingWrite& write, WriteOutcome outcome, qint32 status, int nak,
                 const QString& detail, const PendingWrite* newer = nullptr);
  void FailOnce(PendingOnce& once, qint32 status, const QString& detail);
  void TellWrite(EventKind kind, WriteOutcome outcome, const PendingWrite& write, qint32 status,
                 int nak, const QString& detail, const PendingWrite* newer);
  PendingWrite* Find(qint32 requestId, bool readBack);

  const RequestQueueSetup setup;
  QList<WriteSource*> sources;
  PendingRequests pending;
  qint64 finalDeadline = 0;
  qint32 nextReadBackId = 1;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_REQUEST_QUEUE_H
