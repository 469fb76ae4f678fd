#include "metrics/bus_metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "codes/code_catalogue.h"
#include "codes/function_codes.h"
#include "cycle/run_summary.h"
#include "tool_version.h"

namespace host {
namespace {

// The source label of frenic_writes_total: who asked for the write.
const char* WriteSourceLabel(RequestSource source) {
  switch (source) {
    case RequestSource::Mqtt:
      return "mqtt";
    case RequestSource::Control:
      return "control";
    case RequestSource::Restore:
      return "restore";
    case RequestSource::CommandLine:
    case RequestSource::FinalWrite:
      break;
  }
  return "command_line";
}

// The round trip's buckets, in seconds: a request on these lines takes 20 to 100 ms. The run's
// histogram keeps its counts at these bounds as each round trip is added.
constexpr auto kRoundTripBounds = [] {
  std::array<double, RoundTripHistogram::kMonitoringBoundsMs.size()> seconds{};
  for (std::size_t i = 0; i < seconds.size(); ++i)
    seconds[i] = RoundTripHistogram::kMonitoringBoundsMs[i] / 1000.0;
  return seconds;
}();
constexpr qint64 kSnapshotEveryMs = 250;  // how often the counts are taken from the run
// The server (civetweb, through prometheus-cpp's Exposer). It gives each connection a thread of
// its own, from the first byte of the request to the end of the answer, and a connection that
// sends nothing holds its thread until the request time-out: with one thread and the server's
// 30 s, one idle client kept every scrape waiting 30 s. A scraper sends its request as soon as it
// is connected, so a short time-out costs it nothing; with these, connections that send nothing
// are let go at kServerThreads / kRequestTimeoutMs a millisecond, and those beyond the threads
// wait their turn in the queue and the listening backlog, not in the kernel's SYN retries.
constexpr int kServerThreads = 64;
constexpr int kRequestTimeoutMs = 100;
constexpr int kServerQueue = 64;      // accepted connections waiting for a thread
constexpr int kListenBacklog = 1024;  // connections not yet accepted (the kernel caps it)
// Waking the server's listening thread as it stops: see EndServer.
constexpr auto kWakeEvery = std::chrono::milliseconds(5);
constexpr int kWakeConnectMs = 50;
constexpr int kFirstRefusal = 75;
constexpr int kLastRefusal = 80;

std::string Std(const QString& text) { return text.toStdString(); }

prometheus::ClientMetric Labelled(std::vector<std::pair<std::string, std::string>> labels) {
  prometheus::ClientMetric metric;
  for (auto& [name, value] : labels) metric.label.push_back({std::move(name), std::move(value)});
  return metric;
}

prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type) {
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = type;
  return family;
}

const char* WriteResult(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::Written:
      return "written";
    case WriteOutcome::Refused:
      return "refused";
    case WriteOutcome::GivenUp:
      return "given_up";
    case WriteOutcome::Dropped:
      return "dropped";
    case WriteOutcome::NotConfirmed:
      return "not_confirmed";
    case WriteOutcome::Superseded:
      return "superseded";
    case WriteOutcome::Busy:
      return "busy";
    case WriteOutcome::Expired:
      return "expired";
  }
  return "given_up";
}

// What a word of names says: the state's name, the names of the bits set, the error code's
// meaning; empty for a number, and for a state or an error code the catalogue has no name for.
std::string CodedText(qint32 area, qint32 number, quint16 raw) {
  const CodeInfo* code = FindCode(area, number);
  if (code == nullptr) return {};
  switch (code->kind) {
    case CodeKind::Bits:
      return Std(FormatValue(area, number, raw).value);
    case CodeKind::States: {
      const QString name = FormatValue(area, number, raw).value;
      for (const NamedValue& named : code->names) {
        if (named.name == name) return Std(name);
      }
      return {};
    }
    case CodeKind::ErrorCode:
      return Std(FormatValue(area, number, raw).unit);
    case CodeKind::Number:
    case CodeKind::Word:
      break;
  }
  return {};
}

// Connects to the server and hangs up at once, without waiting longer than kWakeConnectMs for
// the connection.
void Knock(const std::string& address, quint16 port) {
  sockaddr_storage peer{};
  socklen_t length = 0;
  auto* four = reinterpret_cast<sockaddr_in*>(&peer);
  auto* six = reinterpret_cast<sockaddr_in6*>(&peer);
  if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    if (four->sin_addr.s_addr == htonl(INADDR_ANY)) four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    if (IN6_IS_ADDR_UNSPECIFIED(&six->sin6_addr)) six->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    return;
  }
  const int knock = socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (knock < 0) return;
  if (connect(knock, reinterpret_cast<const sockaddr*>(&peer), length) != 0 &&
      errno == EINPROGRESS) {
    pollfd wait{knock, POLLOUT, 0};
    poll(&wait, 1, kWakeConnectMs);
  }
  close(knock);
}

// Ends the server at once. Its stop sets a flag and waits for the listening thread, which looks
// at the flag only between polls of the listening socket, each of up to 2 s: without a
// connection coming in, every stop of the program waited for the rest of that poll. So while
// the stop waits, a connection is made every few milliseconds, which ends the poll; one accepted
// before the flag is set is a request of nothing, over at once.
void EndServer(std::unique_ptr<prometheus::Exposer>* exposer, const std::string& address,
               quint16 port) {
  if (*exposer == nullptr) return;
  std::atomic<bool> ended{false};
  std::thread knocker([&ended, &address, port] {
    while (!ended.load()) {
      Knock(address, port);
      std::this_thread::sleep_for(kWakeEvery);
    }
  });
  exposer->reset();
  ended.store(true);
  knocker.join();
}

}  // namespace

bool ParseMetricsAddress(const QString& text, MetricsSettings* settings, QString* error) {
  QString host = QStringLiteral("127.0.0.1");
  QString port = text.trimmed();
  const qsizetype colon = port.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    host = port.left(colon);
    port = port.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
      host = host.mid(1, host.size() - 2);
    }
  }
  bool ok = false;
  const uint number = port.toUInt(&ok);
  if (!ok || number == 0 || number > 65535) {
    *error = QStringLiteral(
                 "'%1' is no port: give PORT or ADDRESS:PORT, e.g. 9464 or "
                 "0.0.0.0:9464")
                 .arg(text);
    return false;
  }
  unsigned char parsed[sizeof(in6_addr)];
  const QByteArray bytes = host.toLatin1();
  if (inet_pton(AF_INET, bytes.constData(), parsed) != 1 &&
      inet_pton(AF_INET6, bytes.constData(), parsed) != 1) {
    *error = QStringLiteral(
                 "'%1' is no address to listen on: give an IP address, e.g. "
                 "127.0.0.1 or 0.0.0.0")
                 .arg(host);
    return false;
  }
  settings->enabled = true;
  settings->address = host;
  settings->port = static_cast<quint16>(number);
  return true;
}

struct BusMetrics::State : public prometheus::Collectable {
  struct Station {
    double good = 0;
    double repeated = 0;
    double refused = 0;
    double timedOut = 0;
    double failed = 0;
    bool away = false;
    qint64 lastGoodMs = -1;
    std::map<int, double> refusalsByNak;
  };
  // A polled word's series: its labels stay; its value and, for a word of names, its text move.
  struct Polled {
    std::string code;  // "M09"
    std::string unit;  // the catalogue's unit of a number; empty for any other word
    std::string text;  // what a word of names says now; empty for a number
    double value = 0;
    quint16 raw = 0;  // the word it was made from
  };

  MetricsSettings settings;
  std::function<qint64()> nowMs;
  std::function<qint64()> unixMs;
  Mqtt mqtt;
  std::function<qint64()> auditLost;  // asked on the poller's thread; null: none lost
  qint64 snapshotAtRunMs = -1;        // the poller's thread's: the run's time of the last snapshot

  mutable std::mutex mutex;  // all below: written by the poller's thread, read by the server's
  std::map<qint32, Station> stations;
  std::map<std::pair<std::string, std::string>, double> writes;  // (source, result)
  std::map<std::pair<qint32, qint32>, Polled> values;  // by station and area * 100 + number
  std::vector<std::uint64_t> roundTripCounts =
      std::vector<std::uint64_t>(std::size(kRoundTripBounds), 0);
  std::uint64_t roundTrips = 0;
  double roundTripSeconds = 0;
  bool lineUp = true;
  double portLost = 0;
  LineShare share;
  bool mqttUp = false;
  double mqttSent = 0;
  double auditRecordsLost = 0;

  std::unique_ptr<prometheus::Exposer> exposer;

  std::vector<prometheus::MetricFamily> Collect() const override {
    using prometheus::MetricType;
    std::lock_guard<std::mutex> hold(mutex);
    const qint64 now = nowMs();
    const qint64 unixNow = unixMs();
    auto build = Family("frenic_build_info", "1, with the version of frenic-poll as -V gives it",
                        MetricType::Gauge);
    auto version = Labelled({{"version", tools::kProjectVersion}});
    version.gauge.value = 1;
    build.metric.push_back(std::move(version));
    auto requests = Family("frenic_requests_total",
                           "Requests by station and how they ended: good, repeated (a failed "
                           "reply sent again), refused (by the inverter), timed_out, failed",
                           MetricType::Counter);
    auto refusals = Family("frenic_refusals_total",
                           "Requests the inverter refused, by its NAK code", MetricType::Counter);
    auto up =
        Family("frenic_station_up", "1 once the station has answered and while it does, else 0",
               MetricType::Gauge);
    auto lastGood =
        Family("frenic_station_last_good_reply_timestamp_seconds",
               "When the station last answered well, in seconds since 1970", MetricType::Gauge);
    for (const auto& [number, station] : stations) {
      const std::string name = std::to_string(number);
      for (const auto& [outcome, count] : {std::pair<const char*, double>{"good", station.good},
                                           {"repeated", station.repeated},
                                           {"refused", station.refused},
                                           {"timed_out", station.timedOut},
                                           {"failed", station.failed}}) {
        auto metric = Labelled({{"station", name}, {"outcome", outcome}});
        metric.counter.value = count;
        requests.metric.push_back(std::move(metric));
      }
      for (const auto& [nak, count] : station.refusalsByNak) {
        auto metric = Labelled({{"station", name}, {"nak", std::to_string(nak)}});
        metric.counter.value = count;
        refusals.metric.push_back(std::move(metric));
      }
      auto isUp = Labelled({{"station", name}});
      isUp.gauge.value = (station.good > 0 || station.refused > 0) && !station.away ? 1 : 0;
      up.metric.push_back(std::move(isUp));
      if (station.lastGoodMs >= 0) {
        // Its age on the monotonic clock, from the time of day now: a step of the time of day
        // moves it with the clock, as it moves every other time of the scrape.
        auto metric = Labelled({{"station", name}});
        metric.gauge.value = static_cast<double>(unixNow - (now - station.lastGoodMs)) / 1000.0;
        lastGood.metric.push_back(std::move(metric));
      }
    }

    auto roundTrip = Family("frenic_round_trip_seconds",
                            "Round trip of each whole reply, from the request's first byte to "
                            "the reply's last",
                            MetricType::Histogram);
    prometheus::ClientMetric histogram;
    histogram.histogram.sample_count = roundTrips;
    histogram.histogram.sample_sum = roundTripSeconds;
    for (std::size_t i = 0; i < std::size(kRoundTripBounds); ++i) {
      histogram.histogram.bucket.push_back({roundTripCounts[i], kRoundTripBounds[i]});
    }
    histogram.histogram.bucket.push_back({roundTrips, std::numeric_limits<double>::infinity()});
    roundTrip.metric.push_back(std::move(histogram));

    std::vector<prometheus::MetricFamily> families = {std::move(build),    std::move(requests),
                                                      std::move(refusals), std::move(roundTrip),
                                                      std::move(up),       std::move(lastGood)};
    const auto gauge = [&families](const char* name, const char* help, double value) {
      auto family = Family(name, help, prometheus::MetricType::Gauge);
      prometheus::ClientMetric metric;
      metric.gauge.value = value;
      family.metric.push_back(std::move(metric));
      families.push_back(std::move(family));
    };
    if (share.known) {
      gauge("frenic_line_share", "The run's requests against what the line allows (0 to 1)",
            share.share);
    }
    if (share.limitPerSecond > 0) {
      gauge("frenic_line_limit_requests_per_second",
            "Requests a second the line allows at its speed, with the inverter's turnaround",
            share.limitPerSecond);
    }
    gauge("frenic_line_up", "1 while the serial line is open", lineUp ? 1 : 0);
    auto lost = Family("frenic_port_lost_total", "Times the serial line went away",
                       prometheus::MetricType::Counter);
    prometheus::ClientMetric lostCount;
    lostCount.counter.value = portLost;
    lost.metric.push_back(std::move(lostCount));
    families.push_back(std::move(lost));
    auto audit = Family("frenic_audit_records_lost_total",
                        "Records of writes the audit file could not take (--audit)",
                        prometheus::MetricType::Counter);
    prometheus::ClientMetric auditCount;
    auditCount.counter.value = auditRecordsLost;
    audit.metric.push_back(std::move(auditCount));
    families.push_back(std::move(audit));

    auto written =
        Family("frenic_writes_total", "Writes by where they came from and how they ended",
               prometheus::MetricType::Counter);
    for (const auto& [key, count] : writes) {
      auto metric = Labelled({{"source", key.first}, {"result", key.second}});
      metric.counter.value = count;
      written.metric.push_back(std::move(metric));
    }
    families.push_back(std::move(written));
    if (mqtt.connected) {
      gauge("frenic_mqtt_connected", "1 while the MQTT gateway is connected to its broker",
            mqttUp ? 1 : 0);
      auto sent =
          Family("frenic_mqtt_messages_published_total",
                 "Messages the gateway handed to its broker", prometheus::MetricType::Counter);
      prometheus::ClientMetric count;
      count.counter.value = mqttSent;
      sent.metric.push_back(std::move(count));
      families.push_back(std::move(sent));
    }
    if (settings.values) {
      auto polled = Family("frenic_value",
                           "Each polled word: a number in the catalogue's unit, a word of names "
                           "(states, bits, an error code) as its word",
                           prometheus::MetricType::Gauge);
      auto said = Family("frenic_value_info", "1, with what a polled word of names says now",
                         prometheus::MetricType::Gauge);
      for (const auto& [key, value] : values) {
        const std::string station = std::to_string(key.first);
        auto metric =
            value.unit.empty()
                ? Labelled({{"station", station}, {"code", value.code}})
                : Labelled({{"station", station}, {"code", value.code}, {"unit", value.unit}});
        metric.gauge.value = value.value;
        polled.metric.push_back(std::move(metric));
        if (value.text.empty()) continue;
        auto info = Labelled({{"station", station}, {"code", value.code}, {"text", value.text}});
        info.gauge.value = 1;
        said.metric.push_back(std::move(info));
      }
      families.push_back(std::move(polled));
      if (!said.metric.empty()) families.push_back(std::move(said));
    }
    return families;
  }
};

BusMetrics::BusMetrics(const MetricsSettings& settings, std::function<qint64()> nowMs,
                       std::function<qint64()> unixMs, Mqtt mqtt)
    : state(std::make_shared<State>()) {
  state->settings = settings;
  state->nowMs = std::move(nowMs);
  state->unixMs = std::move(unixMs);
  state->mqtt = std::move(mqtt);
}

BusMetrics::~BusMetrics() {
  // The server's threads end before the state they read.
  EndServer(&state->exposer, Std(state->settings.address), state->settings.port);
}

bool BusMetrics::Start(QString* error) {
  const QString address = state->settings.address.contains(QLatin1Char(':'))
                              ? QStringLiteral("[%1]").arg(state->settings.address)
                              : state->settings.address;
  const std::string bind = Std(QStringLiteral("%1:%2").arg(address).arg(state->settings.port));
  try {
    state->exposer = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", bind,                                  //
                                 "num_threads", std::to_string(kServerThreads),            //
                                 "request_timeout_ms", std::to_string(kRequestTimeoutMs),  //
                                 "connection_queue", std::to_string(kServerQueue),         //
                                 "listen_backlog", std::to_string(kListenBacklog),         //
                                 "enable_keep_alive", "no"});
  } catch (const std::exception& failure) {
    *error = QStringLiteral(
                 "the metrics cannot be served on %1 (%2): is the port taken? "
                 "Give another with --metrics ADDRESS:PORT")
                 .arg(QString::fromStdString(bind), QString::fromUtf8(failure.what()));
    return false;
  }
  state->exposer->RegisterCollectable(state);
  return true;
}

QString BusMetrics::Url() const {
  const QString address = state->settings.address.contains(QLatin1Char(':'))
                              ? QStringLiteral("[%1]").arg(state->settings.address)
                              : state->settings.address;
  return QStringLiteral("http://%1:%2/metrics").arg(address).arg(state->settings.port);
}

void BusMetrics::SetAuditLost(std::function<qint64()> recordsLost) {
  state->auditLost = std::move(recordsLost);
}

void BusMetrics::Emit(const Event& event) {
  std::lock_guard<std::mutex> hold(state->mutex);
  switch (event.kind) {
    case EventKind::Repeat:
      ++state->stations[event.station].repeated;
      return;
    case EventKind::GiveUp:
      if (event.nak >= kFirstRefusal && event.nak <= kLastRefusal) {
        ++state->stations[event.station].refusalsByNak[event.nak];
      }
      return;
    case EventKind::WriteDone:
    case EventKind::WriteFailed:
      ++state->writes[{
          WriteSourceLabel(event.source),
          event.kind == EventKind::WriteDone ? "written" : WriteResult(event.writeOutcome)}];
      return;
    case EventKind::PortLost:
      state->lineUp = false;
      return;
    case EventKind::PortReopened:
      state->lineUp = true;
      return;
    default:
      return;
  }
}

void BusMetrics::Tick(qint64 runMs, const LineState& line, const RunSummary& counts) {
  // Every turn of the run loop comes here: between snapshots, nothing is read, not even a clock.
  if (state->snapshotAtRunMs >= 0 && runMs - state->snapshotAtRunMs < kSnapshotEveryMs) return;
  state->snapshotAtRunMs = runMs;
  const qint64 now = state->nowMs();
  // The run's time is in its counts only at its end: until then, the tick's (the same clock).
  const LineShare share = ShareOfLine(counts, std::max(counts.elapsedMs, runMs));
  const double auditLost = state->auditLost ? static_cast<double>(state->auditLost()) : 0;
  // Kept by the histogram as the round trips came: no pass over its buckets here.
  const std::array<qint64, kRoundTripBounds.size()> atMost =
      counts.roundTrips.CountsAtMonitoringBounds();
  // The gateway is asked here, on its own thread, never by the server's.
  const bool mqttUp = state->mqtt.connected && state->mqtt.connected();
  const double mqttSent =
      state->mqtt.messagesSent ? static_cast<double>(state->mqtt.messagesSent()) : 0;
  std::lock_guard<std::mutex> hold(state->mutex);
  state->mqttUp = mqttUp;
  state->mqttSent = mqttSent;
  state->auditRecordsLost = auditLost;
  for (const auto& [number, station] : line.Stations()) {
    // On the metrics' own clock, which the scrape's time of day is reckoned from.
    if (station.lastGoodMs >= 0)
      state->stations[number].lastGoodMs = now - (runMs - station.lastGoodMs);
  }
  if (state->settings.values) {
    for (const WordRow& row : line.Rows()) {
      if (!row.hasValue) continue;
      State::Polled& polled = state->values[{row.station, row.area * 100 + row.number}];
      if (polled.code.empty()) {
        polled.code = Std(CodeName(row.area, row.number));
        polled.unit = Std(ScaleOf(row.area, row.number).unit);
      } else if (polled.raw == row.raw) {
        continue;  // as it was at the last snapshot: most words are
      }
      polled.raw = row.raw;
      polled.text = CodedText(row.area, row.number, row.raw);
      polled.value = NumericValue(row.area, row.number, row.raw);
    }
  }
  for (const auto& [number, station] : counts.stations) {
    State::Station& kept = state->stations[number];
    kept.good = static_cast<double>(station.good);
    kept.refused = static_cast<double>(station.refused);
    kept.timedOut = static_cast<double>(station.timedOut);
    kept.failed = static_cast<double>(station.givenUp - station.refused - station.timedOut);
    kept.away = station.awaySinceMs >= 0;
  }
  for (std::size_t i = 0; i < atMost.size(); ++i) {
    state->roundTripCounts[i] = static_cast<std::uint64_t>(atMost[i]);
  }
  state->roundTrips = static_cast<std::uint64_t>(counts.roundTrips.Count());
  state->roundTripSeconds = counts.roundTrips.SumMs() / 1000.0;
  state->portLost = static_cast<double>(counts.portLost);
  state->share = share;
}

QString BusMetrics::Text() const {
  const prometheus::TextSerializer serializer;
  return QString::fromStdString(serializer.Serialize(state->Collect()));
}

}  // namespace host
