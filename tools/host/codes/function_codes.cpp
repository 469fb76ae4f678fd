/*
 * Turns function codes and writes given as text into an area, a number and raw 16-bit words, and
 * turns raw words and status codes back into text. ParseWrite builds on ParseCode for the part
 * before '=' and on ParseValue for each value after it. The display functions look a code up with
 * FindCode and fall back to the bare word, or to empty text, when it finds nothing. ParseCode and
 * ParseWrite fill their result only on success; on failure they return false with the reason in
 * *error.
 */
#include "codes/function_codes.h"

#include <QtCore/QStringList>

#include "codes/code_catalogue.h"
#include "codes/code_values.h"

namespace host {
namespace {

// F E C P H A o S M, by area: area 6 is a lower-case 'o' on the wire.
constexpr char kGroupLetters[kAreaCount] = {'F', 'E', 'C', 'P', 'H', 'A', 'o', 'S', 'M'};

// The word as a number of its code's sign.
qint64 SignedWord(const CodeInfo& code, quint16 word) {
  // The cast through qint16 makes the sign: 0xFFFF is -1 for a signed code and 65535 for an
  // unsigned one.
  return code.isSigned ? static_cast<qint64>(static_cast<qint16>(word)) : static_cast<qint64>(word);
}

// Set bits are listed from bit 0 upwards. With only bit 0 named FWD, the word 0x0005 reads
// "FWD|bit2".
QString BitsText(quint16 word, const CodeInfo& code) {
  QStringList parts;
  for (int bit = 0; bit < 16; ++bit) {
    if ((word & (1u << bit)) == 0) continue;
    QString name = QStringLiteral("bit%1").arg(bit);
    for (const NamedValue& named : code.names) {
      // For a code of bits, named.value is a bit's index and not a mask. The loop runs on after a
      // match, so the last of two names for one bit is shown.
      if (named.value == bit) name = named.name;
    }
    parts << name;
  }
  // A word of no bits by its name where the catalogue gives it one (S06: STOP).
  if (parts.isEmpty()) return code.noneName.isEmpty() ? QStringLiteral("none") : code.noneName;
  return parts.join(QLatin1Char('|'));
}

}  // namespace

char GroupLetter(qint32 area) {
  return area >= 0 && area < kAreaCount ? kGroupLetters[area] : '\0';
}

qint32 AreaOfLetter(QChar letter) {
  // A character outside Latin-1 becomes 0 here, which matches no group letter. Both sides of the
  // comparison are upper-cased, so "m09" is taken as M09.
  const char wanted = letter.toUpper().toLatin1();
  for (qint32 area = 0; area < kAreaCount; ++area) {
    if (QChar::fromLatin1(kGroupLetters[area]).toUpper().toLatin1() == wanted) return area;
  }
  return -1;
}

QString CodeName(qint32 area, qint32 number) {
  const char letter = GroupLetter(area);
  const QString group =
      letter != '\0' ? QString(QLatin1Char(letter)) : QStringLiteral("area%1:").arg(area);
  // An area without a letter still gets a readable name: area 12, number 5 is "area12:05".
  return group + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

bool ParseCode(const QString& text, CodeRef* code, QString* error) {
  const QString quoted = QLatin1Char('\'') + text + QLatin1Char('\'');
  if (text.isEmpty()) {
    *error = QStringLiteral("an empty function code: write a group letter and a number, e.g. M09");
    return false;
  }
  const qint32 area = AreaOfLetter(text.at(0));
  if (area < 0) {
    *error = quoted + QStringLiteral(
                          " is not a function code: it must start with one of the "
                          "groups F E C P H A o S M, e.g. M09");
    return false;
  }
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  // A colon is at index 1 or later here, since a leading one has failed as a group letter. "F07:2"
  // has it at 3, so two characters are taken; without a colon, -1 takes the rest of the text.
  const QString numberText = text.mid(1, colon < 0 ? -1 : colon - 1);
  // One digit is enough: "M9" is the same code as "M09".
  bool ok = numberText.size() >= 1 && numberText.size() <= 2;
  // isDigit() also accepts the digits of other scripts; the limit of 128 leaves just 0 to 9.
  for (QChar digit : numberText) ok = ok && digit.isDigit() && digit.unicode() < 128;
  if (!ok) {
    *error = quoted + QStringLiteral(
                          " is not a function code: the group letter is followed by "
                          "two digits, e.g. M09 or F07:2");
    return false;
  }
  const qint32 number = numberText.toInt();
  qint32 words = 1;
  if (colon >= 0) {
    words = text.mid(colon + 1).toInt(&ok);
    // The last word must not pass number 99: F98:2 ends at F99 and is accepted, F98:3 would end at
    // 100.
    if (!ok || words < 1 || number + words - 1 > kHighestNumber) {
      *error = quoted + QStringLiteral(
                            " asks for a word count that does not fit: after the "
                            "colon give 1 to %1")
                            .arg(kHighestNumber - number + 1);
      return false;
    }
  }
  code->area = area;
  code->number = number;
  code->words = words;
  return true;
}

// write->station is left as the caller set it. A station prefix must be taken off beforehand: the
// '1' of "12:S05=30" is no group letter, so ParseCode refuses the text.
bool ParseWrite(const QString& text, WriteRequest* write, QString* error) {
  const qsizetype equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) {
    *error = QLatin1Char('\'') + text +
             QStringLiteral("' is not a write: give CODE=VALUE, e.g. S05=30.5 or S06=FWD");
    return false;
  }
  CodeRef code;
  if (!ParseCode(text.left(equals), &code, error)) return false;
  // ParseCode accepts a word count, so "F07:2=1,2" gets this far and has to be refused here.
  if (text.left(equals).contains(QLatin1Char(':'))) {
    *error = QLatin1Char('\'') + text +
             QStringLiteral(
                 "': a write takes its word count from its values; give "
                 "CODE=V1,V2 without a colon");
    return false;
  }
  QList<quint16> words;
  // split() keeps empty parts, so "F07=" gives one empty value and not none; ParseValue decides on
  // it.
  const QStringList values = text.mid(equals + 1).split(QLatin1Char(','));
  for (qsizetype index = 0; index < values.size(); ++index) {
    quint16 word = 0;
    QString why;
    // Each value is read by the rules of its own code: in "F07=10.0,12.0" the second goes by F08.
    if (!ParseValue(code.area, code.number + static_cast<qint32>(index), values.at(index), &word,
                    &why)) {
      *error = QLatin1Char('\'') + text + QStringLiteral("': ") + why;
      return false;
    }
    words.append(word);
  }
  code.words = static_cast<qint32>(words.size());
  // F99=1,2 would end at number 100 and is refused.
  if (code.number + code.words - 1 > kHighestNumber) {
    *error = QLatin1Char('\'') + text + QStringLiteral("': too many values for the codes after ") +
             CodeName(code.area, code.number);
    return false;
  }
  write->code = code;
  write->words = words;
  return true;
}

bool CheckKnownCode(const CodeRef& code, const QString& text, QString* error) {
  const qint32 unknown = ActiveCodes().FirstUnknown(code.area, code.number, code.words);
  if (unknown < 0) return true;
  // The missing code is added only when it differs from the text given: "F18:2" without F19 reads
  // "'F18:2': F19 is not in the catalogue".
  const QString missing = CodeName(code.area, unknown);
  *error = QLatin1Char('\'') + text + QLatin1Char('\'') +
           (text == missing ? QString() : QStringLiteral(": ") + missing) +
           QStringLiteral(
               " is not in the catalogue of codes (codes.tsv and any --codes file): check the "
               "spelling, or give the code's line in a file of --codes");
  return false;
}

ShownValue FormatValue(qint32 area, qint32 number, quint16 word) {
  const CodeInfo* code = FindCode(area, number);
  if (code == nullptr) return {QString::number(word), QString()};
  const qint64 value = SignedWord(*code, word);
  switch (code->kind) {
    case CodeKind::Number:
      return {StepsText(value, code->multiplier, code->decimals), code->unit};
    case CodeKind::Bits:
      // Bits are taken from the raw word, as a sign has no meaning for them.
      return {BitsText(word, *code), QString()};
    case CodeKind::States:
      for (const NamedValue& named : code->names) {
        // States are compared by the signed value, so a signed code's names can stand for negative
        // numbers. The first match wins.
        if (named.value == value) return {named.name, code->unit};
      }
      break;
    case CodeKind::ErrorCode: {
      if (word == 0) return {QStringLiteral("0"), QStringLiteral("no error")};
      // The unit field carries the error's meaning here; it is empty for a number ErrorCodeMeaning
      // does not list.
      return {QString::number(word), ErrorCodeMeaning(word)};
    }
    case CodeKind::Word:
      break;
  }
  // Reached by plain words and by states with no matching name; the latter show their number
  // without a unit.
  return {QString::number(value), code->kind == CodeKind::Word ? code->unit : QString()};
}

double NumericValue(qint32 area, qint32 number, quint16 word) {
  const CodeInfo* code = FindCode(area, number);
  if (code == nullptr || code->kind != CodeKind::Number) return word;
  double divisor = 1;
  for (int i = 0; i < code->decimals; ++i) divisor *= 10;
  // The product is formed in 64-bit integers, so rounding can come only from the one division. A
  // signed 0xF448 is -3000, and with multiplier 1 and 2 decimals gives -30.0.
  return static_cast<double>(SignedWord(*code, word) * code->multiplier) / divisor;
}

QString CodeMeaning(qint32 area, qint32 number) {
  const CodeInfo* code = FindCode(area, number);
  return code != nullptr ? code->name : QString();
}

CodeScale ScaleOf(qint32 area, qint32 number) {
  CodeScale scale;
  const CodeInfo* code = FindCode(area, number);
  if (code == nullptr) return scale;
  // The sign is set for every known kind, since ValueNumber needs it for unscaled codes too; the
  // other fields keep their defaults unless the kind is Number.
  scale.isSigned = code->isSigned;
  if (code->kind == CodeKind::Number) {
    scale.scaled = true;
    scale.multiplier = code->multiplier;
    scale.decimals = code->decimals;
    scale.unit = code->unit;
  }
  return scale;
}

QString ErrorCodeMeaning(qint32 code) {
  switch (code) {
    case 71:
      return QStringLiteral("check-sum error");
    case 72:
      return QStringLiteral("parity error");
    case 73:
      return QStringLiteral("other receive error (framing, overrun)");
    case 74:
      return QStringLiteral("format error");
    case 75:
      return QStringLiteral("command that does not exist");
    case 76:
      return QStringLiteral("link priority error (the link setting H30 forbids it)");
    case 77:
      return QStringLiteral("no writing right");
    case 78:
      return QStringLiteral("function code that does not exist");
    case 79:
      return QStringLiteral("write refused (read-only, or not while running)");
    case 80:
      return QStringLiteral("data out of the writable range");
    case 81:
      return QStringLiteral("a write while an 'A' write is still running");
    default:
      return QString();
  }
}

QString ValueNumber(qint32 area, qint32 number, quint16 raw) {
  const CodeScale scale = ScaleOf(area, number);
  // Only codes of kind Number are scaled, so FormatValue returns digits here and never a name.
  if (scale.scaled) return FormatValue(area, number, raw).value;
  // Codes shown elsewhere as names stay plain numbers, which keeps the result usable as a JSON
  // number.
  return scale.isSigned ? QString::number(static_cast<qint16>(raw)) : QString::number(raw);
}

QString StatusMeaning(qint32 status) {
  if (status == 0) return QStringLiteral("repeating");
  if (status == 1) return QStringLiteral("good");
  if (status == 100) return QStringLiteral("good (other tag)");
  struct Band {
    qint32 base;
    const char* kind;
  };
  static const Band kBands[] = {
      {10, "bad reply"},
      {40, "no reply"},
      {70, "wrong length"},
      {110, "bad reply, other tag"},
      {140, "no reply, other tag"},
      {170, "wrong length, other tag"},
  };
  for (const Band& band : kBands) {
    const qint32 x = status - band.base;
    // The bands do not overlap, and a base itself belongs to none: 40 is unknown, 41 to 52 are "no
    // reply".
    if (x < 1 || x > 12) continue;
    const qint32 origin = x - 1;
    QString what;
    // Status 45 is 40 + 5, so its origin is 4: "no reply (read back after a write)". An origin
    // without a text, as in 48 (origin 7), leaves just "no reply".
    if (origin == kOriginCyclicRead) what = QStringLiteral("cyclic read");
    if (origin == kOriginOnceRead) what = QStringLiteral("one-shot read");
    if (origin == kOriginWrite) what = QStringLiteral("write");
    if (origin == kOriginProbe) what = QStringLiteral("probe");
    if (origin == kOriginWriteCheck) what = QStringLiteral("read back after a write");
    if (origin == kOriginPeriodicRead) what = QStringLiteral("periodic read");
    if (origin == kOriginJobRead) what = QStringLiteral("read of a job");
    const QString kind = QString::fromLatin1(band.kind);
    return what.isEmpty() ? kind : kind + QStringLiteral(" (") + what + QLatin1Char(')');
  }
  return QStringLiteral("unknown status");
}

// Shows the raw words as they are, without units, and names only the first code; the station is
// not part of the text.
QString WriteText(const WriteRequest& write) {
  QStringList words;
  for (quint16 word : write.words) words << QString::number(word);
  return CodeName(write.code.area, write.code.number) + QStringLiteral(" <- ") +
         words.join(QLatin1Char(','));
}

}  // namespace host
