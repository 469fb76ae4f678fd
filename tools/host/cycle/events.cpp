#include "cycle/events.h"

namespace host {

void AddToHistory(WordRow& row, double value) {
  row.history.append(value);
  while (row.history.size() > kTrendLength) row.history.removeFirst();
}

}  // namespace host
