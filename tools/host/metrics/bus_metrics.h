// The bus's health for Prometheus: an EventSink of the poller that keeps what monitoring asks
// of a line, served as /metrics in Prometheus's text format (--metrics ADDR:PORT). prometheus-cpp
// is used in bus_metrics.cpp alone; the rest of the program sees this class only.
//
// A label holds only what stays the same for the series; what a coded word says now is the
// text of its info series, which is 1 for the current text alone.
//
//   frenic_build_info{version}               1; the version -V gives
//   frenic_requests_total{station,outcome}   good, repeated, refused, timed_out, failed
//   frenic_refusals_total{station,nak}       the inverter's NAK code of each refusal
//   frenic_round_trip_seconds                histogram of whole replies
//   frenic_line_share                        of what the line allows (once it can be measured)
//   frenic_line_limit_requests_per_second    what the line allows
//   frenic_line_up                           1 while the serial line is open
//   frenic_port_lost_total                   times the line went away
//   frenic_station_up{station}               1 once it answered, 0 while it does not
//   frenic_station_last_good_reply_timestamp_seconds{station}   Unix time of it
//   frenic_writes_total{source,result}       source command_line or mqtt; result written,
//                                            refused, given_up, dropped, not_confirmed
//   frenic_mqtt_connected                    1 while the gateway is connected (with --mqtt)
//   frenic_mqtt_messages_published_total     messages handed to the broker
//   frenic_audit_records_lost_total          records of writes the audit file could not take
//   frenic_value{station,code[,unit]}        each polled word (--metrics-values): in the
//                                            catalogue's unit; a word of names (states, bits,
//                                            an error code) as its word, with no unit
//   frenic_value_info{station,code,text}     1: what a word of names says now
#ifndef FRENIC_HOST_METRICS_BUS_METRICS_H
#define FRENIC_HOST_METRICS_BUS_METRICS_H

#include <QtCore/QString>
#include <functional>
#include <memory>

#include "cycle/events.h"
#include "cycle/line_state.h"

namespace host {

struct MetricsSettings {
  bool enabled = false;           // --metrics given
  QString address = "127.0.0.1";  // where /metrics is served
  quint16 port = 9464;
  bool values = false;  // --metrics-values: the polled words as frenic_value
};

// "9464", "127.0.0.1:9464", "0.0.0.0:9464", "[::1]:9464". False with the reason otherwise.
bool ParseMetricsAddress(const QString& text, MetricsSettings* settings, QString* error);

class BusMetrics : public EventSink {
 public:
  // What the MQTT gateway says of itself, asked on the poller's thread; both null without one.
  struct Mqtt {
    std::function<bool()> connected;
    std::function<qint64()> messagesSent;
  };
  // `nowMs`: a monotonic clock in milliseconds; `unixMs`: the time of day, in milliseconds
  // since 1970 (for the time of a station's last good reply).
  BusMetrics(const MetricsSettings& settings, std::function<qint64()> nowMs,
             std::function<qint64()> unixMs, Mqtt mqtt);
  ~BusMetrics() override;
  BusMetrics(const BusMetrics&) = delete;
  BusMetrics& operator=(const BusMetrics&) = delete;

  // Serves /metrics. False with the reason (the address is taken, say) in *error.
  bool Start(QString* error);
  // Where it serves, for the start line: "http://127.0.0.1:9464/metrics".
  QString Url() const;
  // The audit file's count of records it could not write, asked on the poller's thread at a
  // tick; without it the count is 0.
  void SetAuditLost(std::function<qint64()> recordsLost);

  void Emit(const Event& event) override;
  // The words' values and the stations' latest good replies are taken from the line's state
  // here, not from every read: a steady value costs the metrics nothing.
  bool TakesSteadyValues() const override { return false; }
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override;

  // The exposition as Prometheus scrapes it, for tests and for the served page alike.
  QString Text() const;

 private:
  struct State;
  std::shared_ptr<State> state;  // the server holds it weakly; it is ended first
};

}  // namespace host

#endif  // FRENIC_HOST_METRICS_BUS_METRICS_H
