#include "frames/inverter_frame.h"

#include "base/hot_path.h"

namespace frames {

FRENIC_HOT void PutRequest(char* bytes, qint32 station, char command, qint32 area, qint32 number,
                           quint16 word) {
  bytes[0] = kSoh;
  PutTwoDecimalDigits(bytes + kStationPos, station);
  bytes[kControlPos] = kEnq;
  bytes[kCommandPos] = command;
  bytes[kGroupPos] = GroupLetter(area);
  PutTwoDecimalDigits(bytes + kNumberPos, number);
  bytes[kPolarityPos] = kSpace;
#pragma GCC unroll 4  // four digits, each a few instructions: no loop around them
  for (int i = 0; i < kDataDigits; ++i) {
    bytes[kDataPos + i] = kUpperHexDigits[(word >> (12 - 4 * i)) & 0xF];
  }
  bytes[kEtxPos] = kEtx;
  PutCheckDigits(bytes, kFrameLength);
}

QByteArray ReadRequest(qint32 station, qint32 area, qint32 number) {
  QByteArray frame(kFrameLength, '\0');
  PutRequest(frame.data(), station, kReadCommand, area, number, 0);
  return frame;
}

QByteArray WriteRequest(qint32 station, qint32 area, qint32 number, quint16 word) {
  QByteArray frame(kFrameLength, '\0');
  PutRequest(frame.data(), station, kWriteCommand, area, number, word);
  return frame;
}

}  // namespace frames
