// Finds requests in the bytes that arrive on the line, however they are split, with whatever
// noise is between them.
//
//   standard  starts with SOH and is 16 bytes long. No byte after the SOH of a well-formed
//             request is a SOH, so a later SOH within the 16 starts the frame again there (the
//             bytes before it were noise).
//   packed    starts with its length byte (22 and up); it is taken once its header holds
//             together: access 0 or 1, area below 9 and a length that fits access and count.
//             Its check byte is left for the core, which stays silent when it is wrong.
//   noise     any other byte where a frame would start is dropped.
//
// Like the inverter's receiver, a gap of more than kGapResetMs between bytes ends a partial
// frame: what came before the gap is dropped.
#ifndef FRENIC_SIMULATOR_STREAM_ASSEMBLER_H
#define FRENIC_SIMULATOR_STREAM_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ascii_frame.h"

namespace frenic_sim {

constexpr std::int64_t kGapResetMs = 20;

class StreamAssembler {
 public:
  // Takes the bytes that arrived at nowMs (any clock, milliseconds); returns the complete
  // requests they finish, oldest first.
  std::vector<Bytes> Feed(ByteView bytes, std::int64_t nowMs);
  void Reset() { pending.clear(); }
  std::size_t PendingBytes() const { return pending.size(); }
  std::size_t DroppedBytes() const { return dropped; }  // noise, since construction

 private:
  Bytes pending;  // the start of a frame not yet complete
  std::int64_t lastByteMs = 0;
  std::size_t dropped = 0;
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_STREAM_ASSEMBLER_H
