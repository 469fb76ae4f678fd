// The character conversions and the byte sum that the inverter's ASCII frame is made of. They
// run for every byte of every frame, so they are defined here, where every caller inlines them.
#ifndef FRENIC_FRAMES_HEX_DIGITS_H
#define FRENIC_FRAMES_HEX_DIGITS_H

#include <QtCore/QtEndian>
#include <QtCore/QtGlobal>

#include <array>
#include <cstring>

namespace frames {

// The upper-case hexadecimal characters, by value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The upper-case hexadecimal character of a 4-bit value (0..9 give '0'..'9', 10..15 'A'..'F').
// Requires: 0 <= value <= 15.
inline qint32 HexDigit(qint32 value) { return kUpperHexDigits[value]; }

// The value of a received hexadecimal character, 0..255 in. Only the low four bits count in a
// data word, so lower-case 'a'..'f' (42..47) read as their upper-case values. The reply check
// lets only IsHexDigit characters through to it: other characters never become stored values.
inline qint32 HexValue(qint32 character) {
  if (character <= 0x2F) return 0;
  if (character <= 0x3F) return character - 0x30;  // 0x3A..0x3F give 10..15, as the devices do
  if (character == 0x40) return 0;
  return character - 0x37;
}

// The value of every byte as a hex digit the devices send: '0'..'9' 0..9, 'A'..'F' and 'a'..'f'
// 10..15, and kNotHexDigit for any other byte. One look-up both checks a digit and reads it.
inline constexpr quint8 kNotHexDigit = 0x10;
inline constexpr std::array<quint8, 256> kHexDigitValues = [] {
  std::array<quint8, 256> values{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte >= '0' && byte <= '9') {
      values[byte] = static_cast<quint8>(byte - '0');
    } else if (byte >= 'A' && byte <= 'F') {
      values[byte] = static_cast<quint8>(byte - 'A' + 10);
    } else if (byte >= 'a' && byte <= 'f') {
      values[byte] = static_cast<quint8>(byte - 'a' + 10);
    } else {
      values[byte] = kNotHexDigit;
    }
  }
  return values;
}();

// True for a hex digit as the devices send it: '0'..'9', 'A'..'F', and 'a'..'f'.
inline bool IsHexDigit(char character) {
  return kHexDigitValues[static_cast<quint8>(character)] != kNotHexDigit;
}

// Reads the four hex digits at bytes[0..3] into `word`, most significant first, and gives true;
// false when one of them is not a hex digit (`word` is then not to be used).
inline bool ReadHexWord(const char* bytes, quint16& word) {
  const quint32 first = kHexDigitValues[static_cast<quint8>(bytes[0])];
  const quint32 second = kHexDigitValues[static_cast<quint8>(bytes[1])];
  const quint32 third = kHexDigitValues[static_cast<quint8>(bytes[2])];
  const quint32 fourth = kHexDigitValues[static_cast<quint8>(bytes[3])];
  word = static_cast<quint16>((first << 12) | (second << 8) | (third << 4) | fourth);
  return ((first | second | third | fourth) & kNotHexDigit) == 0;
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

// The sum of bytes 1..13 of a 16-byte frame, those that its check digits cover: the frame is
// read as two 64-bit halves, SOH and the check digits masked off, and summed as ByteSum does.
inline quint32 FrameBodySum(const char* frame) {
  constexpr quint64 kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr quint64 kEveryLane = 0x0001000100010001ull;
  const quint64 head = qFromLittleEndian<quint64>(frame) & ~0xFFull;  // bytes 1..7
  const quint64 tail = qFromLittleEndian<quint64>(frame + 8) & 0x0000FFFFFFFFFFFFull;  // 8..13
  // Four bytes in each 16-bit lane: at most 1020, no carry into the next.
  const quint64 lanes = (head & kLowBytes) + ((head >> 8) & kLowBytes) + (tail & kLowBytes) +
                        ((tail >> 8) & kLowBytes);
  return static_cast<quint32>((lanes * kEveryLane) >> 48);
}

}  // namespace frames

#endif  // FRENIC_FRAMES_HEX_DIGITS_H
