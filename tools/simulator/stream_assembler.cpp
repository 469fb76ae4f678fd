/*
 * Turns a byte stream into whole requests by judging only the front of one buffer. Each pass of
 * the loop in Feed takes a frame, drops bytes or stops to wait, and whatever stays in pending is
 * where the next call resumes.
 */
#include "stream_assembler.h"

#include <algorithm>

#include "packed_frame.h"

namespace frenic_sim {

namespace {

enum class Verdict { kComplete, kWaiting, kNoise };

// Judges the bytes at the front of `pending` as the start of a packed request.
Verdict JudgePacked(const Bytes& pending) {
  // Needs a non-empty buffer. Later fields are checked as soon as their bytes are in, so noise is
  // rejected before the full length arrives.
  const std::size_t length = pending[kPackedLengthPos];
  if (pending.size() > kPackedAccessPos && pending[kPackedAccessPos] != kPackedRead &&
      pending[kPackedAccessPos] != kPackedWrite) {
    return Verdict::kNoise;
  }
  // The area is two bytes, high one first: 01 02 is 258, which the low-byte test alone would let
  // through.
  if (pending.size() > kPackedAreaPos && pending[kPackedAreaPos] != 0) return Verdict::kNoise;
  if (pending.size() > kPackedAreaPos + 1 && pending[kPackedAreaPos + 1] >= 9) {
    return Verdict::kNoise;
  }
  if (pending.size() > kPackedCountPos + 1) {
    const unsigned count = (pending[kPackedCountPos] << 8) | pending[kPackedCountPos + 1];
    if (PackedLengthFor(pending[kPackedAccessPos], count) != length) return Verdict::kNoise;
  }
  return pending.size() >= length ? Verdict::kComplete : Verdict::kWaiting;
}

}  // namespace

std::vector<Bytes> StreamAssembler::Feed(ByteView bytes, std::int64_t nowMs) {
  std::vector<Bytes> frames;
  if (bytes.empty()) return frames;
  // A gap of 20 ms keeps the partial frame, 21 drops it. Empty input has already returned, so it
  // doesn't refresh lastByteMs.
  if (!pending.empty() && nowMs - lastByteMs > kGapResetMs) {
    dropped += pending.size();
    pending.clear();
  }
  lastByteMs = nowMs;
  pending.insert(pending.end(), bytes.begin(), bytes.end());

  // Completed frames are erased directly instead, so they don't add to the dropped count.
  auto drop = [&](std::size_t count) {
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
    dropped += count;
  };
  while (!pending.empty()) {
    const std::uint8_t first = pending.front();
    if (first == kSoh) {
      // Capped at 16 so that the SOH of a following frame, at index 16, isn't taken for a restart.
      const std::size_t window = std::min(pending.size(), kFrameLength);
      const auto again = std::find(pending.begin() + 1,
                                   pending.begin() + static_cast<std::ptrdiff_t>(window), kSoh);
      if (again != pending.begin() + static_cast<std::ptrdiff_t>(window)) {
        drop(static_cast<std::size_t>(again - pending.begin()));
        continue;
      }
      if (pending.size() < kFrameLength) break;
      frames.emplace_back(pending.begin(), pending.begin() + kFrameLength);
      pending.erase(pending.begin(), pending.begin() + kFrameLength);
      continue;
    }
    if (first >= kPackedReadLength) {
      const Verdict verdict = JudgePacked(pending);
      if (verdict == Verdict::kWaiting) break;
      if (verdict == Verdict::kNoise) {
        // Only one byte goes, because a real frame may begin at the very next one.
        drop(1);
        continue;
      }
      frames.emplace_back(pending.begin(), pending.begin() + first);
      pending.erase(pending.begin(), pending.begin() + first);
      continue;
    }
    drop(1);
  }
  return frames;
}

}  // namespace frenic_sim
