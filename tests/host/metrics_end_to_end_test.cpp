// The bus's health as Prometheus sees it: frenic-poll --simulate --metrics scraped by a real
// Prometheus server that the test starts on a free loopback port, with a scrape configuration
// of its own, and stops by its process id. Its query API must answer up == 1 for the gateway
// and the simulator's value of a polled code. And the endpoint as a server: clients that connect
// and send nothing must not keep a scrape from its answer, and serving must not delay the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host_process.h"

namespace host {
namespace {

constexpr int kWaitMs = 30000;  // Prometheus starts, scrapes every second, answers

// The first sample's value of an instant query, or empty.
QString QueryValue(int port, const QString& query) {
  const QByteArray body =
      HttpGet(port, QStringLiteral("/api/v1/query?query=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(query)));
  const QJsonArray result = QJsonDocument::fromJson(body)
                                .object()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("result"))
                                .toArray();
  if (result.isEmpty()) return QString();
  return result.at(0).toObject().value(QStringLiteral("value")).toArray().at(1).toString();
}

TEST(MetricsEndToEnd, PrometheusScrapesTheLineAndItsValues) {
  QTemporaryDir directory;
  const int metricsPort = FreeLoopbackPort();
  const int prometheusPort = FreeLoopbackPort();
  ASSERT_NE(metricsPort, prometheusPort);

  HostProcess gateway({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("--simulate"),
                       QStringLiteral("--metrics"), QString::number(metricsPort),
                       QStringLiteral("--metrics-values"), QStringLiteral("--duration"),
                       QStringLiteral("40"), QStringLiteral("M09"), QStringLiteral("F07")},
                      kWaitMs);
  ASSERT_TRUE(gateway.Started());

  QFile config(directory.filePath(QStringLiteral("prometheus.yml")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                              "scrape_configs:\n  - job_name: frenic\n    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(metricsPort)
                   .toUtf8());
  config.close();
  QProcess prometheus;
  EndsWithTheTest(&prometheus);
  prometheus.setProgram(QStringLiteral(FRENIC_PROMETHEUS_PATH));
  prometheus.setArguments(
      {QStringLiteral("--config.file=") + config.fileName(),
       QStringLiteral("--storage.tsdb.path=") + directory.filePath(QStringLiteral("data")),
       QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
  prometheus.setProcessChannelMode(QProcess::MergedChannels);
  prometheus.start();
  ASSERT_TRUE(prometheus.waitForStarted(kWaitMs));

  QString up;
  QString frequencyTime;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kWaitMs) {
    gateway.Take(1);  // keeps its output from filling the pipe
    up = QueryValue(prometheusPort, QStringLiteral("up{job=\"frenic\"}"));
    frequencyTime = QueryValue(prometheusPort, QStringLiteral("frenic_value{code=\"F07\"}"));
    if (up == QLatin1String("1") && !frequencyTime.isEmpty()) break;
    QThread::msleep(200);
  }
  EXPECT_EQ(QStringLiteral("1"), up) << prometheus.readAll().toStdString();
  EXPECT_EQ(QStringLiteral("6"), frequencyTime);  // F07 6.0 s, the simulator's factory setting
  EXPECT_EQ(QStringLiteral("1"), QueryValue(prometheusPort,
                                            QStringLiteral("frenic_station_up{station=\"1\"}")));
  EXPECT_NE(QString(), QueryValue(prometheusPort,
                                  QStringLiteral("frenic_requests_total{outcome=\"good\"}")));

  prometheus.terminate();
  prometheus.waitForFinished(kWaitMs);
  gateway.Signal(SIGTERM);
  EXPECT_EQ(0, gateway.Finish()) << gateway.Errors().toStdString();
}

// Connections to a loopback port that send nothing, closed when this goes. A connection the
// server's backlog has no room for is given up after 5 s.
class IdleClients {
 public:
  IdleClients(int port, int count) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    const timeval connectBound{5, 0};
    for (int i = 0; i < count; ++i) {
      const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (peer < 0) break;
      setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &connectBound, sizeof connectBound);
      if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(peer);
        break;
      }
      peers.push_back(peer);
    }
  }
  ~IdleClients() {
    for (const int peer : peers) close(peer);
  }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;
  int Count() const { return static_cast<int>(peers.size()); }

 private:
  std::vector<int> peers;
};

// The body of /metrics once it answers, within the gateway's bound; empty when it never does.
QByteArray FirstScrape(HostProcess& gateway, int port) {
  QElapsedTimer clock;
  clock.start();
  QByteArray body;
  while (body.isEmpty() && clock.elapsed() < kWaitMs) {
    gateway.Take(50);  // keeps its output from filling the pipe
    body = HttpGet(port, QStringLiteral("/metrics"));
  }
  return body;
}

// A connection that sends nothing holds one of the server's threads until its request time-out:
// with too few threads, or a long time-out, a few hundred of them keep Prometheus's scrape from
// its answer past its own time-out. The bound here is loose (a loaded machine); the time the
// scrape took is printed.
TEST(MetricsServer, IdleConnectionsLeaveTheScrapeAnswered) {
  constexpr int kIdleClients = 500;
  const int metricsPort = FreeLoopbackPort();
  HostProcess gateway({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("--simulate"),
                       QStringLiteral("--metrics"), QString::number(metricsPort),
                       QStringLiteral("--duration"), QStringLiteral("60"), QStringLiteral("M09")},
                      kWaitMs);
  ASSERT_TRUE(gateway.Started());
  ASSERT_FALSE(FirstScrape(gateway, metricsPort).isEmpty()) << gateway.Errors().toStdString();

  {
    const IdleClients idle(metricsPort, kIdleClients);
    ASSERT_EQ(kIdleClients, idle.Count());
    QElapsedTimer clock;
    clock.start();
    // HttpGet gives up after 5 s without a byte: answered at all is answered within 5 s.
    const QByteArray body = HttpGet(metricsPort, QStringLiteral("/metrics"));
    const qint64 tookMs = clock.elapsed();
    std::printf("scrape beside %d idle connections: %lld ms\n", kIdleClients,
                static_cast<long long>(tookMs));
    EXPECT_TRUE(body.contains("frenic_line_up")) << "no answer in " << tookMs << " ms";
  }

  gateway.Take();
  gateway.Signal(SIGTERM);
  EXPECT_EQ(0, gateway.Finish()) << gateway.Errors().toStdString();
}

// The wall time of one `--simulate --duration 2 M09` run, with `more` arguments.
qint64 RunMs(const QStringList& more) {
  QElapsedTimer clock;
  clock.start();
  HostProcess run(QStringList{QStringLiteral("--simulate"), QStringLiteral("--duration"),
                              QStringLiteral("2"), QStringLiteral("M09")} +
                      more,
                  kWaitMs);
  if (!run.Started() || run.Finish() != 0) return -1;
  return clock.elapsed();
}

// Serving /metrics must not hold the program at its end: the server's threads are ended at
// once. (The server's own wait is up to 2 s, and a 2 s run stops just after one began.) The
// least of two runs each, for a loaded machine.
TEST(MetricsServer, StopsAsSoonAsTheRunWithout) {
  const QStringList metrics = {QStringLiteral("--metrics"), QString::number(FreeLoopbackPort())};
  const qint64 without = std::min(RunMs({}), RunMs({}));
  const qint64 with = std::min(RunMs(metrics), RunMs(metrics));
  std::printf("a 2 s run: %lld ms, with --metrics %lld ms\n", static_cast<long long>(without),
              static_cast<long long>(with));
  ASSERT_GT(without, 0);
  ASSERT_GT(with, 0);
  EXPECT_LT(with - without, 1500);
}

}  // namespace
}  // namespace host
