// What the gateway publishes of the line and of the writes: each value (retained, on each change
// of value or status), each station's availability, the errors of failed requests and refused
// /set, and the end of each write from /set on its /result. The payloads are drawn in
// mqtt_gateway.h; the latest value of each word is kept here, for the next connection.
#ifndef FRENIC_HOST_MQTT_PUBLISH_H
#define FRENIC_HOST_MQTT_PUBLISH_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <functional>

#include "cycle/events.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_intake.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_session.h"

namespace host {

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

// What went wrong, for PREFIX/STATION/CODE/error. A failed request and a refused /set are told
// in one shape, every member there for both (null where it does not apply):
//   {"error":"given up","reason":"check sum bad","request":"read","code":"M09","station":1,
//    "status":"bad reply (cyclic read)","status_code":11,"payload":null,"payload_bytes":null,
//    "time":"2026-01-02T03:04:05.678Z"}
//   error     "repeating", "given up" (a request), or "refused: " and the reason (a /set)
//   reason    why, for people
//   request   "read", "write" (the poller's requests) or "set" (a /set)
//   code, station     of the topic; null when a /set topic names none
//   status, status_code  the driver's, of the request; "not sent" and -1 for a /set
//   payload, payload_bytes  the /set's payload (its first 200 bytes) and its whole size; null
//                           for a request
struct ErrorReport {
  QString error;
  QString reason;
  QString request;
  bool targetKnown = false;
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
  qint32 status = -1;
  QString statusText;
  bool fromSet = false;
  QByteArray payload;
  QDateTime time;
};

QByteArray ErrorJson(const ErrorReport& report);
// The error of a refused /set of `payload`.
QByteArray RefusalJson(const SetRefusal& refusal, const QByteArray& payload, const QDateTime& time);
// The /result of a write from /set: "result", its "id" if it gave one, the write, the status,
// `more` members (JSON texts already), the time.
QByteArray ResultJson(const SetWrite& write, const QString& result, qint32 status,
                      const QList<QPair<QString, QString>>& more, const QDateTime& time);
// The /result of a write's end, from its event: the inverter's NAK code when it refused, the
// read-back and the time it took, the write in its place (`newerId`: that one's asker's id) when
// superseded, the reason. A read-back that found a later write's value says so: `read_back_of`,
// that write's asker's id (`laterId`), or null when it has none here.
QByteArray WriteEndJson(const SetWrite& write, const Event& event, const QString& newerId,
                        const QDateTime& time, const QString& laterId = QString());

// The line as the gateway has published it: the latest of each word and each station's
// availability, sent on changes while the broker is there and again at each connection.
class MqttPublisher {
 public:
  // `clock` gives the time of the values (UTC).
  MqttPublisher(const QString& prefix, MqttSession& session, std::function<QDateTime()> clock);

  // A word read well: published when it or its status changed; its station is answering.
  void ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status);
  // A failed request on its /error; a read given up is the value's status too.
  void RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite, bool givenUp,
                     qint32 status, const QString& reason);
  // Every value's status is "line lost".
  void LineLost();
  void StationAway(qint32 station, const QString& why);
  void StationBack(qint32 station);
  // At a connection: every value known, each station's availability.
  void PublishValues();
  void PublishStations(const QList<qint32>& stations);
  // A word no longer read (a reload took it out, the inverter does not have it): its retained
  // value removed at the broker (an empty retained message) and forgotten, so that no connection
  // publishes it again; while the broker is away, at the next connection (PublishWithdrawals).
  void Withdraw(qint32 station, qint32 area, qint32 number);
  // At a connection, before the values: the removals the broker has not had yet, but of words
  // read again since (their value follows).
  void PublishWithdrawals();
  // A write's end on its /result, and on the response topic it asked for; kept while the broker
  // is away.
  void PublishResult(const SetWrite& write, const QByteArray& json);
  // A refused /set on its /error, and on its response topic; kept while the broker is away.
  void PublishRefusal(const MqttIncoming& message, const SetRefusal& refusal,
                      const QDateTime& time);

 private:
  // A word as the gateway knows it, with the parts of its messages.
  struct KnownValue {
    ValueRecord record;
    ValuePayloadParts parts;
  };
  KnownValue& Record(qint32 station, qint32 area, qint32 number);
  // StatusMeaning, made once for each status code.
  const QString& StatusText(qint32 status);
  void PublishValue(const KnownValue& value);
  // A station's availability, published (retained) when it changes and on each connection.
  void SetStation(qint32 station, bool online, const QString& reason);
  void PublishStation(qint32 station);

  const QString prefix;
  MqttSession& session;
  const std::function<QDateTime()> clock;
  QMap<quint64, KnownValue> values;    // by station, area and number
  QHash<qint32, QString> statusTexts;  // by status code
  bool hasLastStatus = false;          // a StatusText was asked for
  qint32 lastStatus = 0;               // the latest one's status code
  QString lastStatusText;              // and its text
  QByteArray valueMessage;             // the latest value's payload, its memory reused

  QMap<quint64, QByteArray> withdrawn;  // value topics to empty at the next connection
  struct StationState {
    bool known = false;  // set once: before, it is offline, "not answered yet"
    bool online = false;
    QString reason;
  };
  QMap<qint32, StationState> stationStates;
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_PUBLISH_H
