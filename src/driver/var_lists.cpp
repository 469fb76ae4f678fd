// The driver's part of the three variable queues: adding with the replacing, limit and
// duplicate rules.
#include "base/address_text.h"
#include "base/com_info_access.h"
#include "driver/driver.h"
#include "lists/queue_rules.h"
#include "registers/register_store.h"

namespace {
qint32 Length(const QList<VarInfo>& list) { return static_cast<qint32>(list.size()); }
}  // namespace

qint32 FRENIC5000G11S_P11S::AddListReadVar(const VarInfo* var) {
  if (var == nullptr) return Length(ReadVarList);
  // A new entry is served last in the rotation: just before the entry served next.
  if (readCursor == 0) {
    ReadVarList.append(*var);
  } else {
    ReadVarList.insert(readCursor++, *var);
  }
  return Length(ReadVarList);
}

qint32 FRENIC5000G11S_P11S::AddListWriteVar(const VarInfo* var, qint32 plainAppend) {
  QMutexLocker locker(&listLock);
  if (var == nullptr) return Length(WriteVarList);
  if (plainAppend == 1 || WriteVarList.size() < 2) {
    WriteVarList.append(*var);
  } else if (const qsizetype match = lists::FindReplaceableWrite(WriteVarList, *var);
             match >= 0) {
    WriteVarList[match] = *var;  // keeps its place: the newest value goes out when the old would
  } else if (WriteVarList.size() < lists::kQueueLimit) {
    WriteVarList.append(*var);
  }
  return Length(WriteVarList);
}

qint32 FRENIC5000G11S_P11S::AddListOnceReadVar(VarInfo* var, qint32 plainAppend) {
  if (var == nullptr) {
    QMutexLocker locker(&listLock);
    return Length(OnceReadVarList);
  }
  if (plainAppend == 1) {
    QMutexLocker locker(&listLock);
    OnceReadVarList.append(*var);
    return Length(OnceReadVarList);
  }

  ComInfo* info = comInfo.load();
  if (info == nullptr) return 0;
  const qint32 address = base::AddressValue(var->addressText);
  if (address < 0) return 0;

  var->aux1 = 0;
  var->aux2 = 0;
  if (base::Load(info->multiStation) == 0) var->station = base::Load(info->defaultStation);
  var->address = address;
  // Cut at the area's end: past it the frame's two number digits would name another code, and a
  // huge count must not become a huge list of blocks.
  const qint32 wordsInArea = qMin(var->count, qMax(registers::kAreaWords - address, 0));
  const lists::BlockPlan plan = lists::PlanBlocks(wordsInArea, base::Load(info->blockSize));

  QMutexLocker locker(&listLock);
  for (qint32 block = 0; block < plan.blocks; ++block) {
    if (OnceReadVarList.size() >= lists::kQueueLimit) {
      block = plan.blocks - 1;  // a full queue drops every further block: go to the last at once
    }
    var->address = static_cast<qint32>(address + plan.OffsetOf(block));
    var->count = plan.CountOf(block);
    if (OnceReadVarList.isEmpty()) {
      OnceReadVarList.append(*var);
    } else if (!lists::IsQueuedOnceRead(OnceReadVarList, *var) &&
               OnceReadVarList.size() < lists::kQueueLimit) {
      OnceReadVarList.append(*var);
    }
  }
  return Length(OnceReadVarList);
}
