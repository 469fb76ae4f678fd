// The rules of the write and one-shot read queues, as pure functions over a queue's entries.
#ifndef FRENIC_LISTS_QUEUE_RULES_H
#define FRENIC_LISTS_QUEUE_RULES_H

#include <QtCore/QList>

#include "frenic_driver.h"

namespace lists {

// A search-and-add only adds while its queue holds fewer entries than this.
constexpr qsizetype kQueueLimit = 1024;

// How a run of `count` words is cut into blocks of at most `blockSize` words. The last block
// carries the remainder. A block size of zero or less makes the whole count one block; a count of
// zero or less gives no block.
struct BlockPlan {
  qint32 blocks = 0;     // zero or more
  qint32 blockSize = 0;  // words of every block but the last
  qint32 lastCount = 0;  // words of the last block

  qint32 CountOf(qint32 block) const { return block == blocks - 1 ? lastCount : blockSize; }
  qint64 OffsetOf(qint32 block) const { return static_cast<qint64>(block) * blockSize; }
};
BlockPlan PlanBlocks(qint32 count, qint32 blockSize);

// The index of the queued write that a new write for the same words replaces: the first entry
// from the second on (the head is in flight) with the same station, area, address and count;
// -1 when there is none.
qsizetype FindReplaceableWrite(const QList<VarInfo>& queue, const VarInfo& write);

// True when a one-shot read block is queued already, the head included: same origin, request,
// station, area, address and count.
bool IsQueuedOnceRead(const QList<VarInfo>& queue, const VarInfo& block);

}  // namespace lists

#endif  // FRENIC_LISTS_QUEUE_RULES_H
