// Address texts are decimal: blanks around the number and a sign are accepted; text that is not
// a base-10 number in the 32-bit range gives 0, which addresses word 0.
#ifndef FRENIC_DRIVER_ADDRESS_TEXT_H
#define FRENIC_DRIVER_ADDRESS_TEXT_H

#include <QtCore/QString>

namespace driver {

inline qint32 AddressValue(const QString& text) { return text.toInt(nullptr, 10); }

// True when the text is a base-10 number in the 32-bit range (blanks around it and a sign
// accepted). A write for the inverter needs one: text that is not a number must not become a
// write to word 0.
inline bool IsAddressNumber(const QString& text) {
  bool ok = false;
  text.toInt(&ok, 10);
  return ok;
}

}  // namespace driver

#endif  // FRENIC_DRIVER_ADDRESS_TEXT_H
