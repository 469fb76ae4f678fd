// The host's connection to an MQTT broker, as the rest of the program sees it: publish,
// subscriptions made again on every connect, a last will, a session the broker may keep while
// the client is away, and a queue of what came in. The one implementation (mqtt_client.cpp) is
// libmosquitto speaking MQTT 5 in a thread of its own, which connects, reconnects with growing
// pauses and never blocks the caller; nothing else includes it.
#ifndef FRENIC_HOST_MQTT_CLIENT_H
#define FRENIC_HOST_MQTT_CLIENT_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <memory>

namespace host {

struct MqttConnectSettings {
  QString host;
  int port = 1883;
  bool tls = false;
  QString caFile;  // with tls: the authority to check the broker's certificate against;
                   // empty: the system's authorities
  QString user;
  QString password;
  QString clientId;
  QString willTopic;  // published retained by the broker when this client goes without a word
  QByteArray willPayload;
  QStringList subscriptions;  // made again on every connect, at QoS 1
  // How long the broker keeps this client's session while it is away: its subscriptions, and
  // the messages for them, delivered when it is back (MQTT 5 clean start off, with this session
  // expiry). 0: a clean session, which the broker ends at each disconnect. A session is found
  // again by the client id, which must then be the same at each start.
  quint32 sessionExpirySeconds = 0;
  int firstRetryMs = 500;     // pause after a failed attempt, doubled up to longestRetryMs
  int longestRetryMs = 30000;
  int keepAliveSeconds = 30;
};

// What came from the client's thread: a message, or a change of the connection.
struct MqttIncoming {
  enum class Kind { Connected, Disconnected, Message };
  Kind kind = Kind::Message;
  QString topic;
  QByteArray payload;
  bool retained = false;  // a message the broker kept, not one just published
  QDateTime receivedAt;   // a message: when it came, UTC
  qint64 expiryMs = -1;   // a message: what was left of the publisher's MQTT 5 message expiry
                          // when it came; -1 when it has none
  // A message: the MQTT 5 Response Topic the publisher asks the answer on, and the Correlation
  // Data to give back with it; empty when it carries none.
  QString responseTopic;
  QByteArray correlationData;
  bool sessionPresent = false;  // Connected: the broker had kept this client's session
  QString detail;               // why a connection ended or failed
};

class MqttConnection {
 public:
  virtual ~MqttConnection() = default;
  // Queues a message, its topic in UTF-8; false when there is no connection now (the message is
  // not kept). Both are copied before it returns: the caller may reuse them at once.
  virtual bool Publish(const QByteArray& topic, const QByteArray& payload, bool retained) = 0;
  // The same, not retained, as the answer to a request that asked for it on `topic`: with the
  // request's Correlation Data (none when empty), as MQTT 5 requesters expect.
  virtual bool PublishResponse(const QByteArray& topic, const QByteArray& payload,
                               const QByteArray& correlationData) = 0;
  // What came in since the last call, oldest first. Safe from any thread. While more than a
  // thousand messages wait here, the client takes no more from the broker, which keeps them.
  virtual QList<MqttIncoming> Take() = 0;
  // Whether Take has anything to give: safe from any thread, and cheap enough for every request.
  // A connection that cannot tell says yes.
  virtual bool AnyWaiting() const { return true; }
  // Waits until the broker has acknowledged what was published, publishes `payload` retained on
  // `topic` when connected, disconnects cleanly and ends the thread; within about three seconds.
  virtual void Close(const QString& topic, const QByteArray& payload) = 0;
};

// Starts connecting in the background; null with the reason in *error when the client cannot
// be set up at all (no MQTT in this build, an unusable TLS setting).
std::unique_ptr<MqttConnection> StartMqttConnection(const MqttConnectSettings& settings,
                                                    QString* error);

// The pause after `failures` failed attempts in a row (1 or more): firstMs, doubled after each
// further failure, at most longestMs.
inline int RetryPauseMs(int failures, int firstMs, int longestMs) {
  qint64 pause = firstMs;
  for (int i = 1; i < failures && pause < longestMs; ++i) pause *= 2;
  return static_cast<int>(qMin<qint64>(pause, longestMs));
}

}  // namespace host

#endif  // FRENIC_HOST_MQTT_CLIENT_H
