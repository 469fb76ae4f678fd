#include "frames/packed_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records.h"

namespace {

using testing_records::Hex;
using testing_records::FromHex;
using testing_records::ExpectSameVar;

using frames::BuildPackedReadFrame;
using frames::BuildPackedWriteFrame;

// The check byte the frame must end with, summed by the tests' own loop.
char CheckByteOf(const QByteArray& bytesBefore) {
  unsigned sum = 0;
  for (char byte : bytesBefore) sum += static_cast<unsigned char>(byte);
  return static_cast<char>(sum & 0xFFu);
}

QByteArray WithCheckByte(QByteArray bytes) {
  bytes.append(CheckByteOf(bytes));
  return bytes;
}

// Station 1, F03, one word, read by origin 1.
VarInfo ExampleEntry() {
  VarInfo entry;
  entry.originId = 1;
  entry.access = 0;
  entry.tag = 0;
  entry.station = 1;
  entry.area = 0;
  entry.address = 3;
  entry.count = 1;
  entry.aux1 = 0;
  entry.aux2 = 0;
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Read frames

TEST(PackedReadFrame, ExampleBytes) {
  // 22 + 1 + 1 + 3 + 1 = 28: check byte 0x1C.
  EXPECT_EQ(Hex(FromHex("16 01 00 00 01 00 00 00 00 00 03 00 01 00 00 00 00 00 00 00 00 1C")),
            Hex(BuildPackedReadFrame(ExampleEntry()).frame));
}

TEST(PackedReadFrame, EveryFieldInItsPlaceBigEndian) {
  VarInfo entry;
  entry.originId = 0x11;
  entry.access = 0x02;
  entry.tag = 0x33;
  entry.station = 0x04;
  entry.area = 0x0506;
  entry.address = 0x0708090A;
  entry.count = 0x0B0C;
  entry.aux1 = 0x0D0E0F10;
  entry.aux2 = 0x11121314;
  EXPECT_EQ(
      Hex(WithCheckByte(FromHex("16 11 02 33 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14"))),
      Hex(BuildPackedReadFrame(entry).frame));
}

TEST(PackedReadFrame, AnnouncesOneWordAsciiReply) {
  const ComFrame frame = BuildPackedReadFrame(ExampleEntry());
  EXPECT_EQ(22, frame.frameLength);
  EXPECT_EQ(16, frame.replyLength);
  EXPECT_EQ(9, frame.dataOffset);
  EXPECT_EQ(4, frame.dataLength);
}

TEST(PackedReadFrame, LeavesDataOutAndCopiesTheEntry) {
  VarInfo entry = ExampleEntry();
  entry.requestId = 6;
  entry.mode = 1;
  entry.status = 2;
  entry.label = QStringLiteral("dc link voltage");
  entry.addressText = QStringLiteral("3");
  entry.data = FromHex("34 12");
  const ComFrame frame = BuildPackedReadFrame(entry);
  EXPECT_EQ(Hex(BuildPackedReadFrame(ExampleEntry()).frame), Hex(frame.frame));
  ExpectSameVar(entry, frame.var);
}

TEST(PackedReadFrame, AddressAndNegativeAux) {
  VarInfo entry = ExampleEntry();
  entry.address = 300;
  entry.aux1 = -1;
  EXPECT_EQ(
      Hex(WithCheckByte(FromHex("16 01 00 00 01 00 00 00 00 01 2C 00 01 FF FF FF FF 00 00 00 00"))),
      Hex(BuildPackedReadFrame(entry).frame));
}

TEST(PackedReadFrame, WideValuesKeepTheirLowBytes) {
  VarInfo entry = ExampleEntry();
  entry.originId = 0x101;  // 1
  entry.access = 0x100;    // 0
  entry.tag = -1;          // FF
  entry.station = 300;     // 2C
  entry.area = 0x10005;    // 00 05
  entry.count = 70000;     // 0x11170: 11 70
  entry.aux2 = -2;         // FF FF FF FE
  EXPECT_EQ(
      Hex(WithCheckByte(FromHex("16 01 00 FF 2C 00 05 00 00 00 03 11 70 00 00 00 00 FF FF FF FE"))),
      Hex(BuildPackedReadFrame(entry).frame));
}

// ---------------------------------------------------------------------------------------------
// Write frames

VarInfo ExampleWrite(QByteArray data) {
  VarInfo entry = ExampleEntry();
  entry.access = 1;
  entry.count = static_cast<qint32>(data.size() / 2);
  entry.data = std::move(data);
  return entry;
}

TEST(PackedWriteFrame, DataBytesAfterTheHeaderAsStored) {
  const ComFrame frame = BuildPackedWriteFrame(ExampleWrite(FromHex("34 12 FF 80")));
  EXPECT_EQ(Hex(WithCheckByte(FromHex(
                "1A 01 01 00 01 00 00 00 00 00 03 00 02 00 00 00 00 00 00 00 00 34 12 FF 80"))),
            Hex(frame.frame));
  EXPECT_EQ(26, frame.frameLength);
}

TEST(PackedWriteFrame, AnnouncesOneByteReply) {
  const ComFrame frame = BuildPackedWriteFrame(ExampleWrite(FromHex("34 12")));
  EXPECT_EQ(1, frame.replyLength);
  EXPECT_EQ(0, frame.dataOffset);
  EXPECT_EQ(0, frame.dataLength);
}

TEST(PackedWriteFrame, EmptyDataLaidOutLikeARead) {
  VarInfo entry = ExampleEntry();
  entry.access = 1;
  const ComFrame frame = BuildPackedWriteFrame(entry);
  EXPECT_EQ(Hex(FromHex("16 01 01 00 01 00 00 00 00 00 03 00 01 00 00 00 00 00 00 00 00 1D")),
            Hex(frame.frame));
  EXPECT_EQ(22, frame.frameLength);
  EXPECT_EQ(1, frame.replyLength);  // still a write's reply
  EXPECT_EQ(0, frame.dataOffset);
  EXPECT_EQ(0, frame.dataLength);
}

TEST(PackedWriteFrame, DataLengthNotCount) {
  VarInfo entry = ExampleWrite(FromHex("01 00 02 00 03 00"));
  entry.count = 1;  // the frame carries the count as given and every data byte
  const ComFrame frame = BuildPackedWriteFrame(entry);
  EXPECT_EQ(
      Hex(WithCheckByte(FromHex(
          "1C 01 01 00 01 00 00 00 00 00 03 00 01 00 00 00 00 00 00 00 00 01 00 02 00 03 00"))),
      Hex(frame.frame));
  EXPECT_EQ(28, frame.frameLength);
}

TEST(PackedWriteFrame, CopiesTheEntry) {
  VarInfo entry = ExampleWrite(FromHex("A0 0F"));
  entry.requestId = 9;
  entry.tag = 2;
  entry.label = QStringLiteral("frequency command");
  entry.addressText = QStringLiteral("1");
  entry.aux1 = -1;
  ExpectSameVar(entry, BuildPackedWriteFrame(entry).var);
}

TEST(PackedWriteFrame, LongFrameCarriesItsLengthModulo256) {
  struct LengthCase {
    int dataBytes;
    quint8 lengthByte;
  };
  const LengthCase cases[] = {
      {233, 0xFF},  // 255: the last length that fits
      {234, 0x00},  // 256
      {250, 0x10},  // 272
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataBytes << " data bytes");
    QByteArray data;
    for (int i = 0; i < c.dataBytes; ++i) data.append(static_cast<char>(0x80 + i));
    const ComFrame frame = BuildPackedWriteFrame(ExampleWrite(data));
    const int total = 22 + c.dataBytes;
    ASSERT_EQ(total, frame.frame.size());
    EXPECT_EQ(total, frame.frameLength);  // the full length, not the byte's
    EXPECT_EQ(c.lengthByte, static_cast<quint8>(frame.frame.at(0)));
    EXPECT_EQ(Hex(data), Hex(frame.frame.mid(21, c.dataBytes)));
    EXPECT_EQ(CheckByteOf(frame.frame.left(total - 1)), frame.frame.at(total - 1));
  }
}

// A write goes as one frame while its length byte can say its length, 255 at the most; a longer
// one as frames of at most 116 words (232 data bytes), the address advanced by the words before,
// each frame's count its own words, so that no length byte wraps.
TEST(PackedWriteFrames, OneFrameUpTo255BytesThenFramesOf116Words) {
  struct SplitCase {
    const char* name;
    int dataBytes;
    std::vector<int> frameDataBytes;
  };
  const SplitCase cases[] = {
      {"116 words: 254 bytes", 232, {232}},
      {"255 bytes: the longest single frame", 233, {233}},
      {"256 bytes would wrap to 0", 234, {232, 2}},
      {"257 bytes", 235, {232, 3}},
      {"three frames", 600, {232, 232, 136}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray data;
    for (int i = 0; i < c.dataBytes; ++i) data.append(static_cast<char>(i * 7));
    VarInfo entry = ExampleWrite(data);
    entry.address = 10;
    entry.count = (c.dataBytes + 1) / 2;  // a last half word counts as a word
    entry.requestId = 4;
    const QList<ComFrame> frames = frames::BuildPackedWriteFrames(entry);
    ASSERT_EQ(static_cast<qsizetype>(c.frameDataBytes.size()), frames.size());
    int offset = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const ComFrame& frame = frames.at(i);
      const int bytes = c.frameDataBytes.at(static_cast<size_t>(i));
      const int total = 22 + bytes;
      ASSERT_LE(total, 255);
      ASSERT_EQ(total, frame.frame.size());
      EXPECT_EQ(total, frame.frameLength);
      EXPECT_EQ(total, static_cast<quint8>(frame.frame.at(0)));  // the whole length, unwrapped
      EXPECT_EQ(1, frame.replyLength);                           // each answered by its own ACK
      EXPECT_EQ(10 + offset / 2, frame.var.address);
      EXPECT_EQ((bytes + 1) / 2, frame.var.count);
      EXPECT_EQ(4, frame.var.requestId);
      EXPECT_EQ(Hex(data.mid(offset, bytes)), Hex(frame.frame.mid(21, bytes)));
      EXPECT_EQ(CheckByteOf(frame.frame.left(total - 1)), frame.frame.at(total - 1));
      offset += bytes;
    }
    EXPECT_EQ(c.dataBytes, offset);
  }
}

}  // namespace
