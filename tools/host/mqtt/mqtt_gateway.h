// frenic-poll as an MQTT gateway: what the poller observes, published to a broker, and writes
// asked for on the broker checked and handed to the poller. It speaks to the broker only through
// MqttConnection (mqtt_client.h), so everything here runs in tests without one.
//
// Topics, under PREFIX (--mqtt-prefix, default frenic/HOSTNAME):
//   PREFIX/status                 "online"; "line lost" while the serial line is away;
//                                 "offline" as the last will and at the end; retained
//   PREFIX/STATION/status         "online" once the station has answered, "offline" before and
//                                 while it does not answer; retained, with
//                                 the reason on PREFIX/STATION/status/reason
//   PREFIX/STATION/CODE           the value, retained, on each change of value or status:
//     {"value":30.00,"raw":3000,"unit":"Hz","name":"frequency command","code":"S05",
//      "station":1,"time":"2026-01-02T03:04:05.678Z","status":"good","status_code":1}
//                                 and for a bit code its bits by name as well:
//                                 "bits":{"FWD":true,"REV":false,"ACC":true,...}
//   PREFIX/STATION/CODE/error     a failed or given-up request, a refused /set, in one shape
//                                 (ErrorJson in mqtt_gateway.cpp); not retained
//   PREFIX/STATION/CODE/set       in: a value in the code's unit ("30.5"), or an object with
//                                 "value" or "raw", and "time" (when it was asked for) and "id"
//                                 if wanted: {"value":30.5,"time":"2026-...Z","id":"a1"};
//                                 written only for codes of --mqtt-allow-write, when in range,
//                                 and only while fresh (--mqtt-write-max-age)
//   PREFIX/STATION/CODE/result    the end of each write from /set, with its "id": written
//                                 (with "read_back", the value one read after the write
//                                 found, and "took_ms"), refused with the inverter's NAK code,
//                                 given up, dropped, superseded (with the write in its place
//                                 as "by"), busy, expired; not retained, kept while the broker
//                                 is away. A /set with an MQTT 5 Response Topic gets the same
//                                 payload there too (its /error, when refused at once), with
//                                 its Correlation Data given back
//   PREFIX/gateway/resumed        the gateway's own mark, to itself, after each connection that
//                                 found its session: what the session kept comes before it
//   homeassistant/sensor|number|select/NODE/CODE/config   with --mqtt-discovery, retained
//   homeassistant/status          in, with --mqtt-discovery: at Home Assistant's "online" every
//                                 config is published again
//
// The gateway's session (client id frenic-poll/PREFIX) is kept by the broker for a day while the
// gateway is away, with the writes published meanwhile; each is judged fresh or expired when it
// comes (StaleReason).
#ifndef FRENIC_HOST_MQTT_GATEWAY_H
#define FRENIC_HOST_MQTT_GATEWAY_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "codes/function_codes.h"
#include "codes/option_values.h"
#include "cycle/events.h"
#include "cycle/request_queue.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_options.h"

namespace host {

// The status payloads of PREFIX/status.
constexpr const char* kStatusOnline = "online";
constexpr const char* kStatusOffline = "offline";
constexpr const char* kStatusLineLost = "line lost";

// What the gateway knows of one word.
struct ValueRecord {
  qint32 station = 1;
  qint32 area = 0;
  qint32 number = 0;
  bool hasValue = false;  // read well at least once
  quint16 raw = 0;
  qint32 status = -1;  // the driver's code of the latest request; -1 before any
  QString statusText;  // "good", "no reply (cyclic read)", "line lost"
  QDateTime time;      // of the latest read, well or not
};

// "frenic/host/1/M09".
QString ValueTopic(const QString& prefix, qint32 station, qint32 area, qint32 number);
// "2026-01-02T03:04:05.678Z".
QString UtcIsoTime(const QDateTime& time);
QByteArray ValueJson(const ValueRecord& record);

// What stays the same in the value messages of one code of one station, made (and escaped) once:
// a value is then its numbers, its time and its status written between these parts.
struct ValuePayloadParts {
  QByteArray topic;  // PREFIX/STATION/CODE, UTF-8
  bool scaled = false;
  bool isSigned = false;
  qint32 multiplier = 1;
  int decimals = 0;
  QByteArray middle;  // ,"unit":"Hz","name":"output frequency","code":"M09","station":1,"time":
  bool bits = false;  // a bit code: its "bits" object follows
  bool bitNamed[16] = {};
  QByteArray bitKeys[16];  // "FWD": by the catalogue's name, else "bit5":
};
// Requires: the catalogue in use stays as it is while the parts are used (it does, once the
// options are read).
ValuePayloadParts MakeValueParts(const QString& prefix, qint32 station, qint32 area, qint32 number);
// Appends the record's payload, the bytes ValueJson makes of it.
void WriteValueJson(QByteArray& out, const ValuePayloadParts& parts, const ValueRecord& record);

// The station and code of PREFIX/STATION/CODE/set, the code written exactly as the value topics
// write it (S05, o01; s05 is another topic). False with the reason otherwise, quoting at most the
// first 200 bytes of a level.
struct SetTarget {
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
};
bool ParseSetTopic(const QString& prefix, const QString& topic, SetTarget* target, QString* error);
// What a /set payload asks for: the word, from a number in the code's unit, exact to its step,
// or from "raw"; within the code's writable range; and when and under which id, if it says.
struct SetRequest {
  quint16 word = 0;
  QDateTime time;  // "time": when it was asked for, UTC; invalid when not given
  QString id;      // "id" as JSON text (a string or a whole number); empty when not given
};
// A number in the code's unit, or an object of "value" or "raw", with "time" and "id" if wanted,
// each member once. False with the reason otherwise, quoting at most the first 200 bytes of the
// payload.
bool ParseSetPayload(qint32 area, qint32 number, const QByteArray& payload, SetRequest* request,
                     QString* error);

// How old a write from /set is, as far as can be known when it comes.
struct WriteAge {
  QDateTime now;
  QDateTime time;            // its own "time", or invalid
  qint64 expiryMs = -1;      // what was left of its MQTT 5 message expiry when it came, or -1
  QDateTime receivedAt;      // when it came (invalid: now)
  bool fromBacklog = false;  // it waited in the gateway's session while the gateway was away
  qint64 awayMs = -1;        // and the gateway was away this long; -1: not known (from before
                             // this run)
};
// Why a write is too old to be carried out, or empty while it is fresh: its message expiry ran
// out; or its time is older than `maxAgeMs` (or so far ahead that the clocks differ); or, with
// neither a time nor an expiry, it waited in the session through an absence longer than
// `maxAgeMs`, or one whose length is not known.
QString StaleReason(const WriteAge& age, qint64 maxAgeMs);
// True when `allowed` (--mqtt-allow-write) names the code.
bool WriteAllowed(const QList<CodeRef>& allowed, qint32 area, qint32 number);

// "frenic/host/1/status": the station's availability, "online" once it has answered and
// "offline" while it does not; its reason beside it on ".../status/reason".
QString StationStatusTopic(const QString& prefix, qint32 station);

// Home Assistant discovery: the config topic and payload of one value. `writable`: a number, or
// for the run command (S06) a select of STOP, FWD and REV; otherwise a sensor.
QString DiscoveryTopic(const QString& prefix, qint32 station, qint32 area, qint32 number,
                       bool writable);
QByteArray DiscoveryConfig(const QString& prefix, qint32 station, qint32 area, qint32 number,
                           bool writable);

// How long the broker keeps the gateway's session, with the writes for it, while it is away.
constexpr quint32 kSessionExpirySeconds = 86400;
// The topic of the gateway's mark to itself after a connection that found its session.
QString ResumedTopic(const QString& prefix);
// "homeassistant/status": Home Assistant's own "online" as it starts (its birth) and "offline"
// as it stops. With --mqtt-discovery the gateway subscribes to it and publishes every config
// again at each "online".
QString DiscoveryStatusTopic();

// The broker connection's settings for a gateway: last will, subscriptions, a client id of its
// prefix (the same at each start, so that the broker finds the session again), the session.
MqttConnectSettings GatewayConnectSettings(const MqttSettings& settings);

class MqttGateway : public EventSink, public WriteSource {
 public:
  // `stations`, `polled` and `periodic` are what the poller reads cyclically (as SetPolled
  // takes them); `warn` tells the user of the broker coming and going; `clock` gives the time of
  // the values (UTC).
  MqttGateway(const MqttSettings& settings, const QList<qint32>& stations,
              const QList<CodeRef>& polled, std::unique_ptr<MqttConnection> connection,
              std::function<void(const QString&)> warn, std::function<QDateTime()> clock,
              const QList<ReadCode>& periodic = {});
  ~MqttGateway() override;  // Close()

  // Publishes "offline" and disconnects; idempotent.
  void Close();

  // The cycle's events: values, failed requests, the ends of writes from /set, the line.
  void Emit(const Event& event) override;
  QList<OutsideWrite> TakeWrites() override;

  // What Emit makes of them.
  // A word read well (every read, changed or not); `cyclic` false for a one-shot read.
  void ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status,
                 bool cyclic);
  // A failed reply: `givenUp` false while the driver repeats the request, true when it gave it
  // up with the failure code `status`. `reason` is the host's account, for people.
  void RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite, bool givenUp,
                     qint32 status, const QString& reason);
  // A write from TakeWrites has ended; `nak` is the inverter's code when it refused. A write
  // superseded names the write in its place: its id from TakeWrites (0 for one of the command
  // line) and its words.
  void WriteEnded(qint32 id, WriteOutcome outcome, qint32 status, int nak, const QString& reason,
                  qint32 supersededBy = 0, const QList<quint16>& newerWords = {});
  // The same from the write's event, with what was read back after it and the time it took.
  void WriteEnded(const Event& event);
  void LineLost(const QString& why);
  void LineBack();

  bool Connected() const { return connected; }
  // Messages handed to the broker's connection since the start.
  qint64 MessagesSent() const { return messagesSent; }

  // The codes /set may write from now on (a configuration read again); the discovery configs
  // are published again to match.
  void SetAllowedWrites(const QList<CodeRef>& codes);
  // The codes polled from now on, in turn at every station and at their periods (at every
  // station or at one), for the discovery configs.
  void SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic = {});

 private:
  struct AskedWrite {
    qint32 station;
    qint32 area;
    qint32 number;
    quint16 word;
    QString id;  // the asker's, as JSON text; empty when it gave none
    // MQTT 5: where the asker wants the answer as well, with its Correlation Data; empty: nowhere
    QString responseTopic;
    QByteArray correlationData;
  };
  // A message to publish once the broker is there: a result, an error, or the answer to a
  // request on its response topic.
  struct KeptMessage {
    QByteArray topic;  // UTF-8
    QByteArray payload;
    bool response = false;  // on a response topic, with the correlation data below
    QByteArray correlationData;
  };

  void PublishDiscovery(bool clearTheOtherKind);
  // The codes polled at `station`: in turn, then those at their periods that are not among them.
  QList<CodeRef> PolledAt(qint32 station) const;
  // Home Assistant has started: the configs again, and the availability they follow.
  void DiscoveryAgain();
  // Every message goes out here, and is counted.
  bool Send(const QByteArray& topic, const QByteArray& payload, bool retained);
  bool Send(const QString& topic, const QByteArray& payload, bool retained) {
    return Send(topic.toUtf8(), payload, retained);
  }
  // The answer to a request on its response topic, with its correlation data; counted too.
  bool SendAnswer(const KeptMessage& message);
  void HandleIncoming(const QList<MqttIncoming>& incoming);
  void OnConnected(const MqttIncoming& connect);
  void HandleSet(const MqttIncoming& message);
  // The end of a write on its /result, kept while the broker is away.
  void PublishResult(const AskedWrite& write, const QString& result, qint32 status,
                     const QList<QPair<QString, QString>>& more);
  void PublishKept(const QString& topic, const QByteArray& json);
  void PublishKept(const KeptMessage& message);
  // The answer to a request on its response topic as well, when it asked for one.
  void Answer(const QString& responseTopic, const QByteArray& correlationData,
              const QByteArray& json);
  // A word as the gateway knows it, with the parts of its messages.
  struct KnownValue {
    ValueRecord record;
    ValuePayloadParts parts;
  };
  void PublishValue(const KnownValue& value);
  void PublishError(const QString& topic, const QByteArray& json);
  KnownValue& Record(qint32 station, qint32 area, qint32 number);
  // StatusMeaning, made once for each status code.
  const QString& StatusText(qint32 status);
  // A station's availability, published (retained) when it changes and on each connection.
  void SetStation(qint32 station, bool online, const QString& reason);
  void PublishStation(qint32 station);
  void StationAway(qint32 station, const QString& why);
  QString StatusPayload() const;

  const MqttSettings settings;
  const QList<qint32> stations;
  QList<CodeRef> allowedWrites;  // --mqtt-allow-write, and as a reload leaves it
  QList<CodeRef> polled;
  QList<ReadCode> polledAtPeriods;  // codes read at a period of their own
  qint64 messagesSent = 0;
  std::unique_ptr<MqttConnection> connection;
  const std::function<void(const QString&)> warn;
  const std::function<QDateTime()> clock;

  QMap<quint64, KnownValue> values;    // by station, area and number
  QHash<qint32, QString> statusTexts;  // by status code
  QByteArray valueMessage;             // the latest value's payload, its memory reused
  struct StationState {
    bool known = false;  // set once: before, it is offline, "not answered yet"
    bool online = false;
    QString reason;
  };
  QMap<qint32, StationState> stationStates;
  QMap<qint32, AskedWrite> asked;     // writes from /set handed to the poller, by id
  QList<OutsideWrite> toWrite;        // for the next TakeWrites
  QList<KeptMessage> unsent;  // results while the broker is away, oldest first
  qint32 nextWriteId = 1;
  bool connected = false;
  bool everConnected = false;
  bool lostReported = false;  // the broker's absence was told; quiet until it comes back
  bool lineDown = false;
  bool stopping = false;  // Close: writes still coming are answered, not handed over
  bool closed = false;
  // The session's backlog: what the broker kept while the gateway was away comes before its mark.
  QDateTime lostAt;           // when the connection was lost; invalid before the first
  QDateTime connectedAt;      // when the latest connection began
  bool inBacklog = false;     // the mark of this connection has not come back yet
  qint64 backlogAwayMs = -1;  // how long the gateway was away before it; -1: not known
  QByteArray resumedMark;     // this connection's mark
  qint32 connections = 0;
};

// The gateway for frenic-poll's settings, connecting in the background; null with the reason
// in *error when the client cannot be set up.
std::unique_ptr<MqttGateway> StartMqttGateway(const MqttSettings& settings,
                                              const QList<qint32>& stations,
                                              const QList<CodeRef>& polled,
                                              const QList<ReadCode>& periodic,
                                              std::function<void(const QString&)> warn,
                                              QString* error);

}  // namespace host

#endif  // FRENIC_HOST_MQTT_GATEWAY_H
