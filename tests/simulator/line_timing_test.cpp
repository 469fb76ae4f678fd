// Characters on the wire: their length in bits and time, and when a reply's bytes leave.
#include "line_timing.h"

#include <gtest/gtest.h>

namespace frenic_sim {
namespace {

TEST(LineTiming, BitsAndTimePerCharacter) {
  struct Case {
    LineSettings line;
    int bits;
    std::int64_t micros;
  };
  const Case cases[] = {
      {{9600, 8, 'E', 1}, 11, 1146},  // 1 start + 8 data + parity + 1 stop
      {{9600, 8, 'N', 1}, 10, 1042},  // no parity bit
      {{19200, 8, 'E', 2}, 12, 625},  // two stop bits
      {{1200, 7, 'O', 1}, 10, 8333}, {{2400, 7, 'N', 2}, 10, 4167},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DescribeLine(c.line));
    EXPECT_EQ(c.bits, BitsPerCharacter(c.line));
    EXPECT_EQ(c.micros, MicrosPerCharacter(c.line));
  }
}

TEST(LineTiming, Describe) { EXPECT_EQ("19200 7O2", DescribeLine({19200, 7, 'O', 2})); }

Delivery Reply(std::vector<Piece> pieces, Bytes echo = {}) {
  Delivery delivery;
  delivery.pieces = std::move(pieces);
  delivery.echo = std::move(echo);
  return delivery;
}

TEST(LineSchedule, PacedReplyLeavesOneCharacterAtATime) {
  const LineSettings line{9600, 8, 'E', 1};
  const LineSchedule schedule = ScheduleDelivery(Reply({Piece{0, Bytes(16, 'x')}}), line, true);
  ASSERT_EQ(16u, schedule.chunks.size());
  for (std::size_t i = 0; i < 16; ++i) {
    // Each character is handed over when its stop bit has passed: the first 1.146 ms on.
    EXPECT_EQ(static_cast<std::int64_t>(i + 1) * 1146, schedule.chunks[i].offsetMicros) << i;
    EXPECT_EQ(1u, schedule.chunks[i].bytes.size());
  }
  EXPECT_EQ(16 * 1146, schedule.busyMicros);  // 18.3 ms for a reply at 9600 8E1
}

TEST(LineSchedule, UnpacedPiecesLeaveWholeAfterTheirGaps) {
  const LineSettings line{9600, 8, 'E', 1};
  const Bytes echo(16, 'e');
  const LineSchedule schedule = ScheduleDelivery(
      Reply({Piece{300, Bytes(5, 'a')}, Piece{7, Bytes(11, 'b')}}, echo), line, false);
  ASSERT_EQ(3u, schedule.chunks.size());
  EXPECT_TRUE(schedule.chunks[0].echo);
  EXPECT_EQ(0, schedule.chunks[0].offsetMicros);
  EXPECT_EQ(echo, schedule.chunks[0].bytes);
  EXPECT_EQ(300000, schedule.chunks[1].offsetMicros);
  EXPECT_EQ(307000, schedule.chunks[2].offsetMicros);
  EXPECT_EQ(Bytes(11, 'b'), schedule.chunks[2].bytes);
}

TEST(LineSchedule, PacedSplitAddsTheGapToTheCharacterTimes) {
  const LineSettings line{19200, 8, 'N', 1};  // 521 us a character
  const LineSchedule schedule =
      ScheduleDelivery(Reply({Piece{0, Bytes(2, 'a')}, Piece{5, Bytes(1, 'b')}}), line, true);
  ASSERT_EQ(3u, schedule.chunks.size());
  EXPECT_EQ(2 * 521, schedule.chunks[1].offsetMicros);
  EXPECT_EQ(2 * 521 + 5000 + 521, schedule.chunks[2].offsetMicros);
}

TEST(LineSchedule, NothingToSend) {
  const LineSchedule schedule = ScheduleDelivery(Delivery{}, LineSettings{}, true);
  EXPECT_TRUE(schedule.chunks.empty());
}

// The request side of a paced pseudo-terminal: what arrives at once counts as in when its
// characters would be.
TEST(ArrivalClock, CharactersArriveOneAfterAnother) {
  const LineSettings line{9600, 8, 'E', 1};  // 1146 us a character
  struct Step {
    const char* name;
    std::int64_t atMicros;
    std::size_t characters;
    std::int64_t inAt;
  };
  const Step steps[] = {
      {"request at once", 1000, 16, 1000 + 16 * 1146},         // 18.3 ms after it was written
      {"more while it is coming", 2000, 1, 1000 + 17 * 1146},  // queued behind the request
      {"after a quiet time", 100000, 2, 100000 + 2 * 1146},    // starts when it comes
      {"nothing", 200000, 0, 200000},
  };
  ArrivalClock clock;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.inAt, clock.Arrive(step.atMicros, step.characters, line));
  }
}

TEST(LineSchedule, PacedReplyStartsWhereItIsToldEchoAtOnce) {
  const LineSettings line{19200, 8, 'E', 1};  // 573 us a character
  const Bytes echo(16, 'e');
  const LineSchedule schedule =
      ScheduleDelivery(Reply({Piece{0, Bytes(2, 'r')}}, echo), line, true, 10000);
  ASSERT_EQ(3u, schedule.chunks.size());
  EXPECT_TRUE(schedule.chunks[0].echo);
  EXPECT_EQ(0, schedule.chunks[0].offsetMicros);  // the echo is the request itself, on the wire
  EXPECT_EQ(10000 + 573, schedule.chunks[1].offsetMicros);
  EXPECT_EQ(10000 + 2 * 573, schedule.chunks[2].offsetMicros);
  EXPECT_EQ(10000 + 2 * 573, schedule.busyMicros);
}

TEST(LineSchedule, NoReplyKeepsTheLineFreeWhateverTheStart) {
  Delivery echoOnly;
  echoOnly.echo = Bytes(16, 'e');
  const LineSchedule schedule = ScheduleDelivery(echoOnly, LineSettings{}, true, 20000);
  ASSERT_EQ(1u, schedule.chunks.size());
  EXPECT_EQ(0, schedule.busyMicros);
}

TEST(LineSchedule, AStartInThePastIsNow) {
  const LineSchedule schedule =
      ScheduleDelivery(Reply({Piece{0, Bytes(1, 'r')}}), LineSettings{}, true, -500);
  ASSERT_EQ(1u, schedule.chunks.size());
  EXPECT_EQ(1146, schedule.chunks[0].offsetMicros);
}

}  // namespace
}  // namespace frenic_sim
