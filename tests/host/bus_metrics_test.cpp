// What /metrics says of the bus: each event and count where monitoring looks for it, in
// Prometheus's text format, and the address forms of --metrics.
#include "metrics/bus_metrics.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codes/function_codes.h"
#include "cycle/run_summary.h"
#include "tool_version.h"

namespace host {
namespace {

TEST(MetricsAddress, PortAloneIsLoopbackAndEveryFaultIsNamed) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    quint16 port;
  };
  const Case cases[] = {
      {"9464", true, "127.0.0.1", 9464},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"[::1]:9464", true, "::1", 9464},
      {"9464x", false, "", 0},
      {"0", false, "", 0},
      {"70000", false, "", 0},
      {"localhost:9464", false, "", 0},  // a name would be looked up: an address is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MetricsSettings settings;
    QString error;
    EXPECT_EQ(c.ok, ParseMetricsAddress(QString::fromLatin1(c.text), &settings, &error));
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(QString::fromLatin1(c.address), settings.address);
    EXPECT_EQ(c.port, settings.port);
  }
}

class BusMetricsTest : public testing::Test {
 protected:
  BusMetrics Made(bool values) {
    MetricsSettings settings;
    settings.values = values;
    BusMetrics::Mqtt mqtt;
    mqtt.connected = [] { return true; };
    mqtt.messagesSent = [] { return qint64{7}; };
    return BusMetrics(
        settings, [this] { return clockMs; }, [this] { return unixMs; }, std::move(mqtt));
  }
  static Event Of(EventKind kind, qint32 station = 1) {
    Event event;
    event.kind = kind;
    event.station = station;
    return event;
  }
  // A word read well at `runMs`, as the line's state keeps it: the metrics take it at a tick.
  void Read(qint32 area, qint32 number, quint16 raw, qint32 station = 1) {
    WordRow& row = lineState.Row(lineState.RowIndex(station, area, number, /*cyclic=*/true, runMs));
    row.hasValue = true;
    row.raw = raw;
    row.lastGoodMs = runMs;
    lineState.Station(station).lastGoodMs = runMs;
  }
  qint64 clockMs = 1000;
  qint64 unixMs = 1700000000000;  // 2023-11-14 22:13:20 UTC
  qint64 runMs = 0;               // the run's clock, which started at clockMs 1000
  LineState lineState;
  const LineState& rows = lineState;
};

// The series of the exposition, one a line: "name" and its label names in their order, e.g.
// "frenic_value station,code,unit"; `selector` keeps those whose line starts with it.
QStringList SeriesLabels(const QString& text, const QString& selector) {
  QStringList series;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || !line.startsWith(selector)) {
      continue;
    }
    const qsizetype brace = line.indexOf(QLatin1Char('{'));
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (brace < 0 || brace > space) {
      series << line.left(space) + QLatin1Char(' ');
      continue;
    }
    QStringList names;
    qsizetype at = brace + 1;
    while (at < line.size() && line.at(at) != QLatin1Char('}')) {
      const qsizetype equals = line.indexOf(QLatin1Char('='), at);
      names << line.mid(at, equals - at);
      at = equals + 2;  // past ="
      while (line.at(at) != QLatin1Char('"')) at += line.at(at) == QLatin1Char('\\') ? 2 : 1;
      at += 1;  // past the closing quote
      if (line.at(at) == QLatin1Char(',')) at += 1;
    }
    series << line.left(brace) + QLatin1Char(' ') + names.join(QLatin1Char(','));
  }
  return series;
}

// A label holds only what stays the same for the series: where it is from and what it is of.
// Each row: the series a selector picks, and the labels every one of them has.
TEST_F(BusMetricsTest, EachMetricHasItsFixedLabels) {
  BusMetrics metrics = Made(/*values=*/true);
  metrics.SetAuditLost([] { return qint64{0}; });
  RunSummary summary;
  summary.stations[1].station = 1;
  summary.stations[1].good = 3;
  summary.requests = 100;
  summary.bytesOnLine = 3200;
  for (int i = 0; i < 100; ++i) summary.roundTrips.Add(40);
  runMs = 10000;
  Read(8, 9, 3000);  // M09 output frequency, a number in Hz
  Read(8, 26, 72);   // M26 newest communication error, a coded word
  Read(8, 14, 1);    // M14 operating state, bits
  metrics.Tick(10000, rows, summary);
  Event refused = Of(EventKind::GiveUp);
  refused.nak = 78;
  metrics.Emit(refused);
  metrics.Emit(Of(EventKind::WriteDone));
  const QString text = metrics.Text();

  struct Case {
    const char* selector;
    const char* labels;
  };
  const Case cases[] = {
      {"frenic_requests_total{", "station,outcome"},
      {"frenic_refusals_total{", "station,nak"},
      {"frenic_round_trip_seconds_bucket", "le"},
      {"frenic_round_trip_seconds_count ", ""},
      {"frenic_station_up", "station"},
      {"frenic_station_last_good_reply_timestamp_seconds", "station"},
      {"frenic_line_share ", ""},
      {"frenic_line_limit_requests_per_second ", ""},
      {"frenic_line_up ", ""},
      {"frenic_port_lost_total ", ""},
      {"frenic_writes_total", "source,result"},
      {"frenic_mqtt_connected ", ""},
      {"frenic_mqtt_messages_published_total ", ""},
      {"frenic_audit_records_lost_total ", ""},
      {"frenic_build_info", "version"},
      {"frenic_value{station=\"1\",code=\"M09\"", "station,code,unit"},  // the catalogue's unit
      {"frenic_value{station=\"1\",code=\"M26\"", "station,code"},  // no unit, and not its text
      {"frenic_value{station=\"1\",code=\"M14\"", "station,code"},
      {"frenic_value_info", "station,code,text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    const QStringList series = SeriesLabels(text, QLatin1String(c.selector));
    ASSERT_FALSE(series.isEmpty()) << text.toStdString();
    for (const QString& one : series) {
      EXPECT_EQ(QLatin1String(c.labels), one.section(QLatin1Char(' '), 1)) << one.toStdString();
    }
  }
  EXPECT_TRUE(SeriesLabels(text, QStringLiteral("frenic_station_seconds_since")).isEmpty());
}

// A coded word's text is what it says now, not what the series is: the value keeps its one
// series as the text changes, and the text's info series is the current one alone.
TEST_F(BusMetricsTest, ACodedWordsTextMovesOnlyInItsInfo) {
  struct Case {
    const char* name;
    qint32 area;
    qint32 number;
    quint16 before;
    quint16 after;
    const char* value;    // frenic_value's series after both, for station 1
    const char* oldText;  // the text of `before`, gone after
    const char* newText;  // frenic_value_info's text after both; empty: a number has none
  };
  const Case cases[] = {
      {"error code", 8, 26, 0, 72, "frenic_value{station=\"1\",code=\"M26\"} 72", "no error",
       "parity error"},
      {"states", 4, 36, 0, 1, "frenic_value{station=\"1\",code=\"H36\"} 1", "none", "even"},
      {"bits", 8, 14, 1, 2, "frenic_value{station=\"1\",code=\"M14\"} 2", "FWD", "REV"},
      {"number", 8, 9, 3000, 1500, "frenic_value{station=\"1\",code=\"M09\",unit=\"Hz\"} 15", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusMetrics metrics = Made(/*values=*/true);
    const RunSummary summary;
    lineState = LineState();  // each row's own line
    Read(c.area, c.number, c.before);
    metrics.Tick(runMs, lineState, summary);
    clockMs += 250;  // the next snapshot
    runMs += 250;
    Read(c.area, c.number, c.after);
    metrics.Tick(runMs, lineState, summary);
    const QString text = metrics.Text();
    const QString code = QStringLiteral("code=\"%1\"").arg(CodeName(c.area, c.number));
    const QStringList values = SeriesLabels(text, QStringLiteral("frenic_value{"));
    ASSERT_EQ(1, values.size()) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.value) + QLatin1Char('\n'))) << text.toStdString();
    const QStringList info = SeriesLabels(text, QStringLiteral("frenic_value_info{"));
    if (*c.newText == '\0') {
      EXPECT_TRUE(info.isEmpty()) << text.toStdString();
      continue;
    }
    ASSERT_EQ(1, info.size()) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("frenic_value_info{station=\"1\",%1,text=\"%2\"} 1\n")
                                  .arg(code, QLatin1String(c.newText))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("text=\"%1\"").arg(QLatin1String(c.oldText))));
  }
}

TEST_F(BusMetricsTest, BuildInfoHasTheVersionTheProgramGives) {
  BusMetrics metrics = Made(/*values=*/false);
  EXPECT_TRUE(metrics.Text().contains(QStringLiteral("frenic_build_info{version=\"%1\"} 1\n")
                                          .arg(QLatin1String(tools::kProjectVersion))));
}

// The last good reply as a point in time, from the monotonic clock's age of it: it stays put
// between scrapes, and the age is time() - it in a query.
TEST_F(BusMetricsTest, LastGoodReplyIsAUnixTimestamp) {
  BusMetrics metrics = Made(/*values=*/false);
  Read(8, 9, 3000, /*station=*/3);  // at clockMs 1000
  metrics.Tick(runMs, lineState, RunSummary());
  clockMs = 3500;
  unixMs += 2500;
  const QString text = metrics.Text();
  EXPECT_TRUE(text.contains(QLatin1String(
      "frenic_station_last_good_reply_timestamp_seconds{station=\"3\"} 1700000000\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(
      QLatin1String("# TYPE frenic_station_last_good_reply_timestamp_seconds gauge")));
}

// The run's counts have no time of their own until its end: the share of the line is measured
// at the time of the tick, as the summary at the end measures it.
TEST_F(BusMetricsTest, LineShareIsServedWhileTheRunGoesOn) {
  BusMetrics metrics = Made(/*values=*/false);
  RunSummary summary;  // elapsedMs 0, as during the run
  summary.requests = 100;
  summary.bytesOnLine = 3200;
  for (int i = 0; i < 100; ++i) summary.roundTrips.Add(40);
  metrics.Tick(/*nowMs=*/10000, rows, summary);
  RunSummary atEnd = summary;
  atEnd.elapsedMs = 10000;
  const LineShare share = ShareOfLine(atEnd);
  ASSERT_TRUE(share.known);
  const QString text = metrics.Text();
  const qsizetype line = text.indexOf(QLatin1String("\nfrenic_line_share "));
  ASSERT_GE(line, 0) << text.toStdString();
  const QString value =
      text.mid(line).section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(' '), 1);
  EXPECT_NEAR(share.share, value.toDouble(), 1e-12);
}

// Records of writes the audit file could not take, as the file counts them, asked at the tick.
TEST_F(BusMetricsTest, AuditRecordsLostFromTheAuditFile) {
  BusMetrics metrics = Made(/*values=*/false);
  EXPECT_TRUE(metrics.Text().contains(QLatin1String("frenic_audit_records_lost_total 0\n")));
  qint64 lost = 3;
  metrics.SetAuditLost([&lost] { return lost; });
  const RunSummary summary;
  metrics.Tick(0, rows, summary);
  lost = 4;  // asked on the poller's thread, at the tick, never by the server's
  const QString text = metrics.Text();
  EXPECT_TRUE(text.contains(QLatin1String("# TYPE frenic_audit_records_lost_total counter")));
  EXPECT_TRUE(text.contains(QLatin1String("frenic_audit_records_lost_total 3\n")))
      << text.toStdString();
}

TEST_F(BusMetricsTest, EachOutcomeIsWhereMonitoringLooksForIt) {
  BusMetrics metrics = Made(/*values=*/true);
  RunSummary summary;
  StationCounts& one = summary.stations[1];
  one.station = 1;
  one.good = 40;
  one.givenUp = 5;
  one.refused = 2;
  one.timedOut = 1;
  StationCounts& twelve = summary.stations[12];
  twelve.station = 12;
  twelve.givenUp = 1;
  twelve.timedOut = 1;
  twelve.awaySinceMs = 500;
  summary.roundTrips.Add(38);
  summary.roundTrips.Add(120);
  summary.portLost = 1;
  Read(8, 9, 3000);
  metrics.Tick(0, rows, summary);

  metrics.Emit(Of(EventKind::Repeat));
  Event refused = Of(EventKind::GiveUp);
  refused.nak = 80;
  metrics.Emit(refused);
  Event written = Of(EventKind::WriteDone);
  written.writeId = 3;
  written.source = RequestSource::Mqtt;
  metrics.Emit(written);
  // A write through the control socket is counted as its own, not as MQTT's.
  Event controlWrite = Of(EventKind::WriteDone);
  controlWrite.writeId = 3;
  controlWrite.source = RequestSource::Control;
  metrics.Emit(controlWrite);
  Event dropped = Of(EventKind::WriteFailed);
  dropped.writeOutcome = WriteOutcome::Dropped;
  metrics.Emit(dropped);
  metrics.Emit(Of(EventKind::PortLost));
  clockMs = 3500;

  const QString text = metrics.Text();
  for (const char* line : {
           "frenic_requests_total{station=\"1\",outcome=\"good\"} 40",
           "frenic_requests_total{station=\"1\",outcome=\"repeated\"} 1",
           "frenic_requests_total{station=\"1\",outcome=\"refused\"} 2",
           "frenic_requests_total{station=\"1\",outcome=\"timed_out\"} 1",
           "frenic_requests_total{station=\"1\",outcome=\"failed\"} 2",
           "frenic_refusals_total{station=\"1\",nak=\"80\"} 1",
           "frenic_station_up{station=\"1\"} 1",
           "frenic_station_up{station=\"12\"} 0",  // away, and never answered
           "frenic_station_last_good_reply_timestamp_seconds{station=\"1\"} 1699999997.5",
           "frenic_round_trip_seconds_bucket{le=\"0.05\"} 1",
           "frenic_round_trip_seconds_bucket{le=\"0.15\"} 2",
           "frenic_round_trip_seconds_count 2",
           "frenic_line_up 0",
           "frenic_port_lost_total 1",
           "frenic_writes_total{source=\"mqtt\",result=\"written\"} 1",
           "frenic_writes_total{source=\"control\",result=\"written\"} 1",
           "frenic_writes_total{source=\"command_line\",result=\"dropped\"} 1",
           "frenic_mqtt_connected 1",
           "frenic_mqtt_messages_published_total 7",
           "frenic_value{station=\"1\",code=\"M09\",unit=\"Hz\"} 30",
           "# TYPE frenic_round_trip_seconds histogram",
       }) {
    EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
  }
  EXPECT_FALSE(text.contains(QLatin1String("frenic_line_share ")));  // too short to measure
}

// The round-trip histogram is the round trips the run recorded: each bucket the count at or
// below its bound, +Inf, the sum and the count all of them, at each snapshot, with the times
// recorded since the last one in it and none counted twice. The times are more than the
// histogram's 1 % from every bound, so the count of each bucket is exact.
TEST_F(BusMetricsTest, RoundTripHistogramIsTheRoundTripsRecorded) {
  struct Case {
    const char* name;
    std::vector<double> firstMs;  // recorded before the first snapshot
    std::vector<double> thenMs;   // and before the second
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one in each bucket", {4, 9, 19, 29, 45, 70, 95, 140, 190, 290, 450, 900, 1900, 2500}, {}},
      {"all in one bucket", std::vector<double>(40, 25.0), {}},
      {"beyond every bound and the last edge", {150000}, {3000}},
      {"more between snapshots", {38, 120}, {38, 0.5, 700, 47}},
      {"the first after an empty snapshot", {}, {12}},
  };
  const std::vector<double> boundsMs = {5, 10, 20, 30, 50, 75, 100, 150, 200, 300, 500, 1000, 2000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusMetrics metrics = Made(/*values=*/false);
    RunSummary summary;
    std::vector<double> recorded;
    const auto record = [&](const std::vector<double>& times) {
      for (const double ms : times) {
        summary.roundTrips.Add(ms);
        recorded.push_back(ms);
      }
    };
    for (const bool second : {false, true}) {
      SCOPED_TRACE(second ? "second snapshot" : "first snapshot");
      record(second ? c.thenMs : c.firstMs);
      metrics.Tick(runMs, rows, summary);
      runMs += 250;  // the next snapshot is due
      clockMs += 250;
      std::vector<qint64> expected;
      for (const double bound : boundsMs) {
        expected.push_back(std::count_if(recorded.begin(), recorded.end(),
                                         [bound](double ms) { return ms <= bound; }));
      }
      expected.push_back(static_cast<qint64>(recorded.size()));  // +Inf
      const QString text = metrics.Text();
      std::vector<qint64> buckets;
      std::vector<double> bounds;
      double sum = -1;
      qint64 count = -1;
      for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char(' '), -1);
        if (line.startsWith(QLatin1String("frenic_round_trip_seconds_bucket{le=\""))) {
          bounds.push_back(line.section(QLatin1Char('"'), 1, 1).toDouble());
          buckets.push_back(value.toLongLong());
        } else if (line.startsWith(QLatin1String("frenic_round_trip_seconds_sum "))) {
          sum = value.toDouble();
        } else if (line.startsWith(QLatin1String("frenic_round_trip_seconds_count "))) {
          count = value.toLongLong();
        }
      }
      EXPECT_EQ(expected, buckets) << text.toStdString();
      ASSERT_EQ(boundsMs.size() + 1, bounds.size());
      for (std::size_t i = 0; i < boundsMs.size(); ++i) {
        EXPECT_DOUBLE_EQ(boundsMs[i] / 1000.0, bounds[i]);
      }
      EXPECT_TRUE(std::isinf(bounds.back()));
      EXPECT_EQ(static_cast<qint64>(recorded.size()), count);
      double recordedMs = 0;
      for (const double ms : recorded) recordedMs += ms;
      EXPECT_DOUBLE_EQ(recordedMs / 1000.0, sum);
    }
  }
}

// A tick comes at every turn of the run loop; the counts are taken at most every 250 ms, and
// then whole.
TEST_F(BusMetricsTest, SnapshotsAreTakenEveryQuarterSecondOfTheRun) {
  BusMetrics metrics = Made(/*values=*/false);
  RunSummary summary;
  summary.roundTrips.Add(40);
  metrics.Tick(runMs, rows, summary);
  summary.roundTrips.Add(40);
  metrics.Tick(runMs + 249, rows, summary);  // too soon: the first snapshot stands
  EXPECT_TRUE(metrics.Text().contains(QLatin1String("frenic_round_trip_seconds_count 1\n")));
  metrics.Tick(runMs + 250, rows, summary);
  EXPECT_TRUE(metrics.Text().contains(QLatin1String("frenic_round_trip_seconds_count 2\n")));
}

TEST_F(BusMetricsTest, ValuesOnlyWhenAsked) {
  BusMetrics metrics = Made(/*values=*/false);
  Read(8, 9, 0);
  metrics.Tick(runMs, lineState, RunSummary());
  EXPECT_FALSE(metrics.Text().contains(QLatin1String("frenic_value")));
}

}  // namespace
}  // namespace host
