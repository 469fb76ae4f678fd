// The one value model: a value as a person spells it becomes the word the inverter takes, in the
// code's unit and step, within its range and its named bits, or is refused with the range before
// anything is sent; the command line and the MQTT write path take the same values alike.
#include "codes/code_values.h"

#include <gtest/gtest.h>

#include <ostream>

#include "codes/function_codes.h"
#include "mqtt/mqtt_gateway.h"

namespace host {
namespace {

// The area and number of a code as the command line names it.
CodeRef Code(const char* text) {
  CodeRef code;
  QString error;
  EXPECT_TRUE(ParseCode(QString::fromLatin1(text), &code, &error)) << error.toStdString();
  return code;
}

struct AcceptedCase {
  const char* name;
  const char* code;
  const char* text;
  quint16 word;
};
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

// Each row is a spelling someone could get wrong, or a scale, sign or bit rule.
const AcceptedCase kAccepted[] = {
    // The fault seen in a run: 30.5 Hz was refused as "not a 16-bit word".
    {"HertzWithDecimals", "S05", "30.5", 3050},
    {"HertzWithItsUnit", "S05", "30.5Hz", 3050},
    {"UnitAfterASpace", "S05", "30.5 Hz", 3050},
    {"UnitInAnyCase", "S05", "30.5hz", 3050},
    {"BareIntegerIsInTheUnitToo", "S05", "30", 3000},
    {"TrailingZerosAreNotFiner", "S05", "12.3400", 1234},
    {"LowestOfTheRange", "S05", "0", 0},
    {"HighestOfTheRange", "S05", "400.00", 40000},
    {"TenthsOfASecond", "F07", "12.5", 125},
    {"PerUnitFullReverse", "S01", "-100", 0xB1E0},  // two's complement, as the frame carries it
    {"PerUnitOneStep", "S01", "0.005", 1},
    // Raw words: the way past the host's checks, for the inverter to judge.
    {"RawDecimal", "S05", "raw:4660", 0x1234},
    {"RawHex", "S05", "raw:0x1234", 0x1234},
    {"RawIsNotHeldToTheRange", "S05", "raw:65535", 0xFFFF},
    {"RawNegativeIsTwosComplement", "S01", "raw:-20000", 0xB1E0},
    {"RawPrefixInAnyCase", "S05", "RAW:0x0BB8", 3000},
    // The run command by its bits' names.
    {"Forward", "S06", "FWD", 0x0001},
    {"Reverse", "S06", "REV", 0x0002},
    {"StopIsTheWordWithNoBit", "S06", "STOP", 0x0000},
    {"BitsJoinedByPlus", "S06", "FWD+X1", 0x0005},
    {"BitNamesInAnyCase", "S06", "rev+rst", 0x8002},
    {"BitsAsTheirWord", "S06", "1", 0x0001},
    {"BitsAsHex", "S06", "0x8000", 0x8000},
    // States by name, or by number.
    {"StateByName", "H36", "even", 1},
    {"StateByNumber", "H36", "2", 2},
    {"StateNamedLikeANumber", "H34", "9600", 1},  // 9600 bit/s is state 1, not the word 9600
    // Codes whose range is not known take any word of their sign, in their unit.
    {"UnknownCodeTakesAnyWord", "F49", "65535", 0xFFFF},
    {"UnknownCodeTakesHex", "F49", "0xFFFF", 0xFFFF},
    {"UnknownRangeAnyWordOfTheScale", "F11", "655.35", 0xFFFF},
    {"UnknownRangeSigned", "E40", "-327.68", 0x8000},
};

class AcceptedTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedTest, BecomesTheWord) {
  const AcceptedCase& c = GetParam();
  const CodeRef code = Code(c.code);
  quint16 word = 0xABCD;
  QString error;
  ASSERT_TRUE(ParseValue(code.area, code.number, QString::fromLatin1(c.text), &word, &error))
      << error.toStdString();
  EXPECT_EQ(c.word, word);
}

INSTANTIATE_TEST_SUITE_P(CodeValues, AcceptedTest, testing::ValuesIn(kAccepted),
                         [](const testing::TestParamInfo<AcceptedCase>& row) {
                           return std::string(row.param.name);
                         });

struct RefusedCase {
  const char* name;
  const char* code;
  const char* text;
  const char* told;  // a part of the message: what to put right
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

const RefusedCase kRefused[] = {
    // The fault seen in a run: -1 went out as 0xFFFF and the inverter read 655.35 Hz.
    {"NegativeFrequency", "S05", "-1", "0.00 to 400.00 Hz"},
    {"AboveTheRange", "S05", "500", "0.00 to 400.00 Hz"},
    {"JustAboveTheRange", "S05", "400.01", "0.00 to 400.00 Hz"},
    {"OldRawSpellingIsHertzNow", "S05", "3000", "0.00 to 400.00 Hz"},
    {"FinerThanTheStepIsNotRounded", "S05", "30.505", "step of 0.01"},
    {"BetweenTwoSteps", "S01", "0.004", "between two steps of 0.005"},
    {"BeyondFullFrequency", "S01", "100.005", "-100.000 to 100.000 % of max"},
    {"AnotherUnit", "S05", "30.5s", "in Hz"},
    {"NotANumber", "S05", "fast", "raw:"},
    {"HexIsNoFrequency", "S05", "0x0BB8", "raw:"},
    {"Exponent", "S05", "3e1", "raw:"},
    {"Empty", "S05", "", "raw:"},
    {"UnknownBitName", "S06", "FWD+JOG", "FWD REV X1"},
    {"BitTheCodeDoesNotHave", "S06", "4096", "the bits FWD REV"},
    {"BitsAreNotNegative", "S06", "-1", "the bits FWD REV"},
    {"ReadOnlyCode", "M09", "10", "read-only"},
    {"StateOutsideTheRange", "H36", "3", "0 to 2"},
    {"UnknownStateName", "H36", "mark", "none even odd"},
    {"RawBeyondAWord", "S05", "raw:70000", "16-bit word"},
    {"RawNotHex", "S05", "raw:0xZZ", "16-bit word"},
    {"RawNegativeHex", "S05", "raw:0x-1", "16-bit word"},
    {"UnknownCodeNotBeyondAWord", "F49", "65536", "-32768 to 65535"},
    {"UnknownRangeKeepsTheSign", "F11", "-0.01", "0.00 to 655.35 A"},
};

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, NamesWhatToPutRight) {
  const RefusedCase& c = GetParam();
  const CodeRef code = Code(c.code);
  quint16 word = 0xABCD;
  QString error;
  ASSERT_FALSE(ParseValue(code.area, code.number, QString::fromLatin1(c.text), &word, &error));
  EXPECT_EQ(0xABCD, word);  // nothing is made of a refused value
  EXPECT_TRUE(error.contains(QLatin1String(c.told))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(CodeValues, RefusedTest, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& row) {
                           return std::string(row.param.name);
                         });

// A write on the command line and one over MQTT (/set) take a number in the code's unit alike:
// the same word, or both refuse it.
TEST(WritePaths, CommandLineAndMqttAgreeOnNumbersInTheUnit) {
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"S05", "30.5"},   {"S05", "-1"},    {"S05", "500"}, {"S05", "400"},     {"S05", "30.505"},
      {"S01", "-100"},   {"S01", "0.004"}, {"S06", "1"},   {"S06", "4096"},    {"F07", "12.5"},
      {"F07", "3600.1"}, {"F49", "65535"}, {"F49", "-1"},  {"M09", "-327.68"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << "=" << c.text);
    const CodeRef code = Code(c.code);
    quint16 fromCommandLine = 0;
    SetRequest fromMqtt;
    QString error;
    const bool commandLine =
        ParseValue(code.area, code.number, QString::fromLatin1(c.text), &fromCommandLine, &error);
    const bool mqtt =
        ParseSetPayload(code.area, code.number, QByteArray(c.text), &fromMqtt, &error);
    if (code.area == 8) {
      EXPECT_FALSE(commandLine);  // M codes are read-only; the gateway leaves it to its allow-list
      continue;
    }
    EXPECT_EQ(mqtt, commandLine);
    if (mqtt && commandLine) {
      EXPECT_EQ(fromMqtt.word, fromCommandLine);
    }
  }
}

TEST(WritePaths, TheRangeOfAWriteIsTheCataloguesForTheGatewayToo) {
  qint32 low = 0;
  qint32 high = 0;
  WritableWords(7, 5, &low, &high);  // S05
  EXPECT_EQ(0, low);
  EXPECT_EQ(40000, high);
  const WritableRange* run = WritableRangeOf(7, 6);  // S06
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(0x87FF, run->bits);
  WritableWords(0, 11, &low, &high);  // F11: its range is not known, any unsigned word
  EXPECT_EQ(nullptr, WritableRangeOf(0, 11));
  EXPECT_EQ(0, low);
  EXPECT_EQ(65535, high);
  WritableWords(1, 40, &low, &high);  // E40: signed, not known
  EXPECT_EQ(-32768, low);
  EXPECT_EQ(32767, high);
}

TEST(WriteWarnings, TheLinkCodesSayTheyMoveTheUnitOffTheLine) {
  EXPECT_TRUE(WriteWarningLine(4, 31).contains(QLatin1String("H31 (station address)")));
  EXPECT_TRUE(WriteWarningLine(4, 31).contains(QLatin1String("another station address")));
  EXPECT_TRUE(WriteWarningLine(4, 34).contains(QLatin1String("line speed")));
  EXPECT_TRUE(WriteWarningLine(4, 36).contains(QLatin1String("parity")));
  EXPECT_TRUE(WriteWarningLine(4, 31).endsWith(QLatin1Char('\n')));
  EXPECT_TRUE(WriteWarningLine(0, 7).isEmpty());  // F07: a time, nothing more
}

TEST(HostParseWriteInUnits, EachValueIsReadForItsOwnCode) {
  WriteRequest write;
  QString error;
  // F07=10.0 and F08=raw:150 in one write of two words.
  ASSERT_TRUE(ParseWrite(QStringLiteral("F07=10.0,raw:150"), &write, &error))
      << error.toStdString();
  EXPECT_EQ((QList<quint16>{100, 150}), write.words);
  // The second value is refused for F08's range, and the message says which value.
  ASSERT_FALSE(ParseWrite(QStringLiteral("F07=10.0,4000"), &write, &error));
  EXPECT_TRUE(error.contains(QLatin1String("'4000'"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("F08"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("0.0 to 3600.0 s"))) << error.toStdString();
}

}  // namespace
}  // namespace host
