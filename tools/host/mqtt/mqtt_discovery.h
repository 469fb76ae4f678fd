// Home Assistant discovery (--mqtt-discovery): a retained config for each value the gateway
// publishes, under homeassistant/sensor|number|select/NODE/CODE/config, pointing at the value's
// topic and at the availability of the gateway and of its station. Only what the configs are:
// the gateway sends them, at each connection, at Home Assistant's "online", and when the codes
// polled or allowed to be written change.
#ifndef FRENIC_HOST_MQTT_DISCOVERY_H
#define FRENIC_HOST_MQTT_DISCOVERY_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include "codes/function_codes.h"
#include "codes/option_values.h"

namespace host {

// The config topic and payload of one value. `writable`: a number, or for the run command (S06)
// a select of STOP, FWD and REV; otherwise a sensor.
QString DiscoveryTopic(const QString& prefix, qint32 station, qint32 area, qint32 number,
                       bool writable);
QByteArray DiscoveryConfig(const QString& prefix, qint32 station, qint32 area, qint32 number,
                           bool writable);

// One config to publish retained; an empty payload removes the entity.
struct DiscoveryMessage {
  QString topic;
  QByteArray payload;
};

// The configs of what a gateway publishes: the codes polled, in turn at every station and at
// their periods (at every station or at one).
class MqttDiscovery {
 public:
  MqttDiscovery(const QString& prefix, const QList<qint32>& stations, const QList<CodeRef>& polled,
                const QList<ReadCode>& periodic);
  // The codes polled from now on (as MqttGateway::SetPolled takes them).
  void SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic);
  // The codes polled at `station`: in turn, then those at their periods that are not among them.
  QList<CodeRef> PolledAt(qint32 station) const;
  // Every config, station by station and code by code, writable as `allowedWrites` says; with
  // `clearTheOtherKind`, each followed by the removal of the entity of the other kind (a code
  // allowed or no longer allowed to be written).
  QList<DiscoveryMessage> Configs(const QList<CodeRef>& allowedWrites,
                                  bool clearTheOtherKind) const;

 private:
  const QString prefix;
  const QList<qint32> stations;
  QList<CodeRef> polled;
  QList<ReadCode> polledAtPeriods;  // codes read at a period of their own
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_DISCOVERY_H
