#include "codes/option_values.h"

#include <cstring>

namespace host {
namespace {

struct TimeUnit {
  const char* suffix;
  double milliseconds;
};
// In the order they are looked for: "ms" before "s" and "m"; "m" is minutes, as "min" is.
constexpr TimeUnit kTimeUnits[] = {
    {"ms", 1}, {"min", 60000}, {"s", 1000}, {"m", 60000}, {"h", 3600000},
};

// The unit `text` ends in, or nullptr.
const TimeUnit* UnitOf(const QString& text) {
  for (const TimeUnit& unit : kTimeUnits) {
    if (text.endsWith(QLatin1String(unit.suffix))) return &unit;
  }
  return nullptr;
}

}  // namespace

bool ParseTime(const QString& text, int bareUnitMs, qint64* milliseconds) {
  QString number = text.trimmed();
  double unitMs = bareUnitMs;
  if (const TimeUnit* unit = UnitOf(number)) {
    unitMs = unit->milliseconds;
    number.chop(static_cast<qsizetype>(std::strlen(unit->suffix)));
  }
  bool ok = false;
  const double value = number.toDouble(&ok);
  if (!ok || value < 0 || value * unitMs > 1e15) return false;
  *milliseconds = static_cast<qint64>(value * unitMs + 0.5);
  return true;
}

bool ParsePeriod(const QString& text, qint64* milliseconds, QString* error) {
  const QString quoted = QLatin1Char('\'') + text + QLatin1Char('\'');
  const TimeUnit* unit = UnitOf(text);
  const bool hasUnit = unit != nullptr;
  bool isNumber = false;
  const double bare = text.toDouble(&isNumber);
  if (text.isEmpty()) {
    *error = QStringLiteral("no period after '@': give one with its unit, e.g. @0.5s or @200ms");
    return false;
  }
  if (isNumber && !hasUnit) {
    *error = quoted + (bare > 0 ? QStringLiteral(" has no unit: give %1s or %1ms").arg(bare)
                                : QStringLiteral(" is not a period: it must be more than 0 and "
                                                 "have its unit, e.g. 0.5s"));
    return false;
  }
  QString number = text;
  if (hasUnit) number.chop(static_cast<qsizetype>(std::strlen(unit->suffix)));
  bool ok = false;
  const double value = number.toDouble(&ok);
  if (!hasUnit || !ok) {
    *error = quoted + QStringLiteral(
                          " is not a period: give a number and its unit, ms, s, min (or m) "
                          "or h, e.g. 0.5s or 200ms");
    return false;
  }
  if (!(value > 0)) {  // also what is not a number
    *error = quoted + QStringLiteral(" is not a period: it must be more than 0, e.g. 0.5s");
    return false;
  }
  qint64 ms = 0;
  if (!ParseTime(text, 1, &ms) || ms > kLongestPeriodMs) {
    *error = quoted + QStringLiteral(" is longer than a period can be: at most 24 h (1440m)");
    return false;
  }
  if (ms < kLeastPeriodMs) {
    *error = quoted + QStringLiteral(
                          " is shorter than a request takes: give at least %1ms (a request "
                          "and its reply take some 30 ms at 19200 bit/s)")
                          .arg(kLeastPeriodMs);
    return false;
  }
  *milliseconds = ms;
  return true;
}

bool ParseReadCode(const QString& text, ReadCode* read, QString* error) {
  ReadCode parsed;
  QString rest = text;
  const qsizetype at = rest.indexOf(QLatin1Char('@'));
  if (at >= 0) {
    QString why;
    if (!ParsePeriod(rest.mid(at + 1), &parsed.periodMs, &why)) {
      *error = QLatin1Char('\'') + text + QStringLiteral("': ") + why;
      return false;
    }
    rest.truncate(at);
  }
  const qsizetype colon = rest.indexOf(QLatin1Char(':'));
  if (colon > 0 && rest.at(0).isDigit()) {
    bool ok = false;
    const int station = rest.left(colon).toInt(&ok);
    if (!ok || station < 1 || station > 31) {
      *error = QStringLiteral("'%1' is not a station number: give 1 to 31, as in 12:M09@1s")
                   .arg(rest.left(colon));
      return false;
    }
    if (parsed.periodMs == 0) {
      *error = QLatin1Char('\'') + text +
               QStringLiteral(
                   "': a code of one station is read at a period of its own: give "
                   "one, as in %1@1s, or leave out the station to read it at every "
                   "station in turn")
                   .arg(text);
      return false;
    }
    parsed.station = station;
    rest = rest.mid(colon + 1);
  }
  if (!ParseCode(rest, &parsed.code, error)) return false;
  *read = parsed;
  return true;
}

QString PeriodText(qint64 milliseconds) {
  if (milliseconds % 60000 == 0) return QStringLiteral("%1m").arg(milliseconds / 60000);
  if (milliseconds % 100 == 0) {
    return QString::number(static_cast<double>(milliseconds) / 1000.0) + QLatin1Char('s');
  }
  return QStringLiteral("%1ms").arg(milliseconds);
}

QString ReadCodeText(const ReadCode& read) {
  QString text = CodeName(read.code.area, read.code.number);
  if (read.code.words > 1) text += QStringLiteral(":%1").arg(read.code.words);
  if (read.station > 0) text = QStringLiteral("%1:").arg(read.station) + text;
  if (read.periodMs > 0) text += QLatin1Char('@') + PeriodText(read.periodMs);
  return text;
}

}  // namespace host
