// The inverters' function codes as the host names them on its command line and in its output:
// a group letter and a two-digit number ("M09", "o01"), the register area of the group, and the
// engineering units of the codes the catalogue knows (code_catalogue.h).
#ifndef FRENIC_HOST_FUNCTION_CODES_H
#define FRENIC_HOST_FUNCTION_CODES_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "frenic_driver.h"

namespace host {

constexpr int kAreaCount = 9;       // F E C P H A o S M
constexpr int kHighestNumber = 99;  // two decimal digits on the wire; these models know 00..49

// A function code and the words from it on: "F07:2" is F07 and F08.
struct CodeRef {
  qint32 area = 0;
  qint32 number = 0;
  qint32 words = 1;
};

// A write asked for on the command line: "S05=30", "F07=10.0,12.0", "12:S05=30" (station 12
// only; 0 for every station the run polls).
struct WriteRequest {
  CodeRef code;
  QList<quint16> words;
  qint32 station = 0;
};

// "S05 <- 3000" or "S05 <- 100,120", as the output shows a write.
QString WriteText(const WriteRequest& write);

// The group letter of an area (lower-case 'o' for area 6, as on the wire), or '\0'.
char GroupLetter(qint32 area);
// The area of a group letter; 'O' is taken as 'o'. -1 for any other character.
qint32 AreaOfLetter(QChar letter);
// "M09" for area 8 number 9.
QString CodeName(qint32 area, qint32 number);

// Parses "M09" or "F07:2". False with the reason in *error when the text is not a code.
bool ParseCode(const QString& text, CodeRef* code, QString* error);
// Parses "S05=30.5", "S06=FWD+X1" or "F07=10.0,raw:120": each value as ParseValue takes it for
// its code (code_values.h), the first for CODE, the next for the code after it.
bool ParseWrite(const QString& text, WriteRequest* write, QString* error);
// Checks that the catalogue in use has a line for every word of `code` (F07:2: F07 and F08), so
// that a misspelt code is refused before anything is sent. False, naming the code as given
// (`text`, "F18:2") and the word missing, in *error.
bool CheckKnownCode(const CodeRef& code, const QString& text, QString* error);

// A word as the host shows it: the value in engineering units where the code's meaning is known
// (empty unit otherwise), and a short description of the code.
struct ShownValue {
  QString value;
  QString unit;
};
ShownValue FormatValue(qint32 area, qint32 number, quint16 word);
// The value as a number in engineering units, without making text: the word itself for a code
// shown as names or not known.
double NumericValue(qint32 area, qint32 number, quint16 word);
// What the code means, e.g. "output frequency"; empty for a code this host does not know.
QString CodeMeaning(qint32 area, qint32 number);

// How a known code's word becomes a number in engineering units: the word (two's complement
// when isSigned) * multiplier / 10^decimals, in unit. `scaled` false: the number is the word.
struct CodeScale {
  bool scaled = false;
  bool isSigned = false;
  int multiplier = 1;
  int decimals = 0;
  QString unit;
};
CodeScale ScaleOf(qint32 area, qint32 number);
// The word as a JSON number in the code's unit: "30.00", "-30.00", "3000" for an unscaled code.
QString ValueNumber(qint32 area, qint32 number, quint16 raw);

// The meaning of an error code as a NAK reply or M26 gives it (71..81), or empty.
QString ErrorCodeMeaning(qint32 code);

// The origins this host gives its requests; the driver's failure codes carry them
// (x = origin + 1 in 10 + x, 40 + x, 70 + x), so a code tells what kind of request failed.
constexpr qint32 kOriginCyclicRead = 0;  // the driver gives read-list entries origin 0
constexpr qint32 kOriginOnceRead = 1;
constexpr qint32 kOriginWrite = 2;
constexpr qint32 kOriginProbe = 3;  // one read of a station that stopped answering
constexpr qint32 kOriginWriteCheck = 4;  // one read of a code just written: what it holds now
constexpr qint32 kOriginPeriodicRead = 5;  // a code read at a period of its own (M09@0.5s)
constexpr qint32 kOriginJobRead = 6;  // a read of a backup, diff or restore in the running line

// What a status code from DataCom says: "good", "repeating", "no reply (write)", ...
QString StatusMeaning(qint32 status);
// True for the codes that end a request well (1 and 100).
inline bool IsGoodStatus(qint32 status) { return frenic::IsGoodStatus(status); }
// True for the codes of a request given up for no reply (40 + x, x = origin + 1 of 1..12).
inline bool IsNoReplyStatus(qint32 status) {
  return status > frenic::kStatusNoReplyBase && status <= frenic::kStatusNoReplyBase + 12;
}

}  // namespace host

#endif  // FRENIC_HOST_FUNCTION_CODES_H
