// The simulator's defaults table and the refusals it brings: every code of the setting groups
// has a factory value its own range takes, the image starts from it, and writes are judged by
// it as the inverter judges them (NAK 79 read only or not while turning, NAK 80 out of range).
#include "function_code_defaults.h"

#include <gtest/gtest.h>

#include <set>

#include "simulator_core.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::NakCode;
using frenic_sim_test::Request;

// Checks the defaults table entry by entry, then the register image built from it, then the
// replies of a SimulatorCore to reads and writes. The later tests take the table as their measure,
// through FindDefault and AllDefaults, so a failure here is best looked at first. The refusal
// cases instead carry their own expected numbers.
TEST(DefaultsTable, EveryEntryIsASettingCodeOnceWithAFactoryValueInItsRange) {
  std::set<int> seen;
  for (const CodeDefault& entry : AllDefaults()) {
    SCOPED_TRACE(CodeName(entry.code));
    EXPECT_TRUE(IsSettingGroup(entry.code.group));
    EXPECT_LT(entry.code.number, kNumbersPerGroup);
    // Group and number as one key: group 1, number 5 gives 105. Keys stay distinct as long as
    // numbers have at most two digits.
    EXPECT_TRUE(seen.insert(entry.code.group * 100 + entry.code.number).second) << "twice";
    EXPECT_LE(entry.lowest, entry.highest);
    // The table stores raw 16-bit words. A signed FE70 must be read as -400 here; taken as 65136
    // it would fail the range check.
    const std::int32_t factory =
        entry.isSigned ? static_cast<std::int16_t>(entry.factory) : entry.factory;
    if (entry.change != Change::kReadOnly) {
      EXPECT_GE(factory, entry.lowest);
      EXPECT_LE(factory, entry.highest);
    }
  }
  // The loop above would pass on an empty table or one lacking a whole group; this would not.
  for (int group = 0; group < 7; ++group) {
    bool any = false;
    for (const CodeDefault& entry : AllDefaults()) any = any || entry.code.group == group;
    EXPECT_TRUE(any) << "group " << kGroupLetters[group] << " has no codes";
  }
}

TEST(DefaultsTable, TheFactoryImageHoldsEveryDefault) {
  const RegisterImage image = FactoryImage(/*allowLinkCommands=*/false);
  for (const CodeDefault& entry : AllDefaults()) {
    EXPECT_EQ(entry.factory, image.Get(entry.code)) << CodeName(entry.code);
  }
  EXPECT_EQ(3, FactoryImage(/*allowLinkCommands=*/true).Get(kH30)) << "the link's own setting";
}

TEST(DefaultsTable, EveryListedCodeIsReadAndEveryOtherIsNak78) {
  SimulatorCore core{CoreOptions{}};
  for (int group = 0; group < 7; ++group) {
    for (int number = 0; number < kNumbersPerGroup; ++number) {
      const FunctionCode code{group, number};
      SCOPED_TRACE(CodeName(code));
      const int nak = NakCode(core.Handle(Request("01", 'R', CodeName(code))).reply);
      // -1 means the reply was no NAK, so the table alone decides which codes exist for the host.
      EXPECT_EQ(FindDefault(code) != nullptr ? -1 : 78, nak);
    }
  }
}

struct RefusalCase {
  const char* name;
  const char* code;
  const char* data;
  bool turning;
  int error;  // 0: written
};
// The pairs sit on either side of a limit: F15 takes 0190 (400) but not 0191 (401), F18 takes FE70
// (-400) but not FE6F (-401). The P01 case breaks two rules at once to fix which error is told.
const RefusalCase kRefusals[] = {
    {"read-only maintenance code", "H40", "0026", false, 79},
    {"read-only even with its own value", "H01", "0000", false, 79},
    {"above the range", "F15", "0191", false, 80},
    {"at the top of the range", "F15", "0190", false, 0},
    {"below the range", "F23", "0000", false, 80},
    {"signed code, most negative allowed", "F18", "FE70", false, 0},
    {"signed code, below its range", "F18", "FE6F", false, 80},
    {"signed code, negative where only 0 and below are", "H28", "0001", false, 80},
    {"motor constant while turning", "P02", "0190", true, 79},
    {"motor constant at rest", "P02", "0190", false, 0},
    {"out of range is told before not-while-turning", "P01", "0010", true, 80},
    {"changeable while turning", "F07", "0064", true, 0},
    {"option card code while turning", "o02", "0400", true, 79},
};

TEST(DefaultsTable, WritesAreRefusedAsTheInverterRefusesThem) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // A new core for each case, so that neither a turning motor nor an error left in M26 reaches
    // the next one.
    SimulatorCore core{CoreOptions{}};
    if (c.turning) {
      core.Handle(Request("01", 'W', "S05", "0BB8"));
      core.Handle(Request("01", 'W', "S06", "0001"));
      core.Advance(500);
    }
    const FunctionCode code = *ParseCodeName(c.code);
    const std::uint16_t before = core.Image(1).Get(code);
    const int nak = NakCode(core.Handle(Request("01", 'W', c.code, c.data)).reply);
    if (c.error == 0) {
      EXPECT_EQ(-1, nak);
      // Both sides are unsigned words, so FE70 is compared as 65136 even for a signed code.
      EXPECT_EQ(std::stoi(c.data, nullptr, 16), core.Image(1).Get(code));
    } else {
      EXPECT_EQ(c.error, nak);
      EXPECT_EQ(before, core.Image(1).Get(code)) << "a refused write must not reach the image";
      // The error told in the NAK can also be read back from M26 afterwards.
      EXPECT_EQ(c.error, core.Image(1).Get(kM26));
    }
  }
}

}  // namespace
}  // namespace frenic_sim
