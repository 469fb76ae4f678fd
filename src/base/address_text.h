// Address texts are decimal: blanks around the number and a sign are accepted; text that is not
// a base-10 number in the 32-bit range gives 0, which addresses word 0.
#ifndef FRENIC_BASE_ADDRESS_TEXT_H
#define FRENIC_BASE_ADDRESS_TEXT_H

#include <QtCore/QString>

namespace base {

// The common text, up to nine plain digits, is read in place: Qt's conversion goes through a
// copy of the text and a general number parser, and a host asks for every word it reads.
// Sets `value` and returns true for such a text; false for any other, which Qt reads.
inline bool PlainDigitsValue(const QString& text, qint32& value) {
  constexpr qsizetype kMostPlainDigits = 9;  // below 2^31 whatever the digits
  const qsizetype length = text.size();
  if (length == 0 || length > kMostPlainDigits) return false;
  const QChar* digit = text.begin();  // a text with characters has them: no null to stand in for
  qint32 result = 0;
  for (qsizetype i = 0; i < length; ++i) {
    const char16_t unit = digit[i].unicode();
    if (unit < u'0' || unit > u'9') return false;
    result = result * 10 + static_cast<qint32>(unit - u'0');
  }
  value = result;
  return true;
}

inline qint32 AddressValue(const QString& text) {
  qint32 value = 0;
  return PlainDigitsValue(text, value) ? value : text.toInt(nullptr, 10);
}

// True when the text is a base-10 number in the 32-bit range (blanks around it and a sign
// accepted). A write for the inverter needs one: text that is not a number must not become a
// write to word 0.
inline bool IsAddressNumber(const QString& text) {
  qint32 value = 0;
  if (PlainDigitsValue(text, value)) return true;
  bool ok = false;
  text.toInt(&ok, 10);
  return ok;
}

}  // namespace base

#endif  // FRENIC_BASE_ADDRESS_TEXT_H
