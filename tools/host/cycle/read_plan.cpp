#include "cycle/read_plan.h"

#include <algorithm>

#include "cycle/request_step.h"

namespace host {

void ReadPlan::Build(const QList<qint32>& stations, const QList<CodeRef>& variables) {
  words.clear();
  silent.clear();
  stationCount = stations.size();
  for (qint32 station : stations) {
    silent[station] = false;
    QList<Word> ofStation;
    for (const CodeRef& code : variables) {
      for (qint32 word = 0; word < code.words; ++word) {
        ofStation.append({station, code.area, code.number + word, false});
      }
    }
    std::stable_sort(ofStation.begin(), ofStation.end(), [](const Word& a, const Word& b) {
      return a.area != b.area ? a.area < b.area : a.number < b.number;
    });
    for (const Word& word : ofStation) {
      const bool known = std::any_of(words.begin(), words.end(), [&word](const Word& w) {
        return w.station == word.station && w.area == word.area && w.number == word.number;
      });
      if (!known) words << word;
    }
  }
}

qint32 ReadPlan::HandTo(RequestStep& step) const {
  step.ClearReadList();
  qint32 length = 0;
  QMap<qint32, int> listed;
  for (const Word& word : words) {
    if (word.absent) continue;
    if (SeveralStations() && IsSilent(word.station) && listed.value(word.station) > 0) continue;
    ++listed[word.station];
    length = step.AddRead(word.station, word.area, word.number);
  }
  return length;
}

bool ReadPlan::MarkAbsent(qint32 station, qint32 area, qint32 number) {
  for (Word& word : words) {
    if (word.station != station || word.area != area || word.number != number || word.absent) {
      continue;
    }
    word.absent = true;
    return true;
  }
  return false;
}

bool ReadPlan::MarkSilent(qint32 station) {
  if (!SeveralStations() || IsSilent(station)) return false;
  silent[station] = true;
  return true;
}

bool ReadPlan::MarkAnswering(qint32 station) {
  const auto found = silent.find(station);
  if (found == silent.end() || !found.value()) return false;
  found.value() = false;
  return true;
}

}  // namespace host
