#include "codes/option_values.h"

namespace host {

bool ParseTime(const QString& text, int bareUnitMs, qint64* milliseconds) {
  QString number = text.trimmed();
  double unitMs = bareUnitMs;
  if (number.endsWith(QLatin1String("ms"))) {
    unitMs = 1;
    number.chop(2);
  } else if (number.endsWith(QLatin1Char('s'))) {
    unitMs = 1000;
    number.chop(1);
  } else if (number.endsWith(QLatin1Char('m'))) {
    unitMs = 60000;
    number.chop(1);
  }
  bool ok = false;
  const double value = number.toDouble(&ok);
  if (!ok || value < 0 || value * unitMs > 1e15) return false;
  *milliseconds = static_cast<qint64>(value * unitMs + 0.5);
  return true;
}

}  // namespace host
