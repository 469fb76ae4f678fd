/*
 * Finds, makes and prunes the rows of the line's words, and records when stations go away or
 * return. Lookups fall back to a scan from the first row, while lastRow carries the read position
 * between calls, so whatever moves rows must reset it.
 */
#include "cycle/line_state.h"

#include <algorithm>

#include "codes/hot_path.h"

namespace host {

HOST_APART int LineState::SearchRow(qint32 station, qint32 area, qint32 number, bool cyclic,
                                    qint64 nowMs) {
  const int found = Find(station, area, number, cyclic);
  if (found >= 0) {
    // The next lookup tries the row after this one first: found at 4, it looks at 5.
    lastRow = found;
    return found;
  }
  WordRow row;
  row.station = station;
  row.area = area;
  row.number = number;
  row.cyclic = cyclic;
  row.ageFromMs = nowMs;
  rows.append(row);
  return static_cast<int>(rows.size() - 1);
}

int LineState::Find(qint32 station, qint32 area, qint32 number, bool cyclic) const {
  for (int i = 0; i < rows.size(); ++i) {
    if (rows.at(i).Is(station, area, number, cyclic)) return i;
  }
  return -1;
}

bool LineState::KnownWord(qint32 station, qint32 area, qint32 number, bool cyclic, quint16* word,
                          qint32* status) const {
  const int found = Find(station, area, number, cyclic);
  if (found < 0) return false;
  // A row not yet read well still gives its status; the word is then only the row's initial 0,
  // hence the false result.
  const WordRow& row = rows.at(found);
  *word = row.raw;
  *status = row.lastStatus;
  return row.hasValue;
}

void LineState::KeepReadRows(const std::function<bool(const WordRow&)>& stillRead) {
  rows.erase(
      std::remove_if(rows.begin(), rows.end(),
                     [&stillRead](const WordRow& row) { return row.cyclic && !stillRead(row); }),
      rows.end());
  // Erasing shifts the rows, so indexes held from before no longer fit; -1 makes the next lookup
  // start at row 0.
  lastRow = -1;
}

StationState& LineState::Station(qint32 station) {
  // Asking for an unknown station adds it, as one that never answered.
  StationState& state = stations[station];
  state.station = station;
  return state;
}

void LineState::SetAway(qint32 station, bool away, qint64 nowMs) {
  Station(station).awaySinceMs = away ? nowMs : -1;
  for (WordRow& row : rows) {
    // Back, every value of it is fresh from its next read; away, the read ones are as they were.
    if (row.station == station && (row.cyclic || !away)) row.stale = away;
  }
}

}  // namespace host
