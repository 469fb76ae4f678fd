#include "codes/json_writer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>

namespace host {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr qsizetype kReservedBytes = 512;  // a value's payload fits, and most records

// The short escapes JSON has, by control character; 0 where it has none.
char ShortEscape(quint32 character) {
  switch (character) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

char* EscapeUnit(char* at, quint32 unit) {
  *at++ = '\\';
  *at++ = 'u';
  *at++ = kHexDigits[(unit >> 12) & 0xF];
  *at++ = kHexDigits[(unit >> 8) & 0xF];
  *at++ = kHexDigits[(unit >> 4) & 0xF];
  *at++ = kHexDigits[unit & 0xF];
  return at;
}

// An ASCII character, escaped where JSON wants it.
inline char* PutAscii(char* at, quint32 character) {
  if (character >= 0x20 && character != '"' && character != '\\') {
    *at++ = static_cast<char>(character);
    return at;
  }
  const char escape = ShortEscape(character);
  if (escape == 0) return EscapeUnit(at, character);
  *at++ = '\\';
  *at++ = escape;
  return at;
}

char* PutReplacement(char* at) {  // U+FFFD
  *at++ = static_cast<char>(0xEF);
  *at++ = static_cast<char>(0xBF);
  *at++ = static_cast<char>(0xBD);
  return at;
}

inline bool IsContinuation(quint8 byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at` (2 to 4), or 0 when its first byte begins
// none: the ranges of the Unicode standard's table of well-formed byte sequences.
int SequenceLength(const quint8* at, const quint8* end) {
  const quint8 lead = at[0];
  const qsizetype left = end - at;
  quint8 low = 0x80;
  quint8 high = 0xBF;
  int length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (left < length || at[1] < low || at[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if (!IsContinuation(at[i])) return 0;
  }
  return length;
}

// Room for `most` more bytes at the end of `out`; the pointer to write them at.
char* Grow(QByteArray& out, qsizetype most, qsizetype* start) {
  *start = out.size();
  out.resize(*start + most);
  return out.data() + *start;
}

void Shrink(QByteArray& out, const char* end) { out.resize(end - out.constData()); }

// The digits of `value`, backwards from `end`; the start of them.
char* Digits(char* end, quint64 value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// `value` in `width` digits, zero-padded on the left.
char* PutPadded(char* at, quint32 value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

constexpr quint64 kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

void ReuseBuffer(QByteArray& buffer) {
  if (buffer.capacity() < kReservedBytes) buffer.reserve(kReservedBytes);
  buffer.resize(0);
}

void AppendJsonString(QByteArray& out, QStringView text) {
  qsizetype start = 0;
  // At most six bytes a UTF-16 unit (\u00XX, or \uXXXX for a lone surrogate), and the quotes.
  char* at = Grow(out, 2 + 6 * text.size(), &start);
  *at++ = '"';
  const QChar* unit = text.data();
  const QChar* const end = unit + text.size();
  while (unit < end) {
    const quint32 character = (unit++)->unicode();
    if (character < 0x80) {
      at = PutAscii(at, character);
    } else if (character < 0x800) {
      *at++ = static_cast<char>(0xC0 | (character >> 6));
      *at++ = static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0xD800 || character > 0xDFFF) {
      *at++ = static_cast<char>(0xE0 | (character >> 12));
      *at++ = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0xDC00 && unit < end && unit->unicode() >= 0xDC00 &&
               unit->unicode() <= 0xDFFF) {
      const quint32 code = 0x10000 + ((character - 0xD800) << 10) +
                           (static_cast<quint32>((unit++)->unicode()) - 0xDC00);
      *at++ = static_cast<char>(0xF0 | (code >> 18));
      *at++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      at = EscapeUnit(at, character);  // a surrogate without its other half
    }
  }
  *at++ = '"';
  Shrink(out, at);
}

void AppendJsonString(QByteArray& out, QLatin1String text) {
  qsizetype start = 0;
  // Latin-1 beyond ASCII is two bytes of UTF-8; a control character six.
  char* at = Grow(out, 2 + 6 * text.size(), &start);
  *at++ = '"';
  for (const char byte : text) {
    const quint32 character = static_cast<quint8>(byte);
    if (character < 0x80) {
      at = PutAscii(at, character);
    } else {
      *at++ = static_cast<char>(0xC0 | (character >> 6));
      *at++ = static_cast<char>(0x80 | (character & 0x3F));
    }
  }
  *at++ = '"';
  Shrink(out, at);
}

void AppendJsonUtf8String(QByteArray& out, const char* utf8, qsizetype size) {
  qsizetype start = 0;
  char* at = Grow(out, 2 + 6 * size, &start);
  *at++ = '"';
  const quint8* byte = reinterpret_cast<const quint8*>(utf8);
  const quint8* const end = byte + size;
  while (byte < end) {
    if (*byte < 0x80) {
      at = PutAscii(at, *byte++);
      continue;
    }
    const int length = SequenceLength(byte, end);
    if (length == 0) {
      at = PutReplacement(at);
      ++byte;
      continue;
    }
    for (int i = 0; i < length; ++i) *at++ = static_cast<char>(*byte++);
  }
  *at++ = '"';
  Shrink(out, at);
}

void AppendJsonInteger(QByteArray& out, qint64 value) {
  char digits[24];
  char* const end = digits + sizeof digits;
  const quint64 magnitude =
      value < 0 ? ~static_cast<quint64>(value) + 1 : static_cast<quint64>(value);
  char* first = Digits(end, magnitude);
  if (value < 0) *--first = '-';
  out.append(first, end - first);
}

void AppendJsonFixed(QByteArray& out, qint64 steps, qint32 multiplier, int decimals) {
  const qint64 scaled = steps * multiplier;
  const quint64 divisor = kPowersOfTen[decimals];
  const quint64 magnitude =
      scaled < 0 ? ~static_cast<quint64>(scaled) + 1 : static_cast<quint64>(scaled);
  char text[40];
  char* const end = text + sizeof text;
  char* first = end;
  if (decimals > 0) {
    quint64 fraction = magnitude % divisor;
    for (int i = 0; i < decimals; ++i) {
      *--first = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--first = '.';
  }
  first = Digits(first, magnitude / divisor);
  if (scaled < 0) *--first = '-';
  out.append(first, end - first);
}

void AppendJsonShortest(QByteArray& out, qint64 steps, qint32 multiplier, int decimals) {
  const qint64 scaled = steps * multiplier;
  const quint64 magnitude =
      scaled < 0 ? ~static_cast<quint64>(scaled) + 1 : static_cast<quint64>(scaled);
  // Up to 15 significant digits a decimal reads back as itself, and no shorter one reads as it:
  // the shortest text is the decimal with its trailing zeros cut. Past 3 decimals Qt 5 and Qt 6
  // choose between 0.0001 and 1e-04 differently; that is left to them.
  if (decimals > 3 || magnitude >= 1000000000000000ULL) {
    AppendJsonDouble(out,
                     static_cast<double>(scaled) / static_cast<double>(kPowersOfTen[decimals]));
    return;
  }
  const quint64 divisor = kPowersOfTen[decimals];
  quint64 fraction = magnitude % divisor;
  int shown = decimals;
  while (shown > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --shown;
  }
  char text[40];
  char* const end = text + sizeof text;
  char* first = end;
  if (shown > 0) {
    for (int i = 0; i < shown; ++i) {
      *--first = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--first = '.';
  }
  first = Digits(first, magnitude / divisor);
  if (scaled < 0 && magnitude != 0) *--first = '-';
  out.append(first, end - first);
}

void AppendJsonDouble(QByteArray& out, double value) {
  // Rare (a value past what the fast paths know): Qt's own text of it, for the same bytes.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  out.append(array.constData() + 1, array.size() - 2);
}

bool AppendIsoTime(QByteArray& out, qint64 msecsSinceEpoch, int offsetSeconds) {
  const qint64 local = msecsSinceEpoch + static_cast<qint64>(offsetSeconds) * 1000;
  constexpr qint64 kLastMs = 253402300799999;  // 9999-12-31T23:59:59.999
  if (msecsSinceEpoch < 0 || local < 0 || local > kLastMs) return false;
  const qint64 days = local / 86400000;
  const qint64 inDay = local % 86400000;
  // The civil date of a day count (days from 1970-01-01), in eras of 400 years.
  const qint64 shifted = days + 719468;
  const qint64 era = shifted / 146097;
  const qint64 dayOfEra = shifted - era * 146097;
  const qint64 yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const qint64 monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  const quint32 day = static_cast<quint32>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const quint32 month = static_cast<quint32>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  const quint32 year = static_cast<quint32>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

  qsizetype start = 0;
  char* at = Grow(out, 29, &start);
  at = PutPadded(at, year, 4);
  *at++ = '-';
  at = PutPadded(at, month, 2);
  *at++ = '-';
  at = PutPadded(at, day, 2);
  *at++ = 'T';
  at = PutPadded(at, static_cast<quint32>(inDay / 3600000), 2);
  *at++ = ':';
  at = PutPadded(at, static_cast<quint32>(inDay / 60000 % 60), 2);
  *at++ = ':';
  at = PutPadded(at, static_cast<quint32>(inDay / 1000 % 60), 2);
  *at++ = '.';
  at = PutPadded(at, static_cast<quint32>(inDay % 1000), 3);
  if (offsetSeconds == 0) {
    *at++ = 'Z';
  } else {
    // Hours and minutes, as Qt writes an offset; seconds of it are left out.
    const quint32 magnitude =
        static_cast<quint32>(offsetSeconds < 0 ? -offsetSeconds : offsetSeconds);
    *at++ = offsetSeconds < 0 ? '-' : '+';
    at = PutPadded(at, magnitude / 3600, 2);
    *at++ = ':';
    at = PutPadded(at, magnitude / 60 % 60, 2);
  }
  Shrink(out, at);
  return true;
}

}  // namespace host
