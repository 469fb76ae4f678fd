// The intake of /set: a message on PREFIX/STATION/CODE/set checked and made into a write, or
// refused with the reason; how fresh a write is; and the writes handed to the poller, by id,
// until each has ended. No publishing: the gateway tells the refusals and ends
// (mqtt_publish.h).
#ifndef FRENIC_HOST_MQTT_INTAKE_H
#define FRENIC_HOST_MQTT_INTAKE_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include "codes/function_codes.h"
#include "cycle/events.h"
#include "cycle/request_queue.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_topics.h"

namespace host {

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
// How much longer a write that is fresh now may wait to go out (behind an earlier write of its
// code): what is left of its message expiry, or of `maxAgeMs` from its time; -1 when it has
// neither.
qint64 FreshForMs(const WriteAge& age, qint64 maxAgeMs);
// True when `allowed` (--mqtt-allow-write) names the code.
bool WriteAllowed(const QList<CodeRef>& allowed, qint32 area, qint32 number);

// A write asked for on /set, as the intake takes it: what to write, for whom, and what its
// freshness is judged by.
struct SetWrite {
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
  quint16 word = 0;
  QString id;  // the asker's, as JSON text; empty when it gave none
  // MQTT 5: where the asker wants the answer as well, with its Correlation Data; empty: nowhere
  QString responseTopic;
  QByteArray correlationData;
  // Its time, message expiry and arrival, from the message; whether it came from the session's
  // backlog, and after how long an absence, is the session's to fill in.
  WriteAge age;
};
// Why a /set is not written, for its /error.
struct SetRefusal {
  QString reason;
  bool targetKnown = false;  // the topic named a station and a code
  SetTarget target;
  QString responseTopic;  // where to answer as well; empty for none, or for one not usable
};
// What the gateway takes writes for.
struct SetRules {
  QString prefix;
  QList<qint32> stations;
  QList<CodeRef> allowedWrites;  // --mqtt-allow-write, and as a reload leaves it
};
enum class SetIntake {
  Write,    // *write is filled in
  Refused,  // *refusal says why
  Cleared,  // an empty payload: a retained write cleared; nothing to do
};
// One message on a /set topic, checked in this order: the topic, an empty payload, a response
// topic with a wildcard, retain, the station, the allow-list, the payload. `now`: the time of the
// write's age.
SetIntake TakeSet(const MqttIncoming& message, const SetRules& rules, const QDateTime& now,
                  SetWrite* write, SetRefusal* refusal);

// The writes from /set handed to the poller and not ended yet, by the id they were handed with.
class SetLedger {
 public:
  // Hands the write to the queue of requests (by the next TakeHanded) under a new id, which it
  // returns, with its freshness: how long it may wait to go out (0: it is stale already, for the
  // reason given; -1: as long as it takes).
  qint32 Hand(const SetWrite& write, qint64 freshForMs = -1, const QString& staleReason = {});
  QList<OutsideWrite> TakeHanded();
  bool AnyHanded() const { return !toWrite.isEmpty(); }
  // The write handed under `id`, taken out of the ledger; false for one not (or no longer) in it.
  bool End(qint32 id, SetWrite* write);
  // The asker's id of the open write handed under `id`; empty when it gave none or is not open.
  QString AskerIdOf(qint32 id) const;

 private:
  QMap<qint32, SetWrite> asked;  // by id
  QList<OutsideWrite> toWrite;   // for the next TakeHanded
  qint32 nextWriteId = 1;
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_INTAKE_H
