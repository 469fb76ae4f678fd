#include "frames/ascii_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/replies.h"
#include "support/records.h"

namespace {

using testing_records::Hex;
using testing_records::FromHex;
using testing_records::ExpectSameVar;

using frames::BuildReadFrame;
using frames::BuildWriteFrames;

// A 16-byte request put together from its text fields with the tests' own check digits.
QByteArray Request(const char* station, char command, char group, const char* number,
                   const char* data) {
  QByteArray frame;
  frame.append('\x01');
  frame.append(station, 2);
  frame.append('\x05');
  frame.append(command);
  frame.append(group);
  frame.append(number, 2);
  frame.append(' ');
  frame.append(data, 4);
  frame.append('\x03');
  frame.append("00", 2);
  testing_replies::FixCheckDigits(frame);
  return frame;
}

VarInfo Entry(qint32 station, qint32 area, qint32 address, qint32 count) {
  VarInfo entry;
  entry.station = station;
  entry.area = area;
  entry.address = address;
  entry.count = count;
  return entry;
}

// Every field set, and each to a value of its own, so a field copied from the wrong place shows.
VarInfo FullEntry() {
  VarInfo entry;
  entry.originId = 3;
  entry.requestId = 41;
  entry.access = 0;
  entry.mode = 0;
  entry.tag = 7;
  entry.status = 11;
  entry.label = QStringLiteral("output frequency");
  entry.addressText = QStringLiteral("9");
  entry.area = 8;
  entry.address = 9;
  entry.station = 12;
  entry.count = 1;
  entry.aux1 = -1;
  entry.aux2 = 0x12345678;
  entry.data = FromHex("B8 0B");
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Read frames

TEST(BuildReadFrame, RequestBytes) {
  struct ReadCase {
    const char* name;
    VarInfo entry;
    QByteArray expected;
  };
  const ReadCase cases[] = {
      // From the device manuals: station 12, output frequency M09.
      {"station 12 M09", Entry(12, 8, 9, 1),
       FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33")},
      {"station 1 F03", Entry(1, 0, 3, 1),
       FromHex("01 30 31 05 52 46 30 33 20 30 30 30 30 03 34 34")},
      // Decimal station digits, lower-case 'o'; a number past two digits goes as "--", so the
      // device answers a format error instead of the value of code 23.
      {"station 31 o23", Entry(31, 6, 23, 1), Request("31", 'R', 'o', "23", "0000")},
      {"station 31 o123", Entry(31, 6, 123, 1), Request("31", 'R', 'o', "--", "0000")},
      {"station 199 F03", Entry(199, 0, 3, 1), Request("--", 'R', 'F', "03", "0000")},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.expected), Hex(BuildReadFrame(c.entry).frame));
  }
}

TEST(BuildReadFrame, AnnouncesOneWordReply) {
  const ComFrame frame = BuildReadFrame(Entry(12, 8, 9, 1));
  EXPECT_EQ(16, frame.frameLength);
  EXPECT_EQ(16, frame.replyLength);
  EXPECT_EQ(9, frame.dataOffset);
  EXPECT_EQ(4, frame.dataLength);
}

TEST(BuildReadFrame, CarriesACopyOfTheWholeEntry) {
  const VarInfo entry = FullEntry();
  ExpectSameVar(entry, BuildReadFrame(entry).var);
}

TEST(BuildReadFrame, OnlyStationAreaAndAddressShapeTheFrame) {
  struct ChangeCase {
    const char* name;
    std::function<void(VarInfo&)> change;
  };
  const ChangeCase cases[] = {
      // One request reads one function code, whatever the count.
      {"count 0", [](VarInfo& v) { v.count = 0; }},
      {"count 5", [](VarInfo& v) { v.count = 5; }},
      {"count -1", [](VarInfo& v) { v.count = -1; }},
      {"access 1", [](VarInfo& v) { v.access = 1; }},
      {"data", [](VarInfo& v) { v.data = FromHex("A0 0F"); }},
      {"tag", [](VarInfo& v) { v.tag = 9; }},
      {"mode", [](VarInfo& v) { v.mode = 1; }},
      {"originId", [](VarInfo& v) { v.originId = 4; }},
      {"aux1", [](VarInfo& v) { v.aux1 = -1; }},
  };
  // From the device manuals: station 12, output frequency M09.
  const QByteArray expected = FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    VarInfo entry = Entry(12, 8, 9, 1);
    c.change(entry);
    const ComFrame frame = BuildReadFrame(entry);
    EXPECT_EQ(Hex(expected), Hex(frame.frame));
    EXPECT_EQ(4, frame.dataLength);
  }
}

// ---------------------------------------------------------------------------------------------
// Write frames

VarInfo WriteEntry(qint32 station, qint32 area, qint32 address, qint32 count, QByteArray data) {
  VarInfo entry = Entry(station, area, address, count);
  entry.access = 1;
  entry.data = std::move(data);
  return entry;
}

TEST(BuildWriteFrames, WorkedWriteFrame) {
  // From the device manuals: station 12, S01 = 0x0FA0 (stored as low byte, then high byte).
  const VarInfo entry = WriteEntry(12, 7, 1, 1, FromHex("A0 0F"));
  const QList<ComFrame> frames = BuildWriteFrames(entry);
  ASSERT_EQ(1, frames.size());
  EXPECT_EQ(Hex(FromHex("01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44")), Hex(frames[0].frame));
  EXPECT_EQ(16, frames[0].frameLength);
  EXPECT_EQ(16, frames[0].replyLength);
  EXPECT_EQ(9, frames[0].dataOffset);
  EXPECT_EQ(0, frames[0].dataLength);  // a write's reply data is undefined: nothing is stored
}

TEST(BuildWriteFrames, OneFramePerWordWithItsNumber) {
  const VarInfo entry = WriteEntry(31, 6, 5, 3, FromHex("34 12 78 56 BC 9A"));
  const QList<ComFrame> frames = BuildWriteFrames(entry);
  const QByteArray expected[] = {
      Request("31", 'W', 'o', "05", "1234"),
      Request("31", 'W', 'o', "06", "5678"),
      Request("31", 'W', 'o', "07", "9ABC"),
  };
  ASSERT_EQ(3, frames.size());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "word " << i);
    EXPECT_EQ(Hex(expected[i]), Hex(frames[i].frame));
    EXPECT_EQ(16, frames[i].frameLength);
    EXPECT_EQ(16, frames[i].replyLength);
    EXPECT_EQ(9, frames[i].dataOffset);
    EXPECT_EQ(0, frames[i].dataLength);
  }
}

TEST(BuildWriteFrames, NumberPastTwoDigitsGoesAsDashes) {
  // Word 100 is no code of the device: its frame must not write code 00.
  const QList<ComFrame> frames = BuildWriteFrames(WriteEntry(1, 0, 99, 2, FromHex("01 00 02 00")));
  ASSERT_EQ(2, frames.size());
  EXPECT_EQ(Hex(Request("01", 'W', 'F', "99", "0001")), Hex(frames[0].frame));
  EXPECT_EQ(Hex(Request("01", 'W', 'F', "--", "0002")), Hex(frames[1].frame));
}

TEST(BuildWriteFrames, FramesUpToCountAndWholePairs) {
  struct CountCase {
    const char* name;
    qint32 count;
    int dataBytes;
    qsizetype frames;
  };
  const CountCase cases[] = {
      {"count and data agree", 3, 6, 3},
      {"count below the data", 2, 6, 2},
      {"data below the count", 3, 4, 2},
      {"odd data length: the half pair is left", 2, 3, 1},
      {"one byte only", 1, 1, 0},
      {"no data", 2, 0, 0},
      {"count 0", 0, 4, 0},
      {"negative count", -1, 4, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray data;
    for (int i = 0; i < c.dataBytes; ++i) data.append(static_cast<char>(0x10 + i));
    const QList<ComFrame> frames = BuildWriteFrames(WriteEntry(1, 0, 3, c.count, data));
    ASSERT_EQ(c.frames, frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const QByteArray& bytes = frames[i].frame;
      EXPECT_EQ('W', bytes.at(4));
      EXPECT_EQ(std::string(1, static_cast<char>('3' + i)), bytes.mid(7, 1).toStdString());
    }
  }
}

TEST(BuildWriteFrames, OnlyWordsInsideTheAreaGoOut) {
  // Past word 999 the last two digits would name a real code: word 1005 would write code 05.
  const QByteArray data = FromHex("01 00 02 00 03 00 04 00");
  const QList<ComFrame> nearTheEnd = BuildWriteFrames(WriteEntry(1, 0, 998, 4, data));
  ASSERT_EQ(2, nearTheEnd.size());
  EXPECT_EQ(Hex(Request("01", 'W', 'F', "--", "0001")), Hex(nearTheEnd[0].frame));
  EXPECT_EQ(Hex(Request("01", 'W', 'F', "--", "0002")), Hex(nearTheEnd[1].frame));
  EXPECT_TRUE(BuildWriteFrames(WriteEntry(1, 0, 1005, 1, data)).isEmpty());
  EXPECT_TRUE(BuildWriteFrames(WriteEntry(1, 0, -2, 2, data)).isEmpty());
}

TEST(BuildWriteFrames, WordDigitsFromLittleEndianPairs) {
  struct WordCase {
    const char* data;
    const char* digits;
  };
  const WordCase cases[] = {
      {"34 12", "1234"},  // low byte first in the data, high digit first on the wire
      {"E0 B1", "B1E0"},  // -20000: two's complement, upper case
      {"FF FF", "FFFF"},  // -1
      {"00 80", "8000"}, {"FF 7F", "7FFF"},
      {"FF 00", "00FF"},  // a low byte with its top bit set must not spill upwards
      {"00 00", "0000"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.data);
    const QList<ComFrame> frames = BuildWriteFrames(WriteEntry(12, 7, 1, 1, FromHex(c.data)));
    ASSERT_EQ(1, frames.size());
    EXPECT_EQ(Hex(Request("12", 'W', 'S', "01", c.digits)), Hex(frames[0].frame));
  }
}

TEST(BuildWriteFrames, EachFrameCarriesACopyOfTheEntry) {
  VarInfo entry = FullEntry();
  entry.access = 1;
  entry.count = 2;
  entry.data = FromHex("A0 0F 10 27");
  const QList<ComFrame> frames = BuildWriteFrames(entry);
  ASSERT_EQ(2, frames.size());
  for (const ComFrame& frame : frames) ExpectSameVar(entry, frame.var);
}

}  // namespace
