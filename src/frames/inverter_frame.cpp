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

namespace {

// Every read: SOH, the station's place, ENQ, R, the group's and the number's places, a space,
// the word 0, ETX and the check digits' place.
constexpr std::array<char, kFrameLength> kReadShape = {
    kSoh, '0', '0', kEnq, kReadCommand, 'F', '0', '0', kSpace, '0', '0', '0', '0', kEtx, '0', '0'};
// The sum of the bytes of the check sum that every read has alike: ENQ, R, the space, the word's
// four digits and ETX.
constexpr quint32 kReadSharedSum = kEnq + kReadCommand + kSpace + 4 * '0' + kEtx;

}  // namespace

FRENIC_HOT void PutReadRequest(char* bytes, qint32 station, qint32 area, qint32 number) {
  if (static_cast<quint32>(station) > 99 || static_cast<quint32>(number) > 99 ||
      static_cast<quint32>(area) >= static_cast<quint32>(kAreaCount)) {
    PutRequest(bytes, station, kReadCommand, area, number, 0);  // "--" or 0x00 in their places
    return;
  }
  std::memcpy(bytes, kReadShape.data(), kFrameLength);
  std::memcpy(bytes + kStationPos, &kTwoDecimalDigits[2 * static_cast<size_t>(station)], 2);
  bytes[kGroupPos] = kGroupLetters[area];
  std::memcpy(bytes + kNumberPos, &kTwoDecimalDigits[2 * static_cast<size_t>(number)], 2);
  const quint32 sum =
      (kReadSharedSum + static_cast<quint8>(bytes[kStationPos]) +
       static_cast<quint8>(bytes[kStationPos + 1]) + static_cast<quint8>(bytes[kGroupPos]) +
       static_cast<quint8>(bytes[kNumberPos]) + static_cast<quint8>(bytes[kNumberPos + 1])) &
      0xFF;
  bytes[kFrameLength - 2] = kUpperHexDigits[sum >> 4];
  bytes[kFrameLength - 1] = kUpperHexDigits[sum & 0xF];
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
