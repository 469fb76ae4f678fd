#include "codes/function_codes.h"

#include <QtCore/QStringList>

namespace host {
namespace {

// F E C P H A o S M, by area: area 6 is a lower-case 'o' on the wire.
constexpr char kGroupLetters[kAreaCount] = {'F', 'E', 'C', 'P', 'H', 'A', 'o', 'S', 'M'};

enum class Format {
  Scaled,     // value * multiplier / 10^decimals, in unit
  Bits,       // named bits
  ErrorCode,  // a communication error code (71..81)
  Raw,        // the word as a number; the code's meaning is known, its scale is not shown
};

struct BitName {
  int bit;
  const char* name;
};

struct KnownCode {
  char group;
  int number;
  const char* meaning;
  Format format;
  bool isSigned;
  int multiplier;
  int decimals;
  const char* unit;
  const BitName* bits;  // for Format::Bits, ended by {-1, nullptr}
};

const BitName kRunCommandBits[] = {
    {0, "FWD"}, {1, "REV"}, {2, "X1"}, {3, "X2"},  {4, "X3"},   {5, "X4"},     {6, "X5"},
    {7, "X6"},  {8, "X7"},  {9, "X8"}, {10, "X9"}, {15, "RST"}, {-1, nullptr},
};
const BitName kOperatingStateBits[] = {
    {0, "FWD"}, {1, "REV"}, {9, "ACC"}, {10, "DEC"}, {11, "ALM"}, {15, "BUSY"}, {-1, nullptr},
};

// The codes whose meaning and format the devices' manuals give.
const KnownCode kKnownCodes[] = {
    {'F', 3, "maximum frequency", Format::Scaled, false, 1, 0, "Hz", nullptr},
    {'F', 7, "acceleration time", Format::Scaled, false, 1, 1, "s", nullptr},
    {'F', 8, "deceleration time", Format::Scaled, false, 1, 1, "s", nullptr},
    {'H', 30, "link setting", Format::Raw, false, 1, 0, "", nullptr},
    // +-20000 is +- the maximum frequency: one unit is 0.005 % of it.
    {'S', 1, "frequency command", Format::Scaled, true, 5, 3, "% of max", nullptr},
    {'S', 5, "frequency command", Format::Scaled, false, 1, 2, "Hz", nullptr},
    {'S', 6, "run command", Format::Bits, false, 1, 0, "", kRunCommandBits},
    {'M', 5, "final frequency command", Format::Scaled, false, 1, 2, "Hz", nullptr},
    {'M', 9, "output frequency", Format::Scaled, true, 1, 2, "Hz", nullptr},
    {'M', 11, "output current", Format::Scaled, false, 1, 2, "%", nullptr},
    {'M', 12, "output voltage", Format::Scaled, false, 1, 1, "V", nullptr},
    {'M', 14, "operating state", Format::Bits, false, 1, 0, "", kOperatingStateBits},
    {'M', 21, "DC link voltage", Format::Scaled, false, 1, 0, "V", nullptr},
    {'M', 26, "newest communication error", Format::ErrorCode, false, 1, 0, "", nullptr},
};

const KnownCode* FindKnown(qint32 area, qint32 number) {
  const char letter = GroupLetter(area);
  for (const KnownCode& code : kKnownCodes) {
    if (code.group == letter && code.number == number) return &code;
  }
  return nullptr;
}

// value * multiplier / 10^decimals, exactly, with the decimals written out.
QString ScaledText(qint64 value, int multiplier, int decimals) {
  const qint64 scaled = value * multiplier;
  qint64 divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  const qint64 magnitude = scaled < 0 ? -scaled : scaled;
  QString text = QString::number(magnitude / divisor);
  if (decimals > 0) {
    text += QLatin1Char('.') +
            QStringLiteral("%1").arg(magnitude % divisor, decimals, 10, QLatin1Char('0'));
  }
  return scaled < 0 ? QLatin1Char('-') + text : text;
}

QString BitsText(quint16 word, const BitName* names) {
  QStringList parts;
  for (int bit = 0; bit < 16; ++bit) {
    if ((word & (1u << bit)) == 0) continue;
    QString name = QStringLiteral("bit%1").arg(bit);
    for (const BitName* entry = names; entry->name != nullptr; ++entry) {
      if (entry->bit == bit) name = QString::fromLatin1(entry->name);
    }
    parts << name;
  }
  return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char('|'));
}

// A 16-bit word from decimal (-32768..65535) or 0x hex text.
bool ParseWord(const QString& text, quint16* word) {
  bool ok = false;
  qint64 value = 0;
  const QString trimmed = text.trimmed();
  if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    value = trimmed.mid(2).toLongLong(&ok, 16);
    ok = ok && !trimmed.mid(2).startsWith(QLatin1Char('-'));
  } else {
    value = trimmed.toLongLong(&ok, 10);
  }
  if (!ok || value < -32768 || value > 65535) return false;
  *word = static_cast<quint16>(value & 0xFFFF);
  return true;
}

}  // namespace

char GroupLetter(qint32 area) {
  return area >= 0 && area < kAreaCount ? kGroupLetters[area] : '\0';
}

qint32 AreaOfLetter(QChar letter) {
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
  const QString numberText = text.mid(1, colon < 0 ? -1 : colon - 1);
  bool ok = numberText.size() >= 1 && numberText.size() <= 2;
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

bool ParseWrite(const QString& text, WriteRequest* write, QString* error) {
  const qsizetype equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) {
    *error = QLatin1Char('\'') + text +
             QStringLiteral("' is not a write: give CODE=VALUE, e.g. S05=3000 or S06=1");
    return false;
  }
  CodeRef code;
  if (!ParseCode(text.left(equals), &code, error)) return false;
  if (text.left(equals).contains(QLatin1Char(':'))) {
    *error = QLatin1Char('\'') + text +
             QStringLiteral(
                 "': a write takes its word count from its values; give "
                 "CODE=V1,V2 without a colon");
    return false;
  }
  QList<quint16> words;
  const QStringList values = text.mid(equals + 1).split(QLatin1Char(','));
  for (const QString& value : values) {
    quint16 word = 0;
    if (!ParseWord(value, &word)) {
      *error = QLatin1Char('\'') + text + QStringLiteral("': '") + value +
               QStringLiteral("' is not a 16-bit word: give -32768 to 65535, or 0x0000 to 0xFFFF");
      return false;
    }
    words.append(word);
  }
  code.words = static_cast<qint32>(words.size());
  if (code.number + code.words - 1 > kHighestNumber) {
    *error = QLatin1Char('\'') + text + QStringLiteral("': too many values for the codes after ") +
             CodeName(code.area, code.number);
    return false;
  }
  write->code = code;
  write->words = words;
  return true;
}

ShownValue FormatValue(qint32 area, qint32 number, quint16 word) {
  const KnownCode* known = FindKnown(area, number);
  if (known == nullptr) return {QString::number(word), QString()};
  const qint64 value =
      known->isSigned ? static_cast<qint64>(static_cast<qint16>(word)) : static_cast<qint64>(word);
  switch (known->format) {
    case Format::Scaled:
      return {ScaledText(value, known->multiplier, known->decimals),
              QString::fromLatin1(known->unit)};
    case Format::Bits:
      return {BitsText(word, known->bits), QString()};
    case Format::ErrorCode: {
      if (word == 0) return {QStringLiteral("0"), QStringLiteral("no error")};
      return {QString::number(word), ErrorCodeMeaning(word)};
    }
    case Format::Raw:
      break;
  }
  return {QString::number(value), QString::fromLatin1(known->unit)};
}

double NumericValue(qint32 area, qint32 number, quint16 word) {
  const KnownCode* known = FindKnown(area, number);
  if (known == nullptr || known->format != Format::Scaled) return word;
  const qint64 value =
      known->isSigned ? static_cast<qint64>(static_cast<qint16>(word)) : static_cast<qint64>(word);
  double divisor = 1;
  for (int i = 0; i < known->decimals; ++i) divisor *= 10;
  return static_cast<double>(value * known->multiplier) / divisor;
}

QString CodeMeaning(qint32 area, qint32 number) {
  const KnownCode* known = FindKnown(area, number);
  return known != nullptr ? QString::fromLatin1(known->meaning) : QString();
}

CodeScale ScaleOf(qint32 area, qint32 number) {
  CodeScale scale;
  const KnownCode* known = FindKnown(area, number);
  if (known == nullptr) return scale;
  scale.isSigned = known->isSigned;
  if (known->format == Format::Scaled) {
    scale.scaled = true;
    scale.multiplier = known->multiplier;
    scale.decimals = known->decimals;
    scale.unit = QString::fromLatin1(known->unit);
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
    if (x < 1 || x > 12) continue;
    const qint32 origin = x - 1;
    QString what;
    if (origin == kOriginCyclicRead) what = QStringLiteral("cyclic read");
    if (origin == kOriginOnceRead) what = QStringLiteral("one-shot read");
    if (origin == kOriginWrite) what = QStringLiteral("write");
    if (origin == kOriginProbe) what = QStringLiteral("probe");
    const QString kind = QString::fromLatin1(band.kind);
    return what.isEmpty() ? kind : kind + QStringLiteral(" (") + what + QLatin1Char(')');
  }
  return QStringLiteral("unknown status");
}

QString WriteText(const WriteRequest& write) {
  QStringList words;
  for (quint16 word : write.words) words << QString::number(word);
  return CodeName(write.code.area, write.code.number) + QStringLiteral(" <- ") +
         words.join(QLatin1Char(','));
}

}  // namespace host
