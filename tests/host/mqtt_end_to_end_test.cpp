// frenic-poll --simulate --mqtt against a real mosquitto broker that each test starts on a free
// loopback port with its own configuration file and stops by its process id. A subscriber in the
// test (Debian's mosquitto_sub and mosquitto_pub) checks the retained values and their
// JSON, writes from the broker allowed and refused, the last will when frenic-poll is killed, and
// that polling goes on while the broker is away, with the values published again when it is back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <functional>
#include <memory>

#include "embedded_simulator.h"
#include "host_process.h"

namespace host {
namespace {

constexpr int kWaitMs = 15000;  // a bound for things that take well under a second or two

bool Listening(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<quint16>(port));
  const bool connected =
      ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(probe);
  return connected;
}

// Debian's mosquitto on 127.0.0.1:port with a configuration file of its own.
class Broker {
 public:
  ~Broker() { Stop(); }

  // `extra`: more configuration lines. Waits until the broker listens.
  bool Start(int brokerPort, const QString& extra = QString()) {
    port = brokerPort;
    QFile config(directory.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\n").arg(port).toUtf8());
    // Started as root, the broker would become the user mosquitto, and a change of user drops
    // the signal that ends it with the test: it stays the user the test runs as.
    const passwd* user = getpwuid(geteuid());
    if (user != nullptr) config.write("user " + QByteArray(user->pw_name) + "\n");
    config.write(extra.isEmpty() ? QByteArray("allow_anonymous true\n") : extra.toUtf8());
    config.close();
    process.setProgram(QStringLiteral(FRENIC_MOSQUITTO_PATH));
    EndsWithTheTest(&process);
    process.setArguments({QStringLiteral("-c"), config.fileName()});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(kWaitMs)) return false;
    QElapsedTimer clock;
    clock.start();
    while (!Listening(port)) {
      if (clock.elapsed() > kWaitMs || process.state() == QProcess::NotRunning) return false;
      QThread::msleep(20);
    }
    return true;
  }

  // Stops the broker this test started, by its process id.
  void Stop() {
    if (process.state() == QProcess::NotRunning) return;
    kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(kWaitMs)) {
      kill(static_cast<pid_t>(process.processId()), SIGKILL);
      process.waitForFinished(kWaitMs);
    }
  }

  // What it wrote since the last look (there is no event loop here: this reads the pipe).
  QString Log() {
    process.waitForReadyRead(1);
    return QString::fromLocal8Bit(process.readAll());
  }
  QString Directory() const { return directory.path(); }

  int port = 0;

 private:
  QTemporaryDir directory;
  QProcess process;
};

struct Message {
  QString topic;
  QByteArray payload;
  bool retained = false;
  QJsonObject Json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub on everything under a prefix, each message a line "RETAIN TOPIC PAYLOAD". The
// test's clients are Debian's own: no MQTT client of ours checks ours, and no client thread
// runs in this process beside the child processes it starts.
class Subscriber {
 public:
  // `options`: more of mosquitto_sub's, e.g. a session of its own.
  Subscriber(int port, const QString& pattern, const QStringList& options = {}) {
    process.setProgram(QStringLiteral(FRENIC_MOSQUITTO_SUB_PATH));
    EndsWithTheTest(&process);
    process.setArguments(QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("-p"), QString::number(port),
                                     QStringLiteral("-t"), pattern, QStringLiteral("-F"),
                                     QStringLiteral("%r %t %p")} +
                         options);
    process.start();
    EXPECT_TRUE(process.waitForStarted(kWaitMs));
  }
  ~Subscriber() {
    process.kill();
    process.waitForFinished(kWaitMs);
  }

  // What came in since the last look.
  void Take() {
    process.waitForReadyRead(1);
    pending += process.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      const qsizetype first = line.indexOf(' ');
      const qsizetype second = line.indexOf(' ', first + 1);
      if (first < 0) continue;
      Message message;
      message.retained = line.left(first) == "1";
      message.topic = QString::fromUtf8(second < 0 ? line.mid(first + 1)
                                                   : line.mid(first + 1, second - first - 1));
      message.payload = second < 0 ? QByteArray() : line.mid(second + 1);
      messages.append(message);
    }
  }

  QList<Message> On(const QString& topic) const {
    QList<Message> found;
    for (const Message& message : messages) {
      if (message.topic == topic) found << message;
    }
    return found;
  }

  QList<Message> messages;

 private:
  QProcess process;
  QByteArray pending;
};

// mosquitto_pub, one message, not retained; at QoS 1 it is true once the broker acknowledged it.
bool Publish(int port, const QString& topic, const QByteArray& payload, int qos = 0) {
  return QProcess::execute(
             QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
              QString::number(port), QStringLiteral("-q"), QString::number(qos),
              QStringLiteral("-t"), topic, QStringLiteral("-m"), QString::fromUtf8(payload)}) == 0;
}

// mosquitto_pub over MQTT 5 at QoS 1, the message with an expiry of `expirySeconds`.
bool PublishExpiring(int port, const QString& topic, const QByteArray& payload, int expirySeconds) {
  return QProcess::execute(QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
                           {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                            QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                            QStringLiteral("-V"), QStringLiteral("mqttv5"), QStringLiteral("-D"),
                            QStringLiteral("publish"), QStringLiteral("message-expiry-interval"),
                            QString::number(expirySeconds), QStringLiteral("-t"), topic,
                            QStringLiteral("-m"), QString::fromUtf8(payload)}) == 0;
}

// mosquitto_pub -l: each of `lines` as a message of its own, at QoS 1, in one connection.
bool PublishLines(int port, const QString& topic, const QList<QByteArray>& lines) {
  QProcess publisher;
  publisher.start(QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                   QStringLiteral("-t"), topic, QStringLiteral("-l")});
  if (!publisher.waitForStarted(kWaitMs)) return false;
  for (const QByteArray& line : lines) publisher.write(line + '\n');
  publisher.closeWriteChannel();
  return publisher.waitForFinished(kWaitMs) && publisher.exitCode() == 0;
}

// frenic-poll --simulate as a gateway to the broker at `url`, its JSON records kept.
std::unique_ptr<HostProcess> StartedGateway(const QString& url, const QString& prefix,
                                            const QStringList& arguments,
                                            const QProcessEnvironment& environment) {
  return std::make_unique<HostProcess>(
      QStringList{QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("--simulate"),
                  QStringLiteral("--mqtt"), url, QStringLiteral("--mqtt-prefix"), prefix,
                  QStringLiteral("--mqtt-reconnect-max"), QStringLiteral("1")} +
          arguments,
      kWaitMs, environment);
}

class MqttEndToEnd : public testing::Test {
 protected:
  MqttEndToEnd()
      : prefix(QStringLiteral("frenic/test%1").arg(getpid())), port(FreeLoopbackPort()) {}

  // Waits, within a bound, until `holds`, reading the gateway's output and the subscriber's
  // messages meanwhile (a full pipe would stall the gateway).
  bool WaitFor(const std::function<bool()>& holds, int boundMs = kWaitMs) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
      for (Subscriber* subscriber : subscribers) subscriber->Take();
      if (gateway) gateway->Take(1);
      if (holds()) return true;
      if (clock.elapsed() > boundMs) return false;
      QThread::msleep(20);
    }
  }

  Subscriber& Subscribe(const QString& pattern = QString(), const QStringList& options = {}) {
    owned.push_back(std::make_unique<Subscriber>(
        port, pattern.isEmpty() ? prefix + QStringLiteral("/#") : pattern, options));
    subscribers.append(owned.back().get());
    return *owned.back();
  }

  // Persistence on: the broker keeps its sessions, and the messages queued for them, across
  // its own restart.
  QString KeepingSessions() const {
    return QStringLiteral("allow_anonymous true\npersistence true\npersistence_location %1/\n")
        .arg(broker.Directory());
  }

  void StartGateway(
      const QStringList& arguments,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
      QString url = QString()) {
    if (url.isEmpty()) url = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    gateway = StartedGateway(url, prefix, arguments, environment);
    ASSERT_TRUE(gateway->Started());
  }

  QString Topic(const char* rest) const { return prefix + QLatin1Char('/') + QLatin1String(rest); }

  bool HasStatus(const Subscriber& subscriber, const char* status) const {
    const QList<Message> all = subscriber.On(Topic("status"));
    return !all.isEmpty() && all.last().payload == status;
  }

  const QString prefix;
  const int port;
  Broker broker;
  std::unique_ptr<HostProcess> gateway;
  std::vector<std::unique_ptr<Subscriber>> owned;
  QList<Subscriber*> subscribers;
};

TEST_F(MqttEndToEnd, ValuesAreRetainedAsJsonWithTheStatusOnline) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("M09"), QStringLiteral("M12"), QStringLiteral("S05")});
  Subscriber& live = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return !live.On(Topic("1/M09")).isEmpty() && !live.On(Topic("1/M12")).isEmpty() &&
           !live.On(Topic("1/S05")).isEmpty();
  })) << gateway->Errors().toStdString();

  // One who comes later finds what the broker kept.
  Subscriber& later = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(later, "online") && !later.On(Topic("1/M09")).isEmpty() &&
           !later.On(Topic("1/M12")).isEmpty() && !later.On(Topic("1/S05")).isEmpty();
  }));
  EXPECT_TRUE(later.On(Topic("status")).first().retained);
  const Message m12 = later.On(Topic("1/M12")).first();
  EXPECT_TRUE(m12.retained);
  const QJsonObject value = m12.Json();
  EXPECT_TRUE(value.value(QStringLiteral("value")).isDouble()) << m12.payload.toStdString();
  EXPECT_EQ(QStringLiteral("V"), value.value(QStringLiteral("unit")).toString());
  EXPECT_EQ(QStringLiteral("output voltage"), value.value(QStringLiteral("name")).toString());
  EXPECT_EQ(QStringLiteral("M12"), value.value(QStringLiteral("code")).toString());
  EXPECT_EQ(1, value.value(QStringLiteral("station")).toInt());
  EXPECT_EQ(QStringLiteral("good"), value.value(QStringLiteral("status")).toString());
  const int raw = value.value(QStringLiteral("raw")).toInt(-1);
  EXPECT_GE(raw, 0);
  EXPECT_DOUBLE_EQ(raw / 10.0, value.value(QStringLiteral("value")).toDouble());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
          .match(value.value(QStringLiteral("time")).toString())
          .hasMatch())
      << value.value(QStringLiteral("time")).toString().toStdString();
}

TEST_F(MqttEndToEnd, AnAllowedWriteReachesTheInverterAndARefusedOneDoesNot) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"), QStringLiteral("S05"),
                QStringLiteral("S06")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(subscriber, "online") && !subscriber.On(Topic("1/S06")).isEmpty();
  })) << gateway->Errors().toStdString();

  // Not allowed, and out of range: an error each, nothing written.
  ASSERT_TRUE(Publish(port, Topic("1/S06/set"), "1"));
  ASSERT_TRUE(Publish(port, Topic("1/S05/set"), "400.5"));
  ASSERT_TRUE(WaitFor([&] {
    return !subscriber.On(Topic("1/S06/error")).isEmpty() &&
           !subscriber.On(Topic("1/S05/error")).isEmpty();
  }));
  EXPECT_TRUE(subscriber.On(Topic("1/S06/error"))
                  .first()
                  .Json()
                  .value(QStringLiteral("error"))
                  .toString()
                  .contains(QLatin1String("may not be written")));
  EXPECT_TRUE(subscriber.On(Topic("1/S05/error"))
                  .first()
                  .Json()
                  .value(QStringLiteral("error"))
                  .toString()
                  .contains(QLatin1String("range")));

  // Allowed and in range: written, and read back from the inverter by the poll.
  ASSERT_TRUE(Publish(port, Topic("1/S05/set"), "12.34"));
  ASSERT_TRUE(WaitFor([&] {
    const QList<Message> values = subscriber.On(Topic("1/S05"));
    return !subscriber.On(Topic("1/S05/result")).isEmpty() && !values.isEmpty() &&
           values.last().Json().value(QStringLiteral("raw")).toInt() == 1234;
  })) << gateway->Errors().toStdString();
  const QJsonObject result = subscriber.On(Topic("1/S05/result")).first().Json();
  EXPECT_EQ(QStringLiteral("written"), result.value(QStringLiteral("result")).toString());
  EXPECT_EQ(1234, result.value(QStringLiteral("raw")).toInt());
  // Only the allowed write went out; S06 stayed as it was.
  EXPECT_EQ(1, subscriber.On(Topic("1/S05/result")).size());
  EXPECT_TRUE(subscriber.On(Topic("1/S06/result")).isEmpty());
  for (const Message& message : subscriber.On(Topic("1/S06"))) {
    EXPECT_EQ(0, message.Json().value(QStringLiteral("raw")).toInt(-1));
  }
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
}

// As an MQTT 5 client asks: the write with a Response Topic and Correlation Data, published by
// Debian's mosquitto_pub; the answer comes on that topic with the data given back, the same as on
// /result: the asker's id, the value read back after the write and the milliseconds it took.
TEST_F(MqttEndToEnd, AnMqtt5RequestIsAnsweredOnItsResponseTopicWithItsCorrelationData) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  QTemporaryDir directory;
  const QString audit = directory.filePath(QStringLiteral("audit.jsonl"));
  StartGateway({QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"),
                QStringLiteral("--audit"), audit, QStringLiteral("M09"), QStringLiteral("S05")});
  const QString answers = QStringLiteral("answers/%1").arg(getpid());
  Subscriber& subscriber = Subscribe();
  Subscriber& asker = Subscribe(answers, {QStringLiteral("-V"), QStringLiteral("mqttv5"),
                                          QStringLiteral("-F"), QStringLiteral("%r %t %D|%p")});
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(subscriber, "online") && !subscriber.On(Topic("1/S05")).isEmpty();
  })) << gateway->Errors().toStdString();
  ASSERT_EQ(0, QProcess::execute(QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
                                 {QStringLiteral("-h"),
                                  QStringLiteral("127.0.0.1"),
                                  QStringLiteral("-p"),
                                  QString::number(port),
                                  QStringLiteral("-q"),
                                  QStringLiteral("1"),
                                  QStringLiteral("-V"),
                                  QStringLiteral("mqttv5"),
                                  QStringLiteral("-D"),
                                  QStringLiteral("publish"),
                                  QStringLiteral("response-topic"),
                                  answers,
                                  QStringLiteral("-D"),
                                  QStringLiteral("publish"),
                                  QStringLiteral("correlation-data"),
                                  QStringLiteral("req-42"),
                                  QStringLiteral("-t"),
                                  Topic("1/S05/set"),
                                  QStringLiteral("-m"),
                                  QStringLiteral("{\"value\":45.5,\"id\":\"a7\"}")}));
  ASSERT_TRUE(WaitFor([&] {
    return !asker.On(answers).isEmpty() && !subscriber.On(Topic("1/S05/result")).isEmpty();
  })) << gateway->Errors().toStdString();
  const QByteArray answer = asker.On(answers).first().payload;
  ASSERT_TRUE(answer.startsWith("req-42|")) << answer.toStdString();
  const QByteArray json = answer.mid(answer.indexOf('|') + 1);
  EXPECT_EQ(subscriber.On(Topic("1/S05/result")).first().payload, json);
  const QJsonObject result = QJsonDocument::fromJson(json).object();
  EXPECT_EQ(QStringLiteral("written"), result.value(QStringLiteral("result")).toString());
  EXPECT_EQ(QStringLiteral("a7"), result.value(QStringLiteral("id")).toString());
  EXPECT_EQ(45.5, result.value(QStringLiteral("read_back")).toDouble());
  EXPECT_EQ(4550, result.value(QStringLiteral("read_back_raw")).toInt());
  EXPECT_GE(result.value(QStringLiteral("took_ms")).toInt(-1), 0);
  EXPECT_EQ(1, asker.On(answers).size());
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  // The write's line in the audit file: from MQTT, S05 as it was polled before, and after.
  QFile in(audit);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = in.readAll().trimmed().split('\n');
  ASSERT_EQ(1, lines.size());
  const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(QStringLiteral("mqtt"), line.value(QStringLiteral("source")).toString());
  EXPECT_EQ(QStringLiteral("S05"), line.value(QStringLiteral("code")).toString());
  EXPECT_TRUE(line.value(QStringLiteral("before")).isObject());
  EXPECT_EQ(
      4550,
      line.value(QStringLiteral("read_back")).toObject().value(QStringLiteral("raw")).toInt());
  EXPECT_EQ(QStringLiteral("written"), line.value(QStringLiteral("result")).toString());
}

// Writes for one code faster than the line can take them: the driver keeps one queued write for
// it, and each write it replaces is answered at once, never left to the end of the run.
TEST_F(MqttEndToEnd, FiveHundredWritesAtOnceAreEachAnsweredWithinFiveSeconds) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway(
      {QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"), QStringLiteral("S05")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  QList<QByteArray> values;
  for (int raw = 1; raw <= 500; ++raw) values << QByteArray::number(raw / 100.0, 'f', 2);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(PublishLines(port, Topic("1/S05/set"), values));
  ASSERT_TRUE(WaitFor([&] { return subscriber.On(Topic("1/S05/result")).size() >= 500; },
                      5000 - static_cast<int>(clock.elapsed())))
      << subscriber.On(Topic("1/S05/result")).size() << " results\n"
      << gateway->Errors().toStdString();
  // One result for each, and the newest value is the inverter's.
  QMap<int, QString> results;
  for (const Message& message : subscriber.On(Topic("1/S05/result"))) {
    const QJsonObject result = message.Json();
    const int raw = result.value(QStringLiteral("raw")).toInt();
    EXPECT_FALSE(results.contains(raw)) << "two results for " << raw;
    results.insert(raw, result.value(QStringLiteral("result")).toString());
  }
  EXPECT_EQ(500, results.size());
  EXPECT_EQ(QStringLiteral("written"), results.value(500));
  for (const QString& result : results) {
    EXPECT_TRUE(result == QLatin1String("written") || result == QLatin1String("superseded"))
        << result.toStdString();
  }
  ASSERT_TRUE(WaitFor([&] {
    const QList<Message> read = subscriber.On(Topic("1/S05"));
    return !read.isEmpty() && read.last().Json().value(QStringLiteral("raw")).toInt() == 500;
  }));
}

// Writes published while the broker goes away twice and comes back: the gateway's session keeps
// those that come while it reconnects, and every write the broker acknowledged ends in exactly
// one /result; none is carried out stale, by its time or by the gateway's absence.
TEST_F(MqttEndToEnd, EveryAcknowledgedWriteEndsInOneResultAcrossBrokerRestarts) {
  ASSERT_TRUE(broker.Start(port, KeepingSessions())) << broker.Log().toStdString();
  const qint64 maxAgeMs = 2000;
  // Its pauses between attempts (0.5, 1, 2 s) leave it away well after the broker is back.
  StartGateway({QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"),
                QStringLiteral("--mqtt-write-max-age"), QStringLiteral("2"),
                QStringLiteral("--mqtt-reconnect-max"), QStringLiteral("3"),
                QStringLiteral("S05")});
  // The results are read in a session of their own too, so that none is lost to the test.
  Subscriber& results =
      Subscribe(prefix + QStringLiteral("/+/+/result"),
                {QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("1"),
                 QStringLiteral("-i"), QStringLiteral("frenic-test-results-%1").arg(getpid())});
  const auto connections = [this] {
    return static_cast<int>(gateway->Errors().count(QLatin1String("connected to")));
  };
  int outages = 0;
  ASSERT_TRUE(WaitFor([&] { return connections() == 1; })) << gateway->Errors().toStdString();

  // Each write has a word of its own, by which its result is found.
  struct Asked {
    QDateTime publishedAt;
    bool plain;      // a number, with no time of its own
    bool stale;      // its time is older than the max age
    bool whileAway;  // published while the gateway was away: kept in its session
  };
  QMap<int, Asked> acknowledged;
  int nextRaw = 1;
  const auto publishSome = [&](int count, bool whileAway) {
    for (int i = 0; i < count; ++i) {
      const int raw = nextRaw++;
      const QDateTime now = QDateTime::currentDateTimeUtc();
      const bool plain = raw % 3 == 0;
      const bool stale = !plain && raw % 5 == 0;
      const QByteArray payload =
          plain ? QByteArray::number(raw / 100.0, 'f', 2)
                : QStringLiteral("{\"raw\":%1,\"time\":\"%2\"}")
                      .arg(raw)
                      .arg((stale ? now.addSecs(-10) : now).toString(Qt::ISODateWithMs))
                      .toUtf8();
      if (Publish(port, Topic("1/S05/set"), payload, /*qos=*/1)) {
        acknowledged.insert(raw, {now, plain, stale, whileAway && connections() == outages});
      }
      for (Subscriber* subscriber : subscribers) subscriber->Take();
      gateway->Take();
    }
  };
  publishSome(40, false);
  for (outages = 1; outages <= 2; ++outages) {
    SCOPED_TRACE(testing::Message() << "outage " << outages);
    broker.Stop();
    QThread::msleep(static_cast<unsigned long>(maxAgeMs + 500));  // longer than the max age
    ASSERT_TRUE(broker.Start(port, KeepingSessions())) << broker.Log().toStdString();
    publishSome(30, true);  // while the gateway is still away: kept in its session
    ASSERT_TRUE(WaitFor([&] { return connections() == outages + 1; }))
        << gateway->Errors().toStdString();
    publishSome(30, false);
  }
  ASSERT_GE(acknowledged.size(), 100);

  // QoS 1 is at least once: a message the broker took in, or sent, just before it stopped may
  // come again after its restart, the same to the byte (its time to the millisecond). That is
  // the one result again; two results of one write would differ.
  QMap<int, QList<QJsonObject>> resultsOf;
  ASSERT_TRUE(WaitFor([&] {
    resultsOf.clear();
    QSet<QByteArray> seen;
    for (const Message& message : results.messages) {
      if (seen.contains(message.payload)) continue;
      seen.insert(message.payload);
      const QJsonObject result = message.Json();
      resultsOf[result.value(QStringLiteral("raw")).toInt()].append(result);
    }
    for (auto write = acknowledged.cbegin(); write != acknowledged.cend(); ++write) {
      if (!resultsOf.contains(write.key())) return false;
    }
    return true;
  })) << resultsOf.size()
      << " of " << acknowledged.size() << " writes have a result\n"
      << gateway->Errors().toStdString();
  int keptAndCarriedOut = 0;  // published while the gateway was away, and not expired
  int keptAndTooOld = 0;      // and expired for the absence
  for (auto write = acknowledged.cbegin(); write != acknowledged.cend(); ++write) {
    SCOPED_TRACE(testing::Message() << "raw " << write.key());
    const QList<QJsonObject>& ended = resultsOf.value(write.key());
    ASSERT_EQ(1, ended.size()) << QJsonDocument(ended.first()).toJson().toStdString()
                               << QJsonDocument(ended.last()).toJson().toStdString();
    const QString result = ended[0].value(QStringLiteral("result")).toString();
    if (write->stale) {
      EXPECT_EQ(QStringLiteral("expired"), result);
    } else if (write->whileAway && !write->plain) {
      // Its own time says it is fresh, however long the gateway was away.
      EXPECT_NE(QStringLiteral("expired"), result);
      ++keptAndCarriedOut;
    } else if (write->whileAway) {
      // A number with no time, kept through an absence longer than the max age.
      EXPECT_EQ(QStringLiteral("expired"), result);
      ++keptAndTooOld;
    }
    if (result == QLatin1String("written")) {
      // Taken within the max age of its publishing, and written at once.
      const QDateTime at = QDateTime::fromString(ended[0].value(QStringLiteral("time")).toString(),
                                                 Qt::ISODateWithMs);
      EXPECT_LE(write->publishedAt.msecsTo(at), maxAgeMs + 1000);
    } else {
      EXPECT_TRUE(result == QLatin1String("superseded") || result == QLatin1String("expired"))
          << result.toStdString();
    }
  }
  EXPECT_GT(keptAndCarriedOut, 0);
  EXPECT_GT(keptAndTooOld, 0);
  EXPECT_TRUE(gateway->Running());
}

// The session outlives the program too: writes published while frenic-poll is not running are
// answered when it starts again, carried out if their time or their MQTT 5 expiry says they are
// fresh. A number with neither waited for no one knows how long.
TEST_F(MqttEndToEnd, WritesPublishedWhileTheGatewayIsStoppedAreAnsweredWhenItStarts) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  const QStringList arguments = {QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"),
                                 QStringLiteral("S05")};
  StartGateway(arguments);
  ASSERT_TRUE(WaitFor([&] { return gateway->Errors().contains(QLatin1String("connected to")); }))
      << gateway->Errors().toStdString();
  gateway->Signal(SIGINT);
  ASSERT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();

  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "offline"); }));
  const QByteArray timed = QStringLiteral("{\"value\":12.34,\"id\":\"timed\",\"time\":\"%1\"}")
                               .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                               .toUtf8();
  ASSERT_TRUE(Publish(port, Topic("1/S05/set"), "5", /*qos=*/1));
  ASSERT_TRUE(Publish(port, Topic("1/S05/set"), timed, /*qos=*/1));
  ASSERT_TRUE(PublishExpiring(port, Topic("1/S05/set"), "7", /*expirySeconds=*/60));
  StartGateway(arguments);
  ASSERT_TRUE(WaitFor([&] { return subscriber.On(Topic("1/S05/result")).size() >= 3; }))
      << gateway->Errors().toStdString();
  const QList<Message> results = subscriber.On(Topic("1/S05/result"));
  const QJsonObject plain = results[0].Json();
  EXPECT_EQ(QStringLiteral("expired"), plain.value(QStringLiteral("result")).toString());
  EXPECT_TRUE(
      plain.value(QStringLiteral("reason")).toString().contains(QLatin1String("before this run")));
  const QJsonObject fresh = results[1].Json();
  EXPECT_EQ(QStringLiteral("timed"), fresh.value(QStringLiteral("id")).toString());
  EXPECT_EQ(QStringLiteral("written"), fresh.value(QStringLiteral("result")).toString());
  const QJsonObject expiring = results[2].Json();
  EXPECT_EQ(700, expiring.value(QStringLiteral("raw")).toInt());
  EXPECT_EQ(QStringLiteral("written"), expiring.value(QStringLiteral("result")).toString());
  ASSERT_TRUE(WaitFor([&] {
    const QList<Message> values = subscriber.On(Topic("1/S05"));
    return !values.isEmpty() && values.last().Json().value(QStringLiteral("raw")).toInt() == 700;
  }));
}

TEST_F(MqttEndToEnd, AWriteTheInverterRefusesIsPublishedWithItsNak) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("--sim-no-link"), QStringLiteral("--mqtt-allow-write"),
                QStringLiteral("S05"), QStringLiteral("S05")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  ASSERT_TRUE(Publish(port, Topic("1/S05/set"), "10"));
  ASSERT_TRUE(WaitFor([&] { return !subscriber.On(Topic("1/S05/result")).isEmpty(); }))
      << gateway->Errors().toStdString();
  const QJsonObject result = subscriber.On(Topic("1/S05/result")).first().Json();
  EXPECT_EQ(QStringLiteral("refused"), result.value(QStringLiteral("result")).toString());
  EXPECT_EQ(76, result.value(QStringLiteral("nak")).toInt());  // the link may not command
  // Refused once, not repeated: one error message, not one a repeat.
  EXPECT_EQ(1, subscriber.On(Topic("1/S05/error")).size());
}

// A retained /set published while the gateway runs is never written: the broker hands it on
// with its retain flag (MQTT 5's retain as published), and the gateway refuses it as at start.
TEST_F(MqttEndToEnd, ARetainedWritePublishedWhileRunningIsNotWritten) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway(
      {QStringLiteral("--mqtt-allow-write"), QStringLiteral("S05"), QStringLiteral("M09")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  ASSERT_EQ(0, QProcess::execute(QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
                                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("-p"), QString::number(port), QStringLiteral("-q"),
                                  QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("-t"),
                                  Topic("1/S05/set"), QStringLiteral("-m"), QStringLiteral("20")}));
  ASSERT_TRUE(WaitFor([&] { return !subscriber.On(Topic("1/S05/error")).isEmpty(); }))
      << gateway->Errors().toStdString();
  EXPECT_TRUE(subscriber.On(Topic("1/S05/error")).first().payload.contains("retained"));
  EXPECT_TRUE(subscriber.On(Topic("1/S05/result")).isEmpty());
  // Clear the retained message for whoever comes next.
  QProcess::execute(QStringLiteral(FRENIC_MOSQUITTO_PUB_PATH),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(port), QStringLiteral("-r"), QStringLiteral("-n"),
                     QStringLiteral("-t"), Topic("1/S05/set")});
}

// Each station's availability on its own topic: online only once it has answered, offline while
// it does not (given up and probed), with the reason, and at the end.
TEST_F(MqttEndToEnd, EachStationHasItsOwnAvailability) {
  // The simulator's threads start before any child is forked: the thread sanitizer does not
  // follow threads started after a fork.
  QTemporaryDir directory;
  frenic_sim::SimulatorOptions options;
  options.stations = {1, 12};
  options.linkPath = directory.filePath(QStringLiteral("inverter")).toStdString();
  frenic_sim::EmbeddedSimulator simulator(options);
  std::string reply;
  ASSERT_TRUE(simulator.Start(&reply)) << reply;
  ASSERT_TRUE(simulator.Control("station 12 off", &reply)) << reply;
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();

  Subscriber& subscriber = Subscribe();
  gateway = std::make_unique<HostProcess>(
      QStringList{QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("-p"),
                  QString::fromStdString(options.linkPath), QStringLiteral("-a"),
                  QStringLiteral("1,12"), QStringLiteral("-o"), QStringLiteral("0.1"),
                  QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(port),
                  QStringLiteral("--mqtt-prefix"), prefix, QStringLiteral("M09")},
      kWaitMs);
  ASSERT_TRUE(gateway->Started());
  const auto last = [&subscriber, this](const char* topic) {
    const QList<Message> all = subscriber.On(Topic(topic));
    return all.isEmpty() ? QByteArray() : all.last().payload;
  };
  ASSERT_TRUE(WaitFor([&] {
    return last("1/status") == "online" && last("12/status/reason").contains("does not answer");
  })) << gateway->Errors().toStdString();
  EXPECT_EQ(QByteArray("offline"), last("12/status"));
  EXPECT_EQ(QByteArray("online"), last("status"));  // the gateway itself is fine

  ASSERT_TRUE(simulator.Control("station 12 on", &reply)) << reply;
  ASSERT_TRUE(WaitFor([&] { return last("12/status") == "online"; }))
      << gateway->Errors().toStdString();

  gateway->Signal(SIGTERM);
  // 12 was given up on the way: the stop is no failure all the same.
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "offline"); }));
}

TEST_F(MqttEndToEnd, TheLastWillSaysOfflineWhenTheGatewayIsKilled) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("M09")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  gateway->Signal(SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "offline"); }));
  Subscriber& later = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(later, "offline"); }));
  EXPECT_TRUE(later.On(Topic("status")).last().retained);
}

TEST_F(MqttEndToEnd, AStopLeavesOfflineRetained) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("--duration"), QStringLiteral("1.5"), QStringLiteral("M09")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }));
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "offline"); }));
}

// A stop waits for the broker to acknowledge what was published last (here the discovery configs
// and the values of many codes, then "offline"): a client gone before that is, to the broker, one
// that vanished (mosquitto 2.0 logs "disconnected due to out of memory"), and its DISCONNECT goes
// unread.
TEST_F(MqttEndToEnd, AStopIsACleanDisconnectAfterWhatWasPublishedIsAcknowledged) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("--mqtt-discovery"), QStringLiteral("--duration"),
                QStringLiteral("0.3"), QStringLiteral("M09"), QStringLiteral("M05"),
                QStringLiteral("M11"), QStringLiteral("M12"), QStringLiteral("F07:10"),
                QStringLiteral("E01:10")});
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  QString log;
  const QString cleanEnd = QStringLiteral("Client frenic-poll/%1 disconnected.").arg(prefix);
  EXPECT_TRUE(WaitFor([&] {
    log += broker.Log();
    return log.contains(cleanEnd) || log.contains(QLatin1String("out of memory"));
  })) << log.toStdString();
  EXPECT_TRUE(log.contains(cleanEnd)) << log.toStdString();
  EXPECT_FALSE(log.contains(QLatin1String("out of memory"))) << log.toStdString();
}

// Home Assistant publishes "online" on homeassistant/status as it starts; what it knew of the
// gateway's entities is gone by then, so each config comes again.
TEST_F(MqttEndToEnd, HomeAssistantsOnlineBringsTheConfigsAgain) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  QString node = prefix + QStringLiteral("_1");
  node.replace(QLatin1Char('/'), QLatin1Char('_'));
  Subscriber& configs = Subscribe(QStringLiteral("homeassistant/+/%1/+/config").arg(node));
  StartGateway({QStringLiteral("--mqtt-discovery"), QStringLiteral("M09"), QStringLiteral("M12"),
                QStringLiteral("S05")});
  const auto count = [&configs] { return configs.messages.size(); };
  ASSERT_TRUE(WaitFor([&] { return count() >= 3; })) << gateway->Errors().toStdString();
  QThread::msleep(300);  // nothing more comes unasked
  WaitFor([] { return true; });
  ASSERT_EQ(3, count());
  ASSERT_TRUE(Publish(port, QStringLiteral("homeassistant/status"), "online", 1));
  ASSERT_TRUE(WaitFor([&] { return count() >= 6; })) << gateway->Errors().toStdString();
  for (const char* code : {"M09", "M12", "S05"}) {
    SCOPED_TRACE(code);
    const QList<Message> twice =
        configs.On(QStringLiteral("homeassistant/sensor/%1/%2/config").arg(node, code));
    ASSERT_EQ(2, twice.size());
    EXPECT_EQ(twice.first().payload, twice.last().payload);
  }
  gateway->Signal(SIGTERM);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
}

// The entities follow the read list: a code a reload takes out loses its config and its value
// at the broker, so that a subscriber who comes later finds neither (an empty retained message
// removes what the broker keeps).
class MqttEntities : public MqttEndToEnd {
 protected:
  MqttEntities() {
    node = prefix + QStringLiteral("_1");
    node.replace(QLatin1Char('/'), QLatin1Char('_'));
  }
  QString Config(const char* code) const {
    return QStringLiteral("homeassistant/sensor/%1/%2/config").arg(node, QLatin1String(code));
  }
  QString Configs() const { return QStringLiteral("homeassistant/+/%1/+/config").arg(node); }
  static bool Last(const Subscriber& subscriber, const QString& topic, bool empty) {
    const QList<Message> all = subscriber.On(topic);
    return !all.isEmpty() && all.last().payload.isEmpty() == empty;
  }
  // A subscriber who comes now: what the broker keeps for `pattern`, once it holds `topic`
  // (kept messages come all at once, as the subscription is made).
  Subscriber& Later(const QString& pattern, const QString& topic) {
    Subscriber& later = Subscribe(pattern);
    EXPECT_TRUE(WaitFor([&] { return Last(later, topic, false); })) << topic.toStdString();
    QThread::msleep(300);
    WaitFor([] { return true; });
    for (const Message& message : later.messages) EXPECT_TRUE(message.retained);
    return later;
  }
  QString node;
};

TEST_F(MqttEntities, AReloadThatDropsACodeRemovesItsConfigAndItsValue) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("line.toml"));
  const auto write = [&path](const char* text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("read = [\"M09\", \"M12\"]\n");
  Subscriber& configs = Subscribe(Configs());
  Subscriber& values = Subscribe();
  StartGateway({QStringLiteral("--config"), path, QStringLiteral("--mqtt-discovery")});
  ASSERT_TRUE(WaitFor([&] {
    return Last(configs, Config("M09"), false) && Last(configs, Config("M12"), false) &&
           Last(values, Topic("1/M12"), false);
  })) << gateway->Errors().toStdString();
  write("read = [\"M09\"]\n");
  gateway->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] {
    return Last(configs, Config("M12"), true) && Last(values, Topic("1/M12"), true);
  })) << gateway->Errors().toStdString();
  EXPECT_TRUE(Last(configs, Config("M09"), false));
  // What the broker keeps now: M09's entity and value, nothing of M12.
  const Subscriber& laterConfigs = Later(Configs(), Config("M09"));
  EXPECT_TRUE(laterConfigs.On(Config("M12")).isEmpty());
  const Subscriber& laterValues = Later(prefix + QStringLiteral("/#"), Topic("1/M09"));
  EXPECT_TRUE(laterValues.On(Topic("1/M12")).isEmpty());
  gateway->Signal(SIGTERM);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  EXPECT_TRUE(gateway->Errors().contains(QLatin1String("the codes read changed")))
      << gateway->Errors().toStdString();
}

// The configs published are kept in the state directory: a gateway started again with other
// codes removes the entities of the run before, and their values.
TEST_F(MqttEntities, ARestartWithAnotherReadListRemovesTheOldEntities) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  QTemporaryDir state;
  const QStringList options = {QStringLiteral("--mqtt-discovery"),
                               QStringLiteral("--mqtt-state-dir"), state.path()};
  StartGateway(options + QStringList{QStringLiteral("M09"), QStringLiteral("M12")});
  Subscriber& values = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return Last(values, Topic("1/M12"), false); }))
      << gateway->Errors().toStdString();
  gateway->Signal(SIGINT);
  ASSERT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  // Stopped, its entities stay (Home Assistant shows them unavailable): M12's among them.
  ASSERT_FALSE(Later(Configs(), Config("M12")).On(Config("M12")).isEmpty());

  Subscriber& configs = Subscribe(Configs());
  StartGateway(options + QStringList{QStringLiteral("M09")});
  ASSERT_TRUE(WaitFor([&] {
    return Last(configs, Config("M12"), true) && Last(values, Topic("1/M12"), true);
  })) << gateway->Errors().toStdString();
  const Subscriber& laterConfigs = Later(Configs(), Config("M09"));
  EXPECT_TRUE(laterConfigs.On(Config("M12")).isEmpty());
  const Subscriber& laterValues = Later(prefix + QStringLiteral("/#"), Topic("1/M09"));
  EXPECT_TRUE(laterValues.On(Topic("1/M12")).isEmpty());
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
  // One file, the gateway's, readable by its group only.
  const QStringList files = QDir(state.path()).entryList(QDir::Files | QDir::Hidden);
  ASSERT_EQ(1, files.size());
  struct stat status {};
  ASSERT_EQ(0, stat(QFile::encodeName(state.filePath(files[0])).constData(), &status));
  EXPECT_EQ(0640u, status.st_mode & 0777u);
}

// The run command allowed is a select; what Home Assistant sends for FWD on its command topic
// reaches the inverter, and the value read back names its bits.
TEST_F(MqttEndToEnd, TheRunCommandsSelectWritesItsOption) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  QString node = prefix + QStringLiteral("_1");
  node.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString selectTopic = QStringLiteral("homeassistant/select/%1/S06/config").arg(node);
  Subscriber& configs = Subscribe(selectTopic);
  Subscriber& values = Subscribe();
  StartGateway({QStringLiteral("--mqtt-discovery"), QStringLiteral("--mqtt-allow-write"),
                QStringLiteral("S06"), QStringLiteral("S06")});
  ASSERT_TRUE(WaitFor([&] {
    return !configs.On(selectTopic).isEmpty() && !values.On(Topic("1/S06")).isEmpty();
  })) << gateway->Errors().toStdString();
  const QJsonObject config = configs.On(selectTopic).first().Json();
  EXPECT_EQ((QJsonArray{QStringLiteral("STOP"), QStringLiteral("FWD"), QStringLiteral("REV")}),
            config.value(QStringLiteral("options")).toArray());
  const QString commandTopic = config.value(QStringLiteral("command_topic")).toString();
  EXPECT_EQ(Topic("1/S06/set"), commandTopic);
  // The command template for FWD, as Home Assistant renders it.
  ASSERT_TRUE(config.value(QStringLiteral("command_template"))
                  .toString()
                  .contains(QLatin1String("\"FWD\": 1")));
  ASSERT_TRUE(Publish(port, commandTopic, "{\"raw\":1}"));
  ASSERT_TRUE(WaitFor([&] {
    const QList<Message> read = values.On(Topic("1/S06"));
    return !values.On(Topic("1/S06/result")).isEmpty() && !read.isEmpty() &&
           read.last().Json().value(QStringLiteral("raw")).toInt() == 1;
  })) << gateway->Errors().toStdString();
  EXPECT_EQ(
      QStringLiteral("written"),
      values.On(Topic("1/S06/result")).first().Json().value(QStringLiteral("result")).toString());
  const QJsonObject bits =
      values.On(Topic("1/S06")).last().Json().value(QStringLiteral("bits")).toObject();
  EXPECT_TRUE(bits.value(QStringLiteral("FWD")).toBool(false));
  EXPECT_FALSE(bits.value(QStringLiteral("REV")).toBool(true));
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
}

TEST_F(MqttEndToEnd, PollingGoesOnWithoutTheBrokerAndValuesFollowWhenItComes) {
  StartGateway({QStringLiteral("--trace"), QStringLiteral("M12"), QStringLiteral("S05")});
  ASSERT_TRUE(WaitFor([&] { return gateway->Count("frame") >= 10; }))
      << gateway->Errors().toStdString();
  ASSERT_TRUE(WaitFor([&] { return gateway->Errors().contains(QLatin1String("cannot reach")); }));
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(subscriber, "online") && !subscriber.On(Topic("1/M12")).isEmpty() &&
           !subscriber.On(Topic("1/S05")).isEmpty();
  })) << gateway->Errors().toStdString();
  EXPECT_TRUE(gateway->Running());
}

TEST_F(MqttEndToEnd, ABrokerRestartIsSurvivedAndTheValuesArePublishedAgain) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  StartGateway({QStringLiteral("--trace"), QStringLiteral("M12"), QStringLiteral("S05")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(subscriber, "online") && !subscriber.On(Topic("1/M12")).isEmpty();
  })) << gateway->Errors().toStdString();

  broker.Stop();  // nothing kept: persistence is off
  const int framesAtStop = gateway->Count("frame");
  ASSERT_TRUE(WaitFor([&] { return gateway->Count("frame") >= framesAtStop + 20; }))
      << "polling stopped with the broker";

  // The new broker knows nothing: what it has, the gateway published again on reconnecting (the
  // values did not change, so no new reading brought them).
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  ASSERT_TRUE(WaitFor([&] { return gateway->Errors().count(QLatin1String("connected to")) == 2; }))
      << gateway->Errors().toStdString();
  Subscriber& later = Subscribe();
  ASSERT_TRUE(WaitFor([&] {
    return HasStatus(later, "online") && !later.On(Topic("1/M12")).isEmpty() &&
           !later.On(Topic("1/S05")).isEmpty();
  })) << gateway->Errors().toStdString();
  EXPECT_TRUE(later.On(Topic("1/M12")).first().retained);
  EXPECT_TRUE(later.On(Topic("1/S05")).first().retained);

  ASSERT_TRUE(gateway->Running());
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();  // no request failed
  EXPECT_TRUE(gateway->Errors().contains(QLatin1String("lost the broker")));
}

TEST_F(MqttEndToEnd, ALostSerialLineIsOnTheStatusAndTheValues) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  // The simulated line vanishes at each read of S05 and is back 1.5 s later.
  StartGateway({QStringLiteral("--sim-fault"), QStringLiteral("hangup=1500@S05"),
                QStringLiteral("--reopen-max"), QStringLiteral("100"), QStringLiteral("M12"),
                QStringLiteral("S05")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "line lost"); }))
      << gateway->Errors().toStdString();
  ASSERT_TRUE(WaitFor([&] {
    const QList<Message> values = subscriber.On(Topic("1/M12"));
    return !values.isEmpty() && values.last().Json().value(QStringLiteral("status")).toString() ==
                                    QLatin1String("line lost");
  }));
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  EXPECT_TRUE(gateway->Running());
}

bool Openssl(const QString& directory, const QStringList& arguments) {
  QProcess openssl;
  openssl.setWorkingDirectory(directory);
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral(FRENIC_OPENSSL_PATH), arguments);
  if (!openssl.waitForFinished(kWaitMs) || openssl.exitCode() != 0) {
    ADD_FAILURE() << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                  << openssl.readAll().toStdString();
    return false;
  }
  return true;
}

// An authority `name`.crt with its key, and with `server` a certificate for localhost and
// 127.0.0.1 that it signed.
bool MakeAuthority(const QString& directory, const QString& name, bool server) {
  const QStringList key = {
      QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
      QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  if (!Openssl(directory,
               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                   QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                               QStringLiteral("-out"), name + QStringLiteral(".crt"),
                               QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=") + name})) {
    return false;
  }
  if (!server) return true;
  QFile extensions(directory + QStringLiteral("/server.ext"));
  if (!extensions.open(QIODevice::WriteOnly)) return false;
  extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  extensions.close();
  return Openssl(directory,
                 QStringList{QStringLiteral("req")} + key +
                     QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                 QStringLiteral("-out"), QStringLiteral("server.csr"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
         Openssl(directory,
                 {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  QStringLiteral("server.csr"), QStringLiteral("-CA"),
                  name + QStringLiteral(".crt"), QStringLiteral("-CAkey"),
                  name + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                  QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"),
                  QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

TEST_F(MqttEndToEnd, MqttsChecksTheBrokersCertificate) {
  QTemporaryDir directory;
  ASSERT_TRUE(MakeAuthority(directory.path(), QStringLiteral("plant-ca"), true));
  ASSERT_TRUE(MakeAuthority(directory.path(), QStringLiteral("other-ca"), false));
  ASSERT_TRUE(broker.Start(port, QStringLiteral("allow_anonymous true\ncafile %1\ncertfile %2\n"
                                                "keyfile %3\n")
                                     .arg(directory.filePath(QStringLiteral("plant-ca.crt")),
                                          directory.filePath(QStringLiteral("server.crt")),
                                          directory.filePath(QStringLiteral("server.key")))))
      << broker.Log().toStdString();
  const QString url = QStringLiteral("mqtts://localhost:%1").arg(port);

  // A certificate from an authority the gateway was not told of: no connection, polling goes on.
  StartGateway({QStringLiteral("--mqtt-cafile"), directory.filePath(QStringLiteral("other-ca.crt")),
                QStringLiteral("--trace"), QStringLiteral("M09")},
               QProcessEnvironment::systemEnvironment(), url);
  ASSERT_TRUE(WaitFor([&] {
    return gateway->Errors().contains(QLatin1String("cannot reach")) &&
           gateway->Count("frame") >= 5;
  })) << gateway->Errors().toStdString();
  ASSERT_FALSE(
      WaitFor([&] { return gateway->Errors().contains(QLatin1String("connected to")); }, 1500));
  gateway.reset();

  StartGateway({QStringLiteral("--mqtt-cafile"), directory.filePath(QStringLiteral("plant-ca.crt")),
                QStringLiteral("M09")},
               QProcessEnvironment::systemEnvironment(), url);
  ASSERT_TRUE(WaitFor([&] { return gateway->Errors().contains(QLatin1String("connected to")); }))
      << gateway->Errors().toStdString();
}

TEST_F(MqttEndToEnd, ThePasswordComesFromTheEnvironmentAndIsNeverShown) {
  QTemporaryDir directory;
  const QString file = directory.filePath(QStringLiteral("passwords"));
  ASSERT_EQ(0, QProcess::execute(QStringLiteral(FRENIC_MOSQUITTO_PASSWD_PATH),
                                 {QStringLiteral("-b"), QStringLiteral("-c"), file,
                                  QStringLiteral("gateway"), QStringLiteral("s3cret-Pw")}));
  ASSERT_TRUE(
      broker.Start(port, QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file)))
      << broker.Log().toStdString();

  QProcessEnvironment wrong = QProcessEnvironment::systemEnvironment();
  wrong.insert(QStringLiteral("FRENIC_MQTT_PASSWORD"), QStringLiteral("not-the-Pw"));
  StartGateway({QStringLiteral("--mqtt-user"), QStringLiteral("gateway"), QStringLiteral("--trace"),
                QStringLiteral("M09")},
               wrong);
  ASSERT_TRUE(WaitFor([&] {
    return gateway->Errors().contains(QLatin1String("cannot reach")) &&
           gateway->Count("frame") >= 5;  // polling goes on
  })) << gateway->Errors().toStdString();
  // "Not authorized" in MQTT 5's reason, "not authorised" in MQTT 3.1.1's.
  EXPECT_TRUE(gateway->Errors().contains(QLatin1String("not authori"), Qt::CaseInsensitive))
      << gateway->Errors().toStdString();
  EXPECT_FALSE(gateway->Errors().contains(QLatin1String("not-the-Pw")));
  gateway.reset();

  QProcessEnvironment right = QProcessEnvironment::systemEnvironment();
  right.insert(QStringLiteral("FRENIC_MQTT_PASSWORD"), QStringLiteral("s3cret-Pw"));
  StartGateway({QStringLiteral("--mqtt-user"), QStringLiteral("gateway"), QStringLiteral("M09")},
               right);
  ASSERT_TRUE(WaitFor([&] { return gateway->Errors().contains(QLatin1String("connected to")); }))
      << gateway->Errors().toStdString();
  EXPECT_FALSE(gateway->Errors().contains(QLatin1String("s3cret-Pw")));
  gateway->Signal(SIGINT);
  EXPECT_EQ(0, gateway->Finish());
  for (const QJsonObject& record : gateway->Records()) {
    EXPECT_FALSE(QJsonDocument(record).toJson().contains("s3cret-Pw"));
  }
}

// A backup asked for on the broker runs as a job of the running line: its progress and its end
// come back on the broker, the end with the settings as the backup file's JSON, the same
// settings a backup on a port of its own saves.
TEST_F(MqttEndToEnd, ABackupAskedOnTheBrokerAnswersWithTheSettingsFile) {
  ASSERT_TRUE(broker.Start(port)) << broker.Log().toStdString();
  const QStringList fast{QStringLiteral("-b"), QStringLiteral("19200")};
  QTemporaryDir directory;
  const QString onPort = directory.filePath(QStringLiteral("port.json"));
  HostProcess direct(QStringList{QStringLiteral("--simulate"), QStringLiteral("--single-read"),
                                 QStringLiteral("--backup"), onPort} +
                         fast,
                     60000);
  ASSERT_EQ(0, direct.Finish()) << direct.Errors().toStdString();
  QFile saved(onPort);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QJsonObject portFile = QJsonDocument::fromJson(saved.readAll()).object();

  StartGateway(fast + QStringList{QStringLiteral("M09")});
  Subscriber& subscriber = Subscribe();
  ASSERT_TRUE(WaitFor([&] { return HasStatus(subscriber, "online"); }))
      << gateway->Errors().toStdString();
  ASSERT_TRUE(Publish(port, Topic("1/backup/set"), R"({"id":"b1","single_read":true})", 1));
  ASSERT_TRUE(WaitFor([&] { return !subscriber.On(Topic("1/backup/result")).isEmpty(); }, 60000))
      << gateway->Errors().toStdString();
  const QJsonObject result = subscriber.On(Topic("1/backup/result")).first().Json();
  EXPECT_EQ(QStringLiteral("b1"), result.value(QStringLiteral("id")).toString());
  EXPECT_EQ(QStringLiteral("ended"), result.value(QStringLiteral("result")).toString());
  EXPECT_EQ(0, result.value(QStringLiteral("exit_code")).toInt(-1))
      << result.value(QStringLiteral("errors")).toString().toStdString();
  EXPECT_TRUE(
      result.value(QStringLiteral("output")).toString().startsWith(QLatin1String("station 1: ")))
      << result.value(QStringLiteral("output")).toString().toStdString();
  const QJsonObject file = result.value(QStringLiteral("file")).toObject();
  const QJsonArray inverters = file.value(QStringLiteral("inverters")).toArray();
  ASSERT_EQ(1, inverters.size());
  EXPECT_EQ(portFile.value(QStringLiteral("inverters"))
                .toArray()
                .at(0)
                .toObject()
                .value(QStringLiteral("codes")),
            inverters.at(0).toObject().value(QStringLiteral("codes")));
  EXPECT_FALSE(inverters.at(0).toObject().value(QStringLiteral("codes")).toArray().isEmpty());
  // Progress on the way, not retained, each for the job asked for.
  const QList<Message> progress = subscriber.On(Topic("1/backup/progress"));
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_FALSE(progress.first().retained);
  EXPECT_EQ(QStringLiteral("b1"), progress.last().Json().value(QStringLiteral("id")).toString());
  EXPECT_EQ(QStringLiteral("backup"),
            progress.last().Json().value(QStringLiteral("phase")).toString());

  // A restore is not taken without --mqtt-allow-restore: refused, nothing written.
  ASSERT_TRUE(
      Publish(port, Topic("1/restore/set"),
              QJsonDocument(QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("file"), file}})
                  .toJson(QJsonDocument::Compact),
              1));
  ASSERT_TRUE(WaitFor([&] { return !subscriber.On(Topic("1/restore/result")).isEmpty(); }));
  EXPECT_EQ(QStringLiteral("refused"), subscriber.On(Topic("1/restore/result"))
                                           .first()
                                           .Json()
                                           .value(QStringLiteral("result"))
                                           .toString());
  gateway->Signal(SIGTERM);
  EXPECT_EQ(0, gateway->Finish()) << gateway->Errors().toStdString();
}

}  // namespace
}  // namespace host
