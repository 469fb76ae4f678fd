// What /metrics says of the bus: each event and count where monitoring looks for it, in
// Prometheus's text format, and the address forms of --metrics.
#include "metrics/bus_metrics.h"

#include <gtest/gtest.h>

#include "cycle/run_summary.h"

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
      {"9464", true, "127.0.0.1", 9464},     {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"[::1]:9464", true, "::1", 9464},     {"9464x", false, "", 0},
      {"0", false, "", 0},                   {"70000", false, "", 0},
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
    return BusMetrics(settings, [this] { return clockMs; }, std::move(mqtt));
  }
  static Event Of(EventKind kind, qint32 station = 1) {
    Event event;
    event.kind = kind;
    event.station = station;
    return event;
  }
  qint64 clockMs = 1000;
  const QList<WordRow> rows;
};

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
  metrics.Tick(0, rows, summary);

  Event value = Of(EventKind::Value);
  value.area = 8;
  value.number = 9;
  value.hasRaw = true;
  value.raw = 3000;
  metrics.Emit(value);
  metrics.Emit(Of(EventKind::Repeat));
  Event refused = Of(EventKind::GiveUp);
  refused.nak = 80;
  metrics.Emit(refused);
  Event written = Of(EventKind::WriteDone);
  written.writeId = 3;
  metrics.Emit(written);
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
           "frenic_station_seconds_since_good_reply{station=\"1\"} 2.5",
           "frenic_round_trip_seconds_bucket{le=\"0.05\"} 1",
           "frenic_round_trip_seconds_bucket{le=\"0.15\"} 2",
           "frenic_round_trip_seconds_count 2",
           "frenic_line_up 0",
           "frenic_port_lost_total 1",
           "frenic_writes_total{source=\"mqtt\",result=\"written\"} 1",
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

TEST_F(BusMetricsTest, ValuesOnlyWhenAsked) {
  BusMetrics metrics = Made(/*values=*/false);
  Event value = Of(EventKind::Value);
  value.area = 8;
  value.number = 9;
  value.hasRaw = true;
  metrics.Emit(value);
  EXPECT_FALSE(metrics.Text().contains(QLatin1String("frenic_value")));
}

}  // namespace
}  // namespace host
