// The standard frame, 16 bytes each way, positions from 0:
//
//   request  SOH st st ENQ cmd grp n n ' ' d d d d ETX ck ck
//   ACK      SOH st st ACK cmd grp n n pol d d d d ETX ck ck   pol: ' ', or '-' for a negative
//                                                             M09 / M35 (sign and magnitude)
//   NAK      SOH st st NAK cmd grp n n ' ' p p e e ETX ck ck   p: ' ' (or '0' on some models),
//                                                             e: the error code in hex
//
// st: station, two decimal digits, tens first ("01".."31", "99" broadcast). n: two decimal
// digits. d, e, ck: upper-case hex digits, most significant first. ck: the bytes at positions
// 1 to 13 added as unsigned values, low 8 bits.
#ifndef FRENIC_SIMULATOR_ASCII_FRAME_H
#define FRENIC_SIMULATOR_ASCII_FRAME_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace frenic_sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::size_t kFrameLength = 16;
constexpr std::size_t kStationPos = 1;  // two digits
constexpr std::size_t kControlPos = 3;  // ENQ, ACK or NAK
constexpr std::size_t kCommandPos = 4;
constexpr std::size_t kGroupPos = 5;
constexpr std::size_t kNumberPos = 6;  // two digits
constexpr std::size_t kPolarityPos = 8;
constexpr std::size_t kDataPos = 9;    // four hex digits
constexpr std::size_t kErrorPos = 11;  // NAK: two hex digits
constexpr std::size_t kEtxPos = 13;
constexpr std::size_t kSumPos = 14;  // two hex digits
constexpr int kBroadcastStation = 99;

// Error codes the inverters report (NAK, and M26).
constexpr int kErrorChecksum = 71;  // no reply
constexpr int kErrorFormat = 74;
constexpr int kErrorCommand = 75;
constexpr int kErrorLinkPriority = 76;
constexpr int kErrorNoWritingRight = 77;
constexpr int kErrorNoSuchCode = 78;
constexpr int kErrorWriteRefused = 79;
constexpr int kErrorOutOfRange = 80;
constexpr int kErrorWriteBusy = 81;

// The value of an upper-case hex digit; -1 for anything else, lower case included.
int HexDigitValue(std::uint8_t digit);
char HexDigit(int value);  // 0..15 -> '0'..'F'

// Reads `count` upper-case hex digits at `pos`. False when one is not a digit.
bool ParseHex(ByteView frame, std::size_t pos, std::size_t count, unsigned* value);
void PutHexWord(Bytes& frame, std::size_t pos, std::uint16_t value);

// Requires: frame.size() == kFrameLength.
std::uint8_t FrameSum(ByteView frame);
void SetSumDigits(Bytes& frame);
bool SumDigitsMatch(ByteView frame);  // false also when a digit is not upper-case hex

// The fields a reply echoes from its request: the two station bytes, command, group and the
// two number bytes, exactly as they arrived.
struct EchoedFields {
  std::uint8_t station[2] = {'0', '1'};
  std::uint8_t command = 'R';
  std::uint8_t group = 'F';
  std::uint8_t number[2] = {'0', '0'};
};
EchoedFields EchoedFieldsOf(ByteView request);  // Requires: request.size() == kFrameLength.
EchoedFields FieldsFor(int station, char command, char group, int number);

// polarity ' ' or '-'; dataDigits are the four digits at 9..12.
Bytes BuildAck(const EchoedFields& fields, std::uint8_t polarity, const std::uint8_t dataDigits[4]);
Bytes BuildAck(const EchoedFields& fields, std::uint8_t polarity, std::uint16_t data);
// padding: the byte at positions 9 and 10, ' ' or '0'.
Bytes BuildNak(const EchoedFields& fields, int errorCode, std::uint8_t padding = ' ');

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_ASCII_FRAME_H
