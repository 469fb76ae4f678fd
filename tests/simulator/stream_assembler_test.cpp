// Finding requests in what arrives on the line: split anyhow, with noise between them.
#include "stream_assembler.h"

#include <gtest/gtest.h>

#include "packed_frame.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::Request;

// Keeps the parts in order with nothing between them, so one Feed call can carry noise and frames
// exactly as they would run together on the line.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The half-open range [from, to). An end past the last byte is clamped, so Slice(packed, 10, 99)
// is the rest of the frame whatever its length; from is not clamped and must not exceed the size.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

// The station, the origin and the words 0x0101 and 0x0001 all put 0x01 bytes inside the frame, so
// an assembler that restarted at each 0x01 would cut it apart.
PackedRequest PackedWrite() {
  PackedRequest request;
  request.access = kPackedWrite;
  request.station = 1;  // a 0x01 inside the frame, like a SOH
  request.origin = 1;
  request.area = 7;
  request.address = 5;
  request.words = {0x0101, 0x0001};
  return request;
}

struct Arrival {
  Bytes bytes;
  std::int64_t atMs;
};

// expected holds the frames of all arrivals together, in the order they complete; it does not say
// which arrival completed them.
struct AssemblyCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::vector<Bytes> expected;
};

TEST(StreamAssembler, FindsEveryRequest) {
  const Bytes read = Request("01", 'R', "M09");
  const Bytes write = Request("01", 'W', "S05", "0BB8");
  const Bytes packed = BuildPacked(PackedWrite());
  PackedRequest packedReadRequest;
  packedReadRequest.area = 8;
  packedReadRequest.address = 9;
  packedReadRequest.station = 1;
  packedReadRequest.count = 1;
  const Bytes packedRead = BuildPacked(packedReadRequest);

  // The times matter only in the last three cases: the second half of a request is still joined
  // after 20 ms and no longer after 50 ms. Nothing here fixes the limit between those two. In the
  // 50 ms case the late half must not come out as a frame either, so the list is empty.
  std::vector<AssemblyCase> cases = {
      {"whole, in one piece", {{read, 0}}, {read}},
      {"two back to back", {{Join({read, write}), 0}}, {read, write}},
      {"split in three pieces",
       {{Slice(read, 0, 3), 0}, {Slice(read, 3, 11), 1}, {Slice(read, 11, 16), 2}},
       {read}},
      {"noise before it", {{Join({{'x', 'y', 0xFF, 0x00}, read}), 0}}, {read}},
      {"a stray SOH before it", {{Join({{0x01, '0', '1'}, read}), 0}}, {read}},
      {"a stray SOH arriving on its own", {{{0x01, '0'}, 0}, {read, 1}}, {read}},
      {"packed write with SOH-like bytes inside", {{packed, 0}}, {packed}},
      {"packed, then standard", {{Join({packed, read}), 0}}, {packed, read}},
      {"standard, then packed split",
       {{Join({read, Slice(packed, 0, 10)}), 0}, {Slice(packed, 10, 99), 1}},
       {read, packed}},
      {"a byte that looks like a packed length, then standard",
       {{Join({{0x30}, read}), 0}},
       {read}},
      {"packed read after noise", {{Join({{'z', 0x40, 0x99}, packedRead}), 0}}, {packedRead}},
      {"a gap of 50 ms drops the partial frame",
       {{Slice(read, 0, 8), 0}, {Slice(read, 8, 16), 50}},
       {}},
      {"a gap within 20 ms keeps it", {{Slice(read, 0, 8), 0}, {Slice(read, 8, 16), 20}}, {read}},
      {"after a gap the next frame is found", {{Slice(read, 0, 8), 0}, {write, 100}}, {write}},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new assembler for each case, so that bytes left pending by one cannot complete or spoil a
    // frame in the next.
    StreamAssembler assembler;
    std::vector<Bytes> found;
    for (const Arrival& arrival : c.arrivals) {
      for (Bytes& frame : assembler.Feed(arrival.bytes, arrival.atMs)) found.push_back(frame);
    }
    EXPECT_EQ(c.expected, found);
  }
}

TEST(StreamAssembler, ByteByByte) {
  const Bytes read = Request("12", 'R', "M09");
  StreamAssembler assembler;
  // Stops one short of the end: bytes 0 to 14 of the 16 must each give nothing, and byte 15, the
  // last check digit, releases the frame.
  for (std::size_t i = 0; i + 1 < read.size(); ++i) {
    EXPECT_TRUE(assembler.Feed(Slice(read, i, i + 1), 0).empty()) << "byte " << i;
  }
  const std::vector<Bytes> frames = assembler.Feed(Slice(read, 15, 16), 0);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(read, frames[0]);
  EXPECT_EQ(0u, assembler.PendingBytes());
}

TEST(StreamAssembler, MalformedStandardFrameIsStillPassedOn) {
  // A frame with ETX out of place is the core's to refuse with NAK 74, not noise to drop.
  Bytes request = Request("01", 'R', "M09");
  // Position 13 is where ETX belongs. The check digits are left as they were, so they no longer
  // match the sum either, and the 16 bytes must still come out unchanged.
  request[13] = ' ';
  StreamAssembler assembler;
  EXPECT_EQ(std::vector<Bytes>{request}, assembler.Feed(request, 0));
}

TEST(StreamAssembler, CountsWhatItDrops) {
  StreamAssembler assembler;
  assembler.Feed(Join({{'a', 'b', 'c'}, Request("01", 'R', "M09")}), 0);
  EXPECT_EQ(3u, assembler.DroppedBytes());
}

}  // namespace
}  // namespace frenic_sim
