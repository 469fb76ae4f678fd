// Replacing the cyclic read list with one single-word read entry per word of the host's
// variables, gathered by area and sorted by address within each area.
//
// The new list is made in its final order and in storage of its final size: the words are sorted
// as small places first, so that no list is copied or grown on the way.
#include <algorithm>
#include <vector>

#include "base/address_text.h"
#include "base/com_info_access.h"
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

// The place of every word that gets an entry, in the list's order.
std::vector<WordPlace> SortedPlaces(const QList<HostVar*>& hostVars) {
  std::vector<qint32> firsts(static_cast<size_t>(hostVars.size()), -1);
  std::vector<qint32> counts(static_cast<size_t>(hostVars.size()), 0);
  size_t words = 0;
  for (qsizetype i = 0; i < hostVars.size(); ++i) {
    const HostVar* hostVar = hostVars.at(i);
    if (hostVar == nullptr) continue;
    const qint32 first = base::AddressValue(hostVar->addressText);
    if (first < 0) continue;
    firsts[static_cast<size_t>(i)] = first;
    // Words past the area's end get no entry: their frame would read another code.
    counts[static_cast<size_t>(i)] =
        qMax(qMin(hostVar->wordCount, registers::kAreaWords - first), 0);
    words += static_cast<size_t>(counts[static_cast<size_t>(i)]);
  }
  std::vector<WordPlace> places;
  places.reserve(words);
  for (qsizetype i = 0; i < hostVars.size(); ++i) {
    const qint32 group = firsts[static_cast<size_t>(i)] >= 0 ? GroupOf(hostVars.at(i)->area) : 0;
    for (qint32 word = 0; word < counts[static_cast<size_t>(i)]; ++word) {
      places.push_back({group, firsts[static_cast<size_t>(i)] + word, i});
    }
  }
  std::sort(places.begin(), places.end());
  return places;
}

}  // namespace

qint32 FRENIC5000G11S_P11S::ReCreatReadVarList(const QList<HostVar*>* hostVars) {
  QMutexLocker locker(&listLock);
  const bool empty = hostVars == nullptr || hostVars->isEmpty();
  ComInfo* info = comInfo.load();
  if (!empty && info == nullptr) return 0;  // no settings yet: the list stays as it is
  if (empty) {
    ReadVarList = QList<VarInfo>();  // its storage goes too, which clear() would keep
    readCursor = 0;
    return 0;
  }

  const qint32 mode = base::Load(info->mode);
  const qint32 tag = base::Load(info->tag);
  const qint32 station = base::Load(info->defaultStation);

  // The new list is made beside the old one and put in its place only when it is whole: a
  // rebuild that runs out of memory leaves the previous read list in place.
  const std::vector<WordPlace> places = SortedPlaces(*hostVars);
  QList<VarInfo> rebuilt;
  rebuilt.reserve(static_cast<qsizetype>(places.size()));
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
    rebuilt.append(std::move(entry));
  }
  ReadVarList.swap(rebuilt);
  readCursor = 0;
  goodRequests.store(0);
  base::Store(info->cycleDone, 0);
  return static_cast<qint32>(ReadVarList.size());
}
