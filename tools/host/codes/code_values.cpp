/*
 * Turns the text of a value into the 16-bit word to write, and builds the range and warning texts
 * that go with a code. ParseValue picks a reading of the text by the code's kind, lets a helper
 * produce a wide signed number, then holds that number against the range before narrowing it. The
 * number stays a qint64 until that check, so that an oversized value is refused and not wrapped
 * into a valid word. Nothing is kept here: each call looks the code up again with FindCode, and a
 * null result stands for a code the catalogue does not know.
 */
#include "codes/code_values.h"

#include <QtCore/QStringList>

#include "codes/function_codes.h"

namespace host {
namespace {

// A 16-bit word from decimal (-32768..65535) or 0x hex text.
bool ParseWord(const QString& text, qint64* value) {
  // On failure *value may already be overwritten, so callers must look at the result first.
  bool ok = false;
  const QString trimmed = text.trimmed();
  if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    const QString digits = trimmed.mid(2);
    *value = digits.toLongLong(&ok, 16);
    // toLongLong takes a sign of its own, so without this test "0x-5" would pass as -5.
    ok = ok && !digits.startsWith(QLatin1Char('-')) && !digits.startsWith(QLatin1Char('+'));
  } else {
    *value = trimmed.toLongLong(&ok, 10);
  }
  // The span joins the signed and the unsigned spelling of a word: -1 and 65535 both end as 0xFFFF
  // once masked to 16 bits.
  return ok && *value >= -32768 && *value <= 65535;
}

QString Quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// "S05 (frequency command)"
QString Named(qint32 area, qint32 number) {
  const CodeInfo* code = FindCode(area, number);
  const QString name = CodeName(area, number);
  return code == nullptr || code->name.isEmpty()
             ? name
             : name + QStringLiteral(" (") + code->name + QLatin1Char(')');
}

// Prefers the catalogue's own wording of the range. Without one the bounds come from the sign
// alone, shown in the code's unit for a Number and as plain words for other kinds or an unknown
// code.
QString RangeText(qint32 area, qint32 number) {
  const WritableRange* range = WritableRangeOf(area, number);
  if (range != nullptr) return QString::fromUtf8(range->what);
  qint32 low = 0;
  qint32 high = 0;
  WritableWords(area, number, &low, &high);
  const CodeInfo* code = FindCode(area, number);
  if (code != nullptr && code->kind == CodeKind::Number) {
    return StepsText(low, code->multiplier, code->decimals) + QStringLiteral(" to ") +
           StepsText(high, code->multiplier, code->decimals) +
           (code->unit.isEmpty() ? QString() : QLatin1Char(' ') + code->unit) +
           QStringLiteral(" (its range is not known; the inverter judges it)");
  }
  return QStringLiteral("%1 to %2").arg(low).arg(high);
}

// The text without the code's unit after it: "30.5Hz" and "30.5 Hz" are "30.5".
QString WithoutUnit(const QString& text, const QString& unit) {
  // The second trim drops the space before the unit: "30.5 Hz" loses two characters, and the "30.5
  // " left becomes "30.5".
  if (unit.isEmpty() || !text.endsWith(unit, Qt::CaseInsensitive)) return text;
  return text.left(text.size() - unit.size()).trimmed();
}

// Sets *value only on success and *error only on failure; the caller returns at once on false,
// keeping this message.
bool ParseNamedBits(const CodeInfo& code, const QString& text, qint64* value, QString* error) {
  if (!code.noneName.isEmpty() && text.compare(code.noneName, Qt::CaseInsensitive) == 0) {
    *value = 0;
    return true;
  }
  // Each name adds the bit at its number, so names for bits 0 and 2 give 1 | 4 = 5, and a name
  // given twice changes nothing. A part left empty by a stray '+' is looked up like any other.
  qint64 bits = 0;
  for (const QString& part : text.split(QLatin1Char('+'))) {
    bool found = false;
    for (const NamedValue& named : code.names) {
      if (part.trimmed().compare(named.name, Qt::CaseInsensitive) == 0) {
        bits |= qint64{1} << named.value;
        found = true;
      }
    }
    if (!found) {
      QStringList names;
      for (const NamedValue& named : code.names) names << named.name;
      *error =
          Quoted(part) +
          QStringLiteral(" is not a bit of %1: give %2 joined by +%3")
              .arg(Named(code.area, code.number), names.join(QLatin1Char(' ')),
                   code.noneName.isEmpty() ? QString() : QStringLiteral(", or ") + code.noneName);
      return false;
    }
  }
  *value = bits;
  return true;
}

// Gives no message on failure, because the caller still tries the text as a plain word.
bool ParseState(const CodeInfo& code, const QString& text, qint64* value) {
  for (const NamedValue& named : code.names) {
    if (text.compare(named.name, Qt::CaseInsensitive) == 0) {
      *value = named.value;
      return true;
    }
  }
  return false;
}

}  // namespace

// The pointer leads into the catalogue's own entry, not to a copy. Null covers both an unknown
// code and a known code without a range.
const WritableRange* WritableRangeOf(qint32 area, qint32 number) {
  const CodeInfo* code = FindCode(area, number);
  return code != nullptr && code->range.has_value() ? &*code->range : nullptr;
}

// An unknown code counts as unsigned and gets 0 to 65535. Both outputs are set in every case.
void WritableWords(qint32 area, qint32 number, qint32* low, qint32* high) {
  const WritableRange* range = WritableRangeOf(area, number);
  const CodeInfo* code = FindCode(area, number);
  const bool isSigned = code != nullptr && code->isSigned;
  *low = range != nullptr ? range->low : (isSigned ? -32768 : 0);
  *high = range != nullptr ? range->high : (isSigned ? 32767 : 65535);
}

QString CodeWarning(qint32 area, qint32 number) {
  const CodeInfo* code = FindCode(area, number);
  return code != nullptr ? code->warning : QString();
}

QString WriteWarningLine(qint32 area, qint32 number) {
  const QString warning = CodeWarning(area, number);
  if (warning.isEmpty()) return QString();
  return QStringLiteral("  warning: ") + Named(area, number) + QStringLiteral(": ") + warning +
         QLatin1Char('\n');
}

// *word is written only on success, and *error only on failure. Error texts quote the value as
// given, before trimming.
bool ParseValue(qint32 area, qint32 number, const QString& given, quint16* word, QString* error) {
  const QString text = given.trimmed();
  const CodeInfo* code = FindCode(area, number);
  qint64 value = 0;
  // This comes before the read-only and range checks, so a raw word skips both, and it works for
  // an unknown code too.
  if (text.startsWith(QLatin1String("raw:"), Qt::CaseInsensitive)) {
    if (!ParseWord(text.mid(4), &value)) {
      *error =
          Quoted(given) + QStringLiteral(
                              " is not a 16-bit word: give raw:N with N from -32768 to 65535, or "
                              "raw:0x0000 to raw:0xFFFF");
      return false;
    }
    *word = static_cast<quint16>(value & 0xFFFF);
    return true;
  }
  // Only a definite No stops here; a code whose writability is Unknown goes on.
  if (code != nullptr && code->writable == Fact::No) {
    *error =
        Named(area, number) + QStringLiteral(" is read-only: the inverter refuses any write to it");
    return false;
  }
  // An unknown code becomes a Word, so the branches for Number, Bits and States may dereference
  // code without a null check.
  const CodeKind kind = code != nullptr ? code->kind : CodeKind::Word;
  bool ok = false;
  QString why = QStringLiteral("is not a value of this code");
  if (kind == CodeKind::Number) {
    ok = DecimalToSteps(WithoutUnit(text, code->unit), code->multiplier, code->decimals, &value,
                        &why);
    // This compares the exact wording DecimalToSteps puts in why; if that text changes, the fuller
    // messages below are no longer used. Other reasons pass through as they are.
    if (!ok && why == QLatin1String("is not a number")) {
      why = code->unit.isEmpty()
                ? QStringLiteral("is not a number: give one in the code's unit, or raw:WORD")
                : QStringLiteral(
                      "is not a value in %1: give a number, with the unit or "
                      "without, or raw:WORD")
                      .arg(code->unit);
    }
  } else if (kind == CodeKind::Bits && !text.isEmpty() && text.at(0).isLetter()) {
    // Only text that starts with a letter is read as names. A bit code's "5" or "0x0005" starts
    // with a digit and is read as a word below.
    if (!ParseNamedBits(*code, text, &value, error)) return false;
    ok = true;
  } else {
    // Names are tried before numbers, and a state may also be given by its number. ErrorCode and
    // Word kinds go straight to the number.
    if (kind == CodeKind::States) ok = ParseState(*code, text, &value);
    if (!ok) ok = ParseWord(text, &value);
    if (!ok) {
      QStringList names;
      if (code != nullptr) {
        for (const NamedValue& named : code->names) names << named.name;
      }
      why = names.isEmpty()
                ? QStringLiteral("is not a word: give -32768 to 65535 or 0x0000 to 0xFFFF")
                : QStringLiteral("is not a value of this code: give %1, a number, or raw:WORD")
                      .arg(names.join(QLatin1Char(' ')));
    }
  }
  if (!ok) {
    *error = Quoted(given) + QLatin1Char(' ') + why +
             QStringLiteral(" (%1: %2)").arg(Named(area, number), RangeText(area, number));
    return false;
  }
  const WritableRange* range = WritableRangeOf(area, number);
  qint32 low = 0;
  qint32 high = 0;
  WritableWords(area, number, &low, &high);
  // A bit code's word is its bits, whatever the code's sign.
  const bool bitsCode = range != nullptr && range->bits != 0;
  // A bit code is held against its mask, not against low and high. With bits 0x000F, the value
  // 0x0011 leaves 0x0010 outside the mask and is refused.
  const bool badBits =
      bitsCode && (value < 0 || (static_cast<quint64>(value) & ~quint64{range->bits}) != 0);
  // The value is compared as a number, not as a bit pattern: for a signed code with no known
  // range, 0xFFFF is 65535, above 32767, and is refused, while -1 passes.
  if (badBits || (!bitsCode && (value < low || value > high))) {
    *error = Quoted(given) + QStringLiteral(" is out of the range of %1: %2")
                                 .arg(Named(area, number), RangeText(area, number));
    return false;
  }
  *word = static_cast<quint16>(value & 0xFFFF);
  return true;
}

}  // namespace host
