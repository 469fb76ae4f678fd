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
  if (empty) {
    ReadVarList.clear();
    return 0;
  }

  const qint32 mode = driver::Load(info->mode);
  const qint32 tag = driver::Load(info->tag);

  // The new list is made beside the old one and put in its place only when it is whole: a
  // rebuild that runs out of memory leaves the previous read list in place.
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
    // Words past the area's end get no entry: their frame would read another code.
    const qint32 words = qMin(hostVar->wordCount, qMax(registers::kAreaWords - first, 0));
    for (qint32 word = 0; word < words; ++word) {
      entry.address = first + word;
      group.append(entry);
    }
  }

  QList<VarInfo> rebuilt;
  qsizetype total = 0;
  for (const QList<VarInfo>& group : groups) total += group.size();
  rebuilt.reserve(total);
  for (QList<VarInfo>& group : groups) {
    std::stable_sort(group.begin(), group.end(), [](const VarInfo& a, const VarInfo& b) {
      return a.address < b.address;
    });
    rebuilt.append(group);
  }
  ReadVarList.swap(rebuilt);
  goodRequests.store(0);
  driver::Store(info->cycleDone, 0);
  return static_cast<qint32>(ReadVarList.size());
}
