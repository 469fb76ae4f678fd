// Packed frames: a read gets the standard reply of the matching read, a write one ACK byte.
#include "packed_frame.h"

#include <gtest/gtest.h>

#include "simulator_core.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::FromHex;
using frenic_sim_test::NakCode;
using frenic_sim_test::Request;
using frenic_sim_test::Text;

// Builds requests with Read and Write, turns them into bytes with BuildPacked and hands them to
// the core's Handle, then checks the reply and the registers. The answer depends on the access: a
// refused read comes back as a full standard NAK with its code, while a refused write gets the
// single byte 0x15 and its reason is found in M26. Frames with a bad check, for a station not on
// the line or for the broadcast address 99 get no reply.
PackedRequest Read(int station, unsigned area, unsigned address) {
  PackedRequest request;
  request.origin = 3;
  request.tag = 9;
  request.station = station;
  request.access = kPackedRead;
  request.area = area;
  request.address = address;
  request.count = 1;
  return request;
}

PackedRequest Write(int station, unsigned area, unsigned address,
                    std::vector<std::uint16_t> words) {
  // The count stays at the 1 that Read sets, however many words follow; tests that send two words
  // and expect both stored rely on BuildPacked to put the real count in the frame.
  PackedRequest request = Read(station, area, address);
  request.access = kPackedWrite;
  request.words = std::move(words);
  return request;
}

// Laid out by hand from the packed frame's drawing, not by BuildPacked.
TEST(PackedLayout, ReadOfM09AtStation12) {
  const Bytes frame = BuildPacked(Read(12, 8, 9));
  // The first byte counts all 22 bytes, itself and the check included. The last is the sum of the
  // others: 22 + 3 + 9 + 12 + 8 + 9 + 1 = 64, or 0x40.
  EXPECT_EQ(FromHex("16 03 00 09 0C 00 08 00 00 00 09 00 01 00 00 00 00 00 00 00 00 40"), frame);
}

TEST(PackedLayout, WriteWordsGoLowByteFirst) {
  const Bytes frame = BuildPacked(Write(1, 7, 5, {0x0BB8, 0x0001}));
  // A read takes 22 bytes and each word adds two. The words start at byte 21, where a read has its
  // check, so the check moves to the end.
  ASSERT_EQ(26u, frame.size());
  EXPECT_EQ(26, frame[0]);
  EXPECT_EQ(FromHex("B8 0B 01 00"), Bytes(frame.begin() + 21, frame.begin() + 25));
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
  EXPECT_EQ(sum & 0xFF, frame.back());
}

TEST(PackedRead, GetsTheReplyOfTheMatchingStandardRead) {
  struct Case {
    const char* name;
    unsigned area;
    unsigned address;
    const char* code;
  };
  const Case cases[] = {
      {"M09", 8, 9, "M09"},
      {"F03", 0, 3, "F03"},
      {"area 6 is a lower-case o", 6, 1, "o01"},
      {"H30", 4, 30, "H30"},
      {"number 50 does not exist", 0, 50, "F50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core(CoreOptions{{12}, true, ' '});
    // Keeps the model from replacing the negative M09, so the row for it compares the polarity
    // byte as well.
    core.SetMotorEnabled(false);
    core.SetValue(12, kM09, static_cast<std::uint16_t>(-3000));
    const Bytes standard = core.Handle(Request("12", 'R', c.code)).reply;
    const Exchange exchange = core.Handle(BuildPacked(Read(12, c.area, c.address)));
    EXPECT_EQ(Text(standard), Text(exchange.reply));
    EXPECT_EQ(FrameKind::kPacked, exchange.request.kind);
  }
}

TEST(PackedRead, AreaPastTheGroupsIsNak78) {
  SimulatorCore core(CoreOptions{});
  Bytes frame = BuildPacked(Read(1, 9, 3));
  EXPECT_EQ(78, NakCode(core.Handle(frame).reply));
}

TEST(PackedWrite, AppliesEveryWordAndAnswersAck) {
  SimulatorCore core(CoreOptions{});
  const Exchange exchange = core.Handle(BuildPacked(Write(1, 7, 5, {0x0BB8, 0x0001})));
  EXPECT_EQ(Bytes{0x06}, exchange.reply);
  EXPECT_EQ(0x0BB8, core.Image(1).Get(kS05));
  EXPECT_EQ(0x0001, core.Image(1).Get(kS06));
}

// A write is judged as a whole: in the first row 100 suits F07, but 36001 is too much for F08, so
// neither is stored.
TEST(PackedWrite, RefusedWriteAppliesNothingAndAnswersNak) {
  struct Case {
    const char* name;
    PackedRequest request;
    int error;
  };
  const Case cases[] = {
      {"second word out of range", Write(1, 0, 7, {100, 36001}), 80},
      {"runs past number 49", Write(1, 0, 48, {1, 2, 3}), 78},
      {"read-only group", Write(1, 8, 9, {1}), 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core(CoreOptions{});
    core.SetMotorEnabled(false);
    const RegisterImage before = core.Image(1);
    const Exchange exchange = core.Handle(BuildPacked(c.request));
    EXPECT_EQ(Bytes{0x15}, exchange.reply);
    // Stops before number 50, which is no register: the row starting at 48 has three words but
    // only 48 and 49 to compare.
    for (unsigned i = 0; i < c.request.words.size() && c.request.address + i < 50; ++i) {
      const FunctionCode code{static_cast<int>(c.request.area),
                              static_cast<int>(c.request.address + i)};
      EXPECT_EQ(before.Get(code), core.Image(1).Get(code)) << CodeName(code);
    }
    EXPECT_EQ(c.error, core.Image(1).Get(kM26));
  }
}

TEST(PackedWrite, LinkForbiddenIsRefused) {
  SimulatorCore core(CoreOptions{{1}, /*allowLinkCommands=*/false, ' '});
  EXPECT_EQ(Bytes{0x15}, core.Handle(BuildPacked(Write(1, 7, 5, {3000}))).reply);
  EXPECT_EQ(76, core.Image(1).Get(kM26));
}

TEST(PackedSilence, BadCheckOtherStationBroadcast) {
  SimulatorCore core(CoreOptions{{1, 2}, true, ' '});
  Bytes badCheck = BuildPacked(Write(1, 7, 5, {3000}));
  badCheck.back() ^= 0x01;
  EXPECT_TRUE(core.Handle(badCheck).reply.empty());
  EXPECT_EQ(0, core.Image(1).Get(kS05));
  // The damaged frame is not answered, yet station 1 still notes 71.
  EXPECT_EQ(71, core.Image(1).Get(kM26));

  EXPECT_TRUE(core.Handle(BuildPacked(Write(3, 7, 5, {3000}))).reply.empty());
  EXPECT_TRUE(core.Handle(BuildPacked(Read(3, 8, 9))).reply.empty());

  EXPECT_TRUE(core.Handle(BuildPacked(Write(99, 7, 5, {1234}))).reply.empty());
  EXPECT_EQ(1234, core.Image(1).Get(kS05));
  EXPECT_EQ(1234, core.Image(2).Get(kS05));
  EXPECT_TRUE(core.Handle(BuildPacked(Read(99, 8, 9))).reply.empty());
}

TEST(PackedParse, LengthMustFitAccessAndCount) {
  Bytes shortWrite = BuildPacked(Write(1, 7, 5, {1, 2}));
  shortWrite[12] = 3;  // count says three words, the length holds two
  EXPECT_FALSE(ParsePacked(shortWrite));
  Bytes wrongLengthByte = BuildPacked(Read(1, 8, 9));
  // A read is 22 bytes long, so a length byte of 23 disagrees with the frame.
  wrongLengthByte[0] = 23;
  EXPECT_FALSE(ParsePacked(wrongLengthByte));
  Bytes badAccess = BuildPacked(Read(1, 8, 9));
  badAccess[2] = 2;
  EXPECT_FALSE(ParsePacked(badAccess));
  EXPECT_TRUE(ParsePacked(BuildPacked(Read(1, 8, 9))));
}

}  // namespace
}  // namespace frenic_sim
