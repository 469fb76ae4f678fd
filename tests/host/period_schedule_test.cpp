// The codes read at their own periods, over a clock the test keeps: when each is due, how the
// periods stretch when the line cannot carry them, the codes in turn beside them, and a station
// that is away.
#include "cycle/period_schedule.h"

#include <gtest/gtest.h>

#include <QtCore/QMap>
#include <algorithm>
#include <ostream>

namespace host {
namespace {

using Read = PeriodSchedule::Read;

QList<Read> AtStations(int stations, qint64 periodMs) {
  QList<Read> reads;
  for (qint32 station = 1; station <= stations; ++station) reads.append({station, 8, 9, periodMs});
  return reads;
}

// A line that takes `exchangeMs` a request and serves the reads handed out first, in order,
// then one code in turn, as the driver does; each turn asks the schedule first.
struct LineRun {
  QMap<qint32, QList<qint64>> servedAt;  // by station: when each of its reads ended
  qint64 inTurn = 0;                     // requests of the codes in turn

  void Run(PeriodSchedule& schedule, qint64 untilMs, double exchangeMs) {
    QList<qint32> queued;
    double now = 0;
    while (now < untilMs) {
      const qint64 ms = static_cast<qint64>(now);
      if (schedule.AnyDue(ms)) queued += schedule.TakeDue(ms);
      now += exchangeMs;
      if (queued.isEmpty()) {
        ++inTurn;
        continue;
      }
      const qint32 id = queued.takeFirst();
      servedAt[schedule.ReadOf(id).station].append(static_cast<qint64>(now));
      schedule.Ended(id);
    }
  }
  // The longest time between two reads of a station, after its first.
  qint64 LongestGap() const {
    qint64 longest = 0;
    for (const QList<qint64>& times : servedAt) {
      for (qsizetype i = 1; i < times.size(); ++i) {
        longest = std::max(longest, times.at(i) - times.at(i - 1));
      }
    }
    return longest;
  }
  qsizetype FewestReads() const {
    qsizetype fewest = -1;
    for (const QList<qint64>& times : servedAt) {
      if (fewest < 0 || times.size() < fewest) fewest = times.size();
    }
    return fewest;
  }
};

struct LoadCase {
  const char* name;
  int stations;  // one read of M09 at each
  qint64 periodMs;
  double exchangeMs;        // what a request takes on the line
  bool shared;              // codes in turn beside the periods
  double stretch;           // every period multiplied by
  qint64 longestGapMs;      // at most between two reads of a station
  double leastInTurnShare;  // of the requests, at least, for the codes in turn
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

const LoadCase kLoads[] = {
    // 8 stations of M09@0.5s on a 19200 bit/s line of 34 requests a second: read as asked,
    // within a request or two, and half the line left to the codes in turn.
    {"EightStationsEveryHalfSecond", 8, 500, 1000.0 / 34, true, 1, 560, 0.45},
    // 80 requests a second asked of 34: every period stretched alike, the tenth left to the
    // codes in turn, none starved.
    {"OverloadStretchesEveryPeriodAlike", 8, 100, 1000.0 / 34, true, 80 / (34 * 0.9), 290, 0.08},
    // With no codes in turn, the periods may take the whole line.
    {"OverloadWithNothingInTurn", 8, 100, 1000.0 / 34, false, 80.0 / 34, 270, 0},
    // One slow code on a fast line: on its grid, each read within a request of its time.
    {"OneCodeOnAFreeLine", 1, 1000, 30, true, 1, 1030, 0.95},
};

class LoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, EachCodeAtItsPeriodAndTheRestInTurn) {
  const LoadCase& c = GetParam();
  PeriodSchedule schedule;
  schedule.Set(AtStations(c.stations, c.periodMs), 0);
  schedule.SetCapacity(1000.0 / c.exchangeMs, c.shared);
  EXPECT_NEAR(c.stretch, schedule.Stretch(), 0.01);
  EXPECT_NEAR(c.stations * 1000.0 / c.periodMs, schedule.AskedPerSecond(), 0.01);
  LineRun line;
  line.Run(schedule, 30000, c.exchangeMs);
  ASSERT_EQ(c.stations, line.servedAt.size());
  EXPECT_LE(line.LongestGap(), c.longestGapMs);
  // Every station's reads, at the stretched period, over 30 s (less one for the edges).
  const double expected = 30000.0 / (static_cast<double>(c.periodMs) * c.stretch);
  EXPECT_GE(static_cast<double>(line.FewestReads()), expected - 2) << "expected " << expected;
  qint64 requests = line.inTurn;
  for (const QList<qint64>& times : line.servedAt) requests += times.size();
  EXPECT_GE(static_cast<double>(line.inTurn) / static_cast<double>(requests), c.leastInTurnShare);
  if (c.shared) {
    EXPECT_GT(line.inTurn, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(PeriodSchedule, LoadTest, testing::ValuesIn(kLoads),
                         [](const testing::TestParamInfo<LoadCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(PeriodSchedule, NothingIsDueWithoutReadsOrBeforeTheirTime) {
  PeriodSchedule none;
  none.Set({}, 0);
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none.AnyDue(1LL << 60));

  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 500}}, 100);
  EXPECT_FALSE(schedule.AnyDue(99));
  ASSERT_TRUE(schedule.AnyDue(100));
  const QList<qint32> first = schedule.TakeDue(100);
  ASSERT_EQ(1, first.size());
  schedule.Ended(first.first());
  // The next is on the grid from the first due time, however late the first one ended.
  EXPECT_FALSE(schedule.AnyDue(599));
  EXPECT_TRUE(schedule.AnyDue(600));
}

TEST(PeriodSchedule, AReadUnderWayIsNotHandedOutAgain) {
  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 100}}, 0);
  const QList<qint32> first = schedule.TakeDue(0);
  ASSERT_EQ(1, first.size());
  // A line that cannot keep up must not fill the driver's queue with the same read.
  EXPECT_FALSE(schedule.AnyDue(1000));
  EXPECT_TRUE(schedule.TakeDue(1000).isEmpty());
  schedule.Ended(first.first());
  // Late by more than its period: due at once, and its grid starts again from now.
  ASSERT_TRUE(schedule.AnyDue(1000));
  const QList<qint32> again = schedule.TakeDue(1000);
  ASSERT_EQ(1, again.size());
  schedule.Ended(again.first());
  EXPECT_FALSE(schedule.AnyDue(1099));
  EXPECT_TRUE(schedule.AnyDue(1100));
}

TEST(PeriodSchedule, AStationAwayIsNotAskedAndIsDueAtOnceWhenBack) {
  PeriodSchedule schedule;
  schedule.Set(AtStations(3, 500), 0);
  schedule.SetCapacity(34, true);
  schedule.SetAway(2, true, 0);
  EXPECT_DOUBLE_EQ(4.0, schedule.AskedPerSecond());  // its reads ask nothing of the line
  QList<qint32> stations;
  for (qint32 id : schedule.TakeDue(0)) {
    stations << schedule.ReadOf(id).station;
    schedule.Ended(id);
  }
  EXPECT_EQ((QList<qint32>{1, 3}), stations);
  for (qint32 id : schedule.TakeDue(500)) {
    EXPECT_NE(2, schedule.ReadOf(id).station);
    schedule.Ended(id);
  }
  schedule.SetAway(2, false, 700);
  ASSERT_TRUE(schedule.AnyDue(700));
  const QList<qint32> back = schedule.TakeDue(700);
  ASSERT_EQ(1, back.size());
  EXPECT_EQ(2, schedule.ReadOf(back.first()).station);
  EXPECT_DOUBLE_EQ(6.0, schedule.AskedPerSecond());
}

TEST(PeriodSchedule, ACodeThatDoesNotExistIsReadNoMore) {
  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 500}, {1, 8, 99, 500}}, 0);
  schedule.SetCapacity(34, false);
  EXPECT_TRUE(schedule.Remove(1, 8, 99));
  EXPECT_FALSE(schedule.Remove(1, 8, 99));
  EXPECT_DOUBLE_EQ(2.0, schedule.AskedPerSecond());
  const QList<qint32> due = schedule.TakeDue(0);
  ASSERT_EQ(1, due.size());
  EXPECT_EQ(9, schedule.ReadOf(due.first()).number);
  EXPECT_TRUE(schedule.Remove(1, 8, 9));
  EXPECT_TRUE(schedule.Empty());
}

// Other reads while running (a configuration read again): a code found not to exist at a station
// stays out while it is still named there, at whatever period; named again after it had left the
// reads, it is asked once more.
TEST(PeriodSchedule, ACodeThatDoesNotExistStaysOutWhenTheReadsChange) {
  const auto dueAt = [](PeriodSchedule& schedule, qint64 nowMs) {
    QList<QPair<qint32, qint32>> due;  // station and number
    for (qint32 id : schedule.TakeDue(nowMs)) {
      due << qMakePair(schedule.ReadOf(id).station, schedule.ReadOf(id).number);
    }
    return due;
  };
  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 500}, {1, 0, 60, 500}, {2, 0, 60, 500}}, 0);
  schedule.SetCapacity(34, false);
  ASSERT_TRUE(schedule.Remove(1, 0, 60));
  schedule.Set({{1, 8, 9, 500}, {1, 0, 60, 200}, {2, 0, 60, 500}, {1, 8, 11, 1000}}, 100);
  EXPECT_DOUBLE_EQ(2 + 2 + 1, schedule.AskedPerSecond());
  EXPECT_EQ((QList<QPair<qint32, qint32>>{{1, 9}, {2, 60}, {1, 11}}), dueAt(schedule, 100));
  EXPECT_FALSE(schedule.Remove(1, 0, 60));  // out already

  schedule.Set({{1, 8, 9, 500}}, 200);
  schedule.Set({{1, 8, 9, 500}, {1, 0, 60, 500}}, 300);
  EXPECT_EQ((QList<QPair<qint32, qint32>>{{1, 9}, {1, 60}}), dueAt(schedule, 300));

  schedule.Set({{1, 0, 60, 500}}, 400);
  ASSERT_TRUE(schedule.Remove(1, 0, 60));
  schedule.Set({{1, 0, 60, 500}}, 500);
  EXPECT_TRUE(schedule.Empty());
  EXPECT_FALSE(schedule.AnyDue(1LL << 60));
}

TEST(PeriodSchedule, AWordNamedTwiceIsReadOnceAtTheLaterPeriod) {
  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 1000}, {1, 8, 9, 200}, {2, 8, 9, 1000}}, 0);
  ASSERT_EQ(2, schedule.Reads().size());
  EXPECT_EQ(200, schedule.Reads().at(0).periodMs);
  EXPECT_EQ(2, schedule.TakeDue(0).size());
}

TEST(PeriodSchedule, AnEndOfAReadHandedOutBeforeASetIsIgnored) {
  PeriodSchedule schedule;
  schedule.Set({{1, 8, 9, 500}}, 0);
  const QList<qint32> old = schedule.TakeDue(0);
  ASSERT_EQ(1, old.size());
  schedule.Set({{1, 8, 9, 500}}, 10);
  const QList<qint32> fresh = schedule.TakeDue(10);
  ASSERT_EQ(1, fresh.size());
  EXPECT_NE(old.first(), fresh.first());
  schedule.Ended(old.first());  // the earlier Set's: the fresh read stays under way
  EXPECT_FALSE(schedule.AnyDue(5000));
  schedule.Ended(fresh.first());
  EXPECT_TRUE(schedule.AnyDue(5000));
}

}  // namespace
}  // namespace host
