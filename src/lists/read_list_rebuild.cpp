// Replacing the cyclic read list with one single-word read entry per word of the host's
// variables, gathered by area and sorted by address within each area.
//
// The list is built once, in its final order and in storage of its final size: the words are
// sorted as small places first, so that the rebuild holds the old list, the new one or a growing
// copy of either at no time together.
#include <algorithm>
#include <vector>

#include "driver/address_text.h"
#include "driver/com_info_access.h"
#include "driver/driver.h"
#include "registers/register_store.h"

namespace {

// The group of a variable: its own area, and the last group for an area past the nine.
qint32 GroupOf(quint8 area) { return qMin<qint32>(area, registers::kAreaCount - 1); }

// One word of a host variable, in the order of the list: by group, then by address, and words
// of the same address in the host's order.
struct WordPlace {
  qint32 group = 0;
  qint32 address = 0;
  qsizetype hostIndex = 0;  // the variable's position in the host's list

  bool operator<(const WordPlace& other) const {
    if (group != other.group) return group < other.group;
    if (address != other.address) return address < other.address;
    return hostIndex < other.hostIndex;
  }
};

}  // namespace

qint32 FRENIC5000G11S_P11S::ReCreatReadVarList(const QList<HostVar*>* hostVars) {
  QMutexLocker locker(&listLock);
  const bool empty = hostVars == nullptr || hostVars->isEmpty();
  ComInfo* info = comInfo.load();
  if (!empty && info == nullptr) return 0;  // no settings yet: the list stays as it is
  ReadVarList = QList<VarInfo>();  // its storage goes too, which clear() would keep
  readCursor = 0;
  if (empty) return 0;

  goodRequests.store(0);
  driver::Store(info->cycleDone, 0);

  std::vector<qint32> firsts(static_cast<size_t>(hostVars->size()), -1);
  qint64 words = 0;
  for (qsizetype i = 0; i < hostVars->size(); ++i) {
    const HostVar* hostVar = hostVars->at(i);
    if (hostVar == nullptr) continue;
    firsts[static_cast<size_t>(i)] = driver::AddressValue(hostVar->addressText);
    if (firsts[static_cast<size_t>(i)] >= 0) words += qMax<qint32>(hostVar->wordCount, 0);
  }
  std::vector<WordPlace> places;
  places.reserve(static_cast<size_t>(words));
  for (qsizetype i = 0; i < hostVars->size(); ++i) {
    const qint32 first = firsts[static_cast<size_t>(i)];
    if (first < 0) continue;
    const HostVar& hostVar = *hostVars->at(i);
    for (qint32 word = 0; word < hostVar.wordCount; ++word) {
      places.push_back({GroupOf(hostVar.area),
                        static_cast<qint32>(static_cast<qint64>(first) + word), i});
    }
  }
  std::sort(places.begin(), places.end());

  const qint32 mode = driver::Load(info->mode);
  const qint32 tag = driver::Load(info->tag);
  const qint32 station = driver::Load(info->defaultStation);
  ReadVarList.reserve(static_cast<qsizetype>(places.size()));
  for (const WordPlace& place : places) {
    const HostVar& hostVar = *hostVars->at(place.hostIndex);
    VarInfo entry;
    entry.originId = 0;
    entry.requestId = -1;
    entry.access = 0;
    entry.mode = mode;
    entry.tag = tag;
    entry.label = hostVar.label;
    entry.addressText = hostVar.addressText;
    entry.area = hostVar.area;
    entry.address = place.address;
    entry.station = station;
    entry.count = 1;
    ReadVarList.append(std::move(entry));
  }
  return static_cast<qint32>(ReadVarList.size());
}
