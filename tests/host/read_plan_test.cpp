// The read plan over a clock the test keeps: a silent station of several is probed after 1 s,
// then after twice as long each time a probe finds it silent, at most the longest wait given;
// and other codes given while polling keep what the pass learnt of a code that does not exist.
#include "cycle/read_plan.h"

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaM = 8;

const QList<qint32> kTwoStations = {1, 12};

// The absent flag of the plan's word, or -1 when the plan has no such word.
int AbsentOf(const ReadPlan& plan, qint32 station, qint32 area, qint32 number) {
  for (const ReadPlan::Word& word : plan.Words()) {
    if (word.station == station && word.area == area && word.number == number) {
      return word.absent ? 1 : 0;
    }
  }
  return -1;
}

struct BackOffCase {
  const char* name;
  qint64 longestWaitMs;             // --probe-max
  QList<qint64> waitsAfterFailing;  // the waits after the first probe, each one failing
};

const BackOffCase kBackOffs[] = {
    {"DoublesUpToTheLongest", 30000, {2000, 4000, 8000, 16000, 30000, 30000}},
    {"ALongestWaitBetweenTheSteps", 5000, {2000, 4000, 5000, 5000}},
    {"ALongestWaitBelowTheFirst", 500, {500, 500}},  // the first wait too is at most the longest
};

// Each probe found silent at the time it is due: the next is due twice as long after it.
TEST(ReadPlanProbe, TheWaitDoublesAfterEachSilentProbeUpToTheLongest) {
  for (const BackOffCase& c : kBackOffs) {
    SCOPED_TRACE(c.name);
    ReadPlan plan;
    plan.Build(kTwoStations, {{kAreaM, 9, 1}});
    plan.SetLongestProbeWait(c.longestWaitMs);
    const qint64 awayAt = 700;
    ASSERT_TRUE(plan.MarkAway(12, awayAt));
    qint64 dueAt = awayAt + qMin<qint64>(1000, c.longestWaitMs);
    for (qsizetype i = 0; i < c.waitsAfterFailing.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "probe " << i + 1 << ", due at " << dueAt << " ms");
      EXPECT_TRUE(plan.TakeDueProbes(dueAt - 1).isEmpty());  // not a millisecond early
      ASSERT_EQ(QList<qint32>{12}, plan.TakeDueProbes(dueAt));
      EXPECT_TRUE(plan.TakeDueProbes(dueAt + 100000).isEmpty());  // one probe at a time
      // The probe ends a while after it was due: the wait counts from its end.
      const qint64 endedAt = dueAt + 37;
      plan.ProbeFailed(12, endedAt);
      dueAt = endedAt + c.waitsAfterFailing.at(i);
    }
    EXPECT_TRUE(plan.TakeDueProbes(dueAt - 1).isEmpty());
    EXPECT_EQ(QList<qint32>{12}, plan.TakeDueProbes(dueAt));
  }
}

TEST(ReadPlanProbe, AnAnswerEndsTheBackOffAndTheNextAbsenceStartsAtOneSecond) {
  ReadPlan plan;
  plan.Build(kTwoStations, {{kAreaM, 9, 1}});
  ASSERT_TRUE(plan.MarkAway(12, 0));
  ASSERT_EQ(QList<qint32>{12}, plan.TakeDueProbes(1000));
  plan.ProbeFailed(12, 1000);
  ASSERT_EQ(QList<qint32>{12}, plan.TakeDueProbes(3000));
  plan.ProbeFailed(12, 3000);  // the next would wait 4 s
  EXPECT_TRUE(plan.MarkAnswering(12));
  EXPECT_FALSE(plan.IsAway(12));
  EXPECT_TRUE(plan.TakeDueProbes(100000).isEmpty());
  ASSERT_TRUE(plan.MarkAway(12, 10000));
  EXPECT_TRUE(plan.TakeDueProbes(10999).isEmpty());
  EXPECT_EQ(QList<qint32>{12}, plan.TakeDueProbes(11000));
}

TEST(ReadPlanProbe, AStationAlreadyAwayKeepsItsBackOff) {
  ReadPlan plan;
  plan.Build(kTwoStations, {{kAreaM, 9, 1}});
  ASSERT_TRUE(plan.MarkAway(12, 0));
  ASSERT_EQ(QList<qint32>{12}, plan.TakeDueProbes(1000));
  plan.ProbeFailed(12, 1000);
  // Given up again while away (its probe, say): not away anew, its next probe stays where it was.
  EXPECT_FALSE(plan.MarkAway(12, 1500));
  EXPECT_TRUE(plan.TakeDueProbes(2999).isEmpty());
  EXPECT_EQ(QList<qint32>{12}, plan.TakeDueProbes(3000));
}

// Other codes while polling (a configuration read again): a code that does not exist stays out of
// the pass, at its station alone; a code new to the plan, or one given again after it had left
// it, is read.
TEST(ReadPlanCodes, ACodeThatDoesNotExistStaysOutWhenTheCodesChange) {
  ReadPlan plan;
  plan.Build(kTwoStations, {{kAreaM, 11, 1}, {kAreaF, 60, 1}, {kAreaF, 61, 1}});
  ASSERT_TRUE(plan.MarkAbsent(1, kAreaF, 60));
  ASSERT_TRUE(plan.MarkAbsent(12, kAreaF, 61));
  plan.SetCodes(kTwoStations, {{kAreaF, 60, 1}, {kAreaM, 9, 1}, {kAreaM, 11, 1}});
  EXPECT_EQ(1, AbsentOf(plan, 1, kAreaF, 60));
  EXPECT_EQ(0, AbsentOf(plan, 12, kAreaF, 60));  // it exists at the other station
  EXPECT_EQ(0, AbsentOf(plan, 1, kAreaM, 9));
  EXPECT_EQ(0, AbsentOf(plan, 12, kAreaM, 11));
  EXPECT_EQ(-1, AbsentOf(plan, 12, kAreaF, 61));  // no longer asked for
  // The probe of station 1 reads a code still in the pass, never the one that does not exist.
  EXPECT_NE(60, plan.ProbeWord(1).number);

  // Given again after it had left the plan, it is asked once more (the inverter may have it now).
  plan.SetCodes(kTwoStations, {{kAreaF, 60, 1}, {kAreaF, 61, 1}});
  EXPECT_EQ(1, AbsentOf(plan, 1, kAreaF, 60));
  EXPECT_EQ(0, AbsentOf(plan, 12, kAreaF, 61));
}

TEST(ReadPlanCodes, OtherCodesKeepTheStationsHealth) {
  ReadPlan plan;
  plan.Build(kTwoStations, {{kAreaM, 9, 1}});
  ASSERT_TRUE(plan.MarkAway(12, 0));
  ASSERT_EQ(QList<qint32>{12}, plan.TakeDueProbes(1000));
  plan.ProbeFailed(12, 1000);
  plan.SetCodes(kTwoStations, {{kAreaM, 9, 1}, {kAreaM, 11, 1}});
  EXPECT_TRUE(plan.IsAway(12));
  EXPECT_TRUE(plan.TakeDueProbes(2999).isEmpty());  // the back-off goes on where it was
  EXPECT_EQ(QList<qint32>{12}, plan.TakeDueProbes(3000));
}

}  // namespace
}  // namespace host
