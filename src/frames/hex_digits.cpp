#include "frames/hex_digits.h"

namespace frames {

qint32 HexDigit(qint32 value) { return value <= 9 ? value + 0x30 : value + 0x37; }

qint32 HexValue(qint32 character) {
  if (character <= 0x2F) return 0;
  if (character <= 0x3F) return character - 0x30;  // 0x3A..0x3F give 10..15, as the devices do
  if (character == 0x40) return 0;
  return character - 0x37;
}

quint32 ByteSum(const char* bytes, quint16 count) {
  quint32 sum = 0;
  for (quint16 i = 0; i < count; ++i) sum += static_cast<quint8>(bytes[i]);
  return sum;
}

}  // namespace frames
