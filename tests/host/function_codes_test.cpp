// Function codes as the host names them, and words shown in engineering units.
#include "codes/function_codes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace host {
namespace {

struct CodeCase {
  const char* text;
  qint32 area;
  qint32 number;
  qint32 words;
};

TEST(HostParseCode, GroupNumberAndWordCount) {
  const CodeCase cases[] = {
      {"M09", 8, 9, 1},  {"F07:2", 0, 7, 2},
      {"S05", 7, 5, 1},  {"o01", 6, 1, 1},  // area 6 is the lower-case group on the wire
      {"O01", 6, 1, 1},   // and the upper-case letter is taken for it on the command line
      {"m9", 8, 9, 1},    // one digit and a lower-case letter are understood
      {"E99", 1, 99, 1},  // numbers the models do not know are still sent (and refused by them)
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    CodeRef code;
    QString error;
    ASSERT_TRUE(ParseCode(QString::fromLatin1(c.text), &code, &error)) << error.toStdString();
    EXPECT_EQ(c.area, code.area);
    EXPECT_EQ(c.number, code.number);
    EXPECT_EQ(c.words, code.words);
  }
}

TEST(HostParseWrite, WordsFromDecimalHexAndNegativeValues) {
  struct WriteCase {
    const char* text;
    QList<quint16> words;
  };
  const WriteCase cases[] = {
      {"S05=30", {3000}},  // in the code's unit: 30 Hz
      {"S05=raw:3000", {3000}},
      {"F07=raw:0x64,raw:120", {0x64, 120}},
      {"F07=10.0,12.0", {100, 120}},
      {"S01=-100", {0xB1E0}},  // two's complement, as the frame carries it
      {"S01=raw:-20000", {0xB1E0}},
      {"S06=raw:65535", {0xFFFF}},  // a raw word is sent as it is, bits the code lacks too
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.text);
    WriteRequest write;
    QString error;
    ASSERT_TRUE(ParseWrite(QString::fromLatin1(c.text), &write, &error)) << error.toStdString();
    EXPECT_EQ(c.words, write.words);
    EXPECT_EQ(c.words.size(), write.code.words);
  }
}

TEST(HostCodeName, LettersAndTwoDigits) {
  EXPECT_EQ(QStringLiteral("M09"), CodeName(8, 9));
  EXPECT_EQ(QStringLiteral("o01"), CodeName(6, 1));
  EXPECT_EQ(QStringLiteral("F42"), CodeName(0, 42));
}

struct ValueCase {
  const char* code;
  quint16 word;
  const char* value;
  const char* unit;
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.code << " " << c.word; }

// Each row is a scale, a sign rule or a bit name someone could get wrong.
const ValueCase kValues[] = {
    {"M09", 0x0BB8, "30.00", "Hz"},
    {"M09", 0xF448, "-30.00", "Hz"},  // the store keeps a negative frequency in two's complement
    {"M09", 0xFFFF, "-0.01", "Hz"},   // the sign survives a magnitude below one unit
    {"S05", 0xFFFF, "655.35", "Hz"},  // S05 is unsigned
    {"M05", 5, "0.05", "Hz"},         // leading zeros of the fraction
    {"M11", 1234, "12.34", "%"},
    {"M12", 1000, "100.0", "V"},
    {"M21", 280, "280", "V"},
    {"F03", 60, "60", "Hz"},
    {"F07", 100, "10.0", "s"},  // acceleration and deceleration times in 0.1 s
    {"F08", 36000, "3600.0", "s"},
    {"S01", 0xB1E0, "-100.000", "% of max"},  // -20000 is minus the maximum frequency
    {"S01", 1, "0.005", "% of max"},
    {"M14", 0x8201, "FWD|ACC|BUSY", ""},
    {"M14", 0x0802, "REV|ALM", ""},
    {"S06", 0x0000, "STOP", ""},  // the word 0 by the catalogue's name for it
    {"M14", 0x0000, "none", ""},  // a bit code whose word 0 has no name
    {"S06", 0x8004, "X1|RST", ""},
    {"M26", 0, "0", "no error"},
    {"M26", 78, "78", "function code that does not exist"},
    {"E01", 0xFFFF, "65535", ""},  // a code without a known meaning shows the word
};

class ValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, EngineeringUnits) {
  const ValueCase& c = GetParam();
  CodeRef code;
  QString error;
  ASSERT_TRUE(ParseCode(QString::fromLatin1(c.code), &code, &error));
  const ShownValue shown = FormatValue(code.area, code.number, c.word);
  EXPECT_EQ(QString::fromLatin1(c.value), shown.value);
  EXPECT_EQ(QString::fromLatin1(c.unit), shown.unit);
  // The number the trend is drawn from agrees with the text, where the text is a number.
  bool numeric = false;
  const double number = QString::fromLatin1(c.value).toDouble(&numeric);
  if (numeric) {
    EXPECT_DOUBLE_EQ(number, NumericValue(code.area, code.number, c.word));
  }
}

INSTANTIATE_TEST_SUITE_P(HostFormatValue, ValueTest, testing::ValuesIn(kValues),
                         [](const testing::TestParamInfo<ValueCase>& row) {
                           return std::string(row.param.code) + "_" +
                                  std::to_string(row.param.word);
                         });

TEST(HostStatusMeaning, KindAndTheRequestItCameFrom) {
  struct StatusCase {
    qint32 status;
    const char* meaning;
  };
  const StatusCase cases[] = {
      {0, "repeating"},
      {1, "good"},
      {100, "good (other tag)"},
      {11, "bad reply (cyclic read)"},
      {13, "bad reply (write)"},
      {41, "no reply (cyclic read)"},
      {42, "no reply (one-shot read)"},
      {71, "wrong length (cyclic read)"},
      {143, "no reply, other tag (write)"},
      {22, "bad reply"},       // origin 11: not one this host gives
      {23, "unknown status"},  // past the band of bad replies
      {999, "unknown status"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(QString::fromLatin1(c.meaning), StatusMeaning(c.status));
  }
}

TEST(HostErrorCodeMeaning, TheInvertersNakCodes) {
  EXPECT_TRUE(ErrorCodeMeaning(74).contains(QLatin1String("format")));
  EXPECT_TRUE(ErrorCodeMeaning(76).contains(QLatin1String("H30")));
  EXPECT_TRUE(ErrorCodeMeaning(79).contains(QLatin1String("refused")));
  EXPECT_TRUE(ErrorCodeMeaning(70).isEmpty());
  EXPECT_TRUE(ErrorCodeMeaning(82).isEmpty());
}

}  // namespace
}  // namespace host
