// The writes and one-shot reads the host has handed to the driver and not yet seen end: the
// ledger that lets every one of them end once, with what became of it.
#ifndef FRENIC_HOST_CYCLE_PENDING_REQUESTS_H
#define FRENIC_HOST_CYCLE_PENDING_REQUESTS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <algorithm>

#include "codes/function_codes.h"

namespace host {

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
  qint32 outsideId = 0;        // a write asked for from outside: its number; 0 for the command line's
};

struct PendingOnce {
  qint32 requestId = 0;
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
  bool open = true;
  qint32 lastStatus = -1;  // the code its request ended with
  QString lastProblem;     // and what the host saw on the line then
};

struct PendingRequests {
  QList<PendingWrite> writes;       // --write, and writes asked for from outside
  QList<PendingWrite> finalWrites;  // --final-write
  QList<PendingOnce> onceReads;

  qint32 NextWriteId() const { return static_cast<qint32>(writes.size() + finalWrites.size() + 1); }
  qint32 NextOnceId() const { return static_cast<qint32>(onceReads.size() + 1); }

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
