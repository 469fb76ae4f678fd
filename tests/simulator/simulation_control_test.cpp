// The control commands, as the channel and the embedded simulator take them.
#include <gtest/gtest.h>

#include "simulation.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::Request;

// Runs text commands against a simulation of stations 1 and 2 and checks the reply text, then
// looks past the text at what changed: registers and motors through Core, answers on the line
// through Receive. A get or set without a station prefix means station 1. Time moves through
// AdvanceRealTime, which the manual clock ignores, or through the advance command, both in
// milliseconds. Each test gets a fresh simulation, so faults, clock mode and power do not carry
// over.
class ControlTest : public testing::Test {
 protected:
  Simulation simulation{Options()};

  static SimulationOptions Options() {
    SimulationOptions options;
    options.core.stations = {1, 2};
    return options;
  }
  ControlReply Run(const char* command) { return simulation.Control(command); }
};

TEST_F(ControlTest, SetAndGet) {
  EXPECT_EQ("S05=3000 (0x0BB8)", Run("set S05=3000").text);
  EXPECT_EQ("S05=3000 (0x0BB8)", Run("get S05").text);
  EXPECT_EQ("F07=100 (0x0064)", Run("set F07=0x64").text);
  // S01 is shown signed next to its raw word: 65536 - 20000 = 45536, which is 0xB1E0.
  EXPECT_EQ("S01=-20000 (0xB1E0)", Run("set S01=-20000").text);
  EXPECT_TRUE(Run("set 2:S05 = 1234").ok);
  EXPECT_EQ(1234, simulation.Core().Image(2).Get(kS05));
  EXPECT_EQ(3000, simulation.Core().Image(1).Get(kS05)) << "station 1 untouched";
  // The command accepts what a frame does not: on the line an upper-case O names no group and gets
  // NAK 78.
  EXPECT_EQ("o01=7 (0x0007)", Run("set O01=7").text) << "typed O means area 6";
}

TEST_F(ControlTest, MotorOffKeepsASetMonitorValue) {
  ASSERT_TRUE(Run("motor off").ok);
  Run("set M09=-3000");
  // With the model running, this second would write the output of a standing motor over the -3000.
  simulation.AdvanceRealTime(1000);
  EXPECT_EQ("M09=-3000 (0xF448)", Run("get M09").text);
  const Bytes reply = simulation.Receive(Request("01", 'R', "M09")).delivery.Reply();
  // The same value has two forms: F448 in the register, a minus sign and the magnitude 0BB8 on the
  // line.
  EXPECT_EQ("-0BB8", frenic_sim_test::Text(reply).substr(8, 5));
}

TEST_F(ControlTest, BadCommandsAreRefusedWithAReason) {
  const char* commands[] = {
      "",
      "launch",
      "get",
      "get X99",
      "get 3:M09",
      "set S05",
      "set S05=70000",
      "set S05=abc",
      "fault",
      "fault add explode",
      "fault remove 1",
      "motor sideways",
      "clock fast",
      "advance -1",
      "alarm 9:1",
      "seed x",
  };
  // The commands share one simulation, so each must also leave it as it was: "fault remove 1" is
  // refused only because "fault add explode" added nothing.
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const ControlReply reply = Run(command);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.text.empty());
  }
}

TEST_F(ControlTest, FaultsAddListRemoveClear) {
  EXPECT_EQ("fault 1: drop:1.0", Run("fault add drop:1.0").text);
  EXPECT_EQ("fault 2: echo@S05", Run("fault add echo@S05").text);
  EXPECT_EQ("fault 1: drop:1.0\nfault 2: echo@S05", Run("fault list").text);
  EXPECT_TRUE(simulation.Receive(Request("01", 'R', "F03")).delivery.pieces.empty());
  EXPECT_TRUE(Run("fault remove 1").ok);
  // Fault numbers are places in the list, not lasting names: once the first is removed, the second
  // becomes 1.
  EXPECT_EQ("fault 1: echo@S05", Run("fault list").text);
  EXPECT_FALSE(simulation.Receive(Request("01", 'R', "F03")).delivery.pieces.empty());
  EXPECT_TRUE(Run("fault clear").ok);
  EXPECT_EQ("no faults", Run("fault list").text);
}

TEST_F(ControlTest, ManualClockMovesOnlyByAdvance) {
  Run("set S05=3000");
  Run("set S06=1");
  ASSERT_TRUE(Run("clock manual").ok);
  simulation.AdvanceRealTime(1000);
  EXPECT_EQ(0, simulation.Core().Image(1).GetSigned(kM09));
  EXPECT_TRUE(Run("advance 1000").ok);
  EXPECT_EQ(1000, simulation.Core().Image(1).GetSigned(kM09));
  Run("clock real");
  // Time the manual clock ignored is not made up: 500 ms on top of 1000 give 1500.
  simulation.AdvanceRealTime(500);
  EXPECT_EQ(1500, simulation.Core().Image(1).GetSigned(kM09));
}

TEST_F(ControlTest, AlarmTripsAndResets) {
  EXPECT_TRUE(Run("alarm 2:5").ok);
  EXPECT_EQ(5, simulation.Core().Motor(2).Alarm());
  EXPECT_EQ(0, simulation.Core().Motor(1).Alarm());
  EXPECT_TRUE(Run("alarm 2:0").ok);
  EXPECT_EQ(0, simulation.Core().Motor(2).Alarm());
}

TEST_F(ControlTest, FactoryRestoresTheImage) {
  Run("set F03=120");
  Run("set S05=3000");
  EXPECT_TRUE(Run("factory").ok);
  EXPECT_EQ(60, simulation.Core().Image(1).Get(kF03));
  EXPECT_EQ(0, simulation.Core().Image(1).Get(kS05));
}

TEST_F(ControlTest, LineCommandsAreLeftToTheLine) {
  // Control only reports these through action; whoever owns the line has to carry them out.
  EXPECT_EQ(LineAction::kHangup, Run("hangup").action);
  EXPECT_EQ(LineAction::kReopen, Run("reopen").action);
  EXPECT_EQ(LineAction::kNone, Run("status").action);
}

TEST_F(ControlTest, StatusNamesStationsFaultsAndCounts) {
  Run("fault add drop@M09");
  simulation.Receive(Request("01", 'R', "M09"));
  simulation.Receive(Request("01", 'R', "F03"));
  // The second argument is the caller's description of the line and appears in the status as
  // given. The fault drops the M09 reply but the request still counts, hence two requests, one
  // answered and one silent.
  const std::string status = simulation.Control("status", "line /dev/pts/9 (9600 8E1)").text;
  for (const char* part : {"line /dev/pts/9 (9600 8E1)", "station 1:", "station 2:", "1) drop@M09",
                           "requests 2, answered 1, silent 1"}) {
    EXPECT_NE(std::string::npos, status.find(part)) << part << "\n" << status;
  }
}

TEST_F(ControlTest, HelpListsEveryCommand) {
  const std::string help = Run("help").text;
  for (const char* verb :
       {"status", "get", "set", "fault add", "fault list", "fault remove", "fault clear", "seed",
        "motor", "clock", "advance", "alarm", "station", "factory", "hangup", "reopen"}) {
    EXPECT_NE(std::string::npos, help.find(verb)) << verb;
  }
}

TEST_F(ControlTest, AStationSwitchedOffAnswersNothingWhileTheOtherAnswers) {
  Run("fault add nak=79@F07");  // a forced NAK is an answer too: an off station sends none
  EXPECT_EQ("station 2 off", Run("station 2 off").text);
  for (const char* code : {"F03", "F07"}) {
    SCOPED_TRACE(code);
    const Received off = simulation.Receive(Request("02", 'R', code));
    EXPECT_TRUE(off.delivery.pieces.empty());
    EXPECT_TRUE(off.exchange.request.toStationOff);
    // Station 1 answers both codes, F07 with the forced NAK, so the silence above comes from the
    // power and not from the fault.
    EXPECT_FALSE(simulation.Receive(Request("01", 'R', code)).delivery.pieces.empty());
  }
  EXPECT_EQ(0, simulation.Core().Image(2).Get(kM26)) << "the forced NAK left no code behind";
  EXPECT_EQ("station 2 on", Run("station 2 on").text);
  EXPECT_FALSE(simulation.Receive(Request("02", 'R', "F03")).delivery.pieces.empty());
}

TEST_F(ControlTest, AStationSwitchedOnAgainHasItsValues) {
  Run("set 2:S05=3000");
  Run("set 2:S06=1");
  Run("clock manual");
  Run("advance 1000");
  ASSERT_EQ("M09=1000 (0x03E8)", Run("get 2:M09").text);
  ASSERT_TRUE(Run("station 2 off").ok);
  // The clock moves for the line but not for a station that is off, so M09 stays at 1000 and does
  // not reach 2000.
  Run("advance 1000");
  EXPECT_EQ("M09=1000 (0x03E8)", Run("get 2:M09").text) << "its values can be read while off";
  ASSERT_TRUE(Run("station 2 on").ok);
  EXPECT_EQ("S05=3000 (0x0BB8)", Run("get 2:S05").text);
  EXPECT_EQ("S06=1 (0x0001)", Run("get 2:S06").text);
  const Bytes reply = simulation.Receive(Request("02", 'R', "M09")).delivery.Reply();
  EXPECT_EQ("03E8", frenic_sim_test::Text(reply).substr(9, 4));
}

TEST_F(ControlTest, StatusTellsAStationIsOff) {
  Run("station 2 off");
  const std::string status = Run("status").text;
  const std::size_t two = status.find("station 2:");
  ASSERT_NE(std::string::npos, two) << status;
  // Cuts out station 2's own line, so that words elsewhere in the status cannot satisfy the check.
  // If it is the last line, find gives npos and substr runs to the end.
  const std::string lineOfTwo = status.substr(two, status.find('\n', two) - two);
  EXPECT_NE(std::string::npos, lineOfTwo.find("switched off")) << status;
  const std::size_t one = status.find("station 1:");
  EXPECT_EQ(std::string::npos,
            status.substr(one, status.find('\n', one) - one).find("switched off"))
      << status;
}

TEST_F(ControlTest, BadStationCommandsAreRefusedWithAReason) {
  struct Case {
    const char* command;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {"station", "station wants a number and off or on"},
      {"station x off", "\"x\" is not a station number (1..31)"},
      {"station -1 off", "\"-1\" is not a station number (1..31)"},
      {"station 0 off", "\"0\" is not a station number (1..31)"},
      {"station 32 off", "\"32\" is not a station number (1..31)"},
      {"station 99 off", "\"99\" is not a station number"},  // the broadcast is no device
      {"station 3 off", "no station 3 on this line (stations 1,2)"},
      {"station 1", "station 1 wants off or on"},
      {"station 1 sideways", "station 1 wants off or on"},
      {"station 1 off now", "station 1 wants off or on"},
      {"station 1:off", "is not a station number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ControlReply reply = Run(c.command);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(std::string::npos, reply.text.find(c.reason)) << reply.text;
    // A refused command must not have acted first: "station 1 off now" begins like a valid one,
    // yet station 1 stays on.
    EXPECT_TRUE(simulation.Core().Powered(1));
    EXPECT_TRUE(simulation.Core().Powered(2));
  }
}

}  // namespace
}  // namespace frenic_sim
