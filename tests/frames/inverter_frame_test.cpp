#include "frames/inverter_frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "frames/hex_digits.h"
#include "support/replies.h"
#include "support/records.h"

namespace {

using testing_records::Hex;
using testing_records::FromHex;

using namespace frames;

// Frames compare as spaced hex text, so a failure shows which byte differs.

// The frame with its check digits made by the tests' own code.
QByteArray WithFixedCheckDigits(QByteArray frame) {
  testing_replies::FixCheckDigits(frame);
  return frame;
}

// ---------------------------------------------------------------------------------------------
// Hex digits and the byte sum

struct DigitCase {
  qint32 value;
  char digit;
};
const DigitCase kDigits[] = {
    // The decimal range, also used for the number digits.
    {0, '0'},
    {9, '9'},
    // Upper case: the device compares the check digits exactly.
    {10, 'A'},
    {15, 'F'},
};

TEST(HexDigit, GivesUpperCaseCharacter) {
  for (const DigitCase& c : kDigits) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    EXPECT_EQ(c.digit, HexDigit(c.value));
  }
}

struct ValueCase {
  qint32 character;
  qint32 value;
};
const ValueCase kValues[] = {
    {0x00, 0},
    // A space, as a NAK pads its data field.
    {0x20, 0},
    // Just below '0'.
    {0x2F, 0},
    {'0', 0},
    {'9', 9},
    // The six characters after '9' continue the count.
    {0x3A, 10},
    {0x3F, 15},
    // '@', just below 'A'.
    {0x40, 0},
    {'A', 10},
    {'F', 15},
    // Lower case: the low four bits are those of 'A'..'F'.
    {'a', 42},
    {'f', 47},
};

TEST(HexValue, ValueOfReceivedCharacter) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(testing::Message() << "character 0x" << std::hex << c.character);
    EXPECT_EQ(c.value, HexValue(c.character));
  }
}

TEST(ByteSum, ZeroCountGivesZero) {
  const char bytes[] = {0x10, 0x20};
  EXPECT_EQ(0u, ByteSum(bytes, 0));
}

TEST(ByteSum, SumsOnlyCountBytes) {
  const char bytes[] = {0x01, 0x02, 0x04, 0x08};
  EXPECT_EQ(0x07u, ByteSum(bytes, 3));
}

TEST(ByteSum, TakesBytesAsUnsignedAndKeepsCarry) {
  // Signed bytes would give -2; a sum cut to eight bits would give 0xFE.
  const char bytes[] = {static_cast<char>(0xFF), static_cast<char>(0xFF)};
  EXPECT_EQ(0x1FEu, ByteSum(bytes, 2));
}

// The sum goes eight bytes at a time: every length, from any start, with bytes that fill the
// 16-bit part sums to the brim (0xFF) and with mixed ones, must give the plain byte-by-byte sum.
TEST(ByteSum, EveryLengthAndStartGivesThePlainSum) {
  QByteArray full(48, static_cast<char>(0xFF));
  QByteArray mixed(48, '\0');
  for (int i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(0x80 + 37 * i);
  for (const QByteArray& bytes : {full, mixed}) {
    for (int start = 0; start < 8; ++start) {
      for (int count = 0; start + count <= bytes.size(); ++count) {
        SCOPED_TRACE(testing::Message() << "start " << start << ", " << count << " bytes");
        quint32 plain = 0;
        for (int i = 0; i < count; ++i) plain += static_cast<quint8>(bytes[start + i]);
        EXPECT_EQ(plain, ByteSum(bytes.constData() + start, count));
      }
    }
  }
}

TEST(ByteSum, SumOfTheFirstExampleRequest) {
  // Positions 1..13 of station 1, F03: the full sum is 0x244; the frame carries 0x44.
  const QByteArray request = FromHex("01 30 31 05 52 46 30 33 20 30 30 30 30 03 34 34");
  EXPECT_EQ(0x244u, ByteSum(request.constData() + 1, 13));
}

// ---------------------------------------------------------------------------------------------
// Group letters

struct GroupCase {
  qint32 area;
  char letter;
};
const GroupCase kGroups[] = {
    {0, 'F'},
    {1, 'E'},
    {2, 'C'},
    {3, 'P'},
    {4, 'H'},
    {5, 'A'},
    {6, 'o'},  // lower case on the wire; the device answers an upper-case O with an error
    {7, 'S'},
    {8, 'M'},
    // No letter outside the nine groups.
    {9, '\0'},
    {-1, '\0'},
    {1000, '\0'},
    {std::numeric_limits<qint32>::min(), '\0'},
};

TEST(GroupLetter, LetterByArea) {
  for (const GroupCase& c : kGroups) {
    SCOPED_TRACE(testing::Message() << "area " << c.area);
    EXPECT_EQ(c.letter, GroupLetter(c.area));
  }
}

TEST(ReadRequest, GroupLetterAtPositionFive) {
  for (const GroupCase& c : kGroups) {
    SCOPED_TRACE(testing::Message() << "area " << c.area);
    const QByteArray request = ReadRequest(/*station=*/1, c.area, /*number=*/3);
    ASSERT_EQ(kFrameLength, request.size());
    EXPECT_EQ(c.letter, request.at(kGroupPos));
    // The letter (or the 0x00 in its place) is part of the sum like any other byte.
    EXPECT_EQ(Hex(WithFixedCheckDigits(request)), Hex(request));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole request frames

struct FrameCase {
  const char* name;
  QByteArray request;
  const char* expected;
};

TEST(ReadRequest, WholeFrames) {
  const FrameCase cases[] = {
      // From the device manuals: station 12, output frequency M09.
      {"station 12 M09", ReadRequest(12, 8, 9), "01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33"},
      // Sum 0x244, check digits '4' '4'.
      {"station 1 F03", ReadRequest(1, 0, 3), "01 30 31 05 52 46 30 33 20 30 30 30 30 03 34 34"},
      // Group H, number digits '3' '0', sum 0x246.
      {"station 1 H30", ReadRequest(1, 4, 30), "01 30 31 05 52 48 33 30 20 30 30 30 30 03 34 36"},
      // No letter: 0x00 at 5 counts as nothing in the sum (0x244 - 0x46 = 0x1FE).
      {"station 1 area 9", ReadRequest(1, 9, 3), "01 30 31 05 52 00 30 33 20 30 30 30 30 03 46 45"},
      {"station 1 area -1", ReadRequest(1, -1, 3),
       "01 30 31 05 52 00 30 33 20 30 30 30 30 03 46 45"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(FromHex(c.expected)), Hex(c.request));
  }
}

TEST(WriteRequest, WholeFrames) {
  const FrameCase cases[] = {
      // From the device manuals: station 12, S01 = 0x0FA0.
      {"station 12 S01 0FA0", WriteRequest(12, 7, 1, 0x0FA0),
       "01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44"},
      // S01 = -20000 in two's complement; digits upper case, most significant first.
      {"station 12 S01 B1E0", WriteRequest(12, 7, 1, 0xB1E0),
       "01 31 32 05 57 53 30 31 20 42 31 45 30 03 37 45"},
      // The space at 8 is there in a write as in a read; ETX at 13.
      {"station 1 F03 0000", WriteRequest(1, 0, 3, 0x0000),
       "01 30 31 05 57 46 30 33 20 30 30 30 30 03 34 39"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(FromHex(c.expected)), Hex(c.request));
  }
}

TEST(WriteRequest, DataDigitsMostSignificantFirst) {
  struct DataCase {
    quint16 word;
    const char* digits;
  };
  const DataCase cases[] = {
      {0x1234, "1234"},  // order of the nibbles
      {0xABCD, "ABCD"},  // upper-case letters
      {0xFFFF, "FFFF"}, {0x8000, "8000"}, {0x000F, "000F"},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.digits);
    const QByteArray request = WriteRequest(1, 0, 3, c.word);
    EXPECT_EQ(std::string(c.digits), request.mid(kDataPos, kDataDigits).toStdString());
    EXPECT_EQ(Hex(WithFixedCheckDigits(request)), Hex(request));
  }
}

// ---------------------------------------------------------------------------------------------
// Station and number digits: two decimal digits, tens first

struct TwoDigitCase {
  qint32 value;
  const char* digits;
};

TEST(ReadRequest, StationDigitsAreDecimal) {
  // Compared byte by byte: station 1 and station 10 give the same check sum.
  const TwoDigitCase cases[] = {
      {1, "01"},
      {10, "10"},
      {12, "12"},
      // Hexadecimal digits would send this request to station 10.
      {16, "16"},
      // The highest station; hexadecimal digits would be "1F".
      {31, "31"},
      // Broadcast.
      {99, "99"},
      // No two digits for a larger number: wrapped ones would make 199 the broadcast "99" and
      // 150 station 50.
      {100, "--"},
      {150, "--"},
      {199, "--"},
      // No encoding for a negative station: wrapped digits would make -1 the broadcast "99".
      {-1, "--"},
      {-31, "--"},
  };
  for (const TwoDigitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "station " << c.value);
    const QByteArray request = ReadRequest(c.value, 0, 3);
    EXPECT_EQ(std::string(c.digits), request.mid(kStationPos, 2).toStdString());
    EXPECT_EQ(Hex(WithFixedCheckDigits(request)), Hex(request));
  }
}

TEST(WriteRequest, StationDigitsAreDecimal) {
  EXPECT_EQ(std::string("31"), WriteRequest(31, 7, 1, 0).mid(kStationPos, 2).toStdString());
  EXPECT_EQ(std::string("--"), WriteRequest(123, 7, 1, 0).mid(kStationPos, 2).toStdString());
  // A write for a negative station must not become a broadcast to every inverter.
  EXPECT_EQ(std::string("--"), WriteRequest(-1, 7, 1, 0).mid(kStationPos, 2).toStdString());
}

TEST(ReadRequest, NumberDigitsTensFirst) {
  const TwoDigitCase cases[] = {
      {0, "00"},
      {9, "09"},
      {30, "30"},
      {49, "49"},
      {99, "99"},
      // No two digits for a larger number: wrapped ones would read code 23 for word 123.
      {100, "--"},
      {123, "--"},
      {999, "--"},
      // No encoding for a negative number: wrapped digits could name a real code (-60 as 40).
      {-1, "--"},
      {-60, "--"},
  };
  for (const TwoDigitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.value);
    const QByteArray request = ReadRequest(1, 0, c.value);
    EXPECT_EQ(std::string(c.digits), request.mid(kNumberPos, 2).toStdString());
    EXPECT_EQ(Hex(WithFixedCheckDigits(request)), Hex(request));
  }
}

// A read's frame is made from the bytes every read shares: for every station, area and number,
// and those outside their ranges, the bytes that the general request writer makes.
TEST(PutReadRequest, TheGeneralWritersBytesForEveryStationAreaAndNumber) {
  const int outside[] = {-1, 100, 255, std::numeric_limits<qint32>::min()};
  auto expectAlike = [](qint32 station, qint32 area, qint32 number) {
    QByteArray general(kFrameLength, '\0');
    PutRequest(general.data(), station, kReadCommand, area, number, 0);
    QByteArray read(kFrameLength, '\x7F');
    PutReadRequest(read.data(), station, area, number);
    ASSERT_EQ(Hex(general), Hex(read))
        << "station " << station << ", area " << area << ", number " << number;
  };
  for (qint32 station = 0; station <= 99; ++station) {
    for (qint32 area = 0; area < kAreaCount; ++area) {
      for (qint32 number = 0; number <= 99; ++number) expectAlike(station, area, number);
    }
  }
  for (const int bad : outside) {
    expectAlike(bad, 8, 9);
    expectAlike(1, 8, bad);
    expectAlike(1, bad, 9);
  }
  expectAlike(1, kAreaCount, 9);
}

// ---------------------------------------------------------------------------------------------
// Check digits

TEST(SetCheckDigits, SumsPositionsOneToThreeBeforeTheEnd) {
  // Any length: the sum ends three bytes before the end, and SOH at 0 is left out.
  QByteArray frame = FromHex("7F 10 20 30 40 00 00");  // 0x10+0x20+0x30+0x40 = 0xA0
  SetCheckDigits(frame);
  EXPECT_EQ(Hex(FromHex("7F 10 20 30 40 41 30")), Hex(frame));
}

TEST(SetCheckDigits, KeepsLowEightBitsInUpperCase) {
  QByteArray frame = FromHex("01 FF FF 00 00");  // 0x1FE
  SetCheckDigits(frame);
  EXPECT_EQ(Hex(FromHex("01 FF FF 46 45")), Hex(frame));
}

TEST(SetCheckDigits, ReplacesOldCheckDigits) {
  QByteArray frame = FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 46 46");
  SetCheckDigits(frame);
  // From the device manuals: the ACK of read M09 at station 12, value 0x0BB8.
  EXPECT_EQ(Hex(FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30")), Hex(frame));
}

class CheckDigitsMatchTest : public testing::Test {
 protected:
  // From the device manuals: the ACK of write S01 at station 12; its check digits are "7E".
  QByteArray reply = FromHex("01 31 32 06 57 53 30 31 20 30 46 41 30 03 37 45");
  bool Matches() const {
    return CheckDigitsMatch(reply.constData(), static_cast<qint32>(reply.size()));
  }
};

TEST_F(CheckDigitsMatchTest, WorkedReplyMatches) { EXPECT_TRUE(Matches()); }

TEST_F(CheckDigitsMatchTest, LowerCaseCheckDigitFails) {
  reply[15] = 'e';  // the right value, in the wrong case
  EXPECT_FALSE(Matches());
}

TEST_F(CheckDigitsMatchTest, DamagedByteFails) {
  for (int pos = 1; pos <= kEtxPos; ++pos) {
    SCOPED_TRACE(testing::Message() << "position " << pos);
    QByteArray damaged = reply;
    damaged[pos] = static_cast<char>(damaged.at(pos) + 1);
    EXPECT_FALSE(CheckDigitsMatch(damaged.constData(), static_cast<qint32>(damaged.size())));
  }
}

TEST_F(CheckDigitsMatchTest, SwappedCheckDigitsFail) {
  reply[14] = 'E';
  reply[15] = '7';
  EXPECT_FALSE(Matches());
}

TEST_F(CheckDigitsMatchTest, LeadingByteIsNotSummed) {
  reply[0] = 0x7F;
  EXPECT_TRUE(Matches());
}

TEST_F(CheckDigitsMatchTest, ChecksTheLastTwoOfTheGivenLength) {
  // Eight bytes with their own check digits, followed by bytes that are not part of the reply.
  reply = FromHex("01 31 32 06 52 00 00 00");
  testing_replies::FixCheckDigits(reply);
  reply.append("\x03\x30\x30", 3);
  EXPECT_TRUE(CheckDigitsMatch(reply.constData(), 8));
  EXPECT_FALSE(CheckDigitsMatch(reply.constData(), static_cast<qint32>(reply.size())));
}

// ---------------------------------------------------------------------------------------------
// Data words

TEST(ReadHexWord, FourDigitsMostSignificantFirst) {
  struct WordCase {
    const char* digits;
    quint16 word;
  };
  const WordCase cases[] = {
      // From the device manuals: 30.00 Hz output frequency.
      {"0BB8", 3000},
      {"01F4", 500},
      // The first digit is the most significant.
      {"1000", 0x1000},
      {"0001", 0x0001},
      {"FFFF", 0xFFFF},
      {"0000", 0},
      // Lower-case digits read as their upper-case values.
      {"00af", 175},
      {"00AF", 175},
      {"ffff", 0xFFFF},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.digits);
    quint16 word = 0;
    ASSERT_TRUE(ReadHexWord(c.digits, word));
    EXPECT_EQ(c.word, word);
  }
  // A NAK's error field, padded with spaces, is no data word.
  quint16 word = 0;
  EXPECT_FALSE(ReadHexWord("  4C", word));
}

TEST(ReadHexWord, ReadsTheWorkedReplyDataField) {
  // From the device manuals: the ACK of read M09 at station 12.
  const QByteArray reply = FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30");
  quint16 word = 0;
  ASSERT_TRUE(ReadHexWord(reply.constData() + kDataPos, word));
  EXPECT_EQ(0x0BB8, word);
}

}  // namespace
