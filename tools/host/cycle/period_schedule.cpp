/*
 * Keeps a due time for each periodic read and hands out those that have come due. Reads and states
 * are parallel lists, and a read's id is firstId plus its index in them. TakeDue marks a read
 * under way, and Ended with the same id frees it for its next turn. Changes of capacity, absence
 * or removal go through Rescale, whose stretch applies when TakeDue next sets a due time.
 */
#include "cycle/period_schedule.h"

#include <algorithm>
#include <cmath>

namespace host {

void PeriodSchedule::Set(const QList<Read>& given, qint64 nowMs) {
  const auto same = [](const Read& a, const Read& b) {
    return a.station == b.station && a.area == b.area && a.number == b.number;
  };
  // A read that stays keeps what was learnt of it: a code that does not exist is read no more.
  QList<Read> absent;
  for (qsizetype i = 0; i < reads.size(); ++i) {
    if (states.at(i).removed) absent.append(reads.at(i));
  }
  reads.clear();
  for (const Read& read : given) {
    const auto isRead = [&](const Read& r) { return same(r, read); };
    const auto named = std::find_if(reads.begin(), reads.end(), isRead);
    if (named != reads.end()) {
      // The word keeps its first place in the list, so each word has one state.
      named->periodMs = read.periodMs;
    } else {
      reads.append(read);
    }
  }
  states.clear();
  active = 0;
  for (const Read& read : reads) {
    const bool removed =
        std::any_of(absent.begin(), absent.end(), [&](const Read& r) { return same(r, read); });
    states.append(State{nowMs, false, removed});
    if (!removed) ++active;
  }
  // Each Set starts a new multiple of kIdsPerSet, 1048576 and then 2097152, so ReadOf finds the
  // index by remainder and Ended can tell older ids apart.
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
  // Periods of 100 and 50 ms ask for 30 requests a second; a shared line of 20 carries 18, so the
  // stretch is 1.67 and 100 ms becomes 167.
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
    // Due at 1000 with a period of 500: taken at 1200 it is next due at 1500, taken at 1600 at
    // 2100.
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
  // Only this read became eligible, so the minimum is enough without a new search.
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
    // The entry stays in the list: erasing it would shift the indices behind ids already handed
    // out.
    states[i].removed = true;
    --active;
    Rescale();
    FindNextDue();
    return true;
  }
  return false;
}

}  // namespace host
