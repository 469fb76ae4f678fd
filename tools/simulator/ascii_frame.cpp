/*
 * Reads and writes the fields of the fixed 16-byte frame, from single hex digits up to whole ACK
 * and NAK replies. The reply builders start from FrameWithFields, which lays down the echoed
 * bytes, then fill in their own part and call SetSumDigits last, because the sum covers positions
 * 1 to 13. Positions are indexed directly, so callers must have made sure of the full length
 * first.
 */
#include "ascii_frame.h"

namespace frenic_sim {

int HexDigitValue(std::uint8_t digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The mask lets callers pass a shifted but uncut value: for 0x4C, the value >> 4 gives '4' and the
// value itself gives 'C'.
char HexDigit(int value) { return "0123456789ABCDEF"[value & 0x0F]; }

bool ParseHex(ByteView frame, std::size_t pos, std::size_t count, unsigned* value) {
  // Built up in a local, so *value stays untouched when a later digit is bad. "1F" goes to 1, then
  // 1 * 16 + 15 = 31.
  unsigned result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = HexDigitValue(frame[pos + i]);
    if (digit < 0) return false;
    result = result * 16 + static_cast<unsigned>(digit);
  }
  *value = result;
  return true;
}

void PutHexWord(Bytes& frame, std::size_t pos, std::uint16_t value) {
  for (int i = 0; i < 4; ++i) {
    // Shifts by 12, 8, 4 and 0, so 0x1F4A is written as "1F4A".
    frame[pos + i] = static_cast<std::uint8_t>(HexDigit(value >> (12 - 4 * i)));
  }
}

std::uint8_t FrameSum(ByteView frame) {
  unsigned sum = 0;
  // Leaves out SOH at position 0 and takes in ETX; a total of 0x2A5 is cut to 0xA5.
  for (std::size_t pos = 1; pos <= kEtxPos; ++pos) sum += frame[pos];
  return static_cast<std::uint8_t>(sum);
}

void SetSumDigits(Bytes& frame) {
  const std::uint8_t sum = FrameSum(frame);
  frame[kSumPos] = static_cast<std::uint8_t>(HexDigit(sum >> 4));
  frame[kSumPos + 1] = static_cast<std::uint8_t>(HexDigit(sum));
}

bool SumDigitsMatch(ByteView frame) {
  unsigned sent = 0;
  return ParseHex(frame, kSumPos, 2, &sent) && sent == FrameSum(frame);
}

EchoedFields EchoedFieldsOf(ByteView request) {
  EchoedFields fields;
  fields.station[0] = request[kStationPos];
  fields.station[1] = request[kStationPos + 1];
  fields.command = request[kCommandPos];
  fields.group = request[kGroupPos];
  fields.number[0] = request[kNumberPos];
  fields.number[1] = request[kNumberPos + 1];
  return fields;
}

EchoedFields FieldsFor(int station, char command, char group, int number) {
  EchoedFields fields;
  // Station 7 gives "07"; hundreds are dropped.
  fields.station[0] = static_cast<std::uint8_t>('0' + station / 10 % 10);
  fields.station[1] = static_cast<std::uint8_t>('0' + station % 10);
  fields.command = static_cast<std::uint8_t>(command);
  fields.group = static_cast<std::uint8_t>(group);
  fields.number[0] = static_cast<std::uint8_t>('0' + number / 10 % 10);
  fields.number[1] = static_cast<std::uint8_t>('0' + number % 10);
  return fields;
}

namespace {

Bytes FrameWithFields(const EchoedFields& fields, std::uint8_t control) {
  // The space fill is what a NAK sends at the polarity position, which BuildNak does not write.
  Bytes frame(kFrameLength, ' ');
  frame[0] = kSoh;
  frame[kStationPos] = fields.station[0];
  frame[kStationPos + 1] = fields.station[1];
  frame[kControlPos] = control;
  frame[kCommandPos] = fields.command;
  frame[kGroupPos] = fields.group;
  frame[kNumberPos] = fields.number[0];
  frame[kNumberPos + 1] = fields.number[1];
  frame[kEtxPos] = kEtx;
  return frame;
}

}  // namespace

Bytes BuildAck(const EchoedFields& fields, std::uint8_t polarity,
               const std::uint8_t dataDigits[4]) {
  Bytes frame = FrameWithFields(fields, kAck);
  frame[kPolarityPos] = polarity;
  for (int i = 0; i < 4; ++i) frame[kDataPos + i] = dataDigits[i];
  SetSumDigits(frame);
  return frame;
}

Bytes BuildAck(const EchoedFields& fields, std::uint8_t polarity, std::uint16_t data) {
  Bytes frame = FrameWithFields(fields, kAck);
  frame[kPolarityPos] = polarity;
  PutHexWord(frame, kDataPos, data);
  SetSumDigits(frame);
  return frame;
}

Bytes BuildNak(const EchoedFields& fields, int errorCode, std::uint8_t padding) {
  Bytes frame = FrameWithFields(fields, kNak);
  frame[kDataPos] = padding;
  frame[kDataPos + 1] = padding;
  // Code 76 is 0x4C and goes out as "4C".
  frame[kErrorPos] = static_cast<std::uint8_t>(HexDigit(errorCode >> 4));
  frame[kErrorPos + 1] = static_cast<std::uint8_t>(HexDigit(errorCode));
  SetSumDigits(frame);
  return frame;
}

}  // namespace frenic_sim
