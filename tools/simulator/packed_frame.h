// The packed request the driver sends in packed mode, positions from 0:
//
//   0       total length, the check byte included: 22 for a read, 22 + 2 * count for a write
//   1       origin id
//   2       access: 0 read, 1 write
//   3       tag
//   4       station, binary
//   5-6     area, big-endian: 0..8 = F E C P H A o S M
//   7-10    address, big-endian: the function-code number
//   11-12   count of words, big-endian
//   13-16   aux 1
//   17-20   aux 2
//   21..    write data: word i as its low byte, then its high byte
//   last    check byte: the sum of all the bytes before it, low 8 bits
//
// A read is answered with the standard 16-byte reply of the matching read; a write with the
// single byte ACK 0x06 (NAK 0x15 when the inverter refuses it).
#ifndef FRENIC_SIMULATOR_PACKED_FRAME_H
#define FRENIC_SIMULATOR_PACKED_FRAME_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ascii_frame.h"

namespace frenic_sim {

constexpr std::size_t kPackedLengthPos = 0;
constexpr std::size_t kPackedOriginPos = 1;
constexpr std::size_t kPackedAccessPos = 2;
constexpr std::size_t kPackedTagPos = 3;
constexpr std::size_t kPackedStationPos = 4;
constexpr std::size_t kPackedAreaPos = 5;
constexpr std::size_t kPackedAddressPos = 7;
constexpr std::size_t kPackedCountPos = 11;
constexpr std::size_t kPackedDataPos = 21;
constexpr std::size_t kPackedReadLength = 22;
constexpr std::uint8_t kPackedRead = 0;
constexpr std::uint8_t kPackedWrite = 1;

struct PackedRequest {
  std::uint8_t origin = 0;
  std::uint8_t access = kPackedRead;
  std::uint8_t tag = 0;
  int station = 0;
  unsigned area = 0;
  unsigned address = 0;
  unsigned count = 0;
  std::vector<std::uint16_t> words;  // a write's data
};

// The length a packed request with these header bytes must have; 0 when access is neither
// read nor write.
std::size_t PackedLengthFor(std::uint8_t access, unsigned count);

std::uint8_t PackedCheckByte(ByteView bytesBeforeCheck);

// The request in `frame`, or nothing when its length byte, its length or its access byte do
// not fit together. The check byte is not looked at here.
std::optional<PackedRequest> ParsePacked(ByteView frame);
bool PackedCheckMatches(ByteView frame);  // Requires: !frame.empty().

// Builds a request (the check byte appended); for tests and tools that play the host.
Bytes BuildPacked(const PackedRequest& request);

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_PACKED_FRAME_H
