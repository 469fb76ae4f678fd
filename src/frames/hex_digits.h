// The character conversions and the byte sum that the inverter's ASCII frame is made of.
#ifndef FRENIC_FRAMES_HEX_DIGITS_H
#define FRENIC_FRAMES_HEX_DIGITS_H

#include <QtCore/QtGlobal>

namespace frames {

// The upper-case hexadecimal character of a 4-bit value (0..9 give '0'..'9', 10..15 'A'..'F').
// Requires: 0 <= value <= 15.
qint32 HexDigit(qint32 value);

// The value of a received hexadecimal character, 0..255 in. Only the low four bits count in a
// data word, so lower-case 'a'..'f' (42..47) read as their upper-case values. The reply check
// lets only IsHexDigit characters through to it: other characters never become stored values.
qint32 HexValue(qint32 character);

// True for a hex digit as the devices send it: '0'..'9', 'A'..'F', and 'a'..'f'.
inline bool IsHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}

// The sum of `count` bytes, each taken as 0..255. The frames carry its low eight bits.
quint32 ByteSum(const char* bytes, quint16 count);

}  // namespace frames

#endif  // FRENIC_FRAMES_HEX_DIGITS_H
