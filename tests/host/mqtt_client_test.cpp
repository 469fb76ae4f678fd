// The broker connection (libmosquitto behind MqttConnection) against a broker that the test
// plays on a loopback port of its own, packet by packet: it can send a message again after a
// reconnect, as a broker does with one whose acknowledgement it never had, which a real broker
// does only when it stops at just the wrong moment.
//
//   CONNECT ->  <- CONNACK (session present or not)   SUBSCRIBE ->  <- SUBACK
//   <- PUBLISH QoS 1 (packet id, topic, payload)       PUBACK ->     PINGREQ ->  <- PINGRESP
#include "mqtt/mqtt_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <memory>
#include <ostream>
#include <string>

namespace host {
namespace {

constexpr int kWaitMs = 10000;  // a bound for what takes well under a second

// MQTT packet types, in the high nibble of the first byte.
constexpr int kConnect = 1;
constexpr int kPubAck = 4;
constexpr int kSubscribe = 8;
constexpr int kPingRequest = 12;
constexpr int kDisconnect = 14;

QByteArray VariableLength(int length) {
  QByteArray bytes;
  do {
    char byte = static_cast<char>(length % 128);
    length /= 128;
    if (length > 0) byte = static_cast<char>(byte | 0x80);
    bytes.append(byte);
  } while (length > 0);
  return bytes;
}

QByteArray Packet(quint8 first, const QByteArray& body) {
  return QByteArray(1, static_cast<char>(first)) + VariableLength(static_cast<int>(body.size())) +
         body;
}

QByteArray Word(int value) {
  QByteArray bytes;
  bytes.append(static_cast<char>((value >> 8) & 0xFF));
  bytes.append(static_cast<char>(value & 0xFF));
  return bytes;
}

// A broker of one client at a time on 127.0.0.1, which answers only what the test tells it to.
class PlayedBroker {
 public:
  PlayedBroker() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(listener, 4) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~PlayedBroker() {
    Drop();
    if (listener >= 0) close(listener);
  }

  // Takes the client's connection and its CONNECT, answers CONNACK, and acknowledges its
  // subscriptions.
  bool Accept(bool sessionPresent) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, kWaitMs) != 1) return false;
    client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    int type = 0;
    QByteArray body;
    if (!Read(&type, &body) || type != kConnect) return false;
    // Flags (bit 0: the session was found), reason 0 (accepted), no properties.
    Send(
        Packet(0x20, QByteArray::fromRawData(sessionPresent ? "\x01\x00\x00" : "\x00\x00\x00", 3)));
    if (!Read(&type, &body) || type != kSubscribe) return false;
    // Packet id, no properties, then the reason for its one filter: QoS 1 granted.
    Send(Packet(0x90, body.left(2) + QByteArray(1, '\0') + QByteArray(1, '\x01')));
    return true;
  }

  // A QoS 1 message; `again`: with the DUP flag, as a message sent again.
  void Publish(int packetId, const QByteArray& topic, const QByteArray& payload, bool again) {
    const QByteArray body = Word(static_cast<int>(topic.size())) + topic + Word(packetId) +
                            QByteArray(1, '\0') + payload;
    Send(Packet(again ? 0x3A : 0x32, body));
  }

  // Answers what the client sends (its acknowledgements, a ping) for `ms`, or until it goes.
  void Serve(int ms) {
    QElapsedTimer clock;
    clock.start();
    int type = 0;
    QByteArray body;
    while (client >= 0 && clock.elapsed() < ms) {
      pollfd ready{client, POLLIN, 0};
      if (poll(&ready, 1, 10) != 1) continue;
      if (!Read(&type, &body) || type == kDisconnect) {
        Drop();
        return;
      }
      if (type == kPingRequest) Send(QByteArray::fromRawData("\xD0\x00", 2));
      if (type == kPubAck) ++acknowledged;
    }
  }

  // The connection goes, as a broker that stopped.
  void Drop() {
    if (client >= 0) close(client);
    client = -1;
  }

  int port = 0;
  int acknowledged = 0;  // PUBACKs from the client

 private:
  bool ReadExactly(char* into, int size) {
    int got = 0;
    while (got < size) {
      pollfd ready{client, POLLIN, 0};
      if (poll(&ready, 1, kWaitMs) != 1) return false;
      const ssize_t count = read(client, into + got, static_cast<size_t>(size - got));
      if (count <= 0) return false;
      got += static_cast<int>(count);
    }
    return true;
  }
  bool Read(int* type, QByteArray* body) {
    char first = 0;
    if (client < 0 || !ReadExactly(&first, 1)) return false;
    int length = 0;
    int shift = 0;
    char byte = 0;
    do {
      if (!ReadExactly(&byte, 1)) return false;
      length |= (byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0 && shift < 28);
    body->resize(length);
    if (length > 0 && !ReadExactly(body->data(), length)) return false;
    *type = (static_cast<unsigned char>(first) >> 4) & 0x0F;
    return true;
  }
  void Send(const QByteArray& bytes) {
    if (client >= 0 && write(client, bytes.constData(), static_cast<size_t>(bytes.size())) < 0) {
      Drop();
    }
  }

  int listener = -1;
  int client = -1;
};

class MqttClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, broker.port);
    MqttConnectSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port;
    settings.clientId = QStringLiteral("frenic-test-client");
    settings.subscriptions = QStringList{QStringLiteral("p/+/+/set")};
    settings.sessionExpirySeconds = 3600;
    settings.firstRetryMs = 20;
    settings.longestRetryMs = 100;
    QString error;
    connection = StartMqttConnection(settings, &error);
    ASSERT_NE(nullptr, connection) << error.toStdString();
  }
  void TearDown() override {
    broker.Drop();
    if (connection != nullptr) connection->Close(QString(), QByteArray());
  }

  // The payloads of the messages taken from the connection, until `count` have come.
  bool TakeMessages(int count) {
    QElapsedTimer clock;
    clock.start();
    while (payloads.size() < count && clock.elapsed() < kWaitMs) {
      for (const MqttIncoming& incoming : connection->Take()) {
        if (incoming.kind == MqttIncoming::Kind::Message) payloads << incoming.payload;
      }
      broker.Serve(10);
    }
    return payloads.size() >= count;
  }

  PlayedBroker broker;
  std::unique_ptr<MqttConnection> connection;
  QList<QByteArray> payloads;
};

struct AgainCase {
  const char* name;
  bool sessionPresent;  // the second connection found the session
  QByteArray payload;   // of the message with the packet id of the one before the reconnect
  QList<QByteArray> taken;
};

void PrintTo(const AgainCase& c, std::ostream* out) { *out << c.name; }

class MqttClientAgainTest : public MqttClientTest, public testing::WithParamInterface<AgainCase> {};

// The broker had sent "10" and not seen it acknowledged when the connection went: in the session
// found again it sends it again, the same packet id, topic and payload. It is taken once; a new
// message under a packet id used before, or any message in a session not found, is taken.
TEST_P(MqttClientAgainTest, AMessageSentAgainAfterAReconnectIsTakenOnce) {
  const AgainCase& c = GetParam();
  const QByteArray topic = "p/1/S05/set";
  ASSERT_TRUE(broker.Accept(/*sessionPresent=*/false));
  broker.Publish(7, topic, "10", /*again=*/false);
  ASSERT_TRUE(TakeMessages(1));
  broker.Drop();  // before its acknowledgement counts: the broker sends it again

  ASSERT_TRUE(broker.Accept(c.sessionPresent));
  broker.acknowledged = 0;
  broker.Publish(7, topic, c.payload, /*again=*/c.sessionPresent);
  broker.Publish(8, topic, "20", /*again=*/false);
  ASSERT_TRUE(TakeMessages(static_cast<int>(c.taken.size())));
  broker.Serve(200);  // anything more would have come by now
  for (const MqttIncoming& incoming : connection->Take()) {
    if (incoming.kind == MqttIncoming::Kind::Message) payloads << incoming.payload;
  }
  EXPECT_EQ(c.taken, payloads);
  // Acknowledged, even when dropped: or the broker would send it again and again.
  EXPECT_EQ(2, broker.acknowledged);
}

INSTANTIATE_TEST_SUITE_P(
    MqttClient, MqttClientAgainTest,
    testing::Values(AgainCase{"InTheSessionFound", true, "10", {"10", "20"}},
                    AgainCase{"ANewMessageUnderAnIdUsedBefore", true, "11", {"10", "11", "20"}},
                    AgainCase{"InANewSession", false, "10", {"10", "10", "20"}}),
    [](const testing::TestParamInfo<AgainCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace host
