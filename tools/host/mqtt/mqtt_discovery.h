// Home Assistant discovery (--mqtt-discovery): a retained config for each value the gateway
// publishes, under homeassistant/sensor|number|select/NODE/CODE/config, pointing at the value's
// topic and at the availability of the gateway and of its station. Only what the configs are:
// the gateway sends them, at each connection, at Home Assistant's "online", and when the codes
// polled or allowed to be written change, and removes those it no longer publishes.
//
// How a code is shown follows the catalogue: a number in its unit (temperatures in °C) with the
// device class of the unit; a word of named states, bits or a communication error code by its
// names; the running-hour counters as totals that only grow. A code offered for writing is a
// number, or a select of its names (the named states, the run command's STOP, FWD and REV).
#ifndef FRENIC_HOST_MQTT_DISCOVERY_H
#define FRENIC_HOST_MQTT_DISCOVERY_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include "codes/function_codes.h"
#include "codes/option_values.h"

namespace host {

// Whether a code is offered for writing in Home Assistant: allowed by --mqtt-allow-write, not
// read-only in the catalogue, and not a word of bits (a number box is no way to set bits) but
// for those offered as a choice of words (the run command S06).
bool OfferedForWriting(const QList<CodeRef>& allowedWrites, qint32 area, qint32 number);

// The config topic and payload of one value. `writable` (as OfferedForWriting says): a number,
// or a select of the code's names; otherwise a sensor. `read`: the value is read and published
// on its value topic, which is the entity's state; a command offered for writing but not read
// has no state (Home Assistant shows what it last set).
QString DiscoveryTopic(const QString& prefix, qint32 station, qint32 area, qint32 number,
                       bool writable);
QByteArray DiscoveryConfig(const QString& prefix, qint32 station, qint32 area, qint32 number,
                           bool writable, bool read = true);

// One config to publish retained; an empty payload removes the entity.
struct DiscoveryMessage {
  QString topic;
  QByteArray payload;
};

// A word at a station, as a config topic names it.
struct StationWord {
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
};
// True when `topic` is one this gateway publishes for some station (1-31) and code:
// homeassistant/sensor|number|select/NODE/CODE/config, NODE of `prefix` and the station, CODE
// as the value topics write it; `*word` is then what it names. A topic from outside (a file)
// is acted on only when this holds.
bool ParseDiscoveryTopic(const QString& prefix, const QString& topic, StationWord* word);

// The configs of what a gateway publishes: the codes polled, in turn at every station and at
// their periods (at every station or at one), without those the inverter does not have; and
// the commands allowed to be written that are not read.
class MqttDiscovery {
 public:
  MqttDiscovery(const QString& prefix, const QList<qint32>& stations, const QList<CodeRef>& polled,
                const QList<ReadCode>& periodic);
  // The codes polled from now on (as MqttGateway::SetPolled takes them). A word found not to
  // exist stays so while it is polled, as the read plan keeps it.
  void SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic);
  // The codes polled at `station`: in turn, then those at their periods that are not among them.
  QList<CodeRef> PolledAt(qint32 station) const;
  // A word the inverter does not have (it answered a read of the pass with NAK 78 or 75): no
  // config for it from now on. True when it was polled and not known to be absent before.
  bool MarkAbsent(qint32 station, qint32 area, qint32 number);
  // The words read: polled at their station and not absent, station by station.
  QList<StationWord> ReadWords() const;
  bool Reads(qint32 station, qint32 area, qint32 number) const;
  // Every config, writable as `allowedWrites` says: of the words read, station by station and
  // code by code, then of the commands allowed but not read.
  QList<DiscoveryMessage> Configs(const QList<CodeRef>& allowedWrites) const;

 private:
  bool Polled(qint32 station, qint32 area, qint32 number) const;

  const QString prefix;
  const QList<qint32> stations;
  QList<CodeRef> polled;
  QList<ReadCode> polledAtPeriods;  // codes read at a period of their own
  QSet<quint64> absent;             // words the inverter does not have, by station and code
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_DISCOVERY_H
