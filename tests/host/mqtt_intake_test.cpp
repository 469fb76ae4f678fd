// The intake of /set alone: a message made into a write (with what its freshness is judged by)
// or refused in the order of its checks, and the ledger of the writes handed to the poller.
#include "mqtt/mqtt_intake.h"

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr qint32 kAreaS = 7;

class IntakeTest : public testing::Test {
 protected:
  MqttIncoming Message(const char* topic, const QByteArray& payload) const {
    MqttIncoming message;
    message.topic = QString::fromLatin1(topic);
    message.payload = payload;
    message.receivedAt = now.addMSecs(-5);
    return message;
  }
  SetIntake Take(const MqttIncoming& message) {
    return TakeSet(message, rules, now, &write, &refusal);
  }

  QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  SetRules rules{QStringLiteral("p"), {1}, {{kAreaS, 5, 1}}};
  SetWrite write;
  SetRefusal refusal;
};

TEST_F(IntakeTest, AWriteCarriesWhatItsFreshnessIsJudgedBy) {
  MqttIncoming message =
      Message("p/1/S05/set", "{\"value\":12.5,\"time\":\"2026-01-02T03:04:04Z\",\"id\":\"a1\"}");
  message.expiryMs = 3000;
  message.responseTopic = QStringLiteral("asker/answers");
  message.correlationData = "c1";
  ASSERT_EQ(SetIntake::Write, Take(message));
  EXPECT_EQ(1, write.station);
  EXPECT_EQ(kAreaS, write.area);
  EXPECT_EQ(5, write.number);
  EXPECT_EQ(1250, write.word);
  EXPECT_EQ(QStringLiteral("\"a1\""), write.id);  // as JSON text, for the result
  EXPECT_EQ(QStringLiteral("asker/answers"), write.responseTopic);
  EXPECT_EQ(QByteArray("c1"), write.correlationData);
  EXPECT_EQ(now, write.age.now);
  EXPECT_EQ(now.addSecs(-1), write.age.time);
  EXPECT_EQ(3000, write.age.expiryMs);
  EXPECT_EQ(message.receivedAt, write.age.receivedAt);
  EXPECT_FALSE(write.age.fromBacklog);  // the session's to say
}

// A response topic with a wildcard is no topic to publish on: refused, and answered nowhere
// but /error. A refusal for another reason is answered on the response topic it gives.
TEST_F(IntakeTest, AResponseTopicWithAWildcardIsRefusedAndNotAnsweredOn) {
  for (const char* wildcard : {"asker/+/answers", "asker/#"}) {
    SCOPED_TRACE(wildcard);
    MqttIncoming message = Message("p/1/S05/set", "10");
    message.responseTopic = QString::fromLatin1(wildcard);
    ASSERT_EQ(SetIntake::Refused, Take(message));
    EXPECT_TRUE(refusal.reason.contains(QLatin1String("wildcard"))) << refusal.reason.toStdString();
    EXPECT_TRUE(refusal.responseTopic.isEmpty());
  }
  MqttIncoming outOfRange = Message("p/1/S05/set", "1000000");
  outOfRange.responseTopic = QStringLiteral("asker/answers");
  ASSERT_EQ(SetIntake::Refused, Take(outOfRange));
  EXPECT_EQ(QStringLiteral("asker/answers"), refusal.responseTopic);
}

// An empty message that is not retained clears nothing: the one who sent it waits for an answer,
// and gets one (on /error and its response topic). A retained empty one clears a retained write.
TEST_F(IntakeTest, AnEmptyMessageIsAnsweredUnlessItClearsARetainedWrite) {
  MqttIncoming empty = Message("p/1/S05/set", QByteArray());
  empty.responseTopic = QStringLiteral("asker/answers");
  ASSERT_EQ(SetIntake::Refused, Take(empty));
  EXPECT_TRUE(refusal.reason.contains(QLatin1String("empty"))) << refusal.reason.toStdString();
  EXPECT_EQ(QStringLiteral("asker/answers"), refusal.responseTopic);
  empty.retained = true;
  EXPECT_EQ(SetIntake::Cleared, Take(empty));
}

// Each write handed ends once: a second end of one id (a write's end told twice) finds nothing,
// and the id of a write in another's place is known only while that one is open.
TEST(SetLedger, EachWriteEndsOnce) {
  SetLedger ledger;
  SetWrite first;
  first.word = 10;
  first.id = QStringLiteral("\"a1\"");
  SetWrite second = first;
  second.word = 20;
  second.id = QStringLiteral("\"a2\"");
  const qint32 firstId = ledger.Hand(first);
  const qint32 secondId = ledger.Hand(second);
  EXPECT_NE(firstId, secondId);
  const QList<OutsideWrite> handed = ledger.TakeHanded();
  ASSERT_EQ(2, handed.size());
  EXPECT_EQ(firstId, handed[0].id);
  EXPECT_EQ(QList<quint16>{20}, handed[1].write.words);
  EXPECT_TRUE(ledger.TakeHanded().isEmpty());
  SetWrite ended;
  ASSERT_TRUE(ledger.End(firstId, &ended));
  EXPECT_EQ(10, ended.word);
  EXPECT_FALSE(ledger.End(firstId, &ended));
  EXPECT_EQ(QStringLiteral("\"a2\""), ledger.AskerIdOf(secondId));
  ASSERT_TRUE(ledger.End(secondId, &ended));
  EXPECT_TRUE(ledger.AskerIdOf(secondId).isEmpty());
  EXPECT_NE(secondId, ledger.Hand(first));  // an id is never used again
}

}  // namespace
}  // namespace host
