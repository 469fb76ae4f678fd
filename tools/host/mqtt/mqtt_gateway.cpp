#include "mqtt/mqtt_gateway.h"

namespace host {

MqttGateway::MqttGateway(const MqttSettings& gatewaySettings, const QList<qint32>& servedStations,
                         const QList<CodeRef>& polledCodes,
                         std::unique_ptr<MqttConnection> brokerConnection,
                         std::function<void(const QString&)> warnUser,
                         std::function<QDateTime()> utcClock, const QList<ReadCode>& periodicReads)
    : settings(gatewaySettings),
      stations(servedStations),
      allowedWrites(gatewaySettings.allowedWrites),
      clock(utcClock),
      session(gatewaySettings, std::move(brokerConnection), warnUser, utcClock),
      publisher(gatewaySettings.prefix, session, utcClock),
      discovery(gatewaySettings.prefix, servedStations, polledCodes, periodicReads),
      retainedConfigs(gatewaySettings.stateDirectory, gatewaySettings.prefix, std::move(warnUser)),
      jobs(gatewaySettings.prefix, servedStations, gatewaySettings.allowRestore, session) {}

MqttGateway::~MqttGateway() { Close(); }

void MqttGateway::Close() {
  if (closed) return;
  // Writes the broker delivered that the poller never took (it stopped first) are answered.
  stopping = true;
  HandleIncoming(session.Take());
  jobs.PublishTold();  // the ends of jobs the run's stop cancelled
  jobs.Close();
  closed = true;
  // The gateway's status says it for every station (the configs follow both topics), as the
  // last will does; a gateway started again tells each station afresh.
  session.Close(GatewayStatusTopic(settings.prefix), QByteArray(kStatusOffline));
}

QList<OutsideWrite> MqttGateway::TakeWrites() {
  if (closed) return {};
  HandleIncoming(session.Take());
  jobs.PublishTold();
  return ledger.TakeHanded();
}

void MqttGateway::HandleIncoming(const QList<MqttIncoming>& incoming) {
  for (const MqttIncoming& event : incoming) {
    switch (event.kind) {
      case MqttIncoming::Kind::Connected:
        session.OnConnected(event, [this] { PublishState(); });
        break;
      case MqttIncoming::Kind::Disconnected:
        session.OnDisconnected(event);
        break;
      case MqttIncoming::Kind::Message:
        if (session.TakeMark(event)) break;
        if (event.topic == DiscoveryStatusTopic()) {
          // Home Assistant's birth, retained or not: it has started, and knows only what it is
          // told from now on.
          if (settings.discovery && event.payload == kStatusOnline) DiscoveryAgain();
          break;
        }
        if (jobs.Handle(event)) break;
        HandleSet(event);
        break;
    }
  }
}

void MqttGateway::PublishState() {
  PublishStatus();
  publisher.PublishStations(stations);
  PublishDiscovery(/*everyConfig=*/true);
  // The broker may have lost what it kept, or kept what is old by now.
  publisher.PublishWithdrawals();
  publisher.PublishValues();
}

void MqttGateway::HandleSet(const MqttIncoming& message) {
  const QDateTime now = clock();
  SetWrite write;
  SetRefusal refusal;
  switch (
      TakeSet(message, SetRules{settings.prefix, stations, allowedWrites}, now, &write, &refusal)) {
    case SetIntake::Cleared:
      return;
    case SetIntake::Refused:
      publisher.PublishRefusal(message, refusal, now);
      return;
    case SetIntake::Write:
      break;
  }
  const MqttSession::Backlog backlog = session.BacklogAt(now);
  write.age.fromBacklog = backlog.fromBacklog;
  write.age.awayMs = backlog.awayMs;
  const QString stale = StaleReason(write.age, settings.writeMaxAgeMs);
  if (stopping) {
    // The queue takes nothing any more: answered here.
    const QString reason = stale.isEmpty() ? QStringLiteral("frenic-poll stopped first") : stale;
    publisher.PublishResult(
        write,
        ResultJson(
            write, stale.isEmpty() ? QStringLiteral("dropped") : QStringLiteral("expired"), -1,
            {{QStringLiteral("reason"), JsonString(QStringLiteral("not written: ") + reason)}},
            clock()));
    return;
  }
  // The queue ends a stale write (expired) as it ends every other, once; a fresh one it holds
  // no longer than its freshness.
  if (!stale.isEmpty()) {
    ledger.Hand(write, /*freshForMs=*/0, stale);
    return;
  }
  ledger.Hand(write, FreshForMs(write.age, settings.writeMaxAgeMs),
              QStringLiteral("it waited behind an earlier write of its code past its freshness "
                             "(its message expiry, or its \"time\" and --mqtt-write-max-age)"));
}

void MqttGateway::ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status,
                            bool) {
  publisher.ValueRead(station, area, number, raw, status);
}

void MqttGateway::RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite,
                                bool givenUp, qint32 status, const QString& reason) {
  publisher.RequestFailed(station, area, number, isWrite, givenUp, status, reason);
}

void MqttGateway::Emit(const Event& event) {
  switch (event.kind) {
    case EventKind::Value:
      ValueRead(event.station, event.area, event.number, event.raw, event.status, event.cyclic);
      return;
    case EventKind::Repeat:
    case EventKind::GiveUp:
      RequestFailed(event.station, event.area, event.number, event.isWrite,
                    event.kind == EventKind::GiveUp, event.status, event.detail);
      // The read plan takes such a code out of the pass, as the gateway takes its entity.
      if (event.kind == EventKind::GiveUp && event.cyclic && !event.isWrite &&
          (event.nak == 78 || event.nak == 75)) {
        CodeAbsent(event.station, event.area, event.number);
      }
      return;
    case EventKind::WriteDone:
    case EventKind::WriteFailed:
      // Its own writes only: another outlet's (the control socket's) are numbered by it.
      if (event.writeId != 0 && event.source == RequestSource::Mqtt) WriteEnded(event);
      return;
    case EventKind::PortLost:
      LineLost(event.detail);
      return;
    case EventKind::PortReopened:
      LineBack();
      return;
    case EventKind::StationAway:
      publisher.StationAway(event.station, event.detail);
      return;
    case EventKind::StationBack:
      publisher.StationBack(event.station);
      return;
    default:
      return;  // the rest is for people
  }
}

void MqttGateway::WriteEnded(qint32 id, WriteOutcome outcome, qint32 status, int nak,
                             const QString& reason, qint32 supersededBy,
                             const QList<quint16>& newerWords) {
  Event event;
  event.kind = outcome == WriteOutcome::Written ? EventKind::WriteDone : EventKind::WriteFailed;
  event.writeId = id;
  event.writeOutcome = outcome;
  event.status = status;
  event.nak = nak;
  event.detail = reason;
  event.supersededBy = supersededBy;
  event.newerWords = newerWords;
  WriteEnded(event);
}

void MqttGateway::WriteEnded(const Event& event) {
  SetWrite write;
  if (!ledger.End(event.writeId, &write)) return;
  publisher.PublishResult(
      write, WriteEndJson(write, event, ledger.AskerIdOf(event.supersededBy), clock(),
                          event.readBackOf > 0 ? ledger.AskerIdOf(event.readBackOf) : QString()));
}

void MqttGateway::LineLost(const QString&) {
  lineDown = true;
  PublishStatus();
  publisher.LineLost();
}

void MqttGateway::LineBack() {
  lineDown = false;
  PublishStatus();
}

void MqttGateway::PublishStatus() {
  if (!session.Connected()) return;  // sent when the broker is there
  session.Send(GatewayStatusTopic(settings.prefix),
               QByteArray(lineDown ? kStatusLineLost : kStatusOnline), true);
}

void MqttGateway::PublishDiscovery(bool everyConfig) {
  if (!session.Connected()) return;  // the next connection publishes them
  QSet<QString> current;
  if (settings.discovery) {
    for (const DiscoveryMessage& config : discovery.Configs(allowedWrites)) {
      current.insert(config.topic);
      if (!everyConfig && retainedConfigs.Topics().contains(config.topic)) continue;
      if (session.Send(config.topic, config.payload, true)) retainedConfigs.Published(config.topic);
    }
  }
  // An empty retained config removes the entity: a code no longer read, one the inverter does
  // not have, one of another kind now (allowed to be written or no longer), or all of them
  // without discovery; the entity goes before its value.
  const QSet<QString> before = retainedConfigs.Topics();
  for (const QString& topic : before) {
    if (current.contains(topic)) continue;
    const bool earlier = retainedConfigs.OfEarlierRun(topic);
    if (!session.Send(topic, QByteArray(), true)) break;
    retainedConfigs.Removed(topic);
    // A value of the run before whose code is not read now is as old as that run. (Those of
    // this run's codes went as they left the read list.)
    StationWord word;
    if (earlier && ParseDiscoveryTopic(settings.prefix, topic, &word) &&
        !discovery.Reads(word.station, word.area, word.number)) {
      publisher.Withdraw(word.station, word.area, word.number);
    }
  }
  retainedConfigs.Save();
}

void MqttGateway::DiscoveryAgain() {
  if (!session.Connected()) return;  // the next connection publishes them all
  PublishDiscovery(/*everyConfig=*/true);
  // The availability the configs follow, as at each connection.
  PublishStatus();
  publisher.PublishStations(stations);
}

void MqttGateway::CodeAbsent(qint32 station, qint32 area, qint32 number) {
  if (!discovery.MarkAbsent(station, area, number)) return;
  PublishDiscovery(/*everyConfig=*/false);
  publisher.Withdraw(station, area, number);
}

void MqttGateway::SetAllowedWrites(const QList<CodeRef>& codes) {
  allowedWrites = codes;
  PublishDiscovery(/*everyConfig=*/true);
}

void MqttGateway::SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic) {
  const QList<StationWord> before = discovery.ReadWords();
  discovery.SetPolled(codes, periodic);
  PublishDiscovery(/*everyConfig=*/true);
  for (const StationWord& word : before) {
    if (!discovery.Reads(word.station, word.area, word.number)) {
      publisher.Withdraw(word.station, word.area, word.number);
    }
  }
}

std::unique_ptr<MqttGateway> StartMqttGateway(
    const MqttSettings& settings, const QList<qint32>& stations, const QList<CodeRef>& polled,
    const QList<ReadCode>& periodic, std::function<void(const QString&)> warn, QString* error) {
  std::unique_ptr<MqttConnection> connection =
      StartMqttConnection(GatewayConnectSettings(settings), error);
  if (!connection) return nullptr;
  return std::make_unique<MqttGateway>(
      settings, stations, polled, std::move(connection), std::move(warn),
      [] { return QDateTime::currentDateTimeUtc(); }, periodic);
}

}  // namespace host
