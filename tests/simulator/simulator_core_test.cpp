// The core's answers to standard frames: the worked frames of the inverters' manuals byte for
// byte, then each kind of refusal and silence, M26, the sign of M09 / M35 and the write rules.
#include "simulator_core.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "function_code_defaults.h"
#include "packed_frame.h"

#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::FixSum;
using frenic_sim_test::FromHex;
using frenic_sim_test::NakCode;
using frenic_sim_test::Request;
using frenic_sim_test::Text;

// Sends frames to a core through Handle and compares the whole reply or its fields, then reads the
// image to see what the request left behind. In a standard frame bytes 1 and 2 give the station, 3
// tells request, ACK or NAK, 4 is the command, 5 to 7 the code, 8 a space or sign, 9 to 12 the
// data, 13 ETX, and 14 and 15 the sum. The last tests switch stations off and check that such a
// station neither answers nor changes while the others carry on.
SimulatorCore CoreWithStations(std::vector<int> stations, bool allowLinkCommands = true,
                               std::uint8_t nakPadding = ' ') {
  CoreOptions options;
  options.stations = std::move(stations);
  options.allowLinkCommands = allowLinkCommands;
  options.nakPadding = nakPadding;
  return SimulatorCore(options);
}

// Worked frames from the inverters' manuals, station 12.
TEST(WorkedFrames, ReadM09Returns3000Hz) {
  SimulatorCore core = CoreWithStations({12});
  core.SetMotorEnabled(false);
  // 0x0BB8 is 3000, or 30.00 Hz in steps of 0.01 Hz. With the model off, the value stays until it
  // is read.
  core.SetValue(12, kM09, 0x0BB8);
  // The sum runs from the station digits to ETX, without the leading 01, and its low byte is sent
  // as two hex digits. Here it comes to 0x253, so the frame ends in 35 33, the characters 5 and 3.
  const Exchange exchange = core.Handle(FromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33"));
  EXPECT_EQ(FromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30"), exchange.reply);
  EXPECT_EQ(0, exchange.errorCode);
}

TEST(WorkedFrames, WriteS01IsAcknowledgedAndStored) {
  SimulatorCore core = CoreWithStations({12});
  const Exchange exchange = core.Handle(FromHex("01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44"));
  // An accepted write is echoed: ENQ turns into ACK, which is one more, so the sum goes from 7D to
  // 7E.
  EXPECT_EQ(FromHex("01 31 32 06 57 53 30 31 20 30 46 41 30 03 37 45"), exchange.reply);
  EXPECT_EQ(0x0FA0, core.Image(12).Get(kS01));
}

// The error code travels in hex at positions 11 and 12: 76 is 0x4C. The padding before it counts
// in the sum, and two zeros in place of two spaces add 2 * 0x10, which takes 5D to 7D.
TEST(WorkedFrames, WriteS01WithLinkForbiddenIsNak76) {
  struct Case {
    const char* name;
    std::uint8_t padding;
    const char* nak;
  };
  const Case cases[] = {
      {"spaces at 9-10", ' ', "01 31 32 15 57 53 30 31 20 20 20 34 43 03 35 44"},
      {"zeros at 9-10", '0', "01 31 32 15 57 53 30 31 20 30 30 34 43 03 37 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({12}, /*allowLinkCommands=*/false, c.padding);
    const Exchange exchange =
        core.Handle(FromHex("01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44"));
    EXPECT_EQ(FromHex(c.nak), exchange.reply);
    EXPECT_EQ(0, core.Image(12).Get(kS01)) << "a refused write must not reach the image";
    EXPECT_EQ(76, core.Image(12).Get(kM26));
  }
}

// "01" and "10" add up alike, so only the station bytes tell which station answered.
TEST(Stations, EachStationAnswersForItselfInDecimal) {
  // Station numbers are two decimal digits on the line. Different values, 222 as 00DE and 111 as
  // 006F, show whose register was read.
  SimulatorCore core = CoreWithStations({1, 10});
  core.SetValue(1, kF07, 111);
  core.SetValue(10, kF07, 222);
  const Exchange toTen = core.Handle(Request("10", 'R', "F07"));
  ASSERT_EQ(16u, toTen.reply.size());
  EXPECT_EQ("10", Text(toTen.reply).substr(1, 2));
  EXPECT_EQ("00DE", Text(toTen.reply).substr(9, 4));
  const Exchange toOne = core.Handle(Request("01", 'R', "F07"));
  EXPECT_EQ("01", Text(toOne.reply).substr(1, 2));
  EXPECT_EQ("006F", Text(toOne.reply).substr(9, 4));
  EXPECT_TRUE(core.Handle(Request("11", 'R', "F07")).reply.empty()) << "a station not on the line";
}

TEST(Reads, EveryGroupFirstAndLastNumber) {
  SimulatorCore core = CoreWithStations({1});
  core.SetMotorEnabled(false);
  for (int group = 0; group < kGroupCount; ++group) {
    // S and M answer 00..49; a setting group from its first listed code to its last.
    int first = 0;
    int last = 49;
    if (IsSettingGroup(group)) {
      // Starting values outside the range, so the first listed code of the group replaces both.
      first = kNumbersPerGroup;
      last = -1;
      for (const CodeDefault& entry : AllDefaults()) {
        if (entry.code.group != group) continue;
        first = std::min(first, entry.code.number);
        last = std::max(last, entry.code.number);
      }
    }
    for (int number : {first, last}) {
      const FunctionCode code{group, number};
      SCOPED_TRACE(CodeName(code));
      // Group and number are worked into the value, so that a reply from the wrong register shows:
      // M49 gives 0x1000 + 0x800 + 49 = 0x1831.
      const auto value = static_cast<std::uint16_t>(0x1000 + group * 0x100 + number);
      core.SetValue(1, code, value);
      const Exchange exchange = core.Handle(Request("01", 'R', CodeName(code)));
      Bytes expected = Request("01", 'R', CodeName(code));
      expected[3] = 0x06;
      const char* digits = "0123456789ABCDEF";
      for (int i = 0; i < 4; ++i)
        expected[9 + i] = static_cast<std::uint8_t>(digits[(value >> (12 - 4 * i)) & 0xF]);
      // Comes last, because the sum covers the ACK and the digits just put in.
      FixSum(expected);
      EXPECT_EQ(Text(expected), Text(exchange.reply));
    }
  }
}

// Group 8 has no row, since M codes are read only. W and A are expected to store alike.
TEST(Writes, EveryWritableGroupStoresAndEchoesTheData) {
  SimulatorCore core = CoreWithStations({1});
  // A code of each group free of special rules, and a word its range takes.
  struct Case {
    FunctionCode code;
    const char* data;
  };
  const Case cases[] = {
      {{0, 15}, "012B"}, {{1, 10}, "12AB"}, {{2, 10}, "12AB"}, {{3, 6}, "12AB"},
      {{4, 23}, "12AB"}, {{5, 7}, "0ABC"}, {{6, 3}, "00AB"}, {{7, 10}, "12AB"},
  };
  for (const Case& c : cases) {
    const FunctionCode code = c.code;
    SCOPED_TRACE(CodeName(code));
    for (char command : {'W', 'A'}) {
      const Exchange exchange = core.Handle(Request("01", command, CodeName(code), c.data));
      Bytes expected = Request("01", command, CodeName(code), c.data);
      expected[3] = 0x06;
      FixSum(expected);
      EXPECT_EQ(Text(expected), Text(exchange.reply)) << command;
      EXPECT_EQ(std::stoi(c.data, nullptr, 16), core.Image(1).Get(code));
      // Clears what W stored, so that A has to store the word itself to pass.
      core.SetValue(1, code, 0);
    }
  }
}

TEST(CodesThatDoNotExist, AreNak78) {
  struct Case {
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {"number 50, the first past the end", "F50"},          {"number 99", "M99"},
      {"upper-case O: area 6 is a lower-case o", "O01"},     {"a letter of no group", "X05"},
      {"a lower-case letter of an upper-case group", "f03"},
      {"a gap in group F", "F19"},
      {"past the end of group P's list", "P10"},
      {"H00 does not exist", "H00"},
      {"o10: the option card has nine codes", "o10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char command : {'R', 'W'}) {
      // A new core starts with M26 at 0, so the 78 found below comes from this one request.
      SimulatorCore core = CoreWithStations({1});
      const Exchange exchange = core.Handle(Request("01", command, c.code));
      EXPECT_EQ(78, NakCode(exchange.reply)) << command;
      // A NAK repeats the command and the code as received, even a letter that names no group;
      // byte 3 is left out as it holds the NAK itself.
      EXPECT_EQ(std::string("01") + command + c.code,
                Text(exchange.reply).substr(1, 2) + Text(exchange.reply).substr(4, 4));
      EXPECT_EQ(78, core.Image(1).Get(kM26));
    }
  }
}

TEST(CodesThatDoNotExist, LowerCaseOIsAreaSix) {
  SimulatorCore core = CoreWithStations({1});
  core.SetValue(1, FunctionCode{6, 1}, 0x0042);
  const Exchange exchange = core.Handle(Request("01", 'R', "o01"));
  EXPECT_EQ(-1, NakCode(exchange.reply));
  EXPECT_EQ("o01 0042", Text(exchange.reply).substr(5, 8));
}

// A row spoils one byte of a valid write of 3000 to S05. The reply is a NAK and not silence
// because the sum is still right, and a frame whose station digits cannot be read is answered too,
// here by station 1.
TEST(FormatErrors, AreNak74WithTheFieldsEchoed) {
  struct Case {
    const char* name;
    std::size_t pos;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {"ENQ not at 3", 3, 0x06},
      {"ETX not at 13", 13, 0x04},
      {"station tens not a digit", 1, 'A'},
      {"station units not a digit", 2, ' '},
      {"number tens not a digit", 6, 'x'},
      {"number units not a digit", 7, '/'},
      {"no space at 8", 8, '-'},
      {"data digit not hex", 10, 'G'},
      {"data digit lower-case hex", 12, 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1});
    Bytes request = Request("01", 'W', "S05", "0BB8");
    request[c.pos] = c.byte;
    // Without a new sum the core would stop at the check, keep 71 and say nothing.
    FixSum(request);  // only the one field is under test
    const Exchange exchange = core.Handle(request);
    EXPECT_EQ(74, NakCode(exchange.reply));
    EXPECT_EQ(request[1], exchange.reply[1]);
    EXPECT_EQ(request[2], exchange.reply[2]);
    // A space at 8, two spaces of padding, then 4A, which is 74 in hex.
    EXPECT_EQ("   4A", Text(exchange.reply).substr(8, 5));
    unsigned sum = 0;
    for (int pos = 1; pos <= 13; ++pos) sum += exchange.reply[pos];
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    EXPECT_EQ(digits, Text(exchange.reply).substr(14, 2)) << "a NAK carries a valid sum";
    EXPECT_EQ(0, core.Image(1).Get(kS05)) << "a malformed write must not reach the image";
  }
}

TEST(UnknownCommands, AreNak75) {
  for (char command : {'X', 'r', 'w'}) {
    SCOPED_TRACE(command);
    SimulatorCore core = CoreWithStations({1});
    EXPECT_EQ(75, NakCode(core.Handle(Request("01", command, "S05", "0BB8")).reply));
    EXPECT_EQ(0, core.Image(1).Get(kS05));
  }
}

// The expected M26 tells two kinds of silence apart: a bad sum leaves 71 in station 1, while a
// sound frame meant for another station, or a broadcast read, leaves no trace.
TEST(Silence, NoReplyForBadSumOtherStationOrBroadcast) {
  struct Case {
    const char* name;
    Bytes request;
    int expectedM26;  // in station 1, after the request
  };
  Bytes offByOne = Request("01", 'W', "S05", "0BB8");
  offByOne[15] = offByOne[15] == '0' ? '1' : '0';
  Bytes nonHexSum = Request("01", 'W', "S05", "0BB8");
  nonHexSum[14] = 'G';
  Bytes lowerCaseSum = Request("01", 'W', "S05", "000F");  // its sum is 6E
  // Lower case can only differ for a letter. Should the frame ever get a sum ending in a digit,
  // the row would test nothing, so the test stops here.
  ASSERT_EQ('E', lowerCaseSum[15]);
  lowerCaseSum[15] = 'e';
  const Case cases[] = {
      {"check sum off by one", offByOne, 71},
      {"check sum digit not hex", nonHexSum, 71},
      {"check sum digit in lower case", lowerCaseSum, 71},
      {"station 2 when only 1 is on the line", Request("02", 'W', "S05", "0BB8"), 0},
      {"station 00", Request("00", 'W', "S05", "0BB8"), 0},
      {"broadcast read", Request("99", 'R', "M09"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1});
    const Exchange exchange = core.Handle(c.request);
    EXPECT_TRUE(exchange.reply.empty());
    EXPECT_EQ(c.expectedM26, core.Image(1).Get(kM26));
    EXPECT_EQ(0, core.Image(1).Get(kS05));
  }
}

TEST(Silence, BroadcastWriteReachesEveryStation) {
  SimulatorCore core = CoreWithStations({1, 2, 5});
  const Exchange exchange = core.Handle(Request("99", 'W', "S05", "0BB8"));
  EXPECT_TRUE(exchange.reply.empty());
  for (int station : {1, 2, 5}) EXPECT_EQ(0x0BB8, core.Image(station).Get(kS05)) << station;
}

TEST(Silence, BroadcastWriteIsJudgedByEachStation) {
  SimulatorCore core = CoreWithStations({1, 2});
  // With H30 at 0 the link may not give station 2 a frequency. It refuses the write and keeps 76,
  // while station 1 takes the same frame; neither result is sent.
  core.SetValue(2, kH30, 0);
  EXPECT_TRUE(core.Handle(Request("99", 'W', "S05", "0BB8")).reply.empty());
  EXPECT_EQ(0x0BB8, core.Image(1).Get(kS05));
  EXPECT_EQ(0, core.Image(2).Get(kS05));
  EXPECT_EQ(76, core.Image(2).Get(kM26));
}

// The steps build on each other: 78 is replaced by 74, a good read leaves 74, and a bad sum
// replaces it with 71. Read over the line, 71 arrives as 0047.
TEST(ErrorCodeM26, HoldsTheNewestError) {
  SimulatorCore core = CoreWithStations({1});
  EXPECT_EQ(0, core.Image(1).Get(kM26));
  core.Handle(Request("01", 'R', "F50"));
  EXPECT_EQ(78, core.Image(1).Get(kM26));
  Bytes noEtx = Request("01", 'R', "F03");
  noEtx[13] = ' ';
  FixSum(noEtx);
  core.Handle(noEtx);
  EXPECT_EQ(74, core.Image(1).Get(kM26));
  core.Handle(Request("01", 'R', "F03"));
  EXPECT_EQ(74, core.Image(1).Get(kM26)) << "a good request leaves the newest error in place";
  Bytes badSum = Request("01", 'R', "F03");
  badSum[14] = badSum[14] == '0' ? '1' : '0';
  core.Handle(badSum);
  EXPECT_EQ(71, core.Image(1).Get(kM26)) << "a check-sum error is kept though not answered";
  EXPECT_EQ("0047", Text(core.Handle(Request("01", 'R', "M26")).reply).substr(9, 4));
}

// M09 and M35 send a sign at position 8 and the magnitude after it; S01 and M11 send the raw word.
// 0xFFFF in M35 is therefore -0001, and 0x8000 in M09 is -8000, since 32768 has no positive form
// in a signed 16-bit word but fits the four digits.
TEST(SignAndMagnitude, OnlyM09AndM35CarryAPolarity) {
  struct Case {
    const char* name;
    FunctionCode code;
    std::uint16_t value;
    const char* field;  // positions 8..12
  };
  const Case cases[] = {
      {"M09 negative", kM09, static_cast<std::uint16_t>(-3000), "-0BB8"},
      {"M09 positive", kM09, 3000, " 0BB8"},
      {"M09 zero", kM09, 0, " 0000"},
      {"M35 negative one", kM35, 0xFFFF, "-0001"},
      {"M09 most negative", kM09, 0x8000, "-8000"},
      {"S01 negative stays two's complement", kS01, static_cast<std::uint16_t>(-20000), " B1E0"},
      {"M11 with the top bit set is not a sign", kM11, 0x8001, " 8001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1});
    core.SetMotorEnabled(false);
    core.SetValue(1, c.code, c.value);
    const Exchange exchange = core.Handle(Request("01", 'R', CodeName(c.code)));
    EXPECT_EQ(c.field, Text(exchange.reply).substr(8, 5));
    Bytes check = exchange.reply;
    // FixSum works out the sum afresh on a copy; if the copy stays equal, the reply's own sum was
    // right.
    FixSum(check);
    EXPECT_EQ(check, exchange.reply) << "the sum covers the polarity byte";
  }
}

// Some rows sit on both sides of a limit: 9C40 is 40000, or 400.00 Hz, and passes, 9C41 does not;
// B1E0 is -20000 and passes, B1DF is -20001 and does not. F07 counts 0.1 s, so 8CA1 is 36001, just
// above 3600.0 s.
TEST(WriteRules, RefusalsAndRanges) {
  struct Case {
    const char* name;
    const char* code;
    const char* data;
    int error;
  };
  const Case cases[] = {
      {"M codes are read only", "M09", "0BB8", 79}, {"M21 is read only too", "M21", "0000", 79},
      {"S05 above 400.00 Hz", "S05", "9C41", 80},   {"S05 at 400.00 Hz", "S05", "9C40", 0},
      {"S01 above +20000", "S01", "4E21", 80},      {"S01 at -20000", "S01", "B1E0", 0},
      {"S01 below -20000", "S01", "B1DF", 80},      {"H30 above 3", "H30", "0004", 80},
      {"F03 below 50 Hz", "F03", "0031", 80},       {"F03 at 120 Hz", "F03", "0078", 0},
      {"F07 above 3600.0 s", "F07", "8CA1", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1});
    const FunctionCode code = *ParseCodeName(c.code);
    const std::uint16_t before = core.Image(1).Get(code);
    const Exchange exchange = core.Handle(Request("01", 'W', c.code, c.data));
    if (c.error == 0) {
      EXPECT_EQ(-1, NakCode(exchange.reply));
      EXPECT_EQ(std::stoi(c.data, nullptr, 16), core.Image(1).Get(code));
    } else {
      EXPECT_EQ(c.error, NakCode(exchange.reply));
      EXPECT_EQ(before, core.Image(1).Get(code));
    }
  }
}

TEST(WriteRules, MaximumFrequencyNotWhileTurning) {
  SimulatorCore core = CoreWithStations({1});
  core.Handle(Request("01", 'W', "S05", "0BB8"));
  core.Handle(Request("01", 'W', "S06", "0001"));
  // No time has passed since the run command, so the output is still 0; the command alone is
  // enough to lock F03.
  EXPECT_EQ(79, NakCode(core.Handle(Request("01", 'W', "F03", "0032")).reply));
  core.Handle(Request("01", 'W', "S06", "0000"));
  core.Advance(10000);
  EXPECT_EQ(-1, NakCode(core.Handle(Request("01", 'W', "F03", "0032")).reply)) << "stopped now";
}

// H30 bit 0 lets the link give the frequency (S01, S05), bit 1 the run command (S06).
TEST(WriteRules, LinkSettingH30) {
  for (int link = 0; link <= 3; ++link) {
    for (const char* code : {"S01", "S05", "S06"}) {
      SCOPED_TRACE(testing::Message() << "H30=" << link << " " << code);
      SimulatorCore core = CoreWithStations({1});
      core.SetValue(1, kH30, static_cast<std::uint16_t>(link));
      const bool run = std::string(code) == "S06";
      // With H30 at 2, S06 is allowed and S01 and S05 are refused; at 1 it is the other way round.
      // The word 0001 lies within the range of the three codes, so a 76 can only come from H30.
      const bool allowed = run ? (link & 2) != 0 : (link & 1) != 0;
      const Exchange exchange = core.Handle(Request("01", 'W', code, "0001"));
      EXPECT_EQ(allowed ? -1 : 76, NakCode(exchange.reply));
    }
  }
}

TEST(Alarms, ResetByCommandEOrTheResetBit) {
  struct Case {
    const char* name;
    Bytes request;
  };
  const Case cases[] = {
      {"command E", Request("01", 'E', "S06")},
      {"S06 bit 15", Request("01", 'W', "S06", "8000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1});
    core.Trip(1, 5);
    // Makes sure the alarm stands first; without it the checks below would pass with no reset at
    // all.
    ASSERT_NE(0, core.Image(1).Get(kM14) & kStateAlarm);
    const Exchange exchange = core.Handle(c.request);
    EXPECT_EQ(0x06, exchange.reply.at(3));
    EXPECT_EQ(0, core.Motor(1).Alarm());
    EXPECT_EQ(0, core.Image(1).Get(kM14) & kStateAlarm);
  }
}

// Power: a station switched off hears nothing and keeps everything as it was.

bool SameImage(const RegisterImage& a, const RegisterImage& b) {
  // Compares register by register, M codes included, so a change in M26 or M09 counts as a
  // difference.
  for (int group = 0; group < kGroupCount; ++group) {
    for (int number = 0; number < kNumbersPerGroup; ++number) {
      if (a.Get({group, number}) != b.Get({group, number})) return false;
    }
  }
  return true;
}

Bytes PackedFor(int station, std::uint8_t access, unsigned area, unsigned address,
                std::vector<std::uint16_t> words = {}) {
  PackedRequest request;
  request.station = station;
  request.access = access;
  request.area = area;
  request.address = address;
  // Has to come before the next line, which moves the words out and with them the size. A read has
  // no words and asks for one register.
  request.count = access == kPackedWrite ? static_cast<unsigned>(words.size()) : 1;
  request.words = std::move(words);
  return BuildPacked(request);
}

// Each row is a request that an inverter which is on answers (an ACK or a NAK); made for
// station 1, switched off, and for station 2, left on.
struct PowerCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table may capture nothing; the station comes
  // in as an argument and one row serves both stations.
  Bytes (*make)(int station);
};
Bytes StationDigits(int station, char command, const char* code, const char* data = "0000") {
  const std::string digits = (station < 10 ? "0" : "") + std::to_string(station);
  return Request(digits, command, code, data);
}
const PowerCase kAnsweredWhenOn[] = {
    {"read", [](int s) { return StationDigits(s, 'R', "M09"); }},
    {"write", [](int s) { return StationDigits(s, 'W', "S05", "0BB8"); }},
    {"write with early answer", [](int s) { return StationDigits(s, 'A', "F07", "0064"); }},
    {"alarm reset", [](int s) { return StationDigits(s, 'E', "S06"); }},
    {"refused write (NAK 79)", [](int s) { return StationDigits(s, 'W', "M09", "0001"); }},
    {"no such code (NAK 78)", [](int s) { return StationDigits(s, 'R', "F50"); }},
    {"unknown command (NAK 75)", [](int s) { return StationDigits(s, 'X', "F03"); }},
    {"format error (NAK 74)",
     [](int s) {
       Bytes frame = StationDigits(s, 'R', "F03");
       // Removes ETX and then mends the sum, as a wrong sum would be met with silence even by a
       // station that is on.
       frame[13] = ' ';
       FixSum(frame);
       return frame;
     }},
    {"packed read", [](int s) { return PackedFor(s, kPackedRead, 8, 9); }},
    {"packed write", [](int s) { return PackedFor(s, kPackedWrite, 7, 5, {3000}); }},
    {"refused packed write (NAK)", [](int s) { return PackedFor(s, kPackedWrite, 8, 9, {1}); }},
};

TEST(StationPower, AnOffStationAnswersNothingWhileTheOthersAnswer) {
  for (const PowerCase& c : kAnsweredWhenOn) {
    SCOPED_TRACE(c.name);
    SimulatorCore core = CoreWithStations({1, 2});
    core.SetPowered(1, false);
    const RegisterImage before = core.Image(1);
    const Exchange off = core.Handle(c.make(1));
    EXPECT_TRUE(off.reply.empty());
    EXPECT_FALSE(off.request.forUs);
    EXPECT_TRUE(off.request.toStationOff);
    EXPECT_TRUE(SameImage(before, core.Image(1))) << "not even M26 changes";
    // The same request made for station 2 must get an answer, otherwise silence from station 1
    // would prove nothing.
    EXPECT_FALSE(core.Handle(c.make(2)).reply.empty()) << "station 2 is on";
  }
}

TEST(StationPower, AnOffStationKeepsNoCheckSumError) {
  SimulatorCore core = CoreWithStations({1, 2});
  core.SetPowered(1, false);
  Bytes badSum = Request("01", 'R', "F03");
  badSum[15] = badSum[15] == '0' ? '1' : '0';
  EXPECT_TRUE(core.Handle(badSum).reply.empty());
  EXPECT_EQ(0, core.Image(1).Get(kM26));
}

TEST(StationPower, TheFirstStationOffTakesNoFrameWithoutStationDigits) {
  SimulatorCore core = CoreWithStations({1, 2});
  // 0A is no station number. The first station takes such a frame while it is on; when it is off,
  // station 2 does not take its place.
  Bytes frame = Request("0A", 'R', "F03");
  ASSERT_EQ(74, NakCode(core.Handle(frame).reply)) << "taken by station 1 while it is on";
  core.SetPowered(1, false);
  EXPECT_TRUE(core.Handle(frame).reply.empty());
}

TEST(StationPower, ABroadcastWriteMissesAnOffStation) {
  SimulatorCore core = CoreWithStations({1, 2, 5});
  core.SetPowered(2, false);
  EXPECT_TRUE(core.Handle(Request("99", 'W', "S05", "0BB8")).reply.empty());
  // The packed form is sent too, to S01, so both kinds of broadcast have to pass station 2 by.
  EXPECT_TRUE(core.Handle(PackedFor(99, kPackedWrite, 7, 1, {100})).reply.empty());
  for (int station : {1, 5}) {
    SCOPED_TRACE(station);
    EXPECT_EQ(0x0BB8, core.Image(station).Get(kS05));
    EXPECT_EQ(100, core.Image(station).Get(kS01));
  }
  EXPECT_EQ(0, core.Image(2).Get(kS05));
  EXPECT_EQ(0, core.Image(2).Get(kS01));
}

TEST(StationPower, ValuesAndTheTurningMotorAreKeptAcrossOffAndOn) {
  SimulatorCore core = CoreWithStations({1, 2});
  for (int station : {1, 2}) {
    core.SetValue(station, kS05, 3000);  // 30.00 Hz; F07 6.0 s to 60 Hz: 1000 per second
    core.SetValue(station, kS06, kRunFwd);
  }
  core.Advance(1000);
  ASSERT_EQ(1000, core.Image(1).GetSigned(kM09));
  core.SetPowered(1, false);
  const RegisterImage before = core.Image(1);
  const double outputBefore = core.Motor(1).OutputHz();
  core.Advance(1000);
  EXPECT_FALSE(core.Powered(1));
  EXPECT_TRUE(SameImage(before, core.Image(1))) << "its clock stands while it is off";
  // An exact comparison of doubles is right here, as the output must not have been worked out
  // anew.
  EXPECT_EQ(outputBefore, core.Motor(1).OutputHz());
  EXPECT_EQ(2000, core.Image(2).GetSigned(kM09)) << "station 2 goes on turning";

  core.SetPowered(1, true);
  EXPECT_TRUE(core.Powered(1));
  EXPECT_TRUE(SameImage(before, core.Image(1))) << "on again, as it was";
  EXPECT_EQ("03E8", Text(core.Handle(Request("01", 'R', "M09")).reply).substr(9, 4));
  // The second spent off is not made up: 1000 plus 500 ms at 10 Hz a second is 1500.
  core.Advance(500);
  EXPECT_EQ(1500, core.Image(1).GetSigned(kM09)) << "and its motor goes on from there";
}

TEST(StationPower, FactorySettingsLeaveAStationOff) {
  SimulatorCore core = CoreWithStations({1, 2});
  core.SetPowered(2, false);
  // Reset restores the registers, but power is a state of its own, so station 2 stays off.
  core.Reset();
  EXPECT_TRUE(core.Powered(1));
  EXPECT_FALSE(core.Powered(2));
  EXPECT_TRUE(core.Handle(Request("02", 'R', "F03")).reply.empty());
}

}  // namespace
}  // namespace frenic_sim
