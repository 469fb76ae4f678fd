// The character conversions and the byte sum that the inverter's ASCII frame is made of. They
// run for every byte of every frame, so they are defined here, where every caller inlines them.
#ifndef FRENIC_FRAMES_HEX_DIGITS_H
#define FRENIC_FRAMES_HEX_DIGITS_H

#include <QtCore/QtGlobal>

#include <cstring>

namespace frames {

// The upper-case hexadecimal character of a 4-bit value (0..9 give '0'..'9', 10..15 'A'..'F').
// Requires: 0 <= value <= 15.
inline qint32 HexDigit(qint32 value) { return value <= 9 ? value + 0x30 : value + 0x37; }

// The value of a received hexadecimal character, 0..255 in. Only the low four bits count in a
// data word, so lower-case 'a'..'f' (42..47) read as their upper-case values. The reply check
// lets only IsHexDigit characters through to it: other characters never become stored values.
inline qint32 HexValue(qint32 character) {
  if (character <= 0x2F) return 0;
  if (character <= 0x3F) return character - 0x30;  // 0x3A..0x3F give 10..15, as the devices do
  if (character == 0x40) return 0;
  return character - 0x37;
}

// True for a hex digit as the devices send it: '0'..'9', 'A'..'F', and 'a'..'f'.
inline bool IsHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}

// The sum of `count` bytes, each taken as 0..255. The frames carry its low eight bits.
// Eight bytes go at a time, then four: their neighbours are added into 16-bit sums (at most 510
// each), and one multiplication adds those in its top 16 bits.
inline quint32 ByteSum(const char* bytes, qsizetype count) {
  constexpr quint64 kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr quint64 kEveryLane = 0x0001000100010001ull;
  quint32 sum = 0;
  qsizetype i = 0;
  for (; i + 8 <= count; i += 8) {
    quint64 eight;
    std::memcpy(&eight, bytes + i, sizeof eight);
    const quint64 pairs = (eight & kLowBytes) + ((eight >> 8) & kLowBytes);
    sum += static_cast<quint32>((pairs * kEveryLane) >> 48);
  }
  if (i + 4 <= count) {
    quint32 four;
    std::memcpy(&four, bytes + i, sizeof four);
    const quint32 pairs =
        (four & static_cast<quint32>(kLowBytes)) + ((four >> 8) & static_cast<quint32>(kLowBytes));
    sum += (pairs * static_cast<quint32>(kEveryLane)) >> 16;
    i += 4;
  }
  for (; i < count; ++i) sum += static_cast<quint8>(bytes[i]);
  return sum;
}

}  // namespace frames

#endif  // FRENIC_FRAMES_HEX_DIGITS_H
