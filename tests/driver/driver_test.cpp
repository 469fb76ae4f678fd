#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/driver_probe.h"

namespace {

TEST(DriverStart, EverythingEmptyAndZeroAfterConstruction) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
  EXPECT_TRUE(probe.WriteVarList().isEmpty());
  EXPECT_TRUE(probe.OnceReadVarList().isEmpty());
  EXPECT_TRUE(probe.FrameList().isEmpty());
  EXPECT_EQ(nullptr, probe.Info());
  EXPECT_EQ(nullptr, probe.Callback());
  EXPECT_EQ(100, probe.CurrentQueue());
  EXPECT_EQ(0, probe.WriteTurns());
  EXPECT_EQ(0, probe.OnceReadTurns());
  EXPECT_EQ(0, probe.GoodRequests());
  EXPECT_EQ(0, probe.LastFailed());
  for (qint32 area = 0; area < 9; ++area) {
    for (qint32 address = 0; address < 1000; ++address) {
      ASSERT_EQ(0, probe.Word(area, address)) << "area " << area << " word " << address;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SetComInfo

// Every word of a record, in order.
std::vector<qint32> WordsOf(const ComInfo& info) {
  std::vector<qint32> words(sizeof(ComInfo) / sizeof(qint32));
  std::memcpy(words.data(), &info, sizeof(ComInfo));
  return words;
}

ComInfo NumberedRecord(qint32 first) {
  ComInfo info{};
  std::vector<qint32> words(sizeof(ComInfo) / sizeof(qint32));
  for (size_t i = 0; i < words.size(); ++i) words[i] = first + static_cast<qint32>(i);
  std::memcpy(&info, words.data(), sizeof(ComInfo));
  return info;
}

TEST(SetComInfo, ClearsWordsElevenAndFourteenOnly) {
  FRENIC5000G11S_P11S driver;
  ComInfo info = NumberedRecord(101);
  std::vector<qint32> expected = WordsOf(info);
  expected[10] = 0;  // word 11
  expected[13] = 0;  // word 14
  driver.SetComInfo(&info);
  EXPECT_EQ(expected, WordsOf(info));
  EXPECT_EQ(&info, DriverProbe(driver).Info());
}

TEST(SetComInfo, ASecondRecordReplacesTheFirstAndLeavesItAlone) {
  FRENIC5000G11S_P11S driver;
  ComInfo first = NumberedRecord(101);
  ComInfo second = NumberedRecord(201);
  driver.SetComInfo(&first);
  first.resetWordA = 7;
  first.resetWordB = 8;
  const std::vector<qint32> firstAfter = WordsOf(first);

  driver.SetComInfo(&second);
  EXPECT_EQ(firstAfter, WordsOf(first));
  EXPECT_EQ(0, second.resetWordA);
  EXPECT_EQ(0, second.resetWordB);
  EXPECT_EQ(&second, DriverProbe(driver).Info());
}

TEST(SetComInfo, NullTakesTheRecordBack) {
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  driver.SetComInfo(&info);
  driver.SetComInfo(nullptr);
  EXPECT_EQ(nullptr, DriverProbe(driver).Info());
}

// ---------------------------------------------------------------------------------------------
// Callback, flash values, finish flag

void FirstCallback(qint32, qint32, qint32, qint32) {}
void SecondCallback(qint32, qint32, qint32, qint32) {}

TEST(RegistCallBackFuncIntf, ALaterRegistrationReplacesTheEarlier) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  driver.RegistCallBackFuncIntf(&FirstCallback, 5);
  EXPECT_EQ(&FirstCallback, probe.Callback());
  EXPECT_EQ(5, probe.CallbackUser());
  driver.RegistCallBackFuncIntf(&SecondCallback, -9);
  EXPECT_EQ(&SecondCallback, probe.Callback());
  EXPECT_EQ(-9, probe.CallbackUser());
  driver.RegistCallBackFuncIntf(nullptr, 0);
  EXPECT_EQ(nullptr, probe.Callback());
}

TEST(FlashLocalRegister, KeepsTheLatestThreeValuesInOrder) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  driver.FlashLocalRegister(1, 2, 3);
  driver.FlashLocalRegister(-7, 0, 2147483647);
  EXPECT_EQ(-7, probe.FlashValue(0));
  EXPECT_EQ(0, probe.FlashValue(1));
  EXPECT_EQ(2147483647, probe.FlashValue(2));
}

TEST(QueryFinishFlag, IsAlwaysOne) {
  EXPECT_EQ(1, FRENIC5000G11S_P11S::QueryFinishFlag());
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  probe.SetLastFailed(1);
  EXPECT_EQ(1, driver.QueryFinishFlag());
}

// ---------------------------------------------------------------------------------------------
// Address texts

struct AddressCase {
  const char* text;
  qint32 value;
};
const AddressCase kAddressTexts[] = {
    {"12", 12},
    {"0", 0},
    {"999999999", 999999999},    // the longest text that is read in place
    {"1234567890", 1234567890},  // one digit more: read the general way, the same
    {"00000000012", 12},
    {"1/", 0},  // the characters beside the digits
    {":1", 0},
    {" 7 ", 7},  // blanks around the number
    {"-3", -3},
    {"+5", 5},
    {"007", 7},   // leading zeros are decimal, not octal
    {"0x1A", 0},  // no hexadecimal
    {"1A", 0},
    {"1.5", 0},  // no fraction
    {"abc", 0},
    {"", 0},
    {"1 2", 0},                  // one number only
    {"2147483647", 2147483647},  // the int32 range, both ends
    {"-2147483648", -2147483647 - 1},
    {"2147483648", 0},
    {"99999999999", 0},
};

TEST(PLCAddressChangeIntef, ConvertsDecimalTextAndGivesZeroOtherwise) {
  for (const AddressCase& c : kAddressTexts) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(c.value, FRENIC5000G11S_P11S::PLCAddressChangeIntef(0, QString::fromLatin1(c.text)));
  }
}

TEST(PLCAddressChangeIntef, FirstArgumentIsIgnored) {
  for (const qint32 first : {0, 1, -1, 2147483647}) {
    SCOPED_TRACE(testing::Message() << "first argument " << first);
    EXPECT_EQ(12, FRENIC5000G11S_P11S::PLCAddressChangeIntef(first, QStringLiteral("12")));
    EXPECT_EQ(0, FRENIC5000G11S_P11S::PLCAddressChangeIntef(first, QStringLiteral("abc")));
  }
}

}  // namespace
