#include "lists/queue_rules.h"

namespace lists {

BlockPlan PlanBlocks(qint32 count, qint32 blockSize) {
  if (count <= 0) return {};  // no words, no block: a negative count would make nonsense blocks
  const qint32 size = blockSize > 0 ? blockSize : count;
  const qint32 whole = count / size;      // truncates toward zero
  const qint32 remainder = count % size;  // carries the sign of count
  BlockPlan plan;
  plan.blocks = remainder != 0 ? whole + 1 : whole;
  if (plan.blocks <= 0) return {};
  plan.blockSize = size;
  plan.lastCount = remainder != 0 ? remainder : size;
  return plan;
}

qsizetype FindReplaceableWrite(const QList<VarInfo>& queue, const VarInfo& write) {
  for (qsizetype i = 1; i < queue.size(); ++i) {
    const VarInfo& queued = queue.at(i);
    if (queued.station == write.station && queued.area == write.area &&
        queued.address == write.address && queued.count == write.count) {
      return i;
    }
  }
  return -1;
}

bool IsQueuedOnceRead(const QList<VarInfo>& queue, const VarInfo& block) {
  for (const VarInfo& queued : queue) {
    if (queued.originId == block.originId && queued.requestId == block.requestId &&
        queued.station == block.station && queued.area == block.area &&
        queued.address == block.address && queued.count == block.count) {
      return true;
    }
  }
  return false;
}

}  // namespace lists
