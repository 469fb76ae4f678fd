#include "mqtt/mqtt_intake.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <cmath>

#include "codes/code_catalogue.h"
#include "codes/code_values.h"
#include "mqtt/mqtt_json.h"

namespace host {
namespace {

// No write is longer: a number, or an object of a few members.
constexpr qsizetype kLongestSetPayload = 1024;
constexpr int kLongestId = 100;  // characters of a write's "id", echoed on its /result

// A code's writable range in words, from the host's catalogue (code_values.h), where it is
// known; other codes take any word of their kind (-32768..32767 signed, 0..65535 otherwise) and
// leave finer checks to the inverter (NAK 80).
const WritableRange* FindRange(qint32 area, qint32 number) { return WritableRangeOf(area, number); }

// The members of the one JSON object `text` is, each with its value as written, in their order.
// False with the reason for text that is not one object, and for a member named twice: a JSON
// reader keeps one of the two, and which is its own choice.
bool ObjectMembers(const QByteArray& text, QList<QPair<QString, QByteArray>>* members,
                   QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    *error = QStringLiteral("'%1' is not a JSON object").arg(QuotedText(QString::fromUtf8(text)));
    return false;
  }
  // The text is known to be one good object: its members are split at the commas and the
  // closing brace that lie outside strings and nested values.
  const auto skipSpace = [&text](qsizetype at) {
    while (at < text.size() && (text.at(at) == ' ' || text.at(at) == '\t' || text.at(at) == '\r' ||
                                text.at(at) == '\n')) {
      ++at;
    }
    return at;
  };
  const auto stringEnd = [&text](qsizetype at) {  // at: the opening quote; after the closing one
    for (++at; at < text.size() && text.at(at) != '"'; ++at) {
      if (text.at(at) == '\\') ++at;
    }
    return at + 1;
  };
  members->clear();
  qsizetype at = skipSpace(skipSpace(0) + 1);  // past '{'
  while (at < text.size() && text.at(at) == '"') {
    const qsizetype keyEnd = stringEnd(at);
    // Decoded as JSON decodes it: "r\u0061w" is "raw".
    const QString key =
        QJsonDocument::fromJson("[" + text.mid(at, keyEnd - at) + "]").array().at(0).toString();
    at = skipSpace(skipSpace(keyEnd) + 1);  // past ':'
    const qsizetype valueStart = at;
    int depth = 0;
    while (at < text.size()) {
      const char character = text.at(at);
      if (character == '"') {
        at = stringEnd(at);
        continue;
      }
      if (depth == 0 && (character == ',' || character == '}')) break;
      if (character == '{' || character == '[') ++depth;
      if (character == '}' || character == ']') --depth;
      ++at;
    }
    for (const auto& member : *members) {
      if (member.first == key) {
        *error = QStringLiteral("the member '%1' is given twice: give each member once")
                     .arg(QuotedText(key));
        return false;
      }
    }
    members->append({key, text.mid(valueStart, at - valueStart).trimmed()});
    at = skipSpace(at + 1);  // past ',' or '}'
  }
  return true;
}

// The lowest and highest word that may be written to a code, as numbers (signed for signed codes).
void WritableBounds(qint32 area, qint32 number, qint32* low, qint32* high) {
  WritableWords(area, number, low, high);
}

// The writable range of a code, for the messages: in its unit where it has one.
QString RangeText(qint32 area, qint32 number) {
  const WritableRange* range = FindRange(area, number);
  if (range != nullptr) return QString::fromLatin1(range->what);
  const QString unit = ScaleOf(area, number).unit;
  qint32 low = 0;
  qint32 high = 0;
  WritableBounds(area, number, &low, &high);
  return ValueNumber(area, number, static_cast<quint16>(low)) + QStringLiteral(" to ") +
         ValueNumber(area, number, static_cast<quint16>(high)) +
         (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
}

// Decimal text to value * 10^decimals, exactly. False for other text or a finer step.
bool ScaledInteger(const QString& text, int decimals, qint64* scaled, bool* tooFine) {
  static const QRegularExpression kDecimal(
      QStringLiteral("^([-+]?)(\\d{1,12})(?:\\.(\\d{1,12}))?$"));
  const QRegularExpressionMatch match = kDecimal.match(text);
  *tooFine = false;
  if (!match.hasMatch()) return false;
  QString fraction = match.captured(3);
  while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
  if (fraction.size() > decimals) {
    *tooFine = true;
    return false;
  }
  fraction = fraction.leftJustified(decimals, QLatin1Char('0'));
  qint64 value = match.captured(2).toLongLong();
  for (int i = 0; i < decimals; ++i) value *= 10;
  value += fraction.isEmpty() ? 0 : fraction.toLongLong();
  *scaled = match.captured(1) == QLatin1String("-") ? -value : value;
  return true;
}

}  // namespace

bool ParseSetPayload(qint32 area, qint32 number, const QByteArray& payload, SetRequest* request,
                     QString* error) {
  const CodeScale scale = ScaleOf(area, number);
  if (payload.size() > kLongestSetPayload) {
    *error = QStringLiteral(
                 "a write of %1 bytes is longer than any write: give a number, or "
                 "{\"raw\":N}")
                 .arg(payload.size());
    return false;
  }
  const QString text = QString::fromUtf8(payload).trimmed();
  const QString unit = scale.unit.isEmpty() ? QString() : QLatin1Char(' ') + scale.unit;
  SetRequest asked;
  QString valueText = text;  // a number in the code's unit; null when the raw word is given
  qint64 raw = 0;
  if (text.startsWith(QLatin1Char('{'))) {
    QList<QPair<QString, QByteArray>> members;
    if (!ObjectMembers(payload, &members, error)) return false;
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    valueText = QString();
    bool rawGiven = false;
    for (const auto& member : members) {
      const QString& key = member.first;
      const QJsonValue value = object.value(key);
      const QString written = QString::fromUtf8(member.second);
      if (key == QLatin1String("value")) {
        if (value.isString()) {
          valueText = value.toString();  // a name ("FWD"), or a number with its unit
          continue;
        }
        if (!value.isDouble()) {
          *error = QStringLiteral("\"value\" is %1, not a number in the code's unit (e.g. %2%3)")
                       .arg(QuotedText(written), ValueNumber(area, number, 0), unit);
          return false;
        }
        valueText = written;  // as written: 30.10 is exact, where a double is not
      } else if (key == QLatin1String("raw")) {
        const double given = value.toDouble(0.5);
        if (!value.isDouble() || given < -1e9 || given > 1e9 ||
            given != static_cast<double>(static_cast<qint64>(given))) {
          *error = QStringLiteral("\"raw\" is %1, not a whole number").arg(QuotedText(written));
          return false;
        }
        raw = static_cast<qint64>(given);
        rawGiven = true;
      } else if (key == QLatin1String("time")) {
        static const QRegularExpression kUtcTime(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)(?:\\.(\\d{1,9}))?(Z|[+-]"
                           "\\d\\d:\\d\\d)$"));
        const QRegularExpressionMatch match = kUtcTime.match(value.toString());
        // Milliseconds are enough; Qt reads no more than three digits.
        const QString fraction = match.captured(2).left(3).leftJustified(3, QLatin1Char('0'));
        asked.time = match.hasMatch() ? QDateTime::fromString(match.captured(1) + QLatin1Char('.') +
                                                                  fraction + match.captured(3),
                                                              Qt::ISODateWithMs)
                                      : QDateTime();
        if (!value.isString() || !asked.time.isValid()) {
          *error = QStringLiteral(
                       "\"time\" is %1, not a time with its offset from UTC, e.g. "
                       "\"2026-01-02T03:04:05.678Z\"")
                       .arg(QuotedText(written));
          return false;
        }
        asked.time = asked.time.toUTC();
      } else if (key == QLatin1String("id")) {
        const bool wholeNumber =
            value.isDouble() && std::abs(value.toDouble()) < 1e15 &&
            value.toDouble() == static_cast<double>(static_cast<qint64>(value.toDouble()));
        if (!(value.isString() && value.toString().size() <= kLongestId) && !wholeNumber) {
          *error = QStringLiteral(
                       "\"id\" is %1, not a text of up to %2 characters or a whole "
                       "number")
                       .arg(QuotedText(written))
                       .arg(kLongestId);
          return false;
        }
        asked.id = value.isString() ? JsonString(value.toString())
                                    : QString::number(static_cast<qint64>(value.toDouble()));
      } else {
        *error = QStringLiteral(
                     "'%1' is not a member of a write: give \"value\" (in the code's unit) or "
                     "\"raw\" (the word), and \"time\" and \"id\" if wanted")
                     .arg(QuotedText(key));
        return false;
      }
    }
    if (rawGiven == !valueText.isNull()) {
      *error =
          QStringLiteral(
              "'%1' gives %2: give either \"value\" (in the code's unit) or "
              "\"raw\" (the word)")
              .arg(QuotedText(text), rawGiven ? QStringLiteral("both") : QStringLiteral("neither"));
      return false;
    }
  }
  if (!valueText.isNull()) {
    const int decimals = scale.scaled ? scale.decimals : 0;
    qint64 scaled = 0;
    bool tooFine = false;
    if (!ScaledInteger(valueText, decimals, &scaled, &tooFine)) {
      // A name of a state or of bits ("FWD", "REV+X1", "STOP") or a number with its unit, as the
      // command line takes them: one value model for every path. A raw word goes as {"raw":N},
      // which is held to the range; "raw:N" is the command line's way past it.
      quint16 word = 0;
      QString named;
      const bool rawText =
          valueText.trimmed().startsWith(QLatin1String("raw:"), Qt::CaseInsensitive);
      if (!tooFine && !rawText && ParseValue(area, number, valueText, &word, &named)) {
        asked.word = word;
        *request = asked;
        return true;
      }
      const CodeInfo* code = FindCode(area, number);
      if (!tooFine && !rawText && code != nullptr && !code->names.isEmpty()) {
        *error = named;
        return false;
      }
      *error = tooFine ? QStringLiteral("'%1' is finer than the step of %2 (%3 decimals)")
                             .arg(QuotedText(valueText), CodeName(area, number))
                             .arg(decimals)
                       : QStringLiteral(
                             "'%1' is not a number: give the value in the code's unit "
                             "(e.g. %2%3), or {\"raw\":N}")
                             .arg(QuotedText(valueText), ValueNumber(area, number, 0), unit);
      return false;
    }
    const int multiplier = scale.scaled ? scale.multiplier : 1;
    if (scaled % multiplier != 0) {
      *error = QStringLiteral("'%1' is not a step of %2")
                   .arg(QuotedText(valueText), CodeName(area, number));
      return false;
    }
    raw = scaled / multiplier;
  }
  const WritableRange* range = FindRange(area, number);
  qint32 low = 0;
  qint32 high = 0;
  WritableBounds(area, number, &low, &high);
  const bool badBits = range != nullptr && range->bits != 0 && raw >= 0 &&
                       (static_cast<quint64>(raw) & ~static_cast<quint64>(range->bits)) != 0;
  if (raw < low || raw > high || badBits) {
    *error = QStringLiteral("'%1' is out of the range of %2: %3")
                 .arg(QuotedText(text), CodeName(area, number), RangeText(area, number));
    return false;
  }
  asked.word = static_cast<quint16>(raw & 0xFFFF);
  *request = asked;
  return true;
}

QString StaleReason(const WriteAge& age, qint64 maxAgeMs) {
  const auto seconds = [](qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0); };
  const QDateTime received = age.receivedAt.isValid() ? age.receivedAt : age.now;
  if (age.expiryMs >= 0 && received.addMSecs(age.expiryMs) < age.now) {
    return QStringLiteral("its message expiry ran out %1 s ago")
        .arg(seconds(received.addMSecs(age.expiryMs).msecsTo(age.now)));
  }
  if (age.time.isValid()) {
    const qint64 old = age.time.msecsTo(age.now);
    if (old > maxAgeMs) {
      return QStringLiteral(
                 "asked for %1 s ago (its \"time\"), more than the %2 s a write is "
                 "carried out in (--mqtt-write-max-age)")
          .arg(seconds(old), seconds(maxAgeMs));
    }
    // Fresh for ever, by the publisher's clock: the clocks differ, and nothing says how old it is.
    if (-old > maxAgeMs) {
      return QStringLiteral("its \"time\" is %1 s ahead of this host's clock: set the clocks")
          .arg(seconds(-old));
    }
    return QString();
  }
  if (age.expiryMs >= 0 || !age.fromBacklog) return QString();
  // A write with no time of its own kept in the session: it is as old as the gateway's absence.
  if (age.awayMs < 0) {
    return QStringLiteral(
        "it waited at the broker from before this run of frenic-poll, so that its age is not "
        "known: give a write a \"time\", or an MQTT 5 message expiry");
  }
  if (age.awayMs > maxAgeMs) {
    return QStringLiteral(
               "it waited at the broker while the gateway was away for %1 s, more than the %2 s "
               "a write is carried out in (--mqtt-write-max-age): give a write a \"time\", or an "
               "MQTT 5 message expiry")
        .arg(seconds(age.awayMs), seconds(maxAgeMs));
  }
  return QString();
}

bool WriteAllowed(const QList<CodeRef>& allowed, qint32 area, qint32 number) {
  for (const CodeRef& code : allowed) {
    if (code.area == area && number >= code.number && number < code.number + code.words) {
      return true;
    }
  }
  return false;
}

SetIntake TakeSet(const MqttIncoming& message, const SetRules& rules, const QDateTime& now,
                  SetWrite* write, SetRefusal* refusal) {
  const QByteArray& payload = message.payload;
  refusal->responseTopic = message.responseTopic;
  const auto refuse = [refusal](const QString& why) {
    refusal->reason = why;
    return SetIntake::Refused;
  };
  QString error;
  refusal->targetKnown = ParseSetTopic(rules.prefix, message.topic, &refusal->target, &error);
  if (!refusal->targetKnown) return refuse(error);
  const SetTarget& target = refusal->target;
  if (payload.isEmpty()) {
    // A retained empty message clears a retained write: nothing to do, nobody waits.
    if (message.retained) return SetIntake::Cleared;
    return refuse(
        QStringLiteral("an empty message is no value: give the value to write (an empty "
                       "retained message clears a retained write)"));
  }
  const QString& responseTopic = message.responseTopic;
  if (responseTopic.contains(QLatin1Char('+')) || responseTopic.contains(QLatin1Char('#'))) {
    // Not a topic anything can be published on: the error goes to /error only.
    const QString given = responseTopic.left(200);
    refusal->responseTopic.clear();
    return refuse(QStringLiteral("its response topic '%1' holds a wildcard (+ or #): give the "
                                 "topic name to answer on")
                      .arg(given));
  }
  if (message.retained) {
    // A kept command would be written again on every reconnect.
    return refuse(
        QStringLiteral("a retained write is not written: publish the write without retain, "
                       "and clear the retained one (an empty retained message on this topic)"));
  }
  if (!rules.stations.contains(target.station)) {
    return refuse(QStringLiteral("station %1 is not polled by this gateway").arg(target.station));
  }
  if (!WriteAllowed(rules.allowedWrites, target.area, target.number)) {
    return refuse(QStringLiteral("%1 may not be written from the broker (frenic-poll "
                                 "--mqtt-allow-write names the codes that may)")
                      .arg(CodeName(target.area, target.number)));
  }
  SetRequest request;
  if (!ParseSetPayload(target.area, target.number, payload, &request, &error)) {
    return refuse(error);
  }
  write->station = target.station;
  write->area = target.area;
  write->number = target.number;
  write->word = request.word;
  write->id = request.id;
  write->responseTopic = responseTopic;
  write->correlationData = message.correlationData;
  write->age = WriteAge();
  write->age.now = now;
  write->age.time = request.time;
  write->age.expiryMs = message.expiryMs;
  write->age.receivedAt = message.receivedAt;
  return SetIntake::Write;
}

qint64 FreshForMs(const WriteAge& age, qint64 maxAgeMs) {
  qint64 left = -1;
  if (age.expiryMs >= 0) {
    const QDateTime received = age.receivedAt.isValid() ? age.receivedAt : age.now;
    left = age.now.msecsTo(received.addMSecs(age.expiryMs));
  }
  if (age.time.isValid()) {
    const qint64 byTime = maxAgeMs - age.time.msecsTo(age.now);
    left = left < 0 ? byTime : qMin(left, byTime);
  }
  return left < 0 && (age.expiryMs >= 0 || age.time.isValid()) ? 0 : left;
}

qint32 SetLedger::Hand(const SetWrite& write, qint64 freshForMs, const QString& staleReason) {
  OutsideWrite handed;
  handed.id = nextWriteId++;
  handed.source = RequestSource::Mqtt;
  handed.freshForMs = freshForMs;
  handed.staleReason = staleReason;
  handed.station = write.station;
  handed.write.code.area = write.area;
  handed.write.code.number = write.number;
  handed.write.code.words = 1;
  handed.write.words = {write.word};
  asked.insert(handed.id, write);
  toWrite.append(handed);
  return handed.id;
}

QList<OutsideWrite> SetLedger::TakeHanded() {
  QList<OutsideWrite> taken;
  taken.swap(toWrite);
  return taken;
}

bool SetLedger::End(qint32 id, SetWrite* write) {
  const auto found = asked.find(id);
  if (found == asked.end()) return false;
  *write = found.value();
  asked.erase(found);
  return true;
}

QString SetLedger::AskerIdOf(qint32 id) const { return asked.value(id).id; }

}  // namespace host
