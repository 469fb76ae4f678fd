#include "mqtt/mqtt_session.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <algorithm>

#include "mqtt/mqtt_topics.h"

namespace host {
namespace {

// Results and refusals kept while the broker is away: more than the ledger holds open writes.
constexpr qsizetype kKeptResults = 1024;

}  // namespace

MqttConnectSettings GatewayConnectSettings(const MqttSettings& settings) {
  MqttConnectSettings connect;
  connect.host = settings.host;
  connect.port = settings.port;
  connect.tls = settings.tls;
  connect.caFile = settings.caFile;
  connect.user = settings.user;
  connect.password = settings.password;
  // The same at each start, so that the broker finds the session again; one gateway a prefix
  // (two with one id would each drop the other from the broker in turn).
  connect.clientId = QStringLiteral("frenic-poll/") + settings.prefix;
  connect.sessionExpirySeconds = kSessionExpirySeconds;
  connect.willTopic = GatewayStatusTopic(settings.prefix);
  connect.willPayload = QByteArray(kStatusOffline);
  connect.subscriptions =
      QStringList{SetTopicFilter(settings.prefix), ResumedTopic(settings.prefix)};
  // Home Assistant forgets discovered entities that were not published again since it started.
  if (settings.discovery) connect.subscriptions.append(DiscoveryStatusTopic());
  connect.longestRetryMs = static_cast<int>(settings.reconnectMaxMs);
  connect.firstRetryMs = qMin(500, connect.longestRetryMs);
  return connect;
}

void RedeliveryFilter::Connected(bool sessionPresent) {
  // What the broker had sent and not seen acknowledged, it sends again in the session found.
  mayComeAgain.clear();
  if (sessionPresent) mayComeAgain.swap(latest);
  latest.clear();
  sinceConnect = 0;
}

bool RedeliveryFilter::CameBefore(int mid, const QString& topic, const QByteArray& payload) {
  const bool early = sinceConnect++ < limit;
  const auto same = [&](const Received& seen) {
    return seen.mid == mid && seen.topic == topic && seen.payload == payload;
  };
  const auto before = std::find_if(mayComeAgain.begin(), mayComeAgain.end(), same);
  if (early && before != mayComeAgain.end()) {
    mayComeAgain.erase(before);
    Remember(mid, topic, payload);  // not acknowledged yet, again
    return true;
  }
  Remember(mid, topic, payload);
  return false;
}

void RedeliveryFilter::Remember(int mid, const QString& topic, const QByteArray& payload) {
  latest.push_back({mid, topic, payload});
  if (latest.size() > static_cast<size_t>(limit)) latest.pop_front();
}

MqttSession::MqttSession(const MqttSettings& sessionSettings,
                         std::unique_ptr<MqttConnection> brokerConnection,
                         std::function<void(const QString&)> warnUser,
                         std::function<QDateTime()> utcClock)
    : settings(sessionSettings),
      connection(std::move(brokerConnection)),
      warn(std::move(warnUser)),
      clock(std::move(utcClock)) {}

QList<MqttIncoming> MqttSession::Take() { return connection->Take(); }

void MqttSession::OnConnected(const MqttIncoming& connect,
                              const std::function<void()>& publishState) {
  const bool reconnect = everConnected;
  connected = true;
  everConnected = true;
  lostReported = false;
  connectedAt = connect.receivedAt.isValid() ? connect.receivedAt : clock();
  ++connections;
  if (connect.sessionPresent) {
    // What the broker kept comes first, then this mark: until it is back, a write with no time
    // of its own is as old as the absence.
    inBacklog = true;
    backlogAwayMs = lostAt.isValid() ? lostAt.msecsTo(connectedAt) : -1;
    resumedMark =
        QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(connections).toUtf8();
    if (!Send(ResumedTopic(settings.prefix), resumedMark, false)) {
      inBacklog = false;
    }
  } else {
    inBacklog = false;
    if (reconnect) {
      warn(QStringLiteral("MQTT: the broker at %1 kept no session for this gateway: writes "
                          "published while it was away are lost, with no result")
               .arg(settings.url));
    }
  }
  publishState();
  const QList<KeptMessage> kept = unsent;
  unsent.clear();
  for (const KeptMessage& message : kept) PublishKept(message);
  warn(QStringLiteral("MQTT: connected to %1, publishing under %2/")
           .arg(settings.url, settings.prefix));
}

void MqttSession::OnDisconnected(const MqttIncoming& event) {
  if (!lostReported) {
    warn(QStringLiteral("MQTT: %1 %2 (%3); polling goes on, trying again with pauses up "
                        "to %4 s")
             .arg(everConnected && connected ? QStringLiteral("lost the broker at")
                                             : QStringLiteral("cannot reach the broker at"),
                  settings.url, event.detail)
             .arg(static_cast<double>(settings.reconnectMaxMs) / 1000.0));
    lostReported = true;
  }
  if (connected) lostAt = event.receivedAt.isValid() ? event.receivedAt : clock();
  connected = false;
}

bool MqttSession::TakeMark(const MqttIncoming& message) {
  if (message.topic != ResumedTopic(settings.prefix)) return false;
  if (message.payload == resumedMark) inBacklog = false;  // an older one is the past's
  return true;
}

MqttSession::Backlog MqttSession::BacklogAt(const QDateTime& now) {
  // A mark that never comes back (lost, or refused to this client) ends the backlog in time.
  if (inBacklog && connectedAt.msecsTo(now) > settings.writeMaxAgeMs) inBacklog = false;
  Backlog backlog;
  backlog.fromBacklog = inBacklog;
  backlog.awayMs = backlogAwayMs;
  return backlog;
}

bool MqttSession::Send(const QByteArray& topic, const QByteArray& message, bool retained) {
  const bool sent = connection->Publish(topic, message, retained);
  if (sent) ++messagesSent;
  return sent;
}

bool MqttSession::SendAnswer(const KeptMessage& message) {
  const bool sent =
      connection->PublishResponse(message.topic, message.payload, message.correlationData);
  if (sent) ++messagesSent;
  return sent;
}

void MqttSession::PublishKept(const QString& topic, const QByteArray& json) {
  PublishKept(KeptMessage{topic.toUtf8(), json, /*response=*/false, QByteArray()});
}

void MqttSession::Answer(const QString& responseTopic, const QByteArray& correlationData,
                         const QByteArray& json) {
  if (responseTopic.isEmpty()) return;
  PublishKept(KeptMessage{responseTopic.toUtf8(), json, /*response=*/true, correlationData});
}

void MqttSession::PublishKept(const KeptMessage& message) {
  if (connected && (message.response ? SendAnswer(message)
                                     : Send(message.topic, message.payload, /*retained=*/false))) {
    return;
  }
  // Each write's end is told once the broker is back; the ledger's bound keeps this short.
  if (unsent.size() >= kKeptResults) {
    unsent.removeFirst();
    warn(QStringLiteral("MQTT: more than %1 results kept while the broker is away: the oldest "
                        "is dropped")
             .arg(kKeptResults));
  }
  unsent.append(message);
}

void MqttSession::Close(const QString& topic, const QByteArray& payload) {
  connection->Close(topic, payload);
  connected = false;
}

}  // namespace host
