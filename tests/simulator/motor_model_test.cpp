// The motor behind a station, driven through the link as a host would, with the clock moved
// by the test. Factory settings: F03 60 Hz, F07 and F08 6.0 s, so ramps run at 10 Hz a second.
#include <gtest/gtest.h>

#include "simulator_core.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::Request;
using frenic_sim_test::Text;

// Tests write S and F codes to station 1 as real write frames, let time pass with Advance, then
// read the register image directly, so the frame handling and the motor model are exercised
// together. Time stands still between calls to Advance. Outputs are in 0.01 Hz and Advance takes
// milliseconds, so at 10 Hz a second 1000 ms add 1000.
class MotorTest : public testing::Test {
 protected:
  SimulatorCore core{CoreOptions{}};

  void Write(const char* code, std::uint16_t value) {
    char data[5];
    std::snprintf(data, sizeof data, "%04X", value);
    const Exchange exchange = core.Handle(Request("01", 'W', code, data));
    // The fourth byte holds the ACK. A fatal assertion leaves only this helper, not the calling
    // test, and at() throws when the reply is empty.
    ASSERT_EQ(0x06, exchange.reply.at(3)) << code << " refused";
  }
  std::uint16_t Read(FunctionCode code) const { return core.Image(1).Get(code); }
  int OutputHundredths() const { return core.Image(1).GetSigned(kM09); }
  bool StateBit(std::uint16_t bit) const { return (Read(kM14) & bit) != 0; }
};

TEST_F(MotorTest, ForwardRampsUpAtTheAccelerationTime) {
  Write("S05", 3000);  // 30.00 Hz
  Write("S06", kRunFwd);
  // No time has passed yet: the write alone sets the command and the state bits, while the output
  // still waits for Advance.
  EXPECT_EQ(0, OutputHundredths());
  EXPECT_EQ(3000, Read(kM05));
  EXPECT_TRUE(StateBit(kStateFwd));
  EXPECT_TRUE(StateBit(kStateBusy));
  EXPECT_TRUE(StateBit(kStateAccelerating));
  core.Advance(1000);
  EXPECT_EQ(1000, OutputHundredths());
  core.Advance(1500);
  EXPECT_EQ(2500, OutputHundredths());
  EXPECT_TRUE(StateBit(kStateBusy));
  core.Advance(500);
  EXPECT_EQ(3000, OutputHundredths());
  EXPECT_FALSE(StateBit(kStateBusy));
  EXPECT_FALSE(StateBit(kStateAccelerating));
  core.Advance(5000);
  EXPECT_EQ(3000, OutputHundredths()) << "holds the command";
  EXPECT_EQ(kStateFwd, Read(kM14));
}

TEST_F(MotorTest, ReverseIsNegativeAndSentWithASign) {
  Write("S05", 2000);
  Write("S06", kRunRev);
  core.Advance(1000);
  EXPECT_EQ(-1000, OutputHundredths());
  EXPECT_TRUE(StateBit(kStateRev));
  EXPECT_FALSE(StateBit(kStateFwd));
  EXPECT_EQ(2000, Read(kM05)) << "the final command is a magnitude";
  EXPECT_EQ("-03E8", Text(core.Handle(Request("01", 'R', "M09")).reply).substr(8, 5));
}

TEST_F(MotorTest, StopDeceleratesAtTheDecelerationTime) {
  Write("F08", 30);  // 3.0 s from 60 Hz: 20 Hz a second
  Write("S05", 3000);
  Write("S06", kRunFwd);
  core.Advance(3000);
  ASSERT_EQ(3000, OutputHundredths());
  Write("S06", 0);
  EXPECT_TRUE(StateBit(kStateDecelerating));
  EXPECT_EQ(0, Read(kM05));
  core.Advance(1000);
  EXPECT_EQ(1000, OutputHundredths());
  // 20 Hz a second would take off twice what is left here, so the ramp has to end at zero and not
  // run on into reverse.
  core.Advance(1000);
  EXPECT_EQ(0, OutputHundredths());
  EXPECT_EQ(0, Read(kM14));
  EXPECT_EQ(0, Read(kM11)) << "no current at rest";
}

TEST_F(MotorTest, ReversalPassesThroughZero) {
  Write("S05", 3000);
  Write("S06", kRunFwd);
  core.Advance(3000);
  Write("S06", kRunRev);
  // Both ramps run at 10 Hz a second, so 3000 falls to 1500, then 0, then -1500 in equal steps,
  // and the direction bit follows the turning and not the new command.
  core.Advance(1500);
  EXPECT_EQ(1500, OutputHundredths()) << "still forward, slowing down";
  EXPECT_TRUE(StateBit(kStateFwd));
  core.Advance(1500);
  EXPECT_EQ(0, OutputHundredths());
  core.Advance(1500);
  EXPECT_EQ(-1500, OutputHundredths());
}

TEST_F(MotorTest, FrequencyCommandSources) {
  struct Case {
    const char* name;
    std::uint16_t s01;
    std::uint16_t s05;
    std::uint16_t run;
    int expected;  // 0.01 Hz, once settled
  };
  // S01 is signed and 20000 stands for F03: 5000 / 20000 * 60 Hz gives 15.00 Hz. S05 may be
  // written above F03; it is the motor that caps it.
  const Case cases[] = {
      {"S05 alone", 0, 1234, kRunFwd, 1234},
      {"S01 per unit of F03: 10000 is half of 60 Hz", 10000, 0, kRunFwd, 3000},
      {"S01 takes the place of S05 when not zero", 5000, 4000, kRunFwd, 1500},
      {"negative S01 turns the other way", static_cast<std::uint16_t>(-20000), 0, kRunFwd, -6000},
      {"S05 above F03 is limited to it", 0, 9000, kRunFwd, 6000},
      {"FWD and REV together is a stop", 0, 3000, kRunFwd | kRunRev, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers outlive a case. Without the reset, an S01 left over from the row before would
    // override S05.
    core.Reset();
    Write("S01", c.s01);
    Write("S05", c.s05);
    Write("S06", c.run);
    core.Advance(60000);
    EXPECT_EQ(c.expected, OutputHundredths());
  }
}

TEST_F(MotorTest, ZeroRampTimeStepsAtOnce) {
  Write("F07", 0);
  Write("S05", 4500);
  Write("S06", kRunFwd);
  core.Advance(1);
  EXPECT_EQ(4500, OutputHundredths());
}

TEST_F(MotorTest, ManySmallStepsEqualOneLargeStep) {
  SimulatorCore other{CoreOptions{}};
  Write("S05", 5000);
  Write("S06", kRunFwd);
  other.SetValue(1, kS05, 5000);
  other.SetValue(1, kS06, kRunFwd);
  for (int i = 0; i < 2345; ++i) core.Advance(1);
  other.Advance(2345);
  // 2345 ms at 10 Hz a second come to 2345; the tolerance of 1 leaves room for rounding in the
  // many small sums.
  EXPECT_NEAR(other.Image(1).GetSigned(kM09), OutputHundredths(), 1);
}

TEST_F(MotorTest, MonitorsFollowTheFrequency) {
  Write("F07", 0);
  Write("S05", 3000);
  Write("S06", kRunFwd);
  core.Advance(10);
  EXPECT_EQ(1000, Read(kM12)) << "half the base frequency: half of 200 V, in 0.1 V";
  const std::uint16_t currentAtHalf = Read(kM11);
  const std::uint16_t link = Read(kM21);
  EXPECT_GT(currentAtHalf, 0);
  EXPECT_GE(link, 270);
  EXPECT_LE(link, 300);
  Write("S05", 6000);
  core.Advance(10);
  EXPECT_EQ(2000, Read(kM12));
  EXPECT_GT(Read(kM11), currentAtHalf) << "more load at a higher speed";
}

TEST_F(MotorTest, AlarmStopsTheOutputUntilReset) {
  Write("S05", 3000);
  Write("S06", kRunFwd);
  core.Advance(2000);
  core.Trip(1, 7);
  EXPECT_EQ(0, OutputHundredths());
  EXPECT_TRUE(StateBit(kStateAlarm));
  EXPECT_EQ(7, Read(kM16));
  core.Advance(1000);
  EXPECT_EQ(0, OutputHundredths()) << "the run command is ignored while the alarm stands";
  core.ResetAlarm(1);
  // S06 still holds the run command, so clearing the alarm starts the motor again from zero: one
  // second gives 1000.
  core.Advance(1000);
  EXPECT_EQ(1000, OutputHundredths());
}

TEST_F(MotorTest, MotorOffHoldsWhatIsSet) {
  core.SetMotorEnabled(false);
  // A write frame to M09 is refused with 79, so the value is put in directly. With the model off,
  // neither the run command nor the clock overwrites it.
  core.SetValue(1, kM09, static_cast<std::uint16_t>(-1234));
  core.SetValue(1, kS05, 3000);
  core.SetValue(1, kS06, kRunFwd);
  core.Advance(5000);
  EXPECT_EQ(-1234, OutputHundredths());
}

}  // namespace
}  // namespace frenic_sim
