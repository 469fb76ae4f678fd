// What the line looks like now, kept once from what the run learns: each word's latest value,
// its raw word and status, the time of its latest good read, its age at its worst and whether it
// is stale; and each station's health (answering, away since, never answered, its latest good
// reply). Every outlet reads it from here (the table, the gateway after a reconnect, the metrics,
// a page's first picture), none rebuilds it from the events for itself.
#ifndef FRENIC_HOST_CYCLE_LINE_STATE_H
#define FRENIC_HOST_CYCLE_LINE_STATE_H

#include <QtCore/QList>
#include <QtCore/QtGlobal>
#include <functional>
#include <map>

#include "cycle/events.h"

namespace host {

// One station as the line shows it.
struct StationState {
  qint32 station = 0;
  qint64 awaySinceMs = -1;  // given up as not answering, since then; -1 while it answers
  qint64 lastGoodMs = -1;   // its latest good reply, from the start of the run; -1 before any
  bool refused = false;     // it refused a request (a NAK 75 to 80): an answer too
  // Up: it answered (a good reply or a refusal) and is not away; absent: it never answered.
  bool Answered() const { return lastGoodMs >= 0 || refused; }
  bool Up() const { return Answered() && awaySinceMs < 0; }
};

class LineState {
 public:
  const QList<WordRow>& Rows() const { return rows; }
  WordRow& Row(int index) { return rows[index]; }
  // The index of the word's row, made when it has none (its age counted from `nowMs`).
  int RowIndex(qint32 station, qint32 area, qint32 number, bool cyclic, qint64 nowMs) {
    // The read list goes round in the rows' order: the row after the last one found is most
    // often the one asked for, and a long list is not searched from its start at every read.
    const int next = lastRow + 1 < rows.size() ? lastRow + 1 : 0;
    if (next < rows.size() && rows.at(next).Is(station, area, number, cyclic)) {
      lastRow = next;
      return next;
    }
    return SearchRow(station, area, number, cyclic, nowMs);
  }
  // The index of the word's row, or -1 when it has none.
  int Find(qint32 station, qint32 area, qint32 number, bool cyclic) const;
  // The word's latest value read well; false when it has none (*status is set when it has a row).
  bool KnownWord(qint32 station, qint32 area, qint32 number, bool cyclic, quint16* word,
                 qint32* status) const;
  // The rows of the codes no longer read leave (one-shot rows stay).
  void KeepReadRows(const std::function<bool(const WordRow&)>& stillRead);

  const std::map<qint32, StationState>& Stations() const { return stations; }
  StationState& Station(qint32 station);
  // A station went away (its read rows are stale from now) or answers again.
  void SetAway(qint32 station, bool away, qint64 nowMs);

 private:
  int SearchRow(qint32 station, qint32 area, qint32 number, bool cyclic, qint64 nowMs);

  QList<WordRow> rows;
  int lastRow = -1;  // the row RowIndex found last: where it looks first, at the one after it
  std::map<qint32, StationState> stations;  // its nodes stay where they are
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_LINE_STATE_H
