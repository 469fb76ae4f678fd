// The summary at the end of a run: round-trip quantiles, the rate a line allows, the exit code.
#include "cycle/run_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace host {
namespace {

TEST(SummaryQuantile, NearestRank) {
  struct QuantileCase {
    const char* name;
    QList<double> samples;
    double p;
    double expected;
  };
  QList<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.append(i);  // unsorted on purpose
  const QuantileCase cases[] = {
      {"none", {}, 0.99, 0},
      {"one", {7}, 0.99, 7},
      {"p99OfHundred", hundred, 0.99, 99},
      {"p100", hundred, 1.0, 100},
      {"median", {3, 1, 2}, 0.5, 2},
  };
  for (const QuantileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.expected, Quantile(c.samples, c.p));
  }
}

TEST(RoundTripHistogram, QuantilesWithinOnePercentAndMemoryFixed) {
  RoundTripHistogram histogram;
  EXPECT_EQ(0, histogram.Quantile(0.99));
  // A year of requests at 20 a second would not grow it: only counts change.
  for (int i = 1; i <= 1000; ++i) histogram.Add(i * 0.1);  // 0.1 .. 100 ms
  EXPECT_EQ(1000, histogram.Count());
  EXPECT_DOUBLE_EQ(50.05, histogram.Mean());
  EXPECT_NEAR(99.0, histogram.Quantile(0.99), 99.0 * 0.01);
  EXPECT_NEAR(50.0, histogram.Quantile(0.5), 50.0 * 0.01);
  EXPECT_DOUBLE_EQ(100.0, histogram.Quantile(1.0));  // never past the greatest sample
  EXPECT_NEAR(0.1, histogram.Quantile(0.0005), 0.001);
  // Outside the buckets' span: kept in the end buckets, and the extremes still exact.
  histogram.Add(0.0001);
  histogram.Add(500000);
  EXPECT_DOUBLE_EQ(500000, histogram.Max());
  EXPECT_DOUBLE_EQ(500000, histogram.Quantile(1.0));
}

// Each time falls in the bucket whose upper edge is the least at or above it: the median of a
// time and a far greater one is that edge, never below the time and less than 1 % above it.
// Times on and beside the edges, across the whole span, and both ends.
TEST(RoundTripHistogram, EachTimeInTheBucketThatHoldsIt) {
  std::vector<double> times;
  for (int i = 0; i < 1619; ++i) {  // the last bucket has no upper edge
    const double edge = 0.01 * std::pow(1.01, i);
    for (const double t :
         {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1e9), edge * 1.005}) {
      times.push_back(t);
    }
  }
  for (const double t : {0.0100001, 0.0137, 0.1, 0.5, 1.0, 9.99, 19.333, 29.7, 1234.5, 50000.0}) {
    times.push_back(t);
  }
  for (const double t : times) {
    RoundTripHistogram histogram;
    histogram.Add(t);
    histogram.Add(1e12);
    const double edge = histogram.Quantile(0.5);
    ASSERT_LE(t, edge) << "time " << t;
    ASSERT_LT(edge, t * 1.0100001) << "time " << t;
  }
}

TEST(SummaryLineLimitPerSecond, BytesBitsAndTheTenMillisecondPause) {
  // 32 bytes of 11 bits at 9600 bit/s take 36.67 ms, and 10 ms pause: 21.4 requests a second.
  EXPECT_NEAR(21.43, LineLimitPerSecond(32, 11, 9600), 0.01);
  // 8N1 at 19200: 16.67 ms + 10 ms.
  EXPECT_NEAR(37.5, LineLimitPerSecond(32, 10, 19200), 0.01);
  EXPECT_NEAR(3.30, LineLimitPerSecond(32, 11, 1200), 0.01);
  EXPECT_EQ(0, LineLimitPerSecond(32, 11, 0));
}

TEST(RunSummary, ExitCodeIsOneWhenAnythingEndedBadly) {
  struct ExitCase {
    const char* name;
    void (*damage)(RunSummary&);
    int exitCode;
  };
  const ExitCase cases[] = {
      {"allGood", [](RunSummary&) {}, 0},
      {"repeatsAlone", [](RunSummary& s) { s.repeated = 3; }, 0},  // repeated and then good
      {"givenUp", [](RunSummary& s) { s.givenUp = 1; }, 1},
      {"writeDropped", [](RunSummary& s) { s.writesFailed = 1; }, 1},
      {"onceFailed", [](RunSummary& s) { s.onceFailed = 1; }, 1},
      {"portDownAtTheEnd", [](RunSummary& s) { s.portDownAtEnd = true; }, 1},
      {"portLostAndBack", [](RunSummary& s) { s.portLost = s.portReopened = 1; }, 0},
      // A stop the inverter did not confirm outweighs everything else.
      {"finalWriteUnconfirmed",
       [](RunSummary& s) {
         s.givenUp = 1;
         s.finalUnconfirmed = 1;
       },
       4},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSummary summary;
    summary.requests = summary.good = 10;
    c.damage(summary);
    EXPECT_EQ(c.exitCode, summary.ExitCode());
  }
}

TEST(SummaryText, CountsCodesRoundTripAndRate) {
  RunSummary summary;
  summary.requests = 10;
  summary.good = 7;
  summary.repeated = 2;
  summary.givenUp = 1;
  summary.statusCounts = {{1, 7}, {0, 2}, {41, 1}};
  for (double ms : {20, 30, 40}) summary.roundTrips.Add(ms);
  summary.bytesOnLine = 320;
  summary.elapsedMs = 1000;
  const QString text = SummaryText(summary);
  EXPECT_TRUE(text.contains(QLatin1String("10 requests in 1.00 s: 7 good, 2 repeated, 1 given up")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("41 x1 (no reply (cyclic read))"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("mean 30.0 ms"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("p99 40.0 ms"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("10.0 requests/s; the line allows 21.4/s at 9600 bit/s")))
      << text.toStdString();

  const QJsonObject json = SummaryJson(summary);
  EXPECT_EQ(
      1,
      json.value(QStringLiteral("status_counts")).toObject().value(QStringLiteral("41")).toInt());
  EXPECT_EQ(1, json.value(QStringLiteral("exit_code")).toInt());
}

// A run of reads at 9600 8E1: 32 bytes of 11 bits are 36.67 ms on the wire.
RunSummary PacedRun(QList<double> roundTripsMs, qint64 elapsedMs) {
  RunSummary summary;
  summary.requests = summary.good = 100;
  summary.bytesOnLine = 3200;
  for (double ms : roundTripsMs) summary.roundTrips.Add(ms);
  summary.elapsedMs = elapsedMs;
  return summary;
}

TEST(SummaryLineShare, AgainstWireTurnaroundAndPause) {
  struct ShareCase {
    const char* name;
    RunSummary summary;
    double turnaroundMs;
    double share;
  };
  RunSummary longerPause = PacedRun({37.67, 38.5}, 5767);
  longerPause.gapMs = 20;
  const ShareCase cases[] = {
      // The fastest reply took 1 ms beyond the wire; 100 requests at 47.67 ms each: all of it.
      {"atTheLimit", PacedRun({38.5, 37.67, 40.0}, 4767), 1.0, 1.0},
      {"halfOfIt", PacedRun({37.67}, 9534), 1.0, 0.5},
      // The pause the run was asked for is part of the limit.
      {"longerPause", longerPause, 1.0, 1.0},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LineShare share = ShareOfLine(c.summary);
    ASSERT_TRUE(share.known);
    EXPECT_NEAR(36.67, share.wireMs, 0.01);
    EXPECT_NEAR(c.turnaroundMs, share.turnaroundMs, 0.01);
    EXPECT_NEAR(c.share, share.share, 0.005);
  }
}

TEST(SummaryLineShare, NotKnownWithoutAWire) {
  // A pseudo-terminal that does not pace: replies faster than their bits could travel.
  RunSummary unpaced = PacedRun({0.4, 0.5}, 1100);
  unpaced.pseudoTerminal = true;
  EXPECT_FALSE(ShareOfLine(unpaced).known);
  EXPECT_FALSE(ShareOfLine(PacedRun({}, 1000)).known);  // no whole reply
  // One request: its pause is not in the run's time, so its rate says nothing of the line's.
  RunSummary one = PacedRun({37.67}, 38);
  one.requests = one.good = 1;
  one.bytesOnLine = 32;
  EXPECT_FALSE(ShareOfLine(one).known);
  const QString text = SummaryText(unpaced);
  EXPECT_FALSE(text.contains(QLatin1String("line share"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("on a pseudo-terminal"))) << text.toStdString();
  EXPECT_FALSE(SummaryJson(unpaced).contains(QStringLiteral("line_share")));
}

TEST(SummaryLineShare, ShownInTextAndJson) {
  const RunSummary summary = PacedRun({37.67}, 4767);
  const QString text = SummaryText(summary);
  EXPECT_TRUE(text.contains(QLatin1String("line share: 100.0 % of the 20.98 requests/s")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("36.67 ms on the wire, 1.00 ms turnaround")))
      << text.toStdString();
  const QJsonObject json = SummaryJson(summary);
  EXPECT_NEAR(1.0, json.value(QStringLiteral("line_share")).toDouble(), 0.005);
  EXPECT_NEAR(1.0, json.value(QStringLiteral("turnaround_ms")).toDouble(), 0.01);
}

}  // namespace
}  // namespace host
