// The writes and one-shot reads the host has handed to the driver and not yet seen end: the
// ledger that lets every one of them end once, with what became of it; and the driver's write
// queue as the host filled it, to know which queued write a newer one replaced.
#ifndef FRENIC_HOST_CYCLE_PENDING_REQUESTS_H
#define FRENIC_HOST_CYCLE_PENDING_REQUESTS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <algorithm>

#include "codes/function_codes.h"
#include "cycle/events.h"

namespace host {

// Most writes open at once (--write and from outside; the final writes apart): past it a write
// asked for from outside is answered busy and not queued. The driver keeps one queued write per
// station and code, so that a flood of writes for a few codes never comes near it; only as many
// stations and codes as this, each with a write not yet answered, can.
constexpr qsizetype kOpenWriteLimit = 256;

struct PendingWrite {
  qint32 requestId = 0;
  WriteRequest write;
  qint32 station = 0;
  int blocksLeft = 0;
  bool open = true;
  bool final = false;          // a --final-write: sent again until confirmed or out of time
  int sent = 0;                // times it was handed to the driver
  qint32 lastStatus = -1;      // the code its latest request ended with
  int lastNak = 0;             // and the inverter's NAK code then, or 0
  QString lastProblem;         // and what the host saw on the line then
  bool failedJustNow = false;  // its own request was given up, not dropped behind another
  qint32 outsideId = 0;  // a write asked for from outside: its number; 0 for the command line's
  RequestSource source = RequestSource::CommandLine;
  QString askedBy;          // who asked, when it is known
  qint64 expiresAtMs = -1;  // past it, it is not sent any more; -1: never
  QString staleReason;      // and what its end then says
  bool held = false;        // it waits for an earlier write of its station and code to end
  bool answered = false;    // a block of it was answered well: it is on the inverter
  qint64 askedAtMs = 0;     // when it was asked for, from the start of the run
  bool hasBefore = false;   // the host's latest value of the code then
  quint16 before = 0;
  // Its last block was answered: one read of its first word (request readBackId) says what the
  // inverter holds now, and the write ends with it.
  bool readingBack = false;
  qint32 readBackId = 0;
  bool hasReadBack = false;
  quint16 readBack = 0;
  qint32 readBackOf =
      0;  // the read found a later write's value: its writeId (-1: the command line's)
};

struct PendingOnce {
  qint32 requestId = 0;
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
  bool open = true;
  qint32 lastStatus = -1;  // the code its request ended with
  QString lastProblem;     // and what the host saw on the line then
  qint32 outsideId = 0;    // a read asked for from outside: its number; 0 for the command line's
  RequestSource source = RequestSource::CommandLine;
  QString askedBy;  // who asked, when it is known
};

// The driver's write queue, block by block, as the host filled it. The driver's rule for a new
// block (AddListWriteVar, from SetRegisterData): a queue of fewer than two blocks takes it at its
// end; else the first block after the head with the same station, address and count is replaced
// by it, in its place (the newest value goes out when the old would have); else it is appended
// while the queue holds fewer than kDriverQueueLimit blocks, and dropped past that. The head is
// never replaced: it is the block the driver sends next, or is sending. It leaves when its
// request ends, well or not; a request given up empties the queue of its station.
class DriverWriteQueue {
 public:
  struct Block {
    qint32 requestId = 0;
    qint32 station = 0;
    qint32 area = 0;
    qint32 address = 0;
    qint32 count = 0;
  };
  enum class Added { Appended, Replaced, Dropped };
  static constexpr qsizetype kDriverQueueLimit = 1024;  // the driver's own bound of a queue

  // The driver's rule for `block`; *replacedId is the request whose block it replaced.
  Added Add(const Block& block, qint32* replacedId) {
    if (blocks.size() < 2) {
      blocks.append(block);
      return Added::Appended;
    }
    for (qsizetype i = 1; i < blocks.size(); ++i) {
      Block& queued = blocks[i];
      if (queued.station == block.station && queued.area == block.area &&
          queued.address == block.address && queued.count == block.count) {
        *replacedId = queued.requestId;
        queued = block;
        return Added::Replaced;
      }
    }
    if (blocks.size() >= kDriverQueueLimit) return Added::Dropped;
    blocks.append(block);
    return Added::Appended;
  }
  // A write request ended: the driver takes the head off.
  void HeadEnded() {
    if (!blocks.isEmpty()) blocks.removeFirst();
  }
  // A request was given up: the driver drops the blocks of `station`, of every station for 0.
  void Purge(qint32 station) {
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [station](const Block& queued) {
                                  return station == 0 || queued.station == station;
                                }),
                 blocks.end());
  }
  qsizetype Size() const { return blocks.size(); }
  // Whether a block of the request is the one the driver sends next, or is sending.
  bool AtHead(qint32 requestId) const {
    return !blocks.isEmpty() && blocks.first().requestId == requestId;
  }

 private:
  QList<Block> blocks;
};

struct PendingRequests {
  QList<PendingWrite> writes;       // --write, and writes asked for from outside; open ones only
                                    // after each turn (DropClosedWrites)
  QList<PendingWrite> finalWrites;  // --final-write
  QList<PendingOnce> onceReads;
  DriverWriteQueue driverWrites;  // what the driver holds of both lists of writes
  qint32 lastWriteId = 0;
  qint32 lastOnceId = 0;

  qint32 NextWriteId() { return ++lastWriteId; }
  qint32 NextOnceId() { return ++lastOnceId; }

  // The writes that ended leave the ledger: it holds no more than the writes still open.
  void DropClosedWrites() {
    // Looked for first through the read-only side: an empty or all-open ledger is not detached.
    if (std::none_of(writes.cbegin(), writes.cend(),
                     [](const PendingWrite& write) { return !write.open; })) {
      return;
    }
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [](const PendingWrite& write) { return !write.open; }),
                 writes.end());
  }
  // Likewise the one-shot reads that ended: a line that runs for months asked for many.
  void DropClosedOnceReads() {
    onceReads.erase(std::remove_if(onceReads.begin(), onceReads.end(),
                                   [](const PendingOnce& once) { return !once.open; }),
                    onceReads.end());
  }
  qsizetype OpenWrites() const {
    return std::count_if(writes.begin(), writes.end(),
                         [](const PendingWrite& write) { return write.open; });
  }

  static bool AnyOpen(const QList<PendingWrite>& list) {
    return std::any_of(list.begin(), list.end(), [](const PendingWrite& w) { return w.open; });
  }
  bool AnyOpenOnce() const {
    return std::any_of(onceReads.begin(), onceReads.end(),
                       [](const PendingOnce& once) { return once.open; });
  }
  // Writes or one-shot reads still to end (the final writes apart).
  bool AnyQueuedWork() const { return AnyOpen(writes) || AnyOpenOnce(); }
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_PENDING_REQUESTS_H
