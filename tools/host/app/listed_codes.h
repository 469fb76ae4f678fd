// The codes of the run's lists as they were given, each with where it was given: for the checks
// that need a whole list (a code listed twice, a code of a station that is not polled) and for
// their messages, which name the place of each code: the file, line and column of the
// configuration file, or the option or argument of the command line.
#ifndef FRENIC_HOST_APP_LISTED_CODES_H
#define FRENIC_HOST_APP_LISTED_CODES_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

struct ListedCode {
  CodeRef code;
  qint32 station = 0;     // 0: every station polled
  bool periodic = false;  // read at a period of its own
  QString text;           // as given: "M09@0.5s", "12:M11@1s"
  QString where;          // "FILE:LINE:COLUMN", "--once", "the command line's code 3"
  QString key;            // the file's key ("read", "mqtt.allow-write"), or empty

  // "FILE:LINE:COLUMN: read", "--once": what a message about this code starts with.
  QString Place() const;
};

// The lists whose codes are each given once.
struct ListedCodes {
  QList<ListedCode> reads;          // the codes read over and over, in turn and at periods
  QList<ListedCode> onces;          // --once
  QList<ListedCode> allowedWrites;  // --mqtt-allow-write
};

// The codes of `list` that share a word with one given before them at the same stations (M09 and
// M09@0.5s; F07:2 and F08; 12:M09@1s and 12:M09@2s, but not M09 and 12:M09@1s, which reads it
// faster at one station): one message each, naming both places. `verb` says what the list does
// with a code ("read", "listed").
QStringList CodesListedTwice(const QList<ListedCode>& list, const char* verb);

// The codes of `reads` for a station that is not among `stations`: one message each.
QStringList StationsNotPolled(const QList<ListedCode>& reads, const QList<qint32>& stations);

}  // namespace host

#endif  // FRENIC_HOST_APP_LISTED_CODES_H
