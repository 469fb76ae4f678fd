// The inverter's ASCII frame: 16 bytes each way.
//
// Request:  pos 0    SOH 0x01
//           pos 1-2  station number, two decimal digits, tens first ("01".."31"; "99" broadcast)
//           pos 3    ENQ 0x05
//           pos 4    command: 'R' read, 'W' write
//           pos 5    function-code group: F E C P H A o S M (area 6 is a lower-case 'o')
//           pos 6-7  function-code number, two decimal digits, tens first
//           pos 8    space 0x20
//           pos 9-12 data: four upper-case hex digits, most significant first ("0000" in a read)
//           pos 13   ETX 0x03
//           pos 14-15 check sum: low 8 bits of the sum of bytes 1..13, two upper-case hex digits
//
// Reply:    the same layout with ACK 0x06 (good) or NAK 0x15 (error, code at 11-12) at pos 3,
//           station, command, group and number echoed, and at pos 8 a polarity character:
//           space, or '-' for a negative value sent as sign plus magnitude.
#ifndef FRENIC_FRAMES_INVERTER_FRAME_H
#define FRENIC_FRAMES_INVERTER_FRAME_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <array>
#include <cstring>

#include "frames/hex_digits.h"

namespace frames {

constexpr char kSoh = 0x01;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kEtx = 0x03;
constexpr char kSpace = 0x20;
constexpr char kMinus = 0x2D;
constexpr char kReadCommand = 'R';
constexpr char kWriteCommand = 'W';

constexpr int kFrameLength = 16;
constexpr int kStationPos = 1;   // two digits, 1..2
constexpr int kControlPos = 3;   // ENQ in a request, ACK or NAK in a reply
constexpr int kCommandPos = 4;
constexpr int kGroupPos = 5;
constexpr int kNumberPos = 6;    // two digits, 6..7
constexpr int kPolarityPos = 8;
constexpr int kDataPos = 9;      // four value digits, 9..12
constexpr int kDataDigits = 4;
constexpr int kEtxPos = 13;
constexpr int kNakCodePos = 11;  // a NAK's error code: two hex digits, 11..12

constexpr int kAreaCount = 9;

// F E C P H A o S M, by area. Area 6 goes as a lower-case 'o': the device refuses an upper-case O.
inline constexpr char kGroupLetters[kAreaCount] = {'F', 'E', 'C', 'P', 'H', 'A', 'o', 'S', 'M'};

// The group letter of a register area, or '\0' for an area outside 0..8.
inline char GroupLetter(qint32 area) {
  return area >= 0 && area < kAreaCount ? kGroupLetters[area] : '\0';
}

// "00" to "99", tens first, by number.
inline constexpr std::array<char, 200> kTwoDecimalDigits = [] {
  std::array<char, 200> digits{};
  for (int number = 0; number < 100; ++number) {
    digits[2 * number] = static_cast<char>('0' + number / 10);
    digits[2 * number + 1] = static_cast<char>('0' + number % 10);
  }
  return digits;
}();
// The two decimal digits, tens first, of a station or function-code number 0..99. Any other
// number goes as "--", which no inverter takes for either: the device answers a format error
// instead of acting for another station (199 is not the broadcast 99) or another code (123 is
// not code 23).
inline void PutTwoDecimalDigits(char* out, qint32 number) {
  if (static_cast<quint32>(number) > 99) {
    out[0] = out[1] = kMinus;
    return;
  }
  std::memcpy(out, &kTwoDecimalDigits[2 * static_cast<size_t>(number)], 2);
}

// Writes the 16-byte request of one word to one function code into bytes[0..15]; a read carries
// the word 0. The station and the number go as above; an area without a letter leaves 0x00 at
// position 5. The word goes in two's complement.
void PutRequest(char* bytes, qint32 station, char command, qint32 area, qint32 number,
                quint16 word);
// The same bytes as PutRequest for a read (command R, word 0), made from the bytes every read
// shares: the station, the group letter and the number are written in, and the check sum is
// theirs added to the shared bytes' sum.
void PutReadRequest(char* bytes, qint32 station, qint32 area, qint32 number);

// The 16-byte read request for one function code, as PutRequest writes it.
QByteArray ReadRequest(qint32 station, qint32 area, qint32 number);

// The 16-byte write request of one word to one function code, as PutRequest writes it.
QByteArray WriteRequest(qint32 station, qint32 area, qint32 number, quint16 word);

// The two upper-case check digits of the `length` bytes of a frame: the low eight bits of the
// sum of bytes 1 .. length-3, most significant digit first.
inline void CheckDigits(const char* bytes, qint32 length, char digits[2]) {
  const quint32 body = length == kFrameLength
                           ? FrameBodySum(bytes)
                           : ByteSum(bytes + 1, static_cast<quint16>(length - 3));
  const quint32 sum = body & 0xFF;
  digits[0] = kUpperHexDigits[sum >> 4];
  digits[1] = kUpperHexDigits[sum & 0xF];
}

// Writes the two check digits into the last two of the `length` bytes at `bytes`.
// Requires: length >= 3.
inline void PutCheckDigits(char* bytes, qint32 length) {
  CheckDigits(bytes, length, bytes + length - 2);
}

// Writes the two check digits into the last two bytes of `frame`: the low eight bits of the sum
// of bytes 1 .. size-3. Requires: frame.size() >= 3.
inline void SetCheckDigits(QByteArray& frame) {
  PutCheckDigits(frame.data(), static_cast<qint32>(frame.size()));
}

// True when the last two of `length` bytes are the upper-case check digits of the bytes before
// them (from position 1). Requires: length >= 3.
inline bool CheckDigitsMatch(const char* bytes, qint32 length) {
  char digits[2];
  CheckDigits(bytes, length, digits);
  return bytes[length - 2] == digits[0] && bytes[length - 1] == digits[1];
}

}  // namespace frames

#endif  // FRENIC_FRAMES_INVERTER_FRAME_H
