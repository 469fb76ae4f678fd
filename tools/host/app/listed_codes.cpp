/*
 * Checks finished lists of codes and returns one message per fault, so an empty result means the
 * list passed. Codes are compared in pairs by the words they cover, then by station. Places and
 * texts as given go only into the messages.
 */
#include "app/listed_codes.h"

namespace host {
namespace {

// The first word two codes share, or -1.
qint32 SharedWord(const CodeRef& a, const CodeRef& b) {
  if (a.area != b.area) return -1;
  // The ranges are half-open: number 7 with 2 words and number 8 with 1 give first 8 and last 8,
  // so word 8 is shared; numbers 9 and 10 with 1 word each give 10 and 9, so -1.
  const qint32 first = qMax(a.number, b.number);
  const qint32 last = qMin(a.number + a.words, b.number + b.words) - 1;
  return first <= last ? first : -1;
}

}  // namespace

QString ListedCode::Place() const {
  return key.isEmpty() ? where : where + QStringLiteral(": ") + key;
}

QStringList CodesListedTwice(const QList<ListedCode>& list, const char* verb) {
  QStringList errors;
  for (qsizetype later = 1; later < list.size(); ++later) {
    const ListedCode& second = list.at(later);
    for (qsizetype earlier = 0; earlier < later; ++earlier) {
      const ListedCode& first = list.at(earlier);
      const qint32 word = SharedWord(first.code, second.code);
      if (word < 0 || first.station != second.station) continue;
      QString what = CodeName(second.code.area, word);
      if (second.station > 0) what += QStringLiteral(" at station %1").arg(second.station);
      errors << QStringLiteral(
                    "%1: '%2': %3 is %4 twice, here and at %5 ('%6'): give each code "
                    "once")
                    .arg(second.Place(), second.text, what, QLatin1String(verb), first.where,
                         first.text);
      // Stops at the earliest clash, so a code given three times yields two messages, both
      // pointing at the first.
      break;
    }
  }
  return errors;
}

QStringList StationsNotPolled(const QList<ListedCode>& reads, const QList<qint32>& stations) {
  QStringList errors;
  for (const ListedCode& read : reads) {
    if (read.station == 0 || stations.contains(read.station)) continue;
    errors << QStringLiteral(
                  "%1: '%2': station %3 is not polled: add it to -a, or leave out the "
                  "station to read the code at every station")
                  .arg(read.Place(), read.text)
                  .arg(read.station);
  }
  return errors;
}

}  // namespace host
