// The summary at the end of a run: round-trip quantiles, the rate a line allows and the share of it
// the run took, requests refused and timed out, each station, the exit code.
#include "cycle/run_summary.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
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

// Monitoring's coarser buckets, each the count at or below its bound, all in one pass: the
// counts go on from one bound to the next, a bound between samples counts none twice, and what
// is beyond the greatest edge (100 s) is below no bound.
TEST(RoundTripHistogram, CountsAtEachBoundInOnePass) {
  RoundTripHistogram histogram;
  for (const double ms : {1.0, 4.0, 9.0, 40.0, 90.0, 900.0, 150000.0}) histogram.Add(ms);
  struct Case {
    const char* name;
    std::vector<double> boundsMs;
    std::vector<qint64> counts;
  };
  const Case cases[] = {
      {"each bound", {0.5, 5, 20, 100, 2000}, {0, 2, 3, 5, 6}},
      {"one bound", {95}, {5}},
      {"bounds alike", {10, 10}, {3, 3}},
      {"none below", {0.001, 0.9}, {0, 0}},
      {"beyond the greatest edge", {1e7}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qint64> counts(c.boundsMs.size(), -1);
    histogram.CountsAtMost(c.boundsMs, counts);
    EXPECT_EQ(c.counts, counts);
    for (std::size_t i = 0; i < c.boundsMs.size(); ++i) {
      EXPECT_EQ(c.counts[i], histogram.CountAtMost(c.boundsMs[i])) << c.boundsMs[i];
    }
  }
}

// Monitoring's counts are kept as each time is added, and are what a pass over the buckets
// finds: a time on a bound, one a hair either side of it, one below the least bucket and one
// beyond the greatest edge each land where the pass puts them, after every time added.
TEST(RoundTripHistogram, MonitoringCountsAreKeptAsTimesAreAdded) {
  struct Case {
    const char* name;
    std::vector<double> ms;
  };
  const Case cases[] = {
      {"none", {}},
      {"on each bound", {5, 10, 20, 30, 50, 75, 100, 150, 200, 300, 500, 1000, 2000}},
      {"a hair either side", {19.99, 20.01, 29.8, 30.2, 1999, 2001}},
      {"below the least bucket and not a number", {0, 0.001, std::nan("")}},
      {"beyond the greatest bound and edge", {2500, 99999, 150000}},
      {"many alike", std::vector<double>(50, 42.0)},
  };
  const std::vector<double> bounds(RoundTripHistogram::kMonitoringBoundsMs.begin(),
                                   RoundTripHistogram::kMonitoringBoundsMs.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTripHistogram histogram;
    std::vector<qint64> passed(bounds.size(), -1);
    for (const double ms : c.ms) {
      histogram.Add(ms);
      SCOPED_TRACE(testing::Message() << "after " << ms << " ms");
      histogram.CountsAtMost(bounds, passed);
      const auto kept = histogram.CountsAtMonitoringBounds();
      EXPECT_EQ(passed, std::vector<qint64>(kept.begin(), kept.end()));
    }
    if (c.ms.empty()) {
      const auto kept = histogram.CountsAtMonitoringBounds();
      EXPECT_EQ(std::vector<qint64>(bounds.size(), 0),
                std::vector<qint64>(kept.begin(), kept.end()));
    }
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

// Each way a run can end badly, in a run with an end of its own (--count, --duration, -1) and
// in one until stopped (a service), stopped by SIGTERM or Ctrl-C: what was given up on the way
// is in the summary, and that stop is no failure; a stop not confirmed, a port gone and a lost
// audit record still are.
TEST(RunSummary, ExitCodeIsOneWhenAnythingEndedBadlyAndAServicesStopIsNone) {
  struct ExitCase {
    const char* name;
    void (*damage)(RunSummary&);
    int exitCode;         // a run with an end of its own
    int exitCodeStopped;  // a run until stopped, stopped
  };
  const ExitCase cases[] = {
      {"allGood", [](RunSummary&) {}, 0, 0},
      {"repeatsAlone", [](RunSummary& s) { s.repeated = 3; }, 0, 0},  // repeated and then good
      {"givenUp", [](RunSummary& s) { s.givenUp = s.timedOut = 1; }, 1, 0},
      {"writeDropped", [](RunSummary& s) { s.writesFailed = 1; }, 1, 0},
      {"onceFailed", [](RunSummary& s) { s.onceFailed = 1; }, 1, 0},
      {"portDownAtTheEnd", [](RunSummary& s) { s.portDownAtEnd = true; }, 1, 3},
      {"portLostAndBack", [](RunSummary& s) { s.portLost = s.portReopened = 1; }, 0, 0},
      // A write is done, but the audit file does not hold its record.
      {"auditRecordLost", [](RunSummary& s) { s.auditRecordsLost = 1; }, 1, 1},
      // A stop the inverter did not confirm outweighs everything else.
      {"finalWriteUnconfirmed",
       [](RunSummary& s) {
         s.givenUp = 1;
         s.finalUnconfirmed = 1;
       },
       4, 4},
      {"finalWriteUnconfirmedAndAuditRecordLost",
       [](RunSummary& s) {
         s.auditRecordsLost = 1;
         s.finalUnconfirmed = 1;
       },
       4, 4},
  };
  for (const ExitCase& c : cases) {
    for (const bool stopped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stopped ? " stopped from outside" : ""));
      RunSummary summary;
      summary.requests = summary.good = 10;
      summary.stoppedFromOutside = stopped;
      c.damage(summary);
      EXPECT_EQ(stopped ? c.exitCodeStopped : c.exitCode, summary.ExitCode());
    }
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

// Records the audit file lost are said in the summary, and only then: a run without them keeps
// its summary as it was.
TEST(SummaryText, AuditRecordsLostSaidWhenThereAreAny) {
  RunSummary summary;
  summary.requests = summary.good = 10;
  summary.elapsedMs = 1000;
  EXPECT_FALSE(SummaryText(summary).contains(QLatin1String("audit")))
      << SummaryText(summary).toStdString();
  EXPECT_FALSE(SummaryJson(summary).contains(QStringLiteral("audit_records_lost")));

  summary.auditRecordsLost = 16;
  const QString text = SummaryText(summary);
  EXPECT_TRUE(text.contains(QLatin1String("  audit file: 16 records lost, not in the file")))
      << text.toStdString();
  const QJsonObject json = SummaryJson(summary);
  EXPECT_EQ(16, json.value(QStringLiteral("audit_records_lost")).toInt());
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
  RunSummary longerPause = PacedRun({37.67, 38.5}, 5748);
  longerPause.gapMs = 20;
  // 20 requests and the 19 pauses between them: the last pause is not in the run's time, which a
  // rate against the limit would count, and put this run above all the line allows.
  RunSummary noPauseAfterTheLast = PacedRun({37.67}, 2084);
  noPauseAfterTheLast.requests = noPauseAfterTheLast.good = 20;
  noPauseAfterTheLast.bytesOnLine = 640;
  noPauseAfterTheLast.gapMs = 70;
  const ShareCase cases[] = {
      // The fastest reply took 1 ms beyond the wire; 100 exchanges of 37.67 ms and the 99 pauses
      // of 10 ms between them take 4757 ms: all of it.
      {"atTheLimit", PacedRun({38.5, 37.67, 40.0}, 4758), 1.0, 1.0},
      {"halfOfIt", PacedRun({37.67}, 9514), 1.0, 0.5},
      // The pause the run was asked for is part of the limit.
      {"longerPause", longerPause, 1.0, 1.0},
      {"noPauseAfterTheLast", noPauseAfterTheLast, 1.0, 1.0},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LineShare share = ShareOfLine(c.summary);
    ASSERT_TRUE(share.known);
    EXPECT_NEAR(36.67, share.wireMs, 0.01);
    EXPECT_NEAR(c.turnaroundMs, share.turnaroundMs, 0.01);
    EXPECT_NEAR(c.share, share.share, 0.005);
    EXPECT_LE(share.share, 1.0);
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
  const RunSummary summary = PacedRun({37.67}, 4758);
  const QString text = SummaryText(summary);
  EXPECT_TRUE(text.contains(QLatin1String("line share: 100.0 % of the 20.98 requests/s")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("36.67 ms on the wire, 1.00 ms turnaround")))
      << text.toStdString();
  const QJsonObject json = SummaryJson(summary);
  EXPECT_NEAR(1.0, json.value(QStringLiteral("line_share")).toDouble(), 0.005);
  EXPECT_NEAR(1.0, json.value(QStringLiteral("turnaround_ms")).toDouble(), 0.01);
}

// A run of `requests` reads at 9600 8E1 whose fastest whole reply took 1 ms beyond the wire: the
// line allows one every 37.67 + 10 ms, and the least time of 100 of them is 4757 ms.
RunSummary LineRun(qint64 requests, qint64 elapsedMs, double fastestMs = 37.67) {
  RunSummary summary;
  summary.requests = summary.good = requests;
  summary.bytesOnLine = 32 * requests;
  summary.roundTrips.Add(fastestMs);
  summary.roundTrips.Add(fastestMs + 2);
  summary.elapsedMs = elapsedMs;
  return summary;
}

// A share is given only where it measures the line; where it would not, the summary says why and
// the JSON has no line_share. Each row is a run whose share was once printed and not true.
TEST(SummaryLineShare, WithheldUnlessTheRunMeasuresTheLine) {
  struct WithheldCase {
    const char* name;
    RunSummary summary;
    ShareWithheld withheld;
    const char* said;  // in the text; for a known share, its line
    const char* json;  // line_share_withheld; empty for a known share
  };
  RunSummary paced = LineRun(100, 50000);
  paced.intervalMs = 500;  // -l 500: once 11.7 % of the line
  RunSummary unpacedTerminal = LineRun(100, 1100, /*fastestMs=*/0.4);
  unpacedTerminal.pseudoTerminal = true;
  RunSummary pacedTerminal = LineRun(100, 9514);  // the simulator keeps the line's time
  pacedTerminal.pseudoTerminal = true;
  RunSummary fasterTerminal = LineRun(100, 4700);
  fasterTerminal.pseudoTerminal = true;
  RunSummary noWholeReply = LineRun(100, 9514);
  noWholeReply.roundTrips = RoundTripHistogram();
  const WithheldCase cases[] = {
      {"halfOfTheLine", LineRun(100, 9514), ShareWithheld::None,
       "  line share: 50.0 % of the 20.98 requests/s", ""},
      {"leastRequestsAndTime", LineRun(kLeastRequestsForShare, kLeastMsForShare),
       ShareWithheld::None, "  line share: 47.2 %", ""},
      // Once 112.2 %: three requests and two pauses in 130 ms.
      {"threeRequests", LineRun(3, 130), ShareWithheld::TooShort,
       "        (no share of the line: 3 requests in 130 ms are too few to measure; it takes 20 "
       "requests and 2 s)",
       "too_short"},
      {"oneRequestTooFew", LineRun(kLeastRequestsForShare - 1, 9514), ShareWithheld::TooShort,
       "too few to measure", "too_short"},
      {"oneMillisecondTooShort", LineRun(kLeastRequestsForShare, kLeastMsForShare - 1),
       ShareWithheld::TooShort, "too few to measure", "too_short"},
      {"pacedByTheUser", paced, ShareWithheld::Paced,
       "        (paced by -l every 500 ms: the rate is the one asked for, not a share of the line)",
       "paced"},
      {"pseudoTerminalThatDoesNotPace", unpacedTerminal, ShareWithheld::FasterThanWire,
       "on a pseudo-terminal a request takes no time to send", "faster_than_wire"},
      {"pseudoTerminalThatPaces", pacedTerminal, ShareWithheld::None, "  line share: 50.0 %", ""},
      // 100 requests in 4700 ms where the line needs 4757: the clock did not time the line.
      {"fasterThanTheLine", LineRun(100, 4700), ShareWithheld::FasterThanLine,
       "took less time than the line needs", "faster_than_line"},
      {"fasterThanTheLineOnAPseudoTerminal", fasterTerminal, ShareWithheld::FasterThanLine,
       "a pseudo-terminal need not keep the line's time", "faster_than_line"},
      {"noWholeReply", noWholeReply, ShareWithheld::NothingToMeasure,
       "  rate: ", "nothing_to_measure"},
  };
  for (const WithheldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LineShare share = ShareOfLine(c.summary);
    EXPECT_EQ(c.withheld, share.withheld);
    EXPECT_EQ(c.withheld == ShareWithheld::None, share.known);
    const QString text = SummaryText(c.summary);
    EXPECT_TRUE(text.contains(QLatin1String(c.said))) << text.toStdString();
    EXPECT_EQ(share.known, text.contains(QLatin1String("line share"))) << text.toStdString();
    const QJsonObject json = SummaryJson(c.summary);
    EXPECT_EQ(share.known, json.contains(QStringLiteral("line_share")));
    EXPECT_EQ(share.known, json.contains(QStringLiteral("line_share_limit_per_s")));
    EXPECT_EQ(QLatin1String(c.json), json.value(QStringLiteral("line_share_withheld")).toString());
  }
}

// Over runs of every length and pace, on a wire or not: a share, where there is one, is at most
// all of the line, in the text and in the JSON alike, and only over a run long enough to tell.
TEST(SummaryLineShare, NeverAboveAllOfTheLine) {
  for (const qint64 requests : {1, 2, 3, 19, 20, 21, 100, 1000}) {
    for (const qint64 elapsedMs :
         {100, 130, 943, 1999, 2000, 2084, 4700, 4757, 4758, 9514, 60000}) {
      for (const double fastestMs : {0.4, 36.6, 36.7, 37.67, 60.0}) {
        for (const bool pseudoTerminal : {false, true}) {
          for (const int intervalMs : {0, 500}) {
            RunSummary summary = LineRun(requests, elapsedMs, fastestMs);
            summary.pseudoTerminal = pseudoTerminal;
            summary.intervalMs = intervalMs;
            SCOPED_TRACE(testing::Message()
                         << requests << " requests in " << elapsedMs << " ms, fastest " << fastestMs
                         << " ms, pty " << pseudoTerminal << ", -l " << intervalMs);
            const LineShare share = ShareOfLine(summary);
            const QJsonObject json = SummaryJson(summary);
            const QRegularExpressionMatch shown =
                QRegularExpression(QStringLiteral("line share: ([0-9.]+) %"))
                    .match(SummaryText(summary));
            ASSERT_EQ(share.known, shown.hasMatch());
            if (!share.known) continue;
            EXPECT_LE(share.share, 1.0);
            EXPECT_GT(share.share, 0.0);
            EXPECT_LE(shown.captured(1).toDouble(), 100.0);
            EXPECT_LE(json.value(QStringLiteral("line_share")).toDouble(), 1.0);
            EXPECT_GE(requests, kLeastRequestsForShare);
            EXPECT_GE(elapsedMs, kLeastMsForShare);
            EXPECT_EQ(0, intervalMs);
          }
        }
      }
    }
  }
}

// One figure of what the line allows, in one place of the text, and the same in the JSON: with
// the inverter's turnaround where the replies measured it, and said to leave it out where not.
TEST(SummaryLineShare, OneFigureOfWhatTheLineAllows) {
  struct LimitCase {
    const char* name;
    RunSummary summary;
    double limitPerSecond;
    bool turnaroundKnown;
  };
  RunSummary paced = LineRun(100, 50000);
  paced.intervalMs = 500;
  RunSummary unpacedTerminal = LineRun(100, 1100, /*fastestMs=*/0.4);
  unpacedTerminal.pseudoTerminal = true;
  RunSummary longerPause = LineRun(100, 9514);
  longerPause.gapMs = 20;
  const LimitCase cases[] = {
      // Once "the line allows 35.3/s" a line above "99.8 % of the 20.97 requests/s".
      {"shareKnown", LineRun(100, 9514), 20.98, true},
      {"shareWithheldForTooFew", LineRun(3, 300), 20.98, true},
      {"shareWithheldForThePace", paced, 20.98, true},
      {"noTurnaroundMeasured", unpacedTerminal, 21.43, false},
      {"thePauseAskedFor", longerPause, 17.34, true},  // 36.67 + 1 + 20 ms
  };
  const QRegularExpression allows(QStringLiteral("allows"));
  const QRegularExpression figure(
      QStringLiteral("allows ([0-9.]+)/s|of the ([0-9.]+) requests/s the line allows"));
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LineShare share = ShareOfLine(c.summary);
    EXPECT_NEAR(c.limitPerSecond, share.limitPerSecond, 0.01);
    EXPECT_EQ(c.turnaroundKnown, share.turnaroundKnown);
    const QString text = SummaryText(c.summary);
    EXPECT_EQ(1, text.count(allows)) << text.toStdString();
    const QRegularExpressionMatch shown = figure.match(text);
    ASSERT_TRUE(shown.hasMatch()) << text.toStdString();
    const QString digits = shown.captured(1).isEmpty() ? shown.captured(2) : shown.captured(1);
    EXPECT_NEAR(share.limitPerSecond, digits.toDouble(), 0.05) << text.toStdString();
    EXPECT_EQ(!c.turnaroundKnown,
              text.contains(QLatin1String("leaves out the inverter's turnaround")))
        << text.toStdString();
    const QJsonObject json = SummaryJson(c.summary);
    EXPECT_DOUBLE_EQ(share.limitPerSecond,
                     json.value(QStringLiteral("line_limit_per_s")).toDouble());
    if (json.contains(QStringLiteral("line_share_limit_per_s"))) {
      EXPECT_DOUBLE_EQ(share.limitPerSecond,
                       json.value(QStringLiteral("line_share_limit_per_s")).toDouble());
    }
    EXPECT_EQ(c.turnaroundKnown, json.contains(QStringLiteral("turnaround_ms")));
  }
}

// Given up is a refusal (the inverter answered), a time-out (it did not) or another failure; the
// first line tells them apart, and the JSON counts both.
TEST(SummaryText, EachCodesWorstAgeAtItsWorstStationAndThePeriodsLoad) {
  RunSummary summary;
  summary.requests = 100;
  summary.elapsedMs = 3000;
  summary.codeAges = {{1, 0, 0, 0, 4100},
                      {2, 0, 0, 0, 4700},
                      {1, 8, 9, 500, 520},
                      {2, 8, 9, 500, 560},
                      {3, 8, 9, 500, 510}};
  summary.periodsAskPerSecond = 80;
  summary.periodsCarriedPerSecond = 30.6;
  summary.periodStretch = 2.5;
  summary.periodStretchMost = 2.61;
  const QString text = SummaryText(summary);
  // Of its stations the worst, the codes at their periods first.
  EXPECT_TRUE(text.contains(QLatin1String(
      "worst age (the longest between two good reads): M09@0.5s 0.56 s (station 2), F00 4.70 s "
      "(station 2)")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String(
      "periods: 80.0 requests/s asked, the line carries 30.6 for them: every period stretched "
      "2.50 times at the end, 2.61 at the most")))
      << text.toStdString();
  const QJsonObject json = SummaryJson(summary);
  EXPECT_DOUBLE_EQ(2.61, json.value(QStringLiteral("periods"))
                             .toObject()
                             .value(QStringLiteral("stretch_most"))
                             .toDouble());
  const QJsonArray ages = json.value(QStringLiteral("worst_age")).toArray();
  ASSERT_EQ(5, ages.size());
  EXPECT_EQ(QStringLiteral("M09"), ages[3].toObject().value(QStringLiteral("code")).toString());
  EXPECT_DOUBLE_EQ(0.5, ages[3].toObject().value(QStringLiteral("period_s")).toDouble());
  EXPECT_DOUBLE_EQ(0.56, ages[3].toObject().value(QStringLiteral("worst_age_s")).toDouble());

  // Without periods, nothing of them is said.
  RunSummary plain;
  EXPECT_FALSE(SummaryText(plain).contains(QLatin1String("periods")));
  EXPECT_FALSE(SummaryJson(plain).contains(QStringLiteral("periods")));
}

TEST(SummaryText, GivenUpToldApartIntoRefusedAndTimedOut) {
  struct GivenUpCase {
    const char* name;
    qint64 givenUp;
    qint64 refused;
    qint64 timedOut;
    const char* firstLine;
  };
  const GivenUpCase cases[] = {
      {"both", 5, 2, 3,
       "Summary: 10 requests in 1.00 s: 5 good, 0 repeated, 5 given up (2 refused by the "
       "inverter, 3 timed out)"},
      {"refusedAlone", 2, 2, 0,
       "Summary: 10 requests in 1.00 s: 8 good, 0 repeated, 2 given up (2 refused by the "
       "inverter)"},
      {"timedOutAlone", 3, 0, 3,
       "Summary: 10 requests in 1.00 s: 7 good, 0 repeated, 3 given up (3 timed out)"},
      // A bad check sum to the end is neither: the three parts add up to the whole.
      {"anotherFailureBeside", 4, 1, 1,
       "Summary: 10 requests in 1.00 s: 6 good, 0 repeated, 4 given up (1 refused by the "
       "inverter, 1 timed out, 2 other)"},
      {"neitherRefusedNorTimedOut", 1, 0, 0,
       "Summary: 10 requests in 1.00 s: 9 good, 0 repeated, 1 given up"},
      {"noneGivenUp", 0, 0, 0, "Summary: 10 requests in 1.00 s: 10 good, 0 repeated, 0 given up"},
  };
  for (const GivenUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSummary summary;
    summary.requests = 10;
    summary.good = 10 - c.givenUp;
    summary.givenUp = c.givenUp;
    summary.refused = c.refused;
    summary.timedOut = c.timedOut;
    summary.elapsedMs = 1000;
    const QString text = SummaryText(summary);
    EXPECT_EQ(QLatin1String(c.firstLine), text.section(QLatin1Char('\n'), 0, 0));
    const QJsonObject json = SummaryJson(summary);
    EXPECT_EQ(static_cast<double>(c.refused), json.value(QStringLiteral("refused")).toDouble());
    EXPECT_EQ(static_cast<double>(c.timedOut), json.value(QStringLiteral("timed_out")).toDouble());
    EXPECT_EQ(static_cast<double>(c.givenUp), json.value(QStringLiteral("given_up")).toDouble());
  }
}

// A station's line: shown for every station when there are several, and for one alone when it was
// refused or timed out; a refusal is an answer, and a station given up for no reply is absent
// since the time it went.
TEST(SummaryText, EachStationsRefusalsTimeOutsAndAbsence) {
  struct StationCase {
    const char* name;
    std::vector<StationCounts> stations;
    std::vector<const char*> lines;  // every station line, in order
  };
  const StationCase cases[] = {
      {"oneStationAllGood", {{1, 10, 10, 0, 0, 0, -1}}, {}},
      {"oneStationThatTimedOut",
       {{1, 10, 8, 2, 0, 2, -1}},
       {"  station 1: 10 requests, 8 good, 2 given up (2 timed out)"}},
      {"oneStationThatRefused",
       {{1, 10, 7, 3, 3, 0, -1}},
       {"  station 1: 10 requests, 7 good, 3 given up (3 refused by the inverter)"}},
      {"severalStations",
       {{1, 40, 40, 0, 0, 0, -1}, {12, 40, 35, 5, 2, 3, -1}},
       {"  station 1: 40 requests, 40 good, 0 given up",
        "  station 12: 40 requests, 35 good, 5 given up (2 refused by the inverter, 3 timed out)"}},
      // Gone after answering: absent since then, and it did answer.
      {"goneSinceTwelveSeconds",
       {{1, 40, 40, 0, 0, 0, -1}, {12, 40, 30, 10, 0, 10, 12345}},
       {"  station 1: 40 requests, 40 good, 0 given up",
        "  station 12: 40 requests, 30 good, 10 given up (10 timed out), absent since 12.3 s into "
        "the run"}},
      {"neverAnswered",
       {{1, 40, 40, 0, 0, 0, -1}, {20, 6, 0, 6, 0, 6, 0}},
       {"  station 1: 40 requests, 40 good, 0 given up",
        "  station 20: 6 requests, 0 good, 6 given up (6 timed out), absent since 0.0 s into the "
        "run (never answered)"}},
      // No good reply, but a NAK is a reply: the station is there and says no.
      {"refusedEverything",
       {{1, 40, 40, 0, 0, 0, -1}, {2, 6, 0, 6, 6, 0, -1}},
       {"  station 1: 40 requests, 40 good, 0 given up",
        "  station 2: 6 requests, 0 good, 6 given up (6 refused by the inverter)"}},
      // Timed out before, answering again at the end: not absent.
      {"backAgain",
       {{1, 40, 40, 0, 0, 0, -1}, {3, 40, 38, 2, 0, 2, -1}},
       {"  station 1: 40 requests, 40 good, 0 given up",
        "  station 3: 40 requests, 38 good, 2 given up (2 timed out)"}},
  };
  for (const StationCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSummary summary;
    for (const StationCounts& station : c.stations) {
      summary.stations[station.station] = station;
      summary.requests += station.requests;
      summary.good += station.good;
      summary.givenUp += station.givenUp;
      summary.refused += station.refused;
      summary.timedOut += station.timedOut;
    }
    summary.elapsedMs = 20000;
    const QString text = SummaryText(summary);
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QLatin1String("  station "))) lines << line;
    }
    QStringList expected;
    for (const char* line : c.lines) expected << QLatin1String(line);
    EXPECT_EQ(expected, lines) << text.toStdString();

    const QJsonArray json = SummaryJson(summary).value(QStringLiteral("stations")).toArray();
    ASSERT_EQ(static_cast<qsizetype>(c.stations.size()), json.size());
    for (const QJsonValue& value : json) {
      const QJsonObject object = value.toObject();
      const StationCounts& station =
          summary.stations.at(object.value(QStringLiteral("station")).toInt());
      SCOPED_TRACE(testing::Message() << "station " << station.station);
      EXPECT_EQ(static_cast<double>(station.refused),
                object.value(QStringLiteral("refused")).toDouble());
      EXPECT_EQ(static_cast<double>(station.timedOut),
                object.value(QStringLiteral("timed_out")).toDouble());
      EXPECT_EQ(station.awaySinceMs >= 0, object.contains(QStringLiteral("away_since_s")));
      if (station.awaySinceMs >= 0) {
        EXPECT_DOUBLE_EQ(static_cast<double>(station.awaySinceMs) / 1000.0,
                         object.value(QStringLiteral("away_since_s")).toDouble());
      }
    }
  }
}

}  // namespace
}  // namespace host
