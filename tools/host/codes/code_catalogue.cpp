/*
 * Parses tab-separated text into CodeInfo entries and looks them up by group and number. Add
 * checks the header line, then wraps each further line in a Line and has ParseLine fill one entry;
 * a bad field ends the whole read through Line::Refuse. Entries collect in a separate hash and
 * reach the catalogue only once every line has passed. DecimalToSteps and StepsText convert
 * between decimal text and whole steps, in integers, for the ranges and their messages.
 */
#include "codes/code_catalogue.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <algorithm>

#include "codes/function_codes.h"

namespace host {
namespace {

// The fields of a line, in this order; the first line that is not a comment names them.
const char* const kFields[] = {"code",  "name",     "kind",    "unit",  "step",   "signed",
                               "range", "writable", "stopped", "names", "warning"};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];
// Indexes both kFields and a line's values, so the order here must stay that of kFields; a field
// added to one must be added to the other at the same position.
enum Field {
  kCode,
  kName,
  kKind,
  kUnit,
  kStep,
  kSigned,
  kRange,
  kWritable,
  kStopped,
  kNames,
  kWarning
};

// Numbers have two digits, so keys of different areas do not collide, and sorting by key sorts by
// area, then number. BuiltIn() computes the same key by itself, so the two formulas must agree.
qint32 Key(qint32 area, qint32 number) { return area * 100 + number; }

// A line's fields, with the place for the messages.
class Line {
 public:
  Line(const QString& fileName, int lineNumber, const QStringList& fields)
      : file(fileName), number(lineNumber), values(fields) {}
  // Add has compared the field count with kFieldCount before it makes a Line, so each Field is a
  // valid index.
  const QString& operator[](Field field) const { return values.at(field); }
  // "FILE:LINE: field 'F': '<value>' <what>"
  bool Refuse(Field field, const QString& what, QString* error) const {
    *error = QStringLiteral("%1:%2: field '%3': '%4' %5")
                 .arg(file)
                 .arg(number)
                 .arg(QLatin1String(kFields[field]), values.at(field), what);
    // The result is false in every case, so a parser can report and fail in a single return
    // statement.
    return false;
  }

 private:
  QString file;
  int number;
  QStringList values;
};

// ParseLine allows the dash for `stopped` but not for `writable`. Both ? and - are stored as
// Unknown, so the difference is lost after parsing.
bool ParseFact(const Line& line, Field field, bool dashAllowed, Fact* fact, QString* error) {
  const QString& text = line[field];
  if (text == QLatin1String("yes")) {
    *fact = Fact::Yes;
  } else if (text == QLatin1String("no")) {
    *fact = Fact::No;
  } else if (text == QLatin1String("?") || (dashAllowed && text == QLatin1String("-"))) {
    *fact = Fact::Unknown;
  } else {
    return line.Refuse(field,
                       dashAllowed ? QStringLiteral("is not yes, no, ? (not known) or -")
                                   : QStringLiteral("is not yes, no or ? (not known)"),
                       error);
  }
  return true;
}

bool ParseKind(const Line& line, CodeKind* kind, QString* error) {
  static const QHash<QString, CodeKind> kKinds = {
      {QStringLiteral("number"), CodeKind::Number}, {QStringLiteral("bits"), CodeKind::Bits},
      {QStringLiteral("states"), CodeKind::States}, {QStringLiteral("error"), CodeKind::ErrorCode},
      {QStringLiteral("word"), CodeKind::Word},
  };
  const auto found = kKinds.find(line[kKind]);
  if (found == kKinds.end()) {
    return line.Refuse(kKind,
                       QStringLiteral("is not a kind: give number, bits, states, error "
                                      "or word"),
                       error);
  }
  *kind = found.value();
  return true;
}

// "0.005": multiplier 5, decimals 3; "10": 10 and 0.
bool ParseStep(const Line& line, CodeInfo* code, QString* error) {
  // Reads code->kind, so ParseKind must have run. For other kinds the defaults, multiplier 1 and
  // decimals 0, stay in place.
  const QString& text = line[kStep];
  if (code->kind != CodeKind::Number) {
    if (text == QLatin1String("-") || text == QLatin1String("1")) return true;
    return line.Refuse(kStep, QStringLiteral("is a step, which only a number has: give -"), error);
  }
  static const QRegularExpression kStepText(QStringLiteral("^(\\d{1,5})(?:\\.(\\d{1,6}))?$"));
  const QRegularExpressionMatch match = kStepText.match(text);
  // Trailing zeros would only inflate both numbers: 0.10 becomes multiplier 1 with 1 decimal, not
  // 10 with 2.
  QString fraction = match.captured(2);
  while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
  // Text that does not match gives 0 and shares the refusal below with a step of zero. The digits
  // are joined without the point: 12.5 gives 125 with 1 decimal. At most 11 digits can match,
  // which fits 64 bits.
  const qint64 multiplier = match.hasMatch() ? (match.captured(1) + fraction).toLongLong() : 0;
  if (multiplier < 1 || multiplier > 10000) {
    return line.Refuse(kStep,
                       QStringLiteral("is not a step: give the value of one word in the unit, "
                                      "e.g. 1, 0.1, 0.01 or 0.005"),
                       error);
  }
  code->multiplier = static_cast<qint32>(multiplier);
  code->decimals = static_cast<int>(fraction.size());
  return true;
}

bool ParseNames(const Line& line, CodeInfo* code, QString* error) {
  const QString& text = line[kNames];
  if (text == QLatin1String("-")) return true;
  if (code->kind != CodeKind::Bits && code->kind != CodeKind::States) {
    return line.Refuse(kNames,
                       QStringLiteral("names bits or states, which a code of this kind "
                                      "does not have: give -"),
                       error);
  }
  static const QRegularExpression kNameText(QStringLiteral("^[A-Za-z0-9_.]+$"));
  // Names must differ within a code even when case is ignored, and the none name counts among
  // them.
  QStringList seen;
  for (const QString& item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // Without '=' this is -1, and with a leading one 0; the test `equals < 1` refuses both. A
    // second '=' ends up in the name, where the pattern rejects it.
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString what = item.left(equals);
    const QString name = item.mid(equals + 1);
    const QString wrong =
        QStringLiteral("is not a list of names: give ") +
        (code->kind == CodeKind::Bits ? QStringLiteral("bitN=NAME (N 0 to 15) and none=NAME")
                                      : QStringLiteral("N=NAME")) +
        QStringLiteral(", one word each, separated by spaces (at '%1')").arg(item);
    if (equals < 1 || !kNameText.match(name).hasMatch() ||
        seen.contains(name, Qt::CaseInsensitive)) {
      return line.Refuse(kNames, wrong, error);
    }
    seen << name;
    bool ok = false;
    if (code->kind == CodeKind::Bits) {
      // A second none= fails this test, falls through to the bit branch and is refused there, as
      // it does not start with "bit".
      if (what == QLatin1String("none") && code->noneName.isEmpty()) {
        code->noneName = name;
        continue;
      }
      // "bit7" gives 7. Without the prefix `ok` stays false, so the item is refused. A bit's name
      // must also begin with a letter, which is not asked of a state's name.
      const int bit = what.startsWith(QLatin1String("bit")) ? what.mid(3).toInt(&ok) : -1;
      if (!ok || bit < 0 || bit > 15 || !name.at(0).isLetter()) {
        return line.Refuse(kNames, wrong, error);
      }
      code->names.append({bit, name});
    } else {
      // Spans signed and unsigned 16-bit words together; the code's `signed` field is not
      // consulted here.
      const qint64 value = what.toLongLong(&ok);
      if (!ok || value < -32768 || value > 65535) return line.Refuse(kNames, wrong, error);
      code->names.append({static_cast<qint32>(value), name});
    }
  }
  return true;
}

// A null string means that the bit has no name, which ParseRange takes as a bit that may not be
// set.
QString BitName(const CodeInfo& code, int bit) {
  for (const NamedValue& named : code.names) {
    if (named.value == bit) return named.name;
  }
  return QString();
}

// The range: words from a text in the code's unit, or the named bits of a bit code.
bool ParseRange(const Line& line, CodeInfo* code, QString* error) {
  const QString& text = line[kRange];
  if (code->kind == CodeKind::Bits) {
    if (text != QLatin1String("-")) {
      return line.Refuse(kRange,
                         QStringLiteral("is a range, which bits do not have: their "
                                        "names are the bits that may be set; give -"),
                         error);
    }
    // A bit code that is not written, or has no named bits, keeps an empty range. One whose
    // writability is unknown still gets its mask.
    if (code->writable == Fact::No || code->names.isEmpty()) return true;
    WritableRange range;
    // The bounds let any 16-bit word through; for a bit code the mask in `bits` is what limits a
    // write.
    range.high = 0xFFFF;
    QStringList names;
    // Going by bit number lists the names in ascending order, whatever their order in the file.
    // With bit0=FWD bit1=REV none=STOP the mask is 3 and the text "the bits FWD REV, or STOP".
    for (int bit = 0; bit < 16; ++bit) {
      const QString name = BitName(*code, bit);
      if (name.isEmpty()) continue;
      range.bits |= static_cast<quint16>(1u << bit);
      names << name;
    }
    range.what = (QStringLiteral("the bits ") + names.join(QLatin1Char(' ')) +
                  (code->noneName.isEmpty() ? QString() : QStringLiteral(", or ") + code->noneName))
                     .toUtf8();
    code->range = range;
    return true;
  }
  if (text == QLatin1String("?") || text == QLatin1String("-")) return true;
  const qsizetype dots = text.indexOf(QLatin1String(".."));
  // Only a number has a scale; for the other kinds the limits are plain words.
  const qint32 multiplier = code->kind == CodeKind::Number ? code->multiplier : 1;
  const int decimals = code->kind == CodeKind::Number ? code->decimals : 0;
  qint64 low = 0;
  qint64 high = 0;
  QString why;
  // A missing ".." gives -1 and a missing low end 0, so `dots > 0` rejects both. With a step of
  // 0.01, "0.00..400.00" becomes words 0 to 40000. The detail in `why` is not passed on, as the
  // message below covers each case.
  const bool ok = dots > 0 && DecimalToSteps(text.left(dots), multiplier, decimals, &low, &why) &&
                  DecimalToSteps(text.mid(dots + 2), multiplier, decimals, &high, &why);
  // Compared in 64 bits, before the casts to qint32 below. For an unsigned code with a step of
  // 0.01 the highest limit is 65535 steps, or 655.35.
  const qint64 lowest = code->isSigned ? -32768 : 0;
  const qint64 highest = code->isSigned ? 32767 : 65535;
  if (!ok || low > high || low < lowest || high > highest) {
    return line.Refuse(
        kRange,
        QStringLiteral("is not a range of this code: give LOW..HIGH in its unit, each a step of "
                       "%1 and within a %2 word (%3 to %4), or ? when not known")
            .arg(StepsText(1, multiplier, decimals),
                 code->isSigned ? QStringLiteral("signed") : QStringLiteral("16-bit"),
                 StepsText(lowest, multiplier, decimals), StepsText(highest, multiplier, decimals)),
        error);
  }
  WritableRange range;
  range.low = static_cast<qint32>(low);
  range.high = static_cast<qint32>(high);
  QString what = StepsText(low, multiplier, decimals) + QStringLiteral(" to ") +
                 StepsText(high, multiplier, decimals);
  // Named states list their names in place of the unit.
  if (code->kind == CodeKind::States && !code->names.isEmpty()) {
    QStringList names;
    for (const NamedValue& named : code->names) names << named.name;
    what += QStringLiteral(", or by name: ") + names.join(QLatin1Char(' '));
  } else if (!code->unit.isEmpty()) {
    what += QLatin1Char(' ') + code->unit;
  }
  range.what = what.toUtf8();
  code->range = range;
  return true;
}

// The order of the calls matters: the step, names and range parsers read the kind, and the range
// also needs the step, the sign, the writable fact and the names. Moving ParseRange up would make
// it work from defaults.
bool ParseLine(const Line& line, CodeInfo* code, QString* error) {
  const QString& codeText = line[kCode];
  // Accepts ASCII digits only, where QChar::isDigit would also take those of other scripts.
  const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
  // A text of another length gives -1, and the test of `area` comes first below, so at(1) and
  // at(2) are not reached on a shorter text.
  const qint32 area = codeText.size() == 3 ? AreaOfLetter(codeText.at(0)) : -1;
  if (area < 0 || !isDigit(codeText.at(1)) || !isDigit(codeText.at(2))) {
    return line.Refuse(kCode,
                       QStringLiteral("is not a function code: give a group letter of "
                                      "F E C P H A o S M and two digits, e.g. F03"),
                       error);
  }
  // Read as decimal despite a leading zero: F07 gives 7.
  const qint32 number = codeText.mid(1).toInt();
  code->area = area;
  code->number = number;
  const auto dashIsNone = [&](Field field) {
    return line[field] == QLatin1String("-") ? QString() : line[field];
  };
  // Either ? or - leaves the name empty.
  code->name = line[kName] == QLatin1String("?") ? QString() : dashIsNone(kName);
  if (!ParseKind(line, &code->kind, error)) return false;
  code->unit = dashIsNone(kUnit);
  if (!ParseStep(line, code, error)) return false;
  // Unlike the facts below, the sign cannot be left unknown, because ParseRange picks the word's
  // limits by it.
  if (line[kSigned] != QLatin1String("yes") && line[kSigned] != QLatin1String("no")) {
    return line.Refuse(kSigned, QStringLiteral("is not yes or no"), error);
  }
  code->isSigned = line[kSigned] == QLatin1String("yes");
  if (!ParseFact(line, kWritable, false, &code->writable, error)) return false;
  if (!ParseFact(line, kStopped, true, &code->onlyStopped, error)) return false;
  if (!ParseNames(line, code, error)) return false;
  if (!ParseRange(line, code, error)) return false;
  code->warning = dashIsNone(kWarning);
  return true;
}

}  // namespace

// Scales the text to a whole number of 10^-decimals units, then divides by the multiplier. With
// multiplier 5 and decimals 3, "30.5" becomes 30500 and then 6100 steps. The multiplier must not
// be 0; ParseStep lets none below 1 through.
bool DecimalToSteps(const QString& text, qint32 multiplier, int decimals, qint64* steps,
                    QString* why) {
  // At most nine digits on each side of the point. With the six decimals at most that ParseStep
  // yields, the scaled value stays below 10^15 and fits 64 bits.
  static const QRegularExpression kDecimal(QStringLiteral("^([-+]?)(\\d{1,9})(?:\\.(\\d{1,9}))?$"));
  const QRegularExpressionMatch match = kDecimal.match(text.trimmed());
  if (!match.hasMatch()) {
    *why = QStringLiteral("is not a number");
    return false;
  }
  QString fraction = match.captured(3);
  while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
  // Judged after the trailing zeros are gone, so "30.500" is accepted for a step of 0.1.
  if (fraction.size() > decimals) {
    *why = QStringLiteral("is finer than the step of %1").arg(StepsText(1, multiplier, decimals));
    return false;
  }
  qint64 value = match.captured(2).toLongLong();
  for (int i = 0; i < decimals; ++i) value *= 10;
  // Padding on the right gives the fraction its weight: "5" with 3 decimals counts as 500, not 5.
  value += fraction.isEmpty() ? 0 : fraction.leftJustified(decimals, QLatin1Char('0')).toLongLong();
  if (match.captured(1) == QLatin1String("-")) value = -value;
  // With a step of 0.005, "0.007" is 7 units; 7 % 5 leaves 2, so it is refused and not rounded.
  if (value % multiplier != 0) {
    *why = QStringLiteral("lies between two steps of %1").arg(StepsText(1, multiplier, decimals));
    return false;
  }
  *steps = value / multiplier;
  return true;
}

QString StepsText(qint64 steps, qint32 multiplier, int decimals) {
  const qint64 scaled = steps * multiplier;
  qint64 divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  // The sign is put back at the end from `scaled`, because the whole part alone can lose it. One
  // step of -1 with multiplier 5 and decimals 3 has whole part 0 and remainder 5, padded to 005:
  // "-0.005".
  const qint64 magnitude = scaled < 0 ? -scaled : scaled;
  QString text = QString::number(magnitude / divisor);
  if (decimals > 0) {
    text += QLatin1Char('.') +
            QStringLiteral("%1").arg(magnitude % divisor, decimals, 10, QLatin1Char('0'));
  }
  return scaled < 0 ? QLatin1Char('-') + text : text;
}

bool CodeCatalogue::Add(const QString& text, const QString& fileName, QString* error) {
  // Kept apart from `codes`, so that a refusal at a late line leaves the catalogue as it was.
  QHash<qint32, CodeInfo> added;
  QHash<qint32, int> lineOf;
  bool headerSeen = false;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int index = 0; index < lines.size(); ++index) {
    QString content = lines.at(index);
    // Strips the carriage return of a CRLF file, which would otherwise stay in the last field and
    // make the header comparison fail.
    if (content.endsWith(QLatin1Char('\r'))) content.chop(1);
    if (content.trimmed().isEmpty() || content.startsWith(QLatin1Char('#'))) continue;
    // Counts skipped lines too, so the number matches the line in the file.
    const int lineNumber = index + 1;
    // Empty fields are kept and nothing is trimmed: two tabs in a row make an empty field, and a
    // tab at the end makes one too many.
    const QStringList fields = content.split(QLatin1Char('\t'));
    QStringList names;
    for (const char* field : kFields) names << QLatin1String(field);
    if (!headerSeen) {
      if (fields != names) {
        *error = QStringLiteral(
                     "%1:%2: the first line that is not a comment names the fields, separated "
                     "by tabs: %3")
                     .arg(fileName)
                     .arg(lineNumber)
                     .arg(names.join(QLatin1Char(' ')));
        return false;
      }
      headerSeen = true;
      continue;
    }
    if (fields.size() != kFieldCount) {
      *error = QStringLiteral("%1:%2: %3 fields where there are %4, separated by tabs: %5")
                   .arg(fileName)
                   .arg(lineNumber)
                   .arg(fields.size())
                   .arg(kFieldCount)
                   .arg(names.join(QLatin1Char(' ')));
      return false;
    }
    const Line line(fileName, lineNumber, fields);
    CodeInfo code;
    if (!ParseLine(line, &code, error)) return false;
    const qint32 key = Key(code.area, code.number);
    // Only a repeat within this text is refused. A code the catalogue already holds is replaced at
    // the end.
    if (lineOf.contains(key)) {
      return line.Refuse(
          kCode, QStringLiteral("is given twice (first at line %1)").arg(lineOf.value(key)), error);
    }
    lineOf.insert(key, lineNumber);
    added.insert(key, code);
  }
  // Text that is empty or holds only comments is refused; a header with no codes after it passes
  // and adds nothing.
  if (!headerSeen) {
    *error = QStringLiteral("%1: no codes: the file has no line naming the fields").arg(fileName);
    return false;
  }
  for (auto entry = added.cbegin(); entry != added.cend(); ++entry) {
    codes.insert(entry.key(), entry.value());
  }
  return true;
}

bool CodeCatalogue::AddFile(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
    return false;
  }
  return Add(QString::fromUtf8(file.readAll()), path, error);
}

const CodeInfo* CodeCatalogue::Find(qint32 area, qint32 number) const {
  const auto found = codes.constFind(Key(area, number));
  return found != codes.constEnd() ? &found.value() : nullptr;
}

QList<CodeInfo> CodeCatalogue::Codes() const {
  // QHash has no order of its own, so the keys are sorted to give the same list each time.
  QList<qint32> keys = codes.keys();
  std::sort(keys.begin(), keys.end());
  QList<CodeInfo> sorted;
  sorted.reserve(keys.size());
  for (const qint32 key : keys) sorted.append(codes.value(key));
  return sorted;
}

qint32 CodeCatalogue::FirstUnknown(qint32 area, qint32 number, qint32 words) const {
  // Stops at the lowest number without an entry. With `words` at 0 the loop does not run and the
  // answer is -1.
  for (qint32 word = number; word < number + words; ++word) {
    if (Find(area, word) == nullptr) return word;
  }
  return -1;
}

}  // namespace host
