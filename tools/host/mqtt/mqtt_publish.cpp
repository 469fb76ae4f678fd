/*
 * Turns what happens on the line and to writes into JSON payloads and sends them through the MQTT
 * session. The free functions build the payloads; the publisher keeps the latest record of each
 * word and the state of each station, and decides when a message is due. Reads and failures update
 * a record first and then publish it if its value or status text changed, so while the broker is
 * away the records still move on and PublishValues can send them at the next connection. Errors of
 * failed requests are dropped without a connection, while results and refusals are handed to the
 * session's PublishKept.
 */
#include "mqtt/mqtt_publish.h"

#include "codes/code_catalogue.h"
#include "codes/code_values.h"
#include "codes/json_writer.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_topics.h"

namespace host {
namespace {

// Packs the three numbers into one map key: station in the upper 32 bits, then 16 bits each for
// area and number. Station 1, area 2, number 9 gives 0x0000000100020009. The masks keep a negative
// or large area or number from spilling into its neighbour, but two numbers that differ only above
// bit 15 would share a key. A QMap sorts by this key, so values go out by station, then area, then
// number.
quint64 Key(qint32 station, qint32 area, qint32 number) {
  return (static_cast<quint64>(static_cast<quint32>(station)) << 32) |
         (static_cast<quint64>(area & 0xFFFF) << 16) | static_cast<quint64>(number & 0xFFFF);
}

QString WriteOutcomeText(WriteOutcome outcome) {
  // Over MQTT a write not confirmed before the stop is given up, as one without a good reply.
  return WriteOutcomeName(outcome == WriteOutcome::NotConfirmed ? WriteOutcome::GivenUp : outcome);
}

// The word (of the code's sign) as a number in its unit, at the end of `out`.
void AppendValueNumber(QByteArray& out, const ValuePayloadParts& parts, quint16 raw) {
  // The 16-bit word 0xFFFF becomes -1 for a signed code and 65535 for an unsigned one. Only
  // "value" takes the sign: "raw" is written from the unsigned word.
  const qint64 word = parts.isSigned ? static_cast<qint64>(static_cast<qint16>(raw)) : raw;
  if (parts.scaled) {
    AppendJsonFixed(out, word, parts.multiplier, parts.decimals);
  } else {
    AppendJsonInteger(out, word);
  }
}

}  // namespace

// The second half of each pair is JSON text already, which is why strings pass through JsonString
// and the bare null stands unquoted. The payload is cut by QuotedStart, while "payload_bytes"
// gives its full size, so a reader can tell that something was left out.
QByteArray ErrorJson(const ErrorReport& report) {
  const QString null = QStringLiteral("null");
  return JsonObjectText({
      {QStringLiteral("error"), JsonString(report.error)},
      {QStringLiteral("reason"), JsonString(report.reason)},
      {QStringLiteral("request"), JsonString(report.request)},
      {QStringLiteral("code"),
       report.targetKnown ? JsonString(CodeName(report.area, report.number)) : null},
      {QStringLiteral("station"), report.targetKnown ? QString::number(report.station) : null},
      {QStringLiteral("status"), JsonString(report.statusText)},
      {QStringLiteral("status_code"), QString::number(report.status)},
      {QStringLiteral("payload"),
       report.fromSet ? JsonString(QString::fromUtf8(QuotedStart(report.payload))) : null},
      {QStringLiteral("payload_bytes"),
       report.fromSet ? QString::number(report.payload.size()) : null},
      {QStringLiteral("time"), JsonString(UtcIsoTime(report.time))},
  });
}

// Does the catalogue look-ups and the escaping that would otherwise be repeated for each message.
// The parts hold fixed text, so a record must be written with the parts of its own station, area
// and number.
ValuePayloadParts MakeValueParts(const QString& prefix, qint32 station, qint32 area,
                                 qint32 number) {
  ValuePayloadParts parts;
  const CodeScale scale = ScaleOf(area, number);
  parts.topic = ValueTopic(prefix, station, area, number).toUtf8();
  parts.scaled = scale.scaled;
  parts.isSigned = scale.isSigned;
  parts.multiplier = scale.multiplier;
  parts.decimals = scale.decimals;
  // Starts with a comma and ends with an open "time": key, because WriteValueJson puts it straight
  // after the raw number and writes the time directly behind it.
  parts.middle = ",\"unit\":";
  AppendJsonString(parts.middle, scale.unit);
  parts.middle += ",\"name\":";
  AppendJsonString(parts.middle, ValueName(area, number));
  parts.middle += ",\"code\":";
  AppendJsonString(parts.middle, CodeName(area, number));
  parts.middle += ",\"station\":";
  AppendJsonInteger(parts.middle, station);
  parts.middle += ",\"time\":";
  const CodeInfo* info = FindCode(area, number);
  // A code the catalogue does not know gives null here and counts as no bit code, so the loop
  // below can use info without a further check.
  parts.bits = info != nullptr && info->kind == CodeKind::Bits;
  if (parts.bits) {
    // A bit of a bit code by the catalogue's name (the last given for it), or "bitN".
    for (int bit = 0; bit < 16; ++bit) {
      QString name;
      for (const NamedValue& named : info->names) {
        if (named.value == bit) name = named.name;
      }
      // Has to be noted before the fallback name is filled in; afterwards the name is never empty
      // and all 16 bits would count as named.
      parts.bitNamed[bit] = !name.isEmpty();
      if (name.isEmpty()) name = QStringLiteral("bit%1").arg(bit);
      AppendJsonString(parts.bitKeys[bit], name);
      parts.bitKeys[bit] += ':';
    }
  }
  return parts;
}
// Appends to `out` without clearing it, so the caller supplies an empty buffer.
void WriteValueJson(QByteArray& out, const ValuePayloadParts& parts, const ValueRecord& record) {
  out += "{\"value\":";
  // A word whose reads have all failed so far has a status but no number: "value" and "raw" are
  // then null, not a misleading 0.
  if (record.hasValue) {
    AppendValueNumber(out, parts, record.raw);
  } else {
    out += "null";
  }
  out += ",\"raw\":";
  if (record.hasValue) {
    AppendJsonInteger(out, record.raw);
  } else {
    out += "null";
  }
  out += parts.middle;
  if (!record.time.isValid()) {
    out += "null";
  } else {
    out += '"';
    if (!AppendIsoTime(out, record.time.toMSecsSinceEpoch(), 0)) {
      out += UtcIsoTime(record.time).toUtf8();  // before 1970 or after 9999, as Qt writes it
    }
    out += '"';
  }
  out += ",\"status\":";
  AppendJsonString(out, record.statusText);
  out += ",\"status_code\":";
  AppendJsonInteger(out, record.status);
  if (parts.bits) {
    // The word by the catalogue's names, each named bit true or false and a bit set that has no
    // name as "bitN": {"FWD":true,"REV":false,"ACC":true,...}. Home Assistant shows it among the
    // value's attributes.
    out += ",\"bits\":";
    if (!record.hasValue) {
      out += "null";
    } else {
      out += '{';
      bool first = true;
      for (int bit = 0; bit < 16; ++bit) {
        const bool set = (record.raw & (1u << bit)) != 0;
        // A clear bit is listed only if it has a name. With bit 0 named FWD, bit 1 named REV and
        // bit 2 unnamed, raw 5 gives {"FWD":true,"REV":false,"bit2":true}, and raw 1 leaves bit2
        // out. As bit 0 itself may be skipped, the comma depends on `first` and not on the bit
        // number.
        if (!set && !parts.bitNamed[bit]) continue;
        if (!first) out += ',';
        first = false;
        out += parts.bitKeys[bit];
        out += set ? "true" : "false";
      }
      out += '}';
    }
  }
  out += '}';
}

QByteArray ValueJson(const ValueRecord& record) {
  QByteArray json;
  // The prefix only goes into the topic, which the payload does not contain, so an empty one will
  // do. The parts are built anew on each call; the publisher uses its stored ones instead.
  WriteValueJson(json, MakeValueParts(QString(), record.station, record.area, record.number),
                 record);
  return json;
}

QByteArray RefusalJson(const SetRefusal& refusal, const QByteArray& payload,
                       const QDateTime& time) {
  // The status code stays at the report's default of -1, as no request went out. The target is
  // copied even when it is not known; targetKnown makes ErrorJson write null in its place.
  ErrorReport report;
  report.error = QStringLiteral("refused: ") + refusal.reason;
  report.reason = refusal.reason;
  report.request = QStringLiteral("set");
  report.targetKnown = refusal.targetKnown;
  report.station = refusal.target.station;
  report.area = refusal.target.area;
  report.number = refusal.target.number;
  report.statusText = QStringLiteral("not sent");
  report.fromSet = true;
  report.payload = payload;
  report.time = time;
  return ErrorJson(report);
}

QByteArray ResultJson(const SetWrite& write, const QString& result, qint32 status,
                      const QList<QPair<QString, QString>>& more, const QDateTime& time) {
  QList<QPair<QString, QString>> members = {{QStringLiteral("result"), JsonString(result)}};
  // The id goes in as it stands, without JsonString, so it must already be JSON text; a bare word
  // here would break the whole object.
  if (!write.id.isEmpty()) members.append({QStringLiteral("id"), write.id});
  members += {
      {QStringLiteral("value"), ValueNumber(write.area, write.number, write.word)},
      {QStringLiteral("raw"), QString::number(write.word)},
      {QStringLiteral("code"), JsonString(CodeName(write.area, write.number))},
      {QStringLiteral("station"), QString::number(write.station)},
      {QStringLiteral("status_code"), QString::number(status)},
  };
  members += more;
  members.append({QStringLiteral("time"), JsonString(UtcIsoTime(time))});
  return JsonObjectText(members);
}

QByteArray WriteEndJson(const SetWrite& write, const Event& event, const QString& newerId,
                        const QDateTime& time, const QString& laterId) {
  const WriteOutcome outcome = event.writeOutcome;
  const QString& reason = event.detail;
  QList<QPair<QString, QString>> more;
  if (outcome == WriteOutcome::Refused) {
    more.append({QStringLiteral("nak"), QString::number(event.nak)});
  }
  if (event.hasReadBack) {
    more.append(
        {QStringLiteral("read_back"), ValueNumber(write.area, write.number, event.readBack)});
    more.append({QStringLiteral("read_back_raw"), QString::number(event.readBack)});
    // Not zero means the value read back belongs to another write. The member is then present even
    // without an id, as null, so the asker does not take the read-back for its own value.
    if (event.readBackOf != 0) {
      more.append({QStringLiteral("read_back_of"),
                   laterId.isEmpty() ? QStringLiteral("null") : laterId});
    }
  }
  // A negative time means there is none to report; 0 ms is a real time and is written.
  if (event.tookMs >= 0) more.append({QStringLiteral("took_ms"), QString::number(event.tookMs)});
  if (outcome == WriteOutcome::Superseded && !event.newerWords.isEmpty()) {
    const quint16 newer = event.newerWords.first();
    QList<QPair<QString, QString>> by = {
        {QStringLiteral("value"), ValueNumber(write.area, write.number, newer)},
        {QStringLiteral("raw"), QString::number(newer)},
    };
    if (event.supersededBy != 0 && !newerId.isEmpty()) {
      by.append({QStringLiteral("id"), newerId});
    }
    more.append({QStringLiteral("by"), QString::fromUtf8(JsonObjectText(by))});
  }
  if (!reason.isEmpty()) more.append({QStringLiteral("reason"), JsonString(reason)});
  return ResultJson(write, WriteOutcomeText(outcome), event.status, more, time);
}

MqttPublisher::MqttPublisher(const QString& gatewayPrefix, MqttSession& brokerSession,
                             std::function<QDateTime()> utcClock)
    : prefix(gatewayPrefix), session(brokerSession), clock(std::move(utcClock)) {}

void MqttPublisher::ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw,
                              qint32 status) {
  const auto state = stationStates.constFind(station);
  if (state == stationStates.constEnd() || !state->online) {
    SetStation(station, true, QStringLiteral("answering"));
  }
  KnownValue& value = Record(station, area, number);
  ValueRecord& record = value.record;
  const QString& statusText = StatusText(status);
  // Compares the status text and not the code, because LineLost and StationAway change only the
  // text. If a word reads 5000, the line is lost and it then reads 5000 again with the same code,
  // the text differs and the recovery is published.
  const bool changed = !record.hasValue || record.raw != raw || record.statusText != statusText;
  record.hasValue = true;
  record.raw = raw;
  record.status = status;
  if (changed) record.statusText = statusText;  // else it is that text already
  // Updated on each good read, published or not. The time retained at the broker is therefore that
  // of the last message sent, and the newer one goes out with the next change or connection.
  record.time = clock();
  if (changed) PublishValue(value);
}

void MqttPublisher::RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite,
                                  bool givenUp, qint32 status, const QString& reason) {
  const QDateTime now = clock();
  ErrorReport report;
  report.error = givenUp ? QStringLiteral("given up") : QStringLiteral("repeating");
  report.reason = reason;
  report.request = isWrite ? QStringLiteral("write") : QStringLiteral("read");
  report.targetKnown = true;
  report.station = station;
  report.area = area;
  report.number = number;
  report.status = status;
  report.statusText = StatusMeaning(status);
  report.time = now;
  if (session.Connected()) {
    session.Send(ErrorTopic(prefix, station, area, number), ErrorJson(report),
                 /*retained=*/false);
  }
  // A failed write says nothing about the word's value, and a read still being repeated may yet
  // succeed, so both end with the error message alone.
  if (isWrite || !givenUp) return;
  KnownValue& value = Record(station, area, number);
  ValueRecord& record = value.record;
  const QString& statusText = StatusText(status);
  // The last good raw value stays in the record and is sent along with the new status. Further
  // failures with the same status text refresh the time but publish nothing.
  const bool changed = record.statusText != statusText;
  record.status = status;
  record.statusText = statusText;
  record.time = now;
  if (changed) PublishValue(value);
}

void MqttPublisher::LineLost() {
  const QString lost = QString::fromLatin1(kStatusLineLost);
  for (KnownValue& value : values) {
    // Skipping values already marked keeps a repeated call from sending them all again. The status
    // code and the time stay those of the latest request.
    if (value.record.statusText == lost) continue;
    value.record.statusText = lost;
    PublishValue(value);
  }
}

void MqttPublisher::StationAway(qint32 station, const QString& why) {
  SetStation(station, false, why);
  // Its values are as they were last read: said on each, as for a lost line.
  const QString away = QStringLiteral("station not answering");
  for (KnownValue& value : values) {
    if (value.record.station != station || value.record.statusText == away) continue;
    value.record.statusText = away;
    PublishValue(value);
  }
}

void MqttPublisher::StationBack(qint32 station) {
  // Its first good reply has said so already; a refusal is an answer too.
  if (!stationStates.value(station).online) {
    SetStation(station, true, QStringLiteral("answering"));
  }
}

void MqttPublisher::PublishValues() {
  for (const KnownValue& value : values) PublishValue(value);
}

void MqttPublisher::PublishStations(const QList<qint32>& stations) {
  for (qint32 station : stations) PublishStation(station);
}

void MqttPublisher::Withdraw(qint32 station, qint32 area, qint32 number) {
  const quint64 key = Key(station, area, number);
  values.remove(key);
  // The topic is built afresh, as the record that held it has just been removed, or may never have
  // existed.
  const QByteArray topic = ValueTopic(prefix, station, area, number).toUtf8();
  if (session.Send(topic, QByteArray(), /*retained=*/true)) {
    withdrawn.remove(key);
  } else {
    withdrawn.insert(key, topic);
  }
}

void MqttPublisher::PublishWithdrawals() {
  for (auto it = withdrawn.begin(); it != withdrawn.end();) {
    // A word that is known again is dropped from the list without a message, since emptying its
    // topic is no longer wanted. The first failed send ends the run with that entry and those
    // after it still listed: if the second of three fails, the first is done and two wait for the
    // next connection.
    if (!values.contains(it.key()) && !session.Send(it.value(), QByteArray(), true)) return;
    it = withdrawn.erase(it);
  }
}

void MqttPublisher::PublishResult(const SetWrite& write, const QByteArray& json) {
  session.PublishKept(ResultTopic(prefix, write.station, write.area, write.number), json);
  session.Answer(write.responseTopic, write.correlationData, json);
}

void MqttPublisher::PublishRefusal(const MqttIncoming& message, const SetRefusal& refusal,
                                   const QDateTime& time) {
  const QByteArray json = RefusalJson(refusal, message.payload, time);
  // The error topic is derived from the topic the message came on, not from the target, which may
  // be unknown in a refusal.
  session.PublishKept(ErrorTopicOfSet(message.topic), json);
  // An MQTT 5 requester waits for its answer there.
  session.Answer(refusal.responseTopic, message.correlationData, json);
}

// Finds the word's entry or makes one with no value yet. The reference points into the map, so it
// must not be used after Withdraw has removed the word.
MqttPublisher::KnownValue& MqttPublisher::Record(qint32 station, qint32 area, qint32 number) {
  const quint64 key = Key(station, area, number);
  auto found = values.find(key);
  if (found == values.end()) {
    KnownValue value;
    value.record.station = station;
    value.record.area = area;
    value.record.number = number;
    value.parts = MakeValueParts(prefix, station, area, number);
    found = values.insert(key, value);
  }
  return found.value();
}

const QString& MqttPublisher::StatusText(qint32 status) {
  // Most reads end with the status of the read before: no look-up for them.
  if (hasLastStatus && status == lastStatus) return lastStatusText;
  auto found = statusTexts.constFind(status);
  if (found == statusTexts.constEnd()) found = statusTexts.insert(status, StatusMeaning(status));
  hasLastStatus = true;
  lastStatus = status;
  lastStatusText = found.value();
  // The reference is to the member, so a later call with another status changes the text behind
  // it. Callers compare or copy it before asking again.
  return lastStatusText;
}

void MqttPublisher::PublishValue(const KnownValue& value) {
  if (!session.Connected()) return;  // sent with the rest when the broker is back
  // The payload's memory stays from one value to the next: the connection copies what it sends.
  ReuseBuffer(valueMessage);
  WriteValueJson(valueMessage, value.parts, value.record);
  session.Send(value.parts.topic, valueMessage, /*retained=*/true);
}

void MqttPublisher::SetStation(qint32 station, bool online, const QString& reason) {
  StationState& state = stationStates[station];
  // A new reason alone is enough to publish. `known` lets the first report through even if it
  // equals the defaults, offline with an empty reason.
  if (state.known && state.online == online && state.reason == reason) return;
  state.known = true;
  state.online = online;
  state.reason = reason;
  // The state must be stored by now: PublishStation reads it from the map, and without a
  // connection the stored state is all that remains for the next one.
  PublishStation(station);
}

void MqttPublisher::PublishStation(qint32 station) {
  if (!session.Connected()) return;  // sent when the broker is there
  // value() returns a default state for a station not heard of yet and adds no entry, so it is
  // published as offline, "not answered yet".
  const StationState state = stationStates.value(station);
  session.Send(StationStatusTopic(prefix, station),
               QByteArray(state.online ? kStatusOnline : kStatusOffline), true);
  session.Send(StationReasonTopic(prefix, station),
               (state.known ? state.reason : QStringLiteral("not answered yet")).toUtf8(), true);
}

}  // namespace host
