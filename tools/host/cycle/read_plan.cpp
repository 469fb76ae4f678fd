#include "cycle/read_plan.h"

#include <algorithm>

#include "cycle/request_step.h"

namespace host {

void ReadPlan::Build(const QList<qint32>& stations, const QList<CodeRef>& variables,
                     const QList<Word>& apart) {
  health.clear();
  awayCount = 0;
  stationCount = stations.size();
  for (qint32 station : stations) health[station] = Health();
  SetCodes(stations, variables, apart);
}

void ReadPlan::SetCodes(const QList<qint32>& stations, const QList<CodeRef>& variables,
                        const QList<Word>& apart) {
  const auto same = [](const Word& a, const Word& b) {
    return a.station == b.station && a.area == b.area && a.number == b.number;
  };
  const QList<Word> before = words;
  words.clear();
  for (qint32 station : stations) {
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
      const auto isWord = [&](const Word& w) { return same(w, word); };
      if (std::any_of(words.begin(), words.end(), isWord)) continue;
      if (std::any_of(apart.begin(), apart.end(), isWord)) continue;
      // A code that stays keeps what the pass learnt of it.
      const auto kept = std::find_if(before.begin(), before.end(), isWord);
      words << (kept != before.end() ? *kept : word);
    }
  }
}

qint32 ReadPlan::HandTo(RequestStep& step) const {
  step.ClearReadList();
  qint32 length = 0;
  for (const Word& word : words) {
    if (word.absent || IsAway(word.station)) continue;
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

bool ReadPlan::MarkAway(qint32 station, qint64 nowMs) {
  const auto found = health.find(station);
  if (!SeveralStations() || found == health.end() || found->away) return false;
  constexpr qint64 kFirstProbeWaitMs = 1000;
  found->away = true;
  found->probing = false;
  found->probeWaitMs = qMin(kFirstProbeWaitMs, longestProbeWaitMs);
  found->nextProbeAtMs = nowMs + found->probeWaitMs;
  ++awayCount;
  return true;
}

bool ReadPlan::MarkAnswering(qint32 station) {
  const auto found = health.find(station);
  if (found == health.end() || !found->away) return false;
  *found = Health();
  --awayCount;
  return true;
}

QList<qint32> ReadPlan::TakeDueProbes(qint64 nowMs) {
  QList<qint32> due;
  for (auto it = health.begin(); it != health.end(); ++it) {
    if (!it->away || it->probing || nowMs < it->nextProbeAtMs) continue;
    it->probing = true;
    due.append(it.key());
  }
  return due;
}

ReadPlan::Word ReadPlan::ProbeWord(qint32 station) const {
  const Word* first = nullptr;
  for (const Word& word : words) {
    if (word.station != station) continue;
    if (!word.absent) return word;
    if (first == nullptr) first = &word;
  }
  return first != nullptr ? *first : Word{station, 8, 9, false};  // M09, when none is polled
}

void ReadPlan::ProbeFailed(qint32 station, qint64 nowMs) {
  const auto found = health.find(station);
  if (found == health.end() || !found->away) return;
  found->probing = false;
  found->probeWaitMs = qMin(found->probeWaitMs * 2, longestProbeWaitMs);
  found->nextProbeAtMs = nowMs + found->probeWaitMs;
}

}  // namespace host
