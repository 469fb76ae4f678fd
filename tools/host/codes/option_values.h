// Values as the command line and the broker options spell them.
#ifndef FRENIC_HOST_CODES_OPTION_VALUES_H
#define FRENIC_HOST_CODES_OPTION_VALUES_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

// Parses a time: "0.5" or "0.5s" (seconds), "500ms", "2min" or "2m" (minutes), "1h"; a bare
// number is in `bareUnitMs` milliseconds. False for text that is not a time or is negative.
bool ParseTime(const QString& text, int bareUnitMs, qint64* milliseconds);

// The shortest and the longest period a code may be read at: a request and its reply take
// some 30 ms at 19200 bit/s with the pause, and a period of more than a day is a mistake.
constexpr qint64 kLeastPeriodMs = 10;
constexpr qint64 kLongestPeriodMs = 24LL * 3600 * 1000;

// A code to read over and over, as the command line and the configuration file give it:
// "M09" and "F07:2" in the read list's turn, "M09@0.5s" or "M11@200ms" at that period, and
// "12:M09@1s" at that period at station 12 alone.
struct ReadCode {
  CodeRef code;
  qint32 station = 0;   // 0: at every station polled
  qint64 periodMs = 0;  // 0: no period, the read list's turn
};

// Parses a period as a code takes it after '@': "0.5s", "200ms", "2min" or "2m", "1h", always
// with its unit.
// False with the reason in *error.
bool ParsePeriod(const QString& text, qint64* milliseconds, QString* error);
// Parses a code to read as ReadCode shows. False with the reason in *error.
bool ParseReadCode(const QString& text, ReadCode* read, QString* error);
// "M09@0.5s", "12:F07:2@200ms", "M11": as ParseReadCode takes it.
QString ReadCodeText(const ReadCode& read);
// "0.5s", "200ms", "2m": a period as it is spelt.
QString PeriodText(qint64 milliseconds);

}  // namespace host

#endif  // FRENIC_HOST_CODES_OPTION_VALUES_H
