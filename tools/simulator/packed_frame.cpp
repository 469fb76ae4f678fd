/*
 * Converts between the bytes of a packed request and a PackedRequest. Parsing and building share
 * PackedLengthFor, so both follow the same rule for the frame's size. Parsing does not verify the
 * check byte; a caller that cares must also call PackedCheckMatches. The two aux fields are
 * ignored when parsing and left zero when building.
 */
#include "packed_frame.h"

namespace frenic_sim {

namespace {

// Does no bounds check: the caller must ensure that pos + width lies within the frame.
unsigned BigEndian(ByteView frame, std::size_t pos, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | frame[pos + i];
  return value;
}

void PutBigEndian(Bytes& frame, std::size_t pos, std::size_t width, unsigned value) {
  for (std::size_t i = 0; i < width; ++i) {
    // Bits of the value above the field's width are dropped.
    frame[pos + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace

std::size_t PackedLengthFor(std::uint8_t access, unsigned count) {
  if (access == kPackedRead) return kPackedReadLength;
  if (access == kPackedWrite) return kPackedReadLength + 2 * static_cast<std::size_t>(count);
  return 0;
}

std::uint8_t PackedCheckByte(ByteView bytesBeforeCheck) {
  unsigned sum = 0;
  for (std::uint8_t byte : bytesBeforeCheck) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

bool PackedCheckMatches(ByteView frame) {
  return PackedCheckByte(frame.first(frame.size() - 1)) == frame.back();
}

std::optional<PackedRequest> ParsePacked(ByteView frame) {
  // The minimum size is tested first, so the length byte and the fixed header fields can be read
  // from here on, even when the frame came in empty.
  if (frame.size() < kPackedReadLength || frame[kPackedLengthPos] != frame.size()) {
    return std::nullopt;
  }
  PackedRequest request;
  request.origin = frame[kPackedOriginPos];
  request.access = frame[kPackedAccessPos];
  request.tag = frame[kPackedTagPos];
  request.station = frame[kPackedStationPos];
  request.area = BigEndian(frame, kPackedAreaPos, 2);
  request.address = BigEndian(frame, kPackedAddressPos, 4);
  request.count = BigEndian(frame, kPackedCountPos, 2);
  // Ties the count to the real size, which keeps the data loop below inside the frame. As the
  // length byte ends at 255, a write can hold at most 116 words (22 + 232 = 254).
  if (PackedLengthFor(request.access, request.count) != frame.size()) return std::nullopt;
  if (request.access == kPackedWrite) {
    for (unsigned i = 0; i < request.count; ++i) {
      const std::size_t pos = kPackedDataPos + 2 * i;
      request.words.push_back(static_cast<std::uint16_t>(frame[pos] | (frame[pos + 1] << 8)));
    }
  }
  return request;
}

Bytes BuildPacked(const PackedRequest& request) {
  // For a write the number of words decides and request.count is ignored, so the count field
  // cannot disagree with the data.
  const unsigned count =
      request.access == kPackedWrite ? static_cast<unsigned>(request.words.size()) : request.count;
  Bytes frame(PackedLengthFor(request.access, count), 0);
  frame[kPackedLengthPos] = static_cast<std::uint8_t>(frame.size());
  frame[kPackedOriginPos] = request.origin;
  frame[kPackedAccessPos] = request.access;
  frame[kPackedTagPos] = request.tag;
  frame[kPackedStationPos] = static_cast<std::uint8_t>(request.station);
  PutBigEndian(frame, kPackedAreaPos, 2, request.area);
  PutBigEndian(frame, kPackedAddressPos, 4, request.address);
  PutBigEndian(frame, kPackedCountPos, 2, count);
  if (request.access == kPackedWrite) {
    for (std::size_t i = 0; i < request.words.size(); ++i) {
      frame[kPackedDataPos + 2 * i] = static_cast<std::uint8_t>(request.words[i]);
      frame[kPackedDataPos + 2 * i + 1] = static_cast<std::uint8_t>(request.words[i] >> 8);
    }
  }
  // Must come last, because the sum covers every byte set above.
  frame.back() = PackedCheckByte(ByteView(frame).first(frame.size() - 1));
  return frame;
}

}  // namespace frenic_sim
