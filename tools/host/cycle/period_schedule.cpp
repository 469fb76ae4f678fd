#include "cycle/period_schedule.h"

#include <algorithm>
#include <cmath>

namespace host {

void PeriodSchedule::Set(const QList<Read>& given, qint64 nowMs) {
  reads.clear();
  for (const Read& read : given) {
    const auto same = std::find_if(reads.begin(), reads.end(), [&read](const Read& r) {
      return r.station == read.station && r.area == read.area && r.number == read.number;
    });
    if (same != reads.end()) {
      same->periodMs = read.periodMs;
    } else {
      reads.append(read);
    }
  }
  states.clear();
  for (qsizetype i = 0; i < reads.size(); ++i) states.append(State{nowMs, false, false});
  active = static_cast<int>(reads.size());
  firstId = (firstId / kIdsPerSet + 1) * kIdsPerSet;
  if (firstId > std::numeric_limits<qint32>::max() - kIdsPerSet) firstId = kIdsPerSet;
  Rescale();
  FindNextDue();
}

void PeriodSchedule::SetCapacity(double requestsPerSecond, bool shared) {
  capacity = requestsPerSecond;
  sharesLine = shared;
  Rescale();
}

void PeriodSchedule::Rescale() {
  askedPerSecond = 0;
  for (qsizetype i = 0; i < reads.size(); ++i) {
    if (states.at(i).removed || away.contains(reads.at(i).station)) continue;
    askedPerSecond += 1000.0 / static_cast<double>(reads.at(i).periodMs);
  }
  carriedPerSecond = capacity * (sharesLine ? 1 - kShareForTheRest : 1);
  stretch = carriedPerSecond > 0 && askedPerSecond > carriedPerSecond
                ? askedPerSecond / carriedPerSecond
                : 1;
}

void PeriodSchedule::FindNextDue() {
  nextDueMs = kNever;
  for (const State& state : states) {
    if (!state.underWay && !state.removed) nextDueMs = std::min(nextDueMs, state.dueMs);
  }
}

QList<qint32> PeriodSchedule::TakeDue(qint64 nowMs) {
  QList<qint32> due;
  if (!AnyDue(nowMs)) return due;
  for (qsizetype i = 0; i < reads.size(); ++i) {
    State& state = states[i];
    if (state.underWay || state.removed || state.dueMs > nowMs) continue;
    const qint64 periodMs = std::llround(static_cast<double>(reads.at(i).periodMs) * stretch);
    // On a grid from the first due time, so that a read taken late does not push the next.
    state.dueMs += periodMs;
    if (state.dueMs <= nowMs) state.dueMs = nowMs + periodMs;
    if (away.contains(reads.at(i).station)) continue;  // looked at again a period later
    state.underWay = true;
    due.append(firstId + static_cast<qint32>(i));
  }
  FindNextDue();
  return due;
}

void PeriodSchedule::Ended(qint32 id) {
  const qint32 index = id - firstId;
  if (index < 0 || index >= reads.size()) return;  // of an earlier Set
  State& state = states[index];
  if (!state.underWay) return;
  state.underWay = false;
  if (!state.removed) nextDueMs = std::min(nextDueMs, state.dueMs);
}

void PeriodSchedule::SetAway(qint32 station, bool isAway, qint64 nowMs) {
  if (isAway == away.contains(station)) return;
  if (isAway) {
    away.insert(station);
  } else {
    away.remove(station);
    for (qsizetype i = 0; i < reads.size(); ++i) {
      if (reads.at(i).station == station) states[i].dueMs = nowMs;
    }
    FindNextDue();
  }
  Rescale();
}

bool PeriodSchedule::Remove(qint32 station, qint32 area, qint32 number) {
  for (qsizetype i = 0; i < reads.size(); ++i) {
    const Read& read = reads.at(i);
    if (read.station != station || read.area != area || read.number != number) continue;
    if (states.at(i).removed) return false;
    states[i].removed = true;
    --active;
    Rescale();
    FindNextDue();
    return true;
  }
  return false;
}

}  // namespace host
