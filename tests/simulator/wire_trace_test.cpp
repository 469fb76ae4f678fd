// The trace's decoding of frames, checked on the worked frames and on the damaged kinds a
// host sends or a fault makes.
#include "wire_trace.h"

#include <gtest/gtest.h>

#include "packed_frame.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::FromHex;

TEST(WireTrace, DescribesWhatItSees) {
  PackedRequest packedRead;
  packedRead.origin = 3;
  packedRead.tag = 9;
  packedRead.station = 12;
  packedRead.area = 6;
  packedRead.address = 1;
  packedRead.count = 1;
  // Flipping one bit of the last byte leaves the decoded fields alone: the expected text differs
  // from the good frame's only in its verdict on the sum.
  Bytes badCheck = BuildPacked(packedRead);
  badCheck.back() ^= 1;
  // The copy keeps origin 3, tag 9 and station 12. Its count stays 1, yet the expected text says
  // count 2, which is the number of words.
  PackedRequest packedWrite = packedRead;
  packedWrite.access = kPackedWrite;
  packedWrite.area = 7;
  packedWrite.address = 5;
  packedWrite.words = {3000, 1};
  struct Case {
    const char* name;
    Bytes bytes;
    const char* description;
  };
  // The sum covers positions 1 to 13, modulo 256. For the read request it is 0x253, so the digits
  // are 53; the bad sum case carries 54 and the text names the 53 it wanted. Without ETX the sum
  // is still taken over the same positions, 0x247, hence want 47 beside the 53 received. A damaged
  // frame is described as far as it can be read, not rejected.
  const Case cases[] = {
      {"read request", FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33"),
       "st 12 ENQ R M09 data 0000 = 0 sum good"},
      {"read reply", FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30"),
       "st 12 ACK R M09 data 0BB8 = 3000 sum good"},
      {"negative reply", FromHex("01 31 32 06 52 4D 30 39 2D 30 42 42 38 03 38 44"),
       "st 12 ACK R M09 data -0BB8 = -3000 sum good"},
      {"NAK", FromHex("01 31 32 15 57 53 30 31 20 20 20 34 43 03 35 44"),
       "st 12 NAK W S01 error 4C = 76 link priority error sum good"},
      {"bad sum", FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 34"),
       "st 12 ENQ R M09 data 0000 = 0 sum BAD (want 53)"},
      {"no ETX, a stray byte shown as hex",
       FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 07 20 35 33"),
       "st 12 ENQ R M09 data 000<07> no ETX at 13 sum BAD (want 47)"},
      {"truncated", FromHex("01 31 32 06 52"), "5 of 16 bytes"},
      {"packed write answer", Bytes{0x06}, "ACK"},
      {"packed read", BuildPacked(packedRead),
       "packed read origin 3 tag 9 st 12 o01 count 1 sum good"},
      {"packed read, bad check", badCheck, "packed read origin 3 tag 9 st 12 o01 count 1 sum BAD"},
      {"packed write", BuildPacked(packedWrite),
       "packed write origin 3 tag 9 st 12 S05 count 2 data 3000,1 sum good"},
      {"noise", Bytes{'x', 'y'}, "2 bytes, not a frame of this protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.description, DescribeFrame(c.bytes));
  }
}

// The arrow points left for bytes going to the host and right for bytes from it. The second line
// has no note, and must then end after the description with no empty separator behind it.
TEST(WireTrace, LineHasTimeArrowHexAndNote) {
  EXPECT_EQ("10:41:07.204 <- 06  | ACK  | split=3",
            TraceLine("10:41:07.204", kToHost, Bytes{0x06}, "split=3"));
  EXPECT_EQ("10:41:07.204 -> 15  | NAK", TraceLine("10:41:07.204", kFromHost, Bytes{0x15}));
}

}  // namespace
}  // namespace frenic_sim
