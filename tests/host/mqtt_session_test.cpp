// The gateway's broker session alone, over a connection that records what is sent: the backlog
// that only this connection's own mark ends, the results kept while the broker is away, and a
// message the broker sends again after a reconnect, taken once.
#include "mqtt/mqtt_session.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

namespace host {
namespace {

class SentConnection : public MqttConnection {
 public:
  bool Publish(const QByteArray& topic, const QByteArray& payload, bool) override {
    if (!up) return false;
    sent.append({QString::fromUtf8(topic), payload});
    return true;
  }
  bool PublishResponse(const QByteArray& topic, const QByteArray& payload,
                       const QByteArray&) override {
    return Publish(topic, payload, false);
  }
  QList<MqttIncoming> Take() override { return {}; }
  void Close(const QString&, const QByteArray&) override { up = false; }

  bool up = false;
  QList<QPair<QString, QByteArray>> sent;
};

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    settings.url = QStringLiteral("mqtt://broker");
    settings.prefix = QStringLiteral("p");
    auto owned = std::make_unique<SentConnection>();
    connection = owned.get();
    session = std::make_unique<MqttSession>(
        settings, std::move(owned), [this](const QString& text) { warnings << text; },
        [this] { return now; });
  }

  // A connection that found the session; `state` is what the gateway publishes at it.
  void Connect(const std::function<void()>& state = [] {}) {
    connection->up = true;
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Connected;
    event.sessionPresent = true;
    event.receivedAt = now;
    session->OnConnected(event, state);
  }
  void Disconnect() {
    connection->up = false;
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Disconnected;
    event.receivedAt = now;
    session->OnDisconnected(event);
  }
  QList<QByteArray> Marks() const {
    QList<QByteArray> marks;
    for (const auto& message : connection->sent) {
      if (message.first == QLatin1String("p/gateway/resumed")) marks << message.second;
    }
    return marks;
  }
  void MarkBack(const QByteArray& mark) {
    MqttIncoming message;
    message.topic = QStringLiteral("p/gateway/resumed");
    message.payload = mark;
    EXPECT_TRUE(session->TakeMark(message));
  }

  QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  MqttSettings settings;
  SentConnection* connection = nullptr;
  std::unique_ptr<MqttSession> session;
  QStringList warnings;
};

// A mark of an earlier connection may still be on its way when the broker comes back again;
// it says nothing of what this connection's session kept.
TEST_F(SessionTest, OnlyTheLatestConnectionsMarkEndsTheBacklog) {
  Connect();
  Disconnect();
  now = now.addSecs(3);
  Connect();
  const QList<QByteArray> marks = Marks();
  ASSERT_EQ(2, marks.size());
  ASSERT_NE(marks[0], marks[1]);
  EXPECT_TRUE(session->BacklogAt(now).fromBacklog);
  EXPECT_EQ(3000, session->BacklogAt(now).awayMs);
  MarkBack(marks[0]);
  EXPECT_TRUE(session->BacklogAt(now).fromBacklog);
  MarkBack(marks[1]);
  EXPECT_FALSE(session->BacklogAt(now).fromBacklog);
}

// A mark lost, or refused to this client, would leave every later write judged as old as the
// absence: the backlog ends once the max age has passed since the connection began.
TEST_F(SessionTest, AMarkThatNeverComesBackEndsTheBacklogAfterTheMaxAge) {
  Connect();
  const qint64 maxAgeMs = settings.writeMaxAgeMs;
  EXPECT_TRUE(session->BacklogAt(now.addMSecs(maxAgeMs)).fromBacklog);
  EXPECT_FALSE(session->BacklogAt(now.addMSecs(maxAgeMs + 1)).fromBacklog);
  EXPECT_FALSE(session->BacklogAt(now).fromBacklog);  // ended, not only later
}

// At a connection: the mark first (what the broker kept comes before it), then what the gateway
// publishes at each connection, then the results kept meanwhile, oldest first.
TEST_F(SessionTest, KeptResultsFollowTheMarkAndTheStateInTheirOrder) {
  session->PublishKept(QStringLiteral("p/1/S05/result"), "first");
  session->Answer(QStringLiteral("asker/answers"), "c1", "second");
  session->Answer(QString(), "c2", "nowhere");  // no response topic: no answer
  Connect([this] { session->Send(QStringLiteral("p/status"), "online", true); });
  const QList<QPair<QString, QByteArray>> expected = {
      {QStringLiteral("p/gateway/resumed"), Marks().value(0)},
      {QStringLiteral("p/status"), "online"},
      {QStringLiteral("p/1/S05/result"), "first"},
      {QStringLiteral("asker/answers"), "second"},
  };
  EXPECT_EQ(expected, connection->sent);
  EXPECT_EQ(4, session->MessagesSent());
}

TEST_F(SessionTest, WhileTheBrokerIsAwayTheOldestResultIsDroppedPastTheBound) {
  for (int i = 0; i <= 1024; ++i) {
    session->PublishKept(QStringLiteral("p/1/S05/result"), QByteArray::number(i));
  }
  ASSERT_EQ(1, warnings.size());
  EXPECT_TRUE(warnings[0].contains(QLatin1String("the oldest is dropped")));
  Connect();
  ASSERT_EQ(1 + 1024, connection->sent.size());
  EXPECT_EQ(QByteArray("1"), connection->sent[1].second);
  EXPECT_EQ(QByteArray("1024"), connection->sent.last().second);
}

// QoS 1 is at least once: a message whose acknowledgement the broker did not see comes again
// in the session found, with its packet id; it is taken once. Anything else is a new message.
struct RedeliveryCase {
  const char* name;
  bool sessionPresent;
  int mid;
  const char* payload;
  int newBefore;  // messages of the new connection before it
  bool dropped;
};
const RedeliveryCase kRedeliveries[] = {
    {"TheSameMessageAgainInTheSessionFound", true, 7, "10", 0, true},
    {"AmongTheFirstOfTheConnection", true, 7, "10", 2, true},
    // The packet id is the broker's to use again for another message.
    {"AnotherPayloadUnderTheSameId", true, 7, "11", 0, false},
    {"AnotherId", true, 8, "10", 0, false},
    // A new session: the broker kept nothing to send again.
    {"ANewSession", false, 7, "10", 0, false},
    // Past the receive maximum the broker can no longer be sending old messages.
    {"PastTheFirstOfTheConnection", true, 7, "10", 3, false},
};

TEST(RedeliveryFilter, AMessageSentAgainAfterAReconnectIsTakenOnce) {
  for (const RedeliveryCase& c : kRedeliveries) {
    SCOPED_TRACE(c.name);
    RedeliveryFilter filter(/*remembered=*/3);
    filter.Connected(false);
    EXPECT_FALSE(filter.CameBefore(6, QStringLiteral("p/1/S05/set"), "9"));
    EXPECT_FALSE(filter.CameBefore(7, QStringLiteral("p/1/S05/set"), "10"));
    filter.Connected(c.sessionPresent);
    for (int i = 0; i < c.newBefore; ++i) {
      EXPECT_FALSE(filter.CameBefore(100 + i, QStringLiteral("p/1/S05/set"), "1"));
    }
    EXPECT_EQ(c.dropped, filter.CameBefore(c.mid, QStringLiteral("p/1/S05/set"), c.payload));
    // Once: the same again is a new message (the id used again by the broker).
    EXPECT_FALSE(filter.CameBefore(c.mid, QStringLiteral("p/1/S05/set"), c.payload));
  }
}

}  // namespace
}  // namespace host
