// The layout of a fuzz_simulator_stream input, shared by the fuzz target and the seed maker. A
// byte past the end of the input reads as 0.
//
//   s0  bit 0     CoreOptions.allowLinkCommands
//       bit 1     CoreOptions.nakPadding '0' instead of ' '
//       bit 2     the motor model off
//       bits 3-4  number of stations - 1 (1..4)
//   then one byte per station: its number, 1 + byte % 31
//   then up to kMaxPieces pieces of line bytes, as long as bytes are left, each:
//     p0  bits 0-5  milliseconds since the piece before (0..63; above 20 a partial frame is
//     dropped)
//         bit 6     the piece also goes to the core as it is, as though it were one request
//         bit 7     the frames of this piece are answered with a forced error
//     p1  the forced error: kForcedErrors[p1 % 9]
//     p2  the piece's size n
//     then the n bytes (fewer when the input ends first)
#ifndef FRENIC_FUZZ_SIMULATOR_STREAM_INPUT_H
#define FRENIC_FUZZ_SIMULATOR_STREAM_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_simulator_stream {

constexpr int kMaxPieces = 64;
inline constexpr int kForcedErrors[9] = {0, 74, 75, 76, 77, 78, 79, 80, 81};

constexpr std::uint8_t kAllowLinkCommands = 1u << 0;
constexpr std::uint8_t kZeroPadding = 1u << 1;
constexpr std::uint8_t kMotorOff = 1u << 2;
constexpr std::uint8_t kGapMask = 0x3F;
constexpr std::uint8_t kHandleRaw = 1u << 6;
constexpr std::uint8_t kForceError = 1u << 7;

inline int StationOf(std::uint8_t byte) { return 1 + byte % 31; }

inline std::string Header(std::uint8_t flags, const std::vector<int>& stations) {
  std::string out;
  out.push_back(static_cast<char>(flags | ((stations.size() - 1) << 3)));
  for (int station : stations) out.push_back(static_cast<char>(station - 1));
  return out;
}

// Requires: bytes.size() <= 255.
inline std::string Piece(std::uint8_t control, std::uint8_t forcedError, const std::string& bytes) {
  std::string out;
  out.push_back(static_cast<char>(control));
  out.push_back(static_cast<char>(forcedError));
  out.push_back(static_cast<char>(bytes.size()));
  return out + bytes;
}

}  // namespace fuzz_simulator_stream

#endif  // FRENIC_FUZZ_SIMULATOR_STREAM_INPUT_H
