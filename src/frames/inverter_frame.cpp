#include "frames/inverter_frame.h"

#include "frames/hex_digits.h"

namespace frames {
namespace {

// F E C P H A o S M, by area. Area 6 goes as a lower-case 'o': the device refuses an upper-case O.
constexpr char kGroupLetters[kAreaCount] = {'F', 'E', 'C', 'P', 'H', 'A', 'o', 'S', 'M'};

QByteArray Request(qint32 station, char command, qint32 area, qint32 number, quint16 word) {
  QByteArray frame(kFrameLength, '\0');
  char* bytes = frame.data();
  bytes[0] = kSoh;
  PutTwoDecimalDigits(bytes + kStationPos, station);
  bytes[kControlPos] = kEnq;
  bytes[kCommandPos] = command;
  bytes[kGroupPos] = GroupLetter(area);
  PutTwoDecimalDigits(bytes + kNumberPos, number);
  bytes[kPolarityPos] = kSpace;
  for (int i = 0; i < kDataDigits; ++i) {
    bytes[kDataPos + i] = static_cast<char>(HexDigit((word >> (12 - 4 * i)) & 0xF));
  }
  bytes[kEtxPos] = kEtx;
  SetCheckDigits(frame);
  return frame;
}

}  // namespace

// Wrapped digits would name the broadcast station or a real function code: such a request goes
// to no device and touches no code.
void PutTwoDecimalDigits(char* out, qint32 number) {
  if (number < 0 || number > 99) {
    out[0] = out[1] = kMinus;
    return;
  }
  out[0] = static_cast<char>(HexDigit(number / 10));
  out[1] = static_cast<char>(HexDigit(number % 10));
}

char GroupLetter(qint32 area) {
  return area >= 0 && area < kAreaCount ? kGroupLetters[area] : '\0';
}

QByteArray ReadRequest(qint32 station, qint32 area, qint32 number) {
  return Request(station, kReadCommand, area, number, 0);
}

QByteArray WriteRequest(qint32 station, qint32 area, qint32 number, quint16 word) {
  return Request(station, kWriteCommand, area, number, word);
}

void SetCheckDigits(QByteArray& frame) {
  const qint32 size = static_cast<qint32>(frame.size());
  const quint32 sum = ByteSum(frame.constData() + 1, static_cast<quint16>(size - 3)) & 0xFF;
  frame[size - 2] = static_cast<char>(HexDigit(static_cast<qint32>(sum >> 4)));
  frame[size - 1] = static_cast<char>(HexDigit(static_cast<qint32>(sum & 0xF)));
}

bool CheckDigitsMatch(const char* bytes, qint32 length) {
  const quint32 sum = ByteSum(bytes + 1, static_cast<quint16>(length - 3)) & 0xFF;
  return bytes[length - 2] == static_cast<char>(HexDigit(static_cast<qint32>(sum >> 4))) &&
         bytes[length - 1] == static_cast<char>(HexDigit(static_cast<qint32>(sum & 0xF)));
}

quint16 DecodeWord(const char* bytes) {
  quint32 word = 0;
  for (int i = 0; i < kDataDigits; ++i) {
    word = (word << 4) | (static_cast<quint32>(HexValue(static_cast<quint8>(bytes[i]))) & 0xF);
  }
  return static_cast<quint16>(word);
}

}  // namespace frames
