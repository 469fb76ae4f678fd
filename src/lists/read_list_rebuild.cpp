// Replacing the cyclic read list with one single-word read entry per word of the host's
// variables, gathered by area and sorted by address within each area.
#include <algorithm>
#include <array>

#include "driver/address_text.h"
#include "driver/com_info_access.h"
#include "driver/driver.h"
#include "registers/register_store.h"

namespace {

// The group of a variable: its own area, and the last group for an area past the nine.
qsizetype GroupOf(quint8 area) {
  return qMin<qsizetype>(area, registers::kAreaCount - 1);
}

}  // namespace

qint32 FRENIC5000G11S_P11S::ReCreatReadVarList(const QList<HostVar*>* hostVars) {
  QMutexLocker locker(&listLock);
  const bool empty = hostVars == nullptr || hostVars->isEmpty();
  ComInfo* info = comInfo.load();
  if (!empty && info == nullptr) return 0;  // no settings yet: the list stays as it is
  ReadVarList.clear();
  if (empty) return 0;

  goodRequests.store(0);
  driver::Store(info->cycleDone, 0);
  const qint32 mode = driver::Load(info->mode);
  const qint32 tag = driver::Load(info->tag);

  std::array<QList<VarInfo>, registers::kAreaCount> groups;
  for (const HostVar* hostVar : *hostVars) {
    if (hostVar == nullptr) continue;
    const qint32 first = driver::AddressValue(hostVar->addressText);
    if (first < 0) continue;
    VarInfo entry;
    entry.originId = 0;
    entry.requestId = -1;
    entry.access = 0;
    entry.mode = mode;
    entry.tag = tag;
    entry.label = hostVar->label;
    entry.addressText = hostVar->addressText;
    entry.area = hostVar->area;
    entry.station = driver::Load(info->defaultStation);
    entry.count = 1;
    QList<VarInfo>& group = groups[GroupOf(hostVar->area)];
    for (qint32 word = 0; word < hostVar->wordCount; ++word) {
      entry.address = static_cast<qint32>(static_cast<qint64>(first) + word);
      group.append(entry);
    }
  }

  qint32 length = 0;
  for (QList<VarInfo>& group : groups) {
    std::stable_sort(group.begin(), group.end(), [](const VarInfo& a, const VarInfo& b) {
      return a.address < b.address;
    });
    for (const VarInfo& entry : group) length = AddListReadVar(&entry);
  }
  return length;
}
