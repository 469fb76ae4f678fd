// The bus's health as Prometheus sees it: frenic-poll --simulate --metrics scraped by a real
// Prometheus server that the test starts on a free loopback port, with a scrape configuration
// of its own, and stops by its process id. Its query API must answer up == 1 for the gateway
// and the simulator's value of a polled code.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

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

}  // namespace
}  // namespace host
