// Fault settings: their syntax, what each kind does to a reply, keys, and that a seed repeats.
#include "fault_plan.h"

#include <gtest/gtest.h>

#include <bitset>

#include "packed_frame.h"
#include "simulation.h"
#include "test_frames.h"

namespace frenic_sim {
namespace {

using frenic_sim_test::FixSum;
using frenic_sim_test::NakCode;
using frenic_sim_test::Request;
using frenic_sim_test::Text;

// Runs fault settings through ParseFault alone, then through whole requests to a Simulation, and
// compares the delivery with what a fault-free Simulation sends. The rules added to a simulation
// stay in force and add up until Faults().Clear(), and its register image keeps what earlier
// writes left, so the order of steps within a test matters. The seed tests turn 400 reads into a
// string of drops so that whole runs can be compared.
TEST(FaultSyntax, GoodSettings) {
  struct Case {
    const char* text;
    FaultKind kind;
    // -1 when the setting gives no value, which truncate and split allow.
    int argument;
    // 1.0 when the setting has no probability part: the fault then touches every request its keys
    // admit.
    double probability;
    // Number of keys after the '@'. A group letter alone, as in echo@M, counts as one key.
    std::size_t codes;
  };
  // "delay=300:0.1@M09" comes apart as kind, value 300, probability 0.1 and one key. The value may
  // be hexadecimal: nak=0x4F gives the same 79 as nak=79.
  const Case cases[] = {
      {"drop", FaultKind::kDrop, -1, 1.0, 0},
      {"drop:0.2", FaultKind::kDrop, -1, 0.2, 0},
      {"nak=79:1.0@S05", FaultKind::kForcedNak, 79, 1.0, 1},
      {"nak=0x4F", FaultKind::kForcedNak, 79, 1.0, 0},
      {"delay=300:0.1@M09", FaultKind::kDelay, 300, 0.1, 1},
      {"corrupt@S05,M09,o01", FaultKind::kCorrupt, -1, 1.0, 3},
      {"truncate", FaultKind::kTruncate, -1, 1.0, 0},
      {"truncate=5:.5", FaultKind::kTruncate, 5, 0.5, 0},
      {"split", FaultKind::kSplit, -1, 1.0, 0},
      {"split=8:0", FaultKind::kSplit, 8, 0.0, 0},
      {"echo@M", FaultKind::kEcho, -1, 1.0, 1},
      {"hangup=250", FaultKind::kHangup, 250, 1.0, 0},
      {"alter", FaultKind::kAlter, -1, 1.0, 0},
      {"alter:0.25@M09,F03", FaultKind::kAlter, -1, 0.25, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<FaultRule> rule = ParseFault(c.text, &error);
    ASSERT_TRUE(rule) << error;
    EXPECT_EQ(c.kind, rule->kind);
    EXPECT_EQ(c.argument, rule->argument);
    EXPECT_DOUBLE_EQ(c.probability, rule->probability);
    EXPECT_EQ(c.codes, rule->codes.size());
    EXPECT_EQ(c.text, rule->text);
  }
}

TEST(FaultSyntax, BadSettingsSayWhy) {
  struct Case {
    const char* text;
    // Only a part of the message, so its wording may change around it.
    const char* inError;
  };
  // The numbers stand just outside the limits: 70 and 82 for 71..81, 0 and 16 for 1 to 15. A
  // standard reply has 16 bytes, so a cut within the limits leaves at least one byte and takes at
  // least one away. The trailing comma in "drop@S05," leaves an empty last key, which is refused
  // rather than ignored.
  const Case cases[] = {
      {"", "unknown fault"},
      {"explode", "unknown fault"},
      {"nak", "needs a value"},
      {"delay", "needs a value"},
      {"nak=70", "71..81"},
      {"nak=82", "71..81"},
      {"drop=3", "takes no value"},
      {"alter=3", "takes no value"},
      {"delay=abc", "not a number"},
      {"delay=-5", "not a number"},
      {"drop:1.5", "probability"},
      {"drop:x", "probability"},
      {"drop@", "no function code"},
      {"drop@X05", "not a function code"},
      {"drop@S50", "not a function code"},
      {"drop@S05,", "not a function code"},
      {"truncate=16", "1 to 15"},
      {"truncate=0", "1 to 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseFault(c.text, &error));
    EXPECT_NE(std::string::npos, error.find(c.inError)) << error;
  }
}

TEST(FaultKeys, CodeAndGroup) {
  std::string error;
  const FaultRule s05 = *ParseFault("drop@S05", &error);
  // A letter without a number is a key for the whole group, so M09 below matches it.
  const FaultRule monitors = *ParseFault("drop@M", &error);
  RequestInfo request;
  request.code = kS05;
  EXPECT_TRUE(s05.Touches(request));
  EXPECT_FALSE(monitors.Touches(request));
  request.code = kM09;
  EXPECT_FALSE(s05.Touches(request));
  EXPECT_TRUE(monitors.Touches(request));
  request.code.reset();  // a request that names no code is touched by unkeyed faults only
  EXPECT_FALSE(s05.Touches(request));
  EXPECT_TRUE(ParseFault("drop", &error)->Touches(request));
}

class FaultTest : public testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so neither faults nor register values
  // carry over from one to the next. With these options station 1 answers and station 7 does not.
  Simulation simulation{SimulationOptions{}};

  // Adds to the faults already set. It returns void because a failed ASSERT_TRUE leaves the
  // function it stands in with a plain return.
  void Add(const char* setting) {
    std::string error;
    ASSERT_TRUE(simulation.AddFaults({setting}, &error)) << error;
  }
  // The reply the same request gets with no faults.
  Bytes CleanReply(const Bytes& request) {
    // A simulation of its own, so that asking for the reference reply neither meets the fixture's
    // faults nor changes its registers. It starts from the factory image and knows nothing of
    // values written to the fixture.
    Simulation clean{SimulationOptions{}};
    return clean.Receive(request).delivery.Reply();
  }
};

// A missing reply does not mean a missing write: the request is carried out first, and S05 then
// holds 0BB8, which is 3000.
TEST_F(FaultTest, DropSendsNothingButTheWriteIsDone) {
  Add("drop:1.0");
  const Received received = simulation.Receive(Request("01", 'W', "S05", "0BB8"));
  EXPECT_TRUE(received.delivery.pieces.empty());
  EXPECT_EQ(0x0BB8, simulation.Core().Image(1).Get(kS05)) << "the inverter heard the request";
}

TEST_F(FaultTest, CorruptMakesOnlyTheSumWrong) {
  Add("corrupt");
  const Bytes request = Request("01", 'R', "F03");
  const Bytes clean = CleanReply(request);
  // Repeated so that the rule is tried on more than one choice of wrong digit.
  for (int i = 0; i < 20; ++i) {
    const Bytes reply = simulation.Receive(request).delivery.Reply();
    ASSERT_EQ(16u, reply.size());
    // Bytes 0 to 14 run up to the high digit of the check sum; byte 15, its low digit, is the one
    // that must differ.
    EXPECT_EQ(Text(clean).substr(0, 15), Text(reply).substr(0, 15));
    EXPECT_NE(clean[15], reply[15]);
    EXPECT_TRUE((reply[15] >= '0' && reply[15] <= '9') || (reply[15] >= 'A' && reply[15] <= 'F'))
        << "still a hex digit, so the host sees a sum error rather than a format error";
  }
}

TEST_F(FaultTest, TruncateKeepsTheFirstBytes) {
  Add("truncate=5");
  const Bytes request = Request("01", 'R', "F03");
  const Bytes clean = CleanReply(request);
  EXPECT_EQ(Text(clean).substr(0, 5), Text(simulation.Receive(request).delivery.Reply()));

  // Without this the rule truncate=5 would stay in force beside the new one.
  simulation.Faults().Clear();
  Add("truncate");
  // With no value given the length is not fixed, so many replies are tried: each must be a
  // beginning of the clean reply, with neither nothing nor all of it left.
  for (int i = 0; i < 50; ++i) {
    const Bytes reply = simulation.Receive(request).delivery.Reply();
    ASSERT_GE(reply.size(), 1u);
    ASSERT_LE(reply.size(), 15u);
    EXPECT_EQ(Text(clean).substr(0, reply.size()), Text(reply));
  }
}

TEST_F(FaultTest, NakTakesThePlaceOfTheReplyAndTheWriteIsNotDone) {
  Add("nak=79");
  const Bytes request = Request("01", 'W', "S05", "0BB8");
  const Bytes reply = simulation.Receive(request).delivery.Reply();
  // The NAK is built from the request, as it repeats the station, command and code. Byte 3 becomes
  // the NAK character, and the data digits "0BB8" become two blanks and "4F", which is 79 in
  // hexadecimal. The sum has to be made anew last, since it covers the changed bytes.
  Bytes expected = request;
  expected[3] = 0x15;
  for (int pos = 9; pos <= 10; ++pos) expected[pos] = ' ';
  expected[11] = '4';
  expected[12] = 'F';
  FixSum(expected);
  EXPECT_EQ(Text(expected), Text(reply));
  // Unlike drop, a forced NAK keeps the write from being done, so S05 still has its starting
  // value. M26 records the forced error as it does a genuine one.
  EXPECT_EQ(0, simulation.Core().Image(1).Get(kS05));
  EXPECT_EQ(79, simulation.Core().Image(1).Get(kM26));
}

TEST_F(FaultTest, NakDoesNotAnswerWhatTheInverterWouldNot) {
  Add("nak=79");
  Bytes badSum = Request("01", 'R', "F03");
  // Picks a digit that differs from the right one whatever that is: '0' becomes '1', anything else
  // becomes '0'.
  badSum[15] = badSum[15] == '0' ? '1' : '0';
  EXPECT_TRUE(simulation.Receive(badSum).delivery.pieces.empty());
  EXPECT_TRUE(simulation.Receive(Request("07", 'R', "F03")).delivery.pieces.empty());
}

TEST_F(FaultTest, SplitCutsTheReplyIntoPiecesWithGaps) {
  // The value is the gap in milliseconds, not the number of pieces, which may be 2 to 4.
  Add("split=7");
  const Bytes request = Request("01", 'R', "F03");
  const Bytes clean = CleanReply(request);
  for (int i = 0; i < 20; ++i) {
    const Delivery delivery = simulation.Receive(request).delivery;
    ASSERT_GE(delivery.pieces.size(), 2u);
    ASSERT_LE(delivery.pieces.size(), 4u);
    // Reply() joins the pieces, so this shows that no byte is lost, doubled or moved by the cuts.
    EXPECT_EQ(clean, delivery.Reply());
    // A gap is the wait before its own piece. The first has none, so split alone does not put off
    // the start of the reply.
    EXPECT_EQ(0, delivery.pieces[0].gapMs);
    for (std::size_t p = 1; p < delivery.pieces.size(); ++p) {
      EXPECT_EQ(7, delivery.pieces[p].gapMs);
      EXPECT_FALSE(delivery.pieces[p].bytes.empty());
    }
  }
}

// Both faults use the gaps and must not overwrite each other: delay fills that of the first piece,
// split those of the later ones, giving 300 ms, then 4 ms.
TEST_F(FaultTest, DelayHoldsTheFirstPieceBack) {
  Add("delay=300");
  Add("split=4");
  const Delivery delivery = simulation.Receive(Request("01", 'R', "F03")).delivery;
  ASSERT_GE(delivery.pieces.size(), 2u);
  EXPECT_EQ(300, delivery.pieces[0].gapMs);
  EXPECT_EQ(4, delivery.pieces[1].gapMs);
}

TEST_F(FaultTest, EchoSendsTheRequestBackFirst) {
  Add("echo");
  const Bytes request = Request("01", 'R', "F03");
  const Delivery delivery = simulation.Receive(request).delivery;
  // The echo is kept apart from the pieces, so Reply() yields the inverter's answer alone.
  EXPECT_EQ(request, delivery.echo);
  EXPECT_EQ(CleanReply(request), delivery.Reply());
  const Bytes other = Request("05", 'R', "F03");
  EXPECT_EQ(other, simulation.Receive(other).delivery.echo)
      << "the adapter hears every request, answered or not";
}

TEST_F(FaultTest, HangupTakesTheLineInPlaceOfTheReply) {
  Add("hangup=250");
  const Delivery delivery = simulation.Receive(Request("01", 'R', "F03")).delivery;
  EXPECT_TRUE(delivery.hangup);
  // The value says how long the line stays away before it is opened again.
  EXPECT_EQ(250, delivery.reopenAfterMs);
  EXPECT_TRUE(delivery.pieces.empty());
}

TEST_F(FaultTest, KeyedFaultTouchesOnlyItsCodes) {
  Add("nak=79@S05");
  Add("drop@M");
  // NakCode gives -1 for a reply that is no NAK. S06 shares its group with S05 but not its number,
  // so the first rule passes it by, and F03 matches neither rule.
  EXPECT_EQ(79, NakCode(simulation.Receive(Request("01", 'W', "S05", "0001")).delivery.Reply()));
  EXPECT_EQ(-1, NakCode(simulation.Receive(Request("01", 'W', "S06", "0001")).delivery.Reply()));
  EXPECT_TRUE(simulation.Receive(Request("01", 'R', "M09")).delivery.pieces.empty());
  EXPECT_FALSE(simulation.Receive(Request("01", 'R', "F03")).delivery.pieces.empty());
}

Bytes PackedRequestFor(std::uint8_t access, unsigned area, unsigned address,
                       std::vector<std::uint16_t> words = {}) {
  PackedRequest request;
  request.station = 1;
  request.access = access;
  request.area = area;
  request.address = address;
  // A write takes its count from the words given, so the two cannot disagree; a read asks for one
  // word.
  request.count = access == kPackedWrite ? static_cast<unsigned>(words.size()) : 1;
  request.words = std::move(words);
  return BuildPacked(request);
}

unsigned DataDigits(const Bytes& reply) {
  // Bytes 9 to 12 hold the four data digits: "0BB8" gives 3000. The sign in byte 8 is left out, so
  // a reply for -3000 gives 3000 too.
  return static_cast<unsigned>(std::stoul(Text(reply).substr(9, 4), nullptr, 16));
}

// alter: a read's value changed under a check sum that still matches, so that only a host
// that knows what to expect can tell. Everything but a good read reply goes out as it was.
TEST_F(FaultTest, AlterChangesOneBitOfAReadValueUnderAGoodSum) {
  // The same three calls are made on each clean simulation below. Both images must hold the same
  // values, or a difference in the replies would not be the fault's doing.
  simulation.Core().SetMotorEnabled(false);
  simulation.Core().SetValue(1, kM09, static_cast<std::uint16_t>(-3000));
  simulation.Core().SetValue(1, kF07, 0xFFFF);  // every bit set: any one can be flipped
  struct Case {
    const char* name;
    Bytes request;
    bool altered;
  };
  // The read of F07 has to come before the write to it. The fixture's simulation serves all cases
  // and keeps the 0064, while each clean one starts again with FFFF.
  const Case cases[] = {
      {"read of a setting", Request("01", 'R', "F03"), true},
      {"read of all ones", Request("01", 'R', "F07"), true},
      {"read of M09, sign and magnitude", Request("01", 'R', "M09"), true},
      {"packed read: the standard reply", PackedRequestFor(kPackedRead, 0, 3), true},
      {"write: its data echoes the request", Request("01", 'W', "F07", "0064"), false},
      {"alarm reset", Request("01", 'E', "S06"), false},
      {"NAK", Request("01", 'R', "F50"), false},
      {"packed write: one ACK byte", PackedRequestFor(kPackedWrite, 7, 5, {3000}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation clean{SimulationOptions{}};
    clean.Core().SetMotorEnabled(false);
    clean.Core().SetValue(1, kM09, static_cast<std::uint16_t>(-3000));
    clean.Core().SetValue(1, kF07, 0xFFFF);
    const Bytes expected = clean.Receive(c.request).delivery.Reply();
    // Leaves exactly one alter rule in force for each case.
    simulation.Faults().Clear();
    Add("alter");
    for (int i = 0; i < 16; ++i) {
      const Received received = simulation.Receive(c.request);
      const Bytes reply = received.delivery.Reply();
      if (!c.altered) {
        EXPECT_EQ(expected, reply);
        continue;
      }
      ASSERT_EQ(16u, reply.size());
      // A reply whose sum is right does not change when the sum is made again, so this needs no
      // knowledge of which bit was flipped.
      Bytes resummed = reply;
      FixSum(resummed);
      EXPECT_EQ(Text(resummed), Text(reply)) << "the check sum still matches";
      EXPECT_EQ(Text(expected).substr(0, 9), Text(reply).substr(0, 9)) << "sign kept";
      EXPECT_EQ(0x03, reply[13]);
      // The exclusive or leaves a 1 for each bit that differs: 0BB8 against 0B98 gives 0020, one
      // bit.
      EXPECT_EQ(1u, std::bitset<16>(DataDigits(expected) ^ DataDigits(reply)).count())
          << Text(expected).substr(9, 4) << " -> " << Text(reply).substr(9, 4);
      for (std::size_t pos = 9; pos <= 12; ++pos) {
        EXPECT_TRUE((reply[pos] >= '0' && reply[pos] <= '9') ||
                    (reply[pos] >= 'A' && reply[pos] <= 'F'))
            << "still four upper-case hex digits";
      }
    }
  }
}

// With corrupt as well, the sum is wrong whichever was given first: alter acts before it.
TEST_F(FaultTest, AlterThenCorruptLeavesTheSumWrong) {
  const std::vector<std::vector<std::string>> orders = {{"alter", "corrupt"}, {"corrupt", "alter"}};
  for (const std::vector<std::string>& settings : orders) {
    SCOPED_TRACE(settings.front() + " first");
    simulation.Faults().Clear();
    std::string error;
    ASSERT_TRUE(simulation.AddFaults(settings, &error)) << error;
    const Bytes reply = simulation.Receive(Request("01", 'R', "F03")).delivery.Reply();
    ASSERT_EQ(16u, reply.size());
    Bytes resummed = reply;
    FixSum(resummed);
    // Were alter to act last, its fresh check sum would put right the digit that corrupt had
    // spoilt.
    EXPECT_NE(Text(resummed), Text(reply));
  }
}

// Which of 400 reads were dropped, as a string of '1' and '0'.
std::string DropPattern(std::uint64_t seed, const char* setting) {
  SimulationOptions options;
  options.seed = seed;
  Simulation simulation(options);
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(simulation.AddFaults({setting}, &error)) << error;
  std::string pattern;
  for (int i = 0; i < 400; ++i) {
    pattern += simulation.Receive(Request("01", 'R', "F03")).delivery.pieces.empty() ? '1' : '0';
  }
  return pattern;
}

TEST(FaultSeed, SameSeedSameRunOtherSeedOtherRun) {
  // The patterns are compared, not the totals: two seeds could well drop equally many reads at
  // different places.
  const std::string first = DropPattern(7, "drop:0.3");
  EXPECT_EQ(first, DropPattern(7, "drop:0.3"));
  EXPECT_NE(first, DropPattern(8, "drop:0.3"));
}

TEST(FaultSeed, ProbabilityIsTheShareTouched) {
  struct Case {
    const char* setting;
    int lowest;
    int highest;  // of 400
  };
  // At 0.3 about 120 of 400 are expected, with a standard deviation near 9, so 90 to 150 leaves
  // more than three deviations on either side. The seed is fixed, so the count does not vary
  // between runs. Probabilities 0 and 1 must be exact.
  const Case cases[] = {{"drop:0", 0, 0}, {"drop:0.3", 90, 150}, {"drop:1", 400, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string pattern = DropPattern(1, c.setting);
    const auto dropped = std::count(pattern.begin(), pattern.end(), '1');
    EXPECT_GE(dropped, c.lowest);
    EXPECT_LE(dropped, c.highest);
  }
}

}  // namespace
}  // namespace frenic_sim
