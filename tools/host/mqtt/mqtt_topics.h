// The gateway's topic names, under PREFIX (--mqtt-prefix), and the one topic that comes in with a
// station and a code in it (PREFIX/STATION/CODE/set). Only names: what is published on them is
// the other parts' (mqtt_gateway.h draws them all).
#ifndef FRENIC_HOST_MQTT_TOPICS_H
#define FRENIC_HOST_MQTT_TOPICS_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace host {

// The status payloads of PREFIX/status.
constexpr const char* kStatusOnline = "online";
constexpr const char* kStatusOffline = "offline";
constexpr const char* kStatusLineLost = "line lost";
// Home Assistant's topics begin here.
constexpr const char* kDiscoveryPrefix = "homeassistant";

// "frenic/host/status": the gateway's own status, and its last will.
QString GatewayStatusTopic(const QString& prefix);
// "frenic/host/1/M09".
QString ValueTopic(const QString& prefix, qint32 station, qint32 area, qint32 number);
// "frenic/host/1/M09/error": a failed request, a refused /set.
QString ErrorTopic(const QString& prefix, qint32 station, qint32 area, qint32 number);
// "frenic/host/1/S05/result": the end of a write from /set.
QString ResultTopic(const QString& prefix, qint32 station, qint32 area, qint32 number);
// The error topic for a /set topic: the last level replaced. For a topic that names no
// station or code as well.
QString ErrorTopicOfSet(const QString& topic);
// "frenic/host/+/+/set": what the gateway subscribes to for writes.
QString SetTopicFilter(const QString& prefix);
// "frenic/host/1/status": the station's availability, "online" once it has answered and
// "offline" while it does not; its reason beside it on ".../status/reason".
QString StationStatusTopic(const QString& prefix, qint32 station);
QString StationReasonTopic(const QString& prefix, qint32 station);
// The topic of the gateway's mark to itself after a connection that found its session.
QString ResumedTopic(const QString& prefix);
// "homeassistant/status": Home Assistant's own "online" as it starts (its birth) and "offline"
// as it stops. With --mqtt-discovery the gateway subscribes to it and publishes every config
// again at each "online".
QString DiscoveryStatusTopic();

// The station and code of PREFIX/STATION/CODE/set, the code written exactly as the value topics
// write it (S05, o01; s05 is another topic). False with the reason otherwise, quoting at most the
// first 200 bytes of a level.
struct SetTarget {
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
};
bool ParseSetTopic(const QString& prefix, const QString& topic, SetTarget* target, QString* error);

}  // namespace host

#endif  // FRENIC_HOST_MQTT_TOPICS_H
