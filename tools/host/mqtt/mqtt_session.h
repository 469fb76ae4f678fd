// The gateway's session at the broker: the connection's settings (client id, last will, the
// subscriptions), its coming and going as the user is told it, the session found again with its
// backlog (what the broker kept comes before the gateway's own mark to itself), every message
// sent and counted, and the results kept while the broker is away. It speaks to the broker only
// through MqttConnection.
#ifndef FRENIC_HOST_MQTT_SESSION_H
#define FRENIC_HOST_MQTT_SESSION_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <deque>
#include <functional>
#include <memory>

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_options.h"

namespace host {

// How long the broker keeps the gateway's session, with the writes for it, while it is away.
constexpr quint32 kSessionExpirySeconds = 86400;

// The broker connection's settings for a gateway: last will, subscriptions, a client id of its
// prefix (the same at each start, so that the broker finds the session again), the session.
MqttConnectSettings GatewayConnectSettings(const MqttSettings& settings);

// A message at QoS 1 is sent again after a reconnect when its acknowledgement had not reached
// the broker (one stopped, say, just after it sent it): the same packet id, topic and payload
// among the first messages of a session found, as one of the last of the connection before.
// The client acknowledges it again and hands it over again; this takes it once.
class RedeliveryFilter {
 public:
  // `remembered`: how many messages can come again (the receive maximum told the broker).
  explicit RedeliveryFilter(int remembered) : limit(remembered) {}
  // A connection began; the broker had kept the session or not.
  void Connected(bool sessionPresent);
  // True for a message that came before, in the connection before: drop it.
  bool CameBefore(int mid, const QString& topic, const QByteArray& payload);

 private:
  struct Received {
    int mid;
    QString topic;
    QByteArray payload;
  };
  void Remember(int mid, const QString& topic, const QByteArray& payload);
  const int limit;
  std::deque<Received> latest;        // the last `limit` messages of this connection
  std::deque<Received> mayComeAgain;  // of the connection before, in the session found again
  int sinceConnect = 0;               // messages since this connection began
};

// A message to publish once the broker is there: a result, an error, or the answer to a
// request on its response topic.
struct KeptMessage {
  QByteArray topic;  // UTF-8
  QByteArray payload;
  bool response = false;  // on a response topic, with the correlation data below
  QByteArray correlationData;
};

class MqttSession {
 public:
  // `warn` tells the user of the broker coming and going; `clock` gives the time (UTC).
  MqttSession(const MqttSettings& settings, std::unique_ptr<MqttConnection> connection,
              std::function<void(const QString&)> warn, std::function<QDateTime()> clock);

  // What came from the broker since the last call, oldest first.
  QList<MqttIncoming> Take();
  bool AnyWaiting() const { return connection->AnyWaiting(); }
  // A connection began: its mark sent when it found the session, then `publishState` (what the
  // gateway publishes at each connection), then what was kept while the broker was away.
  void OnConnected(const MqttIncoming& connect, const std::function<void()>& publishState);
  void OnDisconnected(const MqttIncoming& event);
  // True for a message on the mark's topic, which is the session's own: the latest mark back
  // ends the backlog (an older one is the past's).
  bool TakeMark(const MqttIncoming& message);
  // Whether a write coming at `now` is of the backlog, and how long the gateway was away before
  // it (-1: not known). A mark that never comes back ends the backlog after the max age.
  struct Backlog {
    bool fromBacklog = false;
    qint64 awayMs = -1;
  };
  Backlog BacklogAt(const QDateTime& now);

  // Every message goes out here, and is counted; false while there is no connection.
  bool Send(const QByteArray& topic, const QByteArray& payload, bool retained);
  bool Send(const QString& topic, const QByteArray& payload, bool retained) {
    return Send(topic.toUtf8(), payload, retained);
  }
  // Not retained, kept while the broker is away and sent, in order, once it is back.
  void PublishKept(const QString& topic, const QByteArray& json);
  // The answer to a request on its response topic as well, when it asked for one (kept too).
  void Answer(const QString& responseTopic, const QByteArray& correlationData,
              const QByteArray& json);
  // `payload` retained on `topic` when connected, and the connection closed.
  void Close(const QString& topic, const QByteArray& payload);

  bool Connected() const { return connected; }
  // Messages handed to the broker's connection since the start.
  qint64 MessagesSent() const { return messagesSent; }

 private:
  // The answer to a request on its response topic, with its correlation data; counted too.
  bool SendAnswer(const KeptMessage& message);
  void PublishKept(const KeptMessage& message);

  const MqttSettings settings;
  std::unique_ptr<MqttConnection> connection;
  const std::function<void(const QString&)> warn;
  const std::function<QDateTime()> clock;
  qint64 messagesSent = 0;
  QList<KeptMessage> unsent;  // results while the broker is away, oldest first
  bool connected = false;
  bool everConnected = false;
  bool lostReported = false;  // the broker's absence was told; quiet until it comes back
  // The session's backlog: what the broker kept while the gateway was away comes before its mark.
  QDateTime lostAt;           // when the connection was lost; invalid before the first
  QDateTime connectedAt;      // when the latest connection began
  bool inBacklog = false;     // the mark of this connection has not come back yet
  qint64 backlogAwayMs = -1;  // how long the gateway was away before it; -1: not known
  QByteArray resumedMark;     // this connection's mark
  qint32 connections = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_SESSION_H
