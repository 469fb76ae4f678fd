#include "mqtt/mqtt_gateway.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <cmath>

#include "codes/code_catalogue.h"
#include "codes/code_values.h"
#include "codes/json_writer.h"
#include "tool_version.h"

namespace host {
namespace {

constexpr const char* kDiscoveryPrefix = "homeassistant";
constexpr qint32 kAreaS = 7;  // the commands
constexpr qint32 kAreaM = 8;  // the monitored values

// The Home Assistant device class of a value in the catalogue's unit: Home Assistant checks the
// unit against the class, so only units it takes for a class are named. Others (%, C, p/s) have
// none.
struct UnitClass {
  const char* unit;
  const char* deviceClass;
};
constexpr UnitClass kUnitClasses[] = {
    {"Hz", "frequency"}, {"kHz", "frequency"}, {"V", "voltage"},  {"A", "current"},
    {"s", "duration"},   {"min", "duration"},  {"h", "duration"}, {"kW", "power"},
};
// Bit codes offered in Home Assistant as a choice of whole words, where they may be written: the
// run command as stop, forward or reverse. The options' names are the catalogue's (the word 0's
// name, a single bit's name); a /set of {"raw":N} writes them.
struct SelectCode {
  qint32 area;
  qint32 number;
  quint16 words[3];
};
constexpr SelectCode kSelects[] = {
    {kAreaS, 6, {0x0000, 0x0001, 0x0002}},  // S06: STOP, FWD, REV
};
const SelectCode* FindSelect(qint32 area, qint32 number) {
  for (const SelectCode& select : kSelects) {
    if (select.area == area && select.number == number) return &select;
  }
  return nullptr;
}
// The catalogue's name of a word of a bit code that is 0 or one bit.
QString WordName(const CodeInfo& code, quint16 word) {
  if (word == 0) return code.noneName;
  for (const NamedValue& named : code.names) {
    if (word == (1u << named.value)) return named.name;
  }
  return QString();
}

QString DeviceClassOf(const QString& unit) {
  for (const UnitClass& unitClass : kUnitClasses) {
    if (unit == QLatin1String(unitClass.unit)) return QString::fromLatin1(unitClass.deviceClass);
  }
  return QString();
}
// Of a refused /set, its payload and topic levels are quoted up to this many bytes: a megabyte
// asked for is not a megabyte told to every subscriber of the error topic.
constexpr qsizetype kQuotedBytes = 200;
// No write is longer: a number, or an object of a few members.
constexpr qsizetype kLongestSetPayload = 1024;
constexpr int kLongestId = 100;  // characters of a write's "id", echoed on its /result
// Results and refusals kept while the broker is away: more than the ledger holds open writes.
constexpr qsizetype kKeptResults = 1024;

// A code's writable range in words, from the host's catalogue (code_values.h), where it is
// known; other codes take any word of their kind (-32768..32767 signed, 0..65535 otherwise) and
// leave finer checks to the inverter (NAK 80).
const WritableRange* FindRange(qint32 area, qint32 number) { return WritableRangeOf(area, number); }

// A JSON string literal, escaped.
QString JsonString(const QString& text) {
  QByteArray written;
  AppendJsonString(written, text);
  return QString::fromUtf8(written);
}

// An object from members whose values are JSON texts already, in this order.
QByteArray JsonObjectText(const QList<QPair<QString, QString>>& members) {
  QByteArray text;
  text.append('{');
  for (const auto& member : members) {
    if (text.size() > 1) text.append(',');
    AppendJsonString(text, member.first);
    text.append(':');
    text.append(member.second.toUtf8());
  }
  text.append('}');
  return text;
}

// The first kQuotedBytes bytes of `bytes` or fewer, cut between two characters of UTF-8.
QByteArray QuotedStart(const QByteArray& bytes) {
  if (bytes.size() <= kQuotedBytes) return bytes;
  qsizetype end = kQuotedBytes;
  // A continuation byte (10xxxxxx) belongs to the character before it.
  while (end > 0 && (static_cast<quint8>(bytes.at(end)) & 0xC0) == 0x80) --end;
  return bytes.left(end);
}

// Text for a message: the start of `text`, with "..." when there was more.
QString Quoted(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const QByteArray start = QuotedStart(bytes);
  return start.size() == bytes.size() ? text : QString::fromUtf8(start) + QStringLiteral("...");
}

// The members of the one JSON object `text` is, each with its value as written, in their order.
// False with the reason for text that is not one object, and for a member named twice: a JSON
// reader keeps one of the two, and which is its own choice.
bool ObjectMembers(const QByteArray& text, QList<QPair<QString, QByteArray>>* members,
                   QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    *error = QStringLiteral("'%1' is not a JSON object").arg(Quoted(QString::fromUtf8(text)));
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
                     .arg(Quoted(key));
        return false;
      }
    }
    members->append({key, text.mid(valueStart, at - valueStart).trimmed()});
    at = skipSpace(at + 1);  // past ',' or '}'
  }
  return true;
}

quint64 Key(qint32 station, qint32 area, qint32 number) {
  return (static_cast<quint64>(static_cast<quint32>(station)) << 32) |
         (static_cast<quint64>(area & 0xFFFF) << 16) | static_cast<quint64>(number & 0xFFFF);
}

QString Name(qint32 area, qint32 number) {
  const QString meaning = CodeMeaning(area, number);
  return meaning.isEmpty() ? CodeName(area, number) : meaning;
}

// A name for topics and ids that Home Assistant accepts: letters, digits and '_'.
QString NodeId(const QString& prefix, qint32 station) {
  QString node = prefix + QLatin1Char('_') + QString::number(station);
  for (QChar& character : node) {
    if (!(character.isLetterOrNumber() && character.unicode() < 128)) character = QLatin1Char('_');
  }
  return node;
}

// The error topic for a /set topic: the last level replaced.
QString ErrorTopicOfSet(const QString& topic) {
  return topic.left(topic.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/error");
}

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

QString WriteOutcomeText(WriteOutcome outcome) {
  // Over MQTT a write not confirmed before the stop is given up, as one without a good reply.
  return WriteOutcomeName(outcome == WriteOutcome::NotConfirmed ? WriteOutcome::GivenUp : outcome);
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

QString ValueTopic(const QString& prefix, qint32 station, qint32 area, qint32 number) {
  return prefix + QLatin1Char('/') + QString::number(station) + QLatin1Char('/') +
         CodeName(area, number);
}

QString UtcIsoTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

ValuePayloadParts MakeValueParts(const QString& prefix, qint32 station, qint32 area,
                                 qint32 number) {
  ValuePayloadParts parts;
  const CodeScale scale = ScaleOf(area, number);
  parts.topic = ValueTopic(prefix, station, area, number).toUtf8();
  parts.scaled = scale.scaled;
  parts.isSigned = scale.isSigned;
  parts.multiplier = scale.multiplier;
  parts.decimals = scale.decimals;
  parts.middle = ",\"unit\":";
  AppendJsonString(parts.middle, scale.unit);
  parts.middle += ",\"name\":";
  AppendJsonString(parts.middle, Name(area, number));
  parts.middle += ",\"code\":";
  AppendJsonString(parts.middle, CodeName(area, number));
  parts.middle += ",\"station\":";
  AppendJsonInteger(parts.middle, station);
  parts.middle += ",\"time\":";
  const CodeInfo* info = FindCode(area, number);
  parts.bits = info != nullptr && info->kind == CodeKind::Bits;
  if (parts.bits) {
    // A bit of a bit code by the catalogue's name (the last given for it), or "bitN".
    for (int bit = 0; bit < 16; ++bit) {
      QString name;
      for (const NamedValue& named : info->names) {
        if (named.value == bit) name = named.name;
      }
      parts.bitNamed[bit] = !name.isEmpty();
      if (name.isEmpty()) name = QStringLiteral("bit%1").arg(bit);
      AppendJsonString(parts.bitKeys[bit], name);
      parts.bitKeys[bit] += ':';
    }
  }
  return parts;
}

namespace {

// The word (of the code's sign) as a number in its unit, at the end of `out`.
void AppendValueNumber(QByteArray& out, const ValuePayloadParts& parts, quint16 raw) {
  const qint64 word = parts.isSigned ? static_cast<qint64>(static_cast<qint16>(raw)) : raw;
  if (parts.scaled) {
    AppendJsonFixed(out, word, parts.multiplier, parts.decimals);
  } else {
    AppendJsonInteger(out, word);
  }
}

}  // namespace

void WriteValueJson(QByteArray& out, const ValuePayloadParts& parts, const ValueRecord& record) {
  out += "{\"value\":";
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
  WriteValueJson(json, MakeValueParts(QString(), record.station, record.area, record.number),
                 record);
  return json;
}

bool ParseSetTopic(const QString& prefix, const QString& topic, SetTarget* target, QString* error) {
  const QString start = prefix + QLatin1Char('/');
  const QStringList levels = topic.mid(start.size()).split(QLatin1Char('/'));
  if (!topic.startsWith(start) || levels.size() != 3 || levels.at(2) != QLatin1String("set")) {
    *error = QStringLiteral("not a write topic: use %1/STATION/CODE/set").arg(prefix);
    return false;
  }
  bool ok = false;
  const qint32 station = levels.at(0).toInt(&ok);
  if (!ok || station < 1 || station > 31 || levels.at(0) != QString::number(station)) {
    *error = QStringLiteral("'%1' is not a station: give 1 to 31").arg(Quoted(levels.at(0)));
    return false;
  }
  CodeRef code;
  if (levels.at(1).contains(QLatin1Char(':')) || levels.at(1).size() != 3 ||
      !ParseCode(levels.at(1), &code, error)) {
    *error = QStringLiteral("'%1' is not a function code: give it as in the value topics, e.g. S05")
                 .arg(Quoted(levels.at(1)));
    return false;
  }
  // A topic is matched as written: s05 is another topic than S05, as it is to every subscriber.
  const QString written = CodeName(code.area, code.number);
  if (levels.at(1) != written) {
    *error = QStringLiteral("'%1' is not a function code as the value topics write it: give %2")
                 .arg(levels.at(1), written);
    return false;
  }
  target->station = station;
  target->area = code.area;
  target->number = code.number;
  return true;
}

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
                       .arg(Quoted(written), ValueNumber(area, number, 0), unit);
          return false;
        }
        valueText = written;  // as written: 30.10 is exact, where a double is not
      } else if (key == QLatin1String("raw")) {
        const double given = value.toDouble(0.5);
        if (!value.isDouble() || given < -1e9 || given > 1e9 ||
            given != static_cast<double>(static_cast<qint64>(given))) {
          *error = QStringLiteral("\"raw\" is %1, not a whole number").arg(Quoted(written));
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
                       .arg(Quoted(written));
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
                       .arg(Quoted(written))
                       .arg(kLongestId);
          return false;
        }
        asked.id = value.isString() ? JsonString(value.toString())
                                    : QString::number(static_cast<qint64>(value.toDouble()));
      } else {
        *error = QStringLiteral(
                     "'%1' is not a member of a write: give \"value\" (in the code's unit) or "
                     "\"raw\" (the word), and \"time\" and \"id\" if wanted")
                     .arg(Quoted(key));
        return false;
      }
    }
    if (rawGiven == !valueText.isNull()) {
      *error =
          QStringLiteral(
              "'%1' gives %2: give either \"value\" (in the code's unit) or "
              "\"raw\" (the word)")
              .arg(Quoted(text), rawGiven ? QStringLiteral("both") : QStringLiteral("neither"));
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
                             .arg(Quoted(valueText), CodeName(area, number))
                             .arg(decimals)
                       : QStringLiteral(
                             "'%1' is not a number: give the value in the code's unit "
                             "(e.g. %2%3), or {\"raw\":N}")
                             .arg(Quoted(valueText), ValueNumber(area, number, 0), unit);
      return false;
    }
    const int multiplier = scale.scaled ? scale.multiplier : 1;
    if (scaled % multiplier != 0) {
      *error =
          QStringLiteral("'%1' is not a step of %2").arg(Quoted(valueText), CodeName(area, number));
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
                 .arg(Quoted(text), CodeName(area, number), RangeText(area, number));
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

QString StationStatusTopic(const QString& prefix, qint32 station) {
  return QStringLiteral("%1/%2/status").arg(prefix).arg(station);
}

QString DiscoveryTopic(const QString& prefix, qint32 station, qint32 area, qint32 number,
                       bool writable) {
  const QString platform = !writable                             ? QStringLiteral("sensor")
                           : FindSelect(area, number) != nullptr ? QStringLiteral("select")
                                                                 : QStringLiteral("number");
  return QStringLiteral("%1/%2/%3/%4/config")
      .arg(QLatin1String(kDiscoveryPrefix), platform, NodeId(prefix, station),
           CodeName(area, number));
}

QByteArray DiscoveryConfig(const QString& prefix, qint32 station, qint32 area, qint32 number,
                           bool writable) {
  const CodeScale scale = ScaleOf(area, number);
  const QString node = NodeId(prefix, station);
  const QString code = CodeName(area, number);
  const QString stateTopic = ValueTopic(prefix, station, area, number);
  QList<QPair<QString, QString>> members = {
      {QStringLiteral("name"), JsonString(code + QLatin1Char(' ') + Name(area, number))},
      {QStringLiteral("unique_id"), JsonString(node + QLatin1Char('_') + code)},
      {QStringLiteral("state_topic"), JsonString(stateTopic)},
      {QStringLiteral("value_template"), JsonString(QStringLiteral("{{ value_json.value }}"))},
      {QStringLiteral("json_attributes_topic"), JsonString(stateTopic)},
      // Available while the gateway is online ("line lost" counts as unavailable too: the values
      // are old then) and the station answers.
      {QStringLiteral("availability"),
       QLatin1Char('[') +
           JsonObjectText({
               {QStringLiteral("topic"), JsonString(prefix + QStringLiteral("/status"))},
               {QStringLiteral("value_template"),
                JsonString(QStringLiteral("{{ 'online' if value == 'online' else 'offline' }}"))},
           }) +
           QLatin1Char(',') +
           JsonObjectText({
               {QStringLiteral("topic"), JsonString(StationStatusTopic(prefix, station))},
           }) +
           QLatin1Char(']')},
      {QStringLiteral("availability_mode"), JsonString(QStringLiteral("all"))},
      {QStringLiteral("device"),
       JsonObjectText({
           {QStringLiteral("identifiers"), QLatin1Char('[') + JsonString(node) + QLatin1Char(']')},
           {QStringLiteral("name"),
            JsonString(QStringLiteral("FRENIC inverter %1 (%2)").arg(station).arg(prefix))},
           {QStringLiteral("manufacturer"), JsonString(QStringLiteral("Fuji Electric"))},
           {QStringLiteral("model"), JsonString(QStringLiteral("FRENIC5000G11S / P11S"))},
           {QStringLiteral("sw_version"), JsonString(QLatin1String(tools::kProjectVersion))},
       })},
      // What made the config, for Home Assistant's log and its device page.
      {QStringLiteral("origin"),
       JsonObjectText({
           {QStringLiteral("name"), JsonString(QStringLiteral("frenic-poll"))},
           {QStringLiteral("sw_version"), JsonString(QLatin1String(tools::kProjectVersion))},
       })},
  };
  if (!scale.unit.isEmpty()) {
    members.append({QStringLiteral("unit_of_measurement"), JsonString(scale.unit)});
  }
  const QString deviceClass = DeviceClassOf(scale.unit);
  if (!deviceClass.isEmpty()) {
    members.append({QStringLiteral("device_class"), JsonString(deviceClass)});
  }
  // A measured number keeps long-term statistics; a word of bits or an error code is no
  // measurement.
  const CodeInfo* info = FindCode(area, number);
  if (!writable && area == kAreaM && info != nullptr && info->kind == CodeKind::Number) {
    members.append({QStringLiteral("state_class"), JsonString(QStringLiteral("measurement"))});
  }
  // A setting is the device's configuration; Home Assistant takes "config" only for what can be
  // set, so a setting shown read-only is a diagnostic one.
  if (area < kAreaS) {
    const QString category = writable ? QStringLiteral("config") : QStringLiteral("diagnostic");
    members.append({QStringLiteral("entity_category"), JsonString(category)});
  }
  const SelectCode* select = FindSelect(area, number);
  if (writable && select != nullptr) {
    // The state is the option of the word read, "None" (unknown to Home Assistant) for a word
    // that is none of them; the option chosen is written as its word.
    QStringList options;
    QStringList toName;
    QStringList toWord;
    for (const quint16 word : select->words) {
      // A catalogue of the site's own may not name them: the word, then.
      QString name = info != nullptr ? WordName(*info, word) : QString();
      if (name.isEmpty()) name = QString::number(word);
      options << JsonString(name);
      toName << QStringLiteral("%1: %2").arg(word).arg(JsonString(name));
      toWord << QStringLiteral("%1: %2").arg(JsonString(name)).arg(word);
    }
    for (auto& member : members) {
      if (member.first != QLatin1String("value_template")) continue;
      member.second =
          JsonString(QStringLiteral("{% set names = {") + toName.join(QStringLiteral(", ")) +
                     QStringLiteral("} %}{{ names.get(value_json.raw, 'None') }}"));
    }
    members.append(
        {QStringLiteral("command_topic"), JsonString(stateTopic + QStringLiteral("/set"))});
    members.append(
        {QStringLiteral("command_template"),
         JsonString(QStringLiteral("{% set words = {") + toWord.join(QStringLiteral(", ")) +
                    QStringLiteral("} %}{\"raw\":{{ words[value] }}}"))});
    members.append({QStringLiteral("options"),
                    QLatin1Char('[') + options.join(QLatin1Char(',')) + QLatin1Char(']')});
  } else if (writable) {
    qint32 low = 0;
    qint32 high = 0;
    WritableBounds(area, number, &low, &high);
    members.append(
        {QStringLiteral("command_topic"), JsonString(stateTopic + QStringLiteral("/set"))});
    members.append({QStringLiteral("min"), ValueNumber(area, number, static_cast<quint16>(low))});
    members.append({QStringLiteral("max"), ValueNumber(area, number, static_cast<quint16>(high))});
    members.append({QStringLiteral("step"), ValueNumber(area, number, 1)});
    members.append({QStringLiteral("mode"), JsonString(QStringLiteral("box"))});
  }
  return JsonObjectText(members);
}

QString ResumedTopic(const QString& prefix) { return prefix + QStringLiteral("/gateway/resumed"); }

QString DiscoveryStatusTopic() {
  return QLatin1String(kDiscoveryPrefix) + QStringLiteral("/status");
}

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
  connect.willTopic = settings.prefix + QStringLiteral("/status");
  connect.willPayload = QByteArray(kStatusOffline);
  connect.subscriptions =
      QStringList{settings.prefix + QStringLiteral("/+/+/set"), ResumedTopic(settings.prefix)};
  // Home Assistant forgets discovered entities that were not published again since it started.
  if (settings.discovery) connect.subscriptions.append(DiscoveryStatusTopic());
  connect.longestRetryMs = static_cast<int>(settings.reconnectMaxMs);
  connect.firstRetryMs = qMin(500, connect.longestRetryMs);
  return connect;
}

MqttGateway::MqttGateway(const MqttSettings& gatewaySettings, const QList<qint32>& servedStations,
                         const QList<CodeRef>& polledCodes,
                         std::unique_ptr<MqttConnection> brokerConnection,
                         std::function<void(const QString&)> warnUser,
                         std::function<QDateTime()> utcClock,
                         const QList<ReadCode>& periodicReads)
    : settings(gatewaySettings),
      stations(servedStations),
      allowedWrites(gatewaySettings.allowedWrites),
      polled(polledCodes),
      polledAtPeriods(periodicReads),
      connection(std::move(brokerConnection)),
      warn(std::move(warnUser)),
      clock(std::move(utcClock)) {}

MqttGateway::~MqttGateway() { Close(); }

void MqttGateway::Close() {
  if (closed) return;
  // Writes the broker delivered that the poller never took (it stopped first) are answered.
  stopping = true;
  HandleIncoming(connection->Take());
  closed = true;
  // The gateway's status says it for every station (the configs follow both topics), as the
  // last will does; a gateway started again tells each station afresh.
  connection->Close(settings.prefix + QStringLiteral("/status"), QByteArray(kStatusOffline));
  connected = false;
}

QString MqttGateway::StatusPayload() const {
  return QString::fromLatin1(lineDown ? kStatusLineLost : kStatusOnline);
}

MqttGateway::KnownValue& MqttGateway::Record(qint32 station, qint32 area, qint32 number) {
  const quint64 key = Key(station, area, number);
  auto found = values.find(key);
  if (found == values.end()) {
    KnownValue value;
    value.record.station = station;
    value.record.area = area;
    value.record.number = number;
    value.parts = MakeValueParts(settings.prefix, station, area, number);
    found = values.insert(key, value);
  }
  return found.value();
}

const QString& MqttGateway::StatusText(qint32 status) {
  auto found = statusTexts.constFind(status);
  if (found == statusTexts.constEnd()) found = statusTexts.insert(status, StatusMeaning(status));
  return found.value();
}

void MqttGateway::PublishValue(const KnownValue& value) {
  if (!connected) return;  // sent with the rest when the broker is back
  // The payload's memory stays from one value to the next: the connection copies what it sends.
  ReuseBuffer(valueMessage);
  WriteValueJson(valueMessage, value.parts, value.record);
  Send(value.parts.topic, valueMessage, /*retained=*/true);
}

void MqttGateway::PublishError(const QString& topic, const QByteArray& json) {
  if (connected) Send(topic, json, /*retained=*/false);
}

void MqttGateway::PublishDiscovery(bool clearTheOtherKind) {
  if (!settings.discovery || !connected) return;
  for (qint32 station : stations) {
    for (const CodeRef& code : PolledAt(station)) {
      for (qint32 word = 0; word < code.words; ++word) {
        const qint32 number = code.number + word;
        // Bit codes stay sensors (a number box is no way to set bits), but for those offered as
        // a choice of words.
        const WritableRange* range = FindRange(code.area, number);
        const bool writable = WriteAllowed(allowedWrites, code.area, number) &&
                              (!(range != nullptr && range->bits != 0) ||
                               FindSelect(code.area, number) != nullptr);
        Send(DiscoveryTopic(settings.prefix, station, code.area, number, writable),
                            DiscoveryConfig(settings.prefix, station, code.area, number, writable),
                            true);
        // An empty retained config removes the entity of the kind the code was before.
        if (clearTheOtherKind) {
          Send(
              DiscoveryTopic(settings.prefix, station, code.area, number, !writable),
              QByteArray(), true);
        }
      }
    }
  }
}

void MqttGateway::DiscoveryAgain() {
  if (!connected) return;  // the next connection publishes them all
  PublishDiscovery(/*clearTheOtherKind=*/false);
  // The availability the configs follow, as at each connection.
  Send(settings.prefix + QStringLiteral("/status"), StatusPayload().toUtf8(), true);
  for (qint32 station : stations) PublishStation(station);
}

void MqttGateway::SetAllowedWrites(const QList<CodeRef>& codes) {
  allowedWrites = codes;
  PublishDiscovery(/*clearTheOtherKind=*/true);
}

void MqttGateway::SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic) {
  polled = codes;
  polledAtPeriods = periodic;
  PublishDiscovery(/*clearTheOtherKind=*/false);
}

QList<CodeRef> MqttGateway::PolledAt(qint32 station) const {
  QList<CodeRef> codes = polled;
  for (const ReadCode& read : polledAtPeriods) {
    if (read.station != 0 && read.station != station) continue;
    const bool known = std::any_of(codes.begin(), codes.end(), [&read](const CodeRef& code) {
      return code.area == read.code.area && code.number == read.code.number &&
             code.words == read.code.words;
    });
    if (!known) codes.append(read.code);
  }
  return codes;
}

bool MqttGateway::Send(const QByteArray& topic, const QByteArray& message, bool retained) {
  const bool sent = connection->Publish(topic, message, retained);
  if (sent) ++messagesSent;
  return sent;
}

bool MqttGateway::SendAnswer(const KeptMessage& message) {
  const bool sent =
      connection->PublishResponse(message.topic, message.payload, message.correlationData);
  if (sent) ++messagesSent;
  return sent;
}

void MqttGateway::PublishKept(const QString& topic, const QByteArray& json) {
  PublishKept(KeptMessage{topic.toUtf8(), json, /*response=*/false, QByteArray()});
}

void MqttGateway::Answer(const QString& responseTopic, const QByteArray& correlationData,
                         const QByteArray& json) {
  if (responseTopic.isEmpty()) return;
  PublishKept(KeptMessage{responseTopic.toUtf8(), json, /*response=*/true, correlationData});
}

void MqttGateway::PublishKept(const KeptMessage& message) {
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

void MqttGateway::OnConnected(const MqttIncoming& connect) {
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
  Send(settings.prefix + QStringLiteral("/status"), StatusPayload().toUtf8(), true);
  for (qint32 station : stations) PublishStation(station);
  PublishDiscovery(/*clearTheOtherKind=*/false);
  // The broker may have lost what it kept, or kept what is old by now.
  for (const KnownValue& value : values) PublishValue(value);
  const QList<KeptMessage> kept = unsent;
  unsent.clear();
  for (const KeptMessage& message : kept) PublishKept(message);
  warn(QStringLiteral("MQTT: connected to %1, publishing under %2/")
           .arg(settings.url, settings.prefix));
}

QList<OutsideWrite> MqttGateway::TakeWrites() {
  if (closed) return {};
  HandleIncoming(connection->Take());
  QList<OutsideWrite> taken;
  taken.swap(toWrite);
  return taken;
}

void MqttGateway::HandleIncoming(const QList<MqttIncoming>& incoming) {
  for (const MqttIncoming& event : incoming) {
    switch (event.kind) {
      case MqttIncoming::Kind::Connected:
        OnConnected(event);
        break;
      case MqttIncoming::Kind::Disconnected:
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
        break;
      case MqttIncoming::Kind::Message:
        if (event.topic == ResumedTopic(settings.prefix)) {
          if (event.payload == resumedMark) inBacklog = false;  // an older one is the past's
          break;
        }
        if (event.topic == DiscoveryStatusTopic()) {
          // Home Assistant's birth, retained or not: it has started, and knows only what it is
          // told from now on.
          if (settings.discovery && event.payload == kStatusOnline) DiscoveryAgain();
          break;
        }
        HandleSet(event);
        break;
    }
  }
}

void MqttGateway::HandleSet(const MqttIncoming& message) {
  const QString& topic = message.topic;
  const QByteArray& payload = message.payload;
  const QString errorTopic = ErrorTopicOfSet(topic);
  const QDateTime now = clock();
  SetTarget target;
  bool targetKnown = false;
  QString responseTopic = message.responseTopic;
  auto refuse = [&](const QString& why) {
    ErrorReport report;
    report.error = QStringLiteral("refused: ") + why;
    report.reason = why;
    report.request = QStringLiteral("set");
    report.targetKnown = targetKnown;
    report.station = target.station;
    report.area = target.area;
    report.number = target.number;
    report.statusText = QStringLiteral("not sent");
    report.fromSet = true;
    report.payload = payload;
    report.time = now;
    const QByteArray json = ErrorJson(report);
    PublishKept(errorTopic, json);
    // An MQTT 5 requester waits for its answer there.
    Answer(responseTopic, message.correlationData, json);
  };
  QString error;
  targetKnown = ParseSetTopic(settings.prefix, topic, &target, &error);
  if (!targetKnown) {
    refuse(error);
    return;
  }
  if (payload.isEmpty()) return;  // clearing a retained write: nothing to do
  if (responseTopic.contains(QLatin1Char('+')) || responseTopic.contains(QLatin1Char('#'))) {
    // Not a topic anything can be published on: the error goes to /error only.
    const QString given = responseTopic.left(200);
    responseTopic.clear();
    refuse(QStringLiteral("its response topic '%1' holds a wildcard (+ or #): give the topic "
                          "name to answer on")
               .arg(given));
    return;
  }
  if (message.retained) {
    // A kept command would be written again on every reconnect.
    refuse(
        QStringLiteral("a retained write is not written: publish the write without retain, "
                       "and clear the retained one (an empty retained message on this topic)"));
    return;
  }
  if (!stations.contains(target.station)) {
    refuse(QStringLiteral("station %1 is not polled by this gateway").arg(target.station));
    return;
  }
  if (!WriteAllowed(allowedWrites, target.area, target.number)) {
    refuse(QStringLiteral("%1 may not be written from the broker (frenic-poll "
                          "--mqtt-allow-write names the codes that may)")
               .arg(CodeName(target.area, target.number)));
    return;
  }
  SetRequest request;
  if (!ParseSetPayload(target.area, target.number, payload, &request, &error)) {
    refuse(error);
    return;
  }
  const AskedWrite write{target.station, target.area,   target.number,          request.word,
                         request.id,     responseTopic, message.correlationData};
  // A mark that never comes back (lost, or refused to this client) ends the backlog in time.
  if (inBacklog && connectedAt.msecsTo(now) > settings.writeMaxAgeMs) inBacklog = false;
  WriteAge age;
  age.now = now;
  age.time = request.time;
  age.expiryMs = message.expiryMs;
  age.receivedAt = message.receivedAt;
  age.fromBacklog = inBacklog;
  age.awayMs = backlogAwayMs;
  const QString stale = StaleReason(age, settings.writeMaxAgeMs);
  if (!stale.isEmpty()) {
    PublishResult(
        write, QStringLiteral("expired"), -1,
        {{QStringLiteral("reason"), JsonString(QStringLiteral("not written: ") + stale)}});
    return;
  }
  if (stopping) {
    PublishResult(write, QStringLiteral("dropped"), -1,
                  {{QStringLiteral("reason"),
                    JsonString(QStringLiteral("not written: frenic-poll stopped first"))}});
    return;
  }
  OutsideWrite handed;
  handed.id = nextWriteId++;
  handed.station = target.station;
  handed.write.code.area = target.area;
  handed.write.code.number = target.number;
  handed.write.code.words = 1;
  handed.write.words = {request.word};
  asked.insert(handed.id, write);
  toWrite.append(handed);
}

void MqttGateway::SetStation(qint32 station, bool online, const QString& reason) {
  StationState& state = stationStates[station];
  if (state.known && state.online == online && state.reason == reason) return;
  state.known = true;
  state.online = online;
  state.reason = reason;
  PublishStation(station);
}

void MqttGateway::PublishStation(qint32 station) {
  if (!connected) return;  // sent when the broker is there
  const StationState state = stationStates.value(station);
  const QString topic = StationStatusTopic(settings.prefix, station);
  Send(topic, QByteArray(state.online ? kStatusOnline : kStatusOffline), true);
  Send(topic + QStringLiteral("/reason"),
                      (state.known ? state.reason : QStringLiteral("not answered yet")).toUtf8(),
                      true);
}

void MqttGateway::StationAway(qint32 station, const QString& why) {
  SetStation(station, false, why);
  // Its values are as they were last read: said on each, as for a lost line.
  const QString away = QStringLiteral("station not answering");
  for (KnownValue& value : values) {
    if (value.record.station != station || value.record.statusText == away) continue;
    value.record.statusText = away;
    PublishValue(value);
  }
}

void MqttGateway::ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status,
                            bool) {
  const auto state = stationStates.constFind(station);
  if (state == stationStates.constEnd() || !state->online) {
    SetStation(station, true, QStringLiteral("answering"));
  }
  KnownValue& value = Record(station, area, number);
  ValueRecord& record = value.record;
  const QString& statusText = StatusText(status);
  const bool changed = !record.hasValue || record.raw != raw || record.statusText != statusText;
  record.hasValue = true;
  record.raw = raw;
  record.status = status;
  record.statusText = statusText;
  record.time = clock();
  if (changed) PublishValue(value);
}

void MqttGateway::RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite,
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
  PublishError(ValueTopic(settings.prefix, station, area, number) + QStringLiteral("/error"),
               ErrorJson(report));
  if (isWrite || !givenUp) return;
  KnownValue& value = Record(station, area, number);
  ValueRecord& record = value.record;
  const QString& statusText = StatusText(status);
  const bool changed = record.statusText != statusText;
  record.status = status;
  record.statusText = statusText;
  record.time = now;
  if (changed) PublishValue(value);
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
      return;
    case EventKind::WriteDone:
    case EventKind::WriteFailed:
      if (event.writeId != 0) WriteEnded(event);
      return;
    case EventKind::PortLost:
      LineLost(event.detail);
      return;
    case EventKind::PortReopened:
      LineBack();
      return;
    case EventKind::StationAway:
      StationAway(event.station, event.detail);
      return;
    case EventKind::StationBack:
      // Its first good reply has said so already; a refusal is an answer too.
      if (!stationStates.value(event.station).online) {
        SetStation(event.station, true, QStringLiteral("answering"));
      }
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
  const WriteOutcome outcome = event.writeOutcome;
  const QString& reason = event.detail;
  const auto found = asked.find(event.writeId);
  if (found == asked.end()) return;
  const AskedWrite write = found.value();
  asked.erase(found);
  QList<QPair<QString, QString>> more;
  if (outcome == WriteOutcome::Refused) {
    more.append({QStringLiteral("nak"), QString::number(event.nak)});
  }
  if (event.hasReadBack) {
    more.append({QStringLiteral("read_back"),
                 ValueNumber(write.area, write.number, event.readBack)});
    more.append({QStringLiteral("read_back_raw"), QString::number(event.readBack)});
  }
  if (event.tookMs >= 0) more.append({QStringLiteral("took_ms"), QString::number(event.tookMs)});
  if (outcome == WriteOutcome::Superseded && !event.newerWords.isEmpty()) {
    const quint16 newer = event.newerWords.first();
    QList<QPair<QString, QString>> by = {
        {QStringLiteral("value"), ValueNumber(write.area, write.number, newer)},
        {QStringLiteral("raw"), QString::number(newer)},
    };
    const QString newerId = asked.value(event.supersededBy).id;
    if (event.supersededBy != 0 && !newerId.isEmpty()) {
      by.append({QStringLiteral("id"), newerId});
    }
    more.append({QStringLiteral("by"), QString::fromUtf8(JsonObjectText(by))});
  }
  if (!reason.isEmpty()) more.append({QStringLiteral("reason"), JsonString(reason)});
  PublishResult(write, WriteOutcomeText(outcome), event.status, more);
}

void MqttGateway::PublishResult(const AskedWrite& write, const QString& result, qint32 status,
                                const QList<QPair<QString, QString>>& more) {
  QList<QPair<QString, QString>> members = {{QStringLiteral("result"), JsonString(result)}};
  if (!write.id.isEmpty()) members.append({QStringLiteral("id"), write.id});
  members += {
      {QStringLiteral("value"), ValueNumber(write.area, write.number, write.word)},
      {QStringLiteral("raw"), QString::number(write.word)},
      {QStringLiteral("code"), JsonString(CodeName(write.area, write.number))},
      {QStringLiteral("station"), QString::number(write.station)},
      {QStringLiteral("status_code"), QString::number(status)},
  };
  members += more;
  members.append({QStringLiteral("time"), JsonString(UtcIsoTime(clock()))});
  const QByteArray json = JsonObjectText(members);
  PublishKept(ValueTopic(settings.prefix, write.station, write.area, write.number) +
                  QStringLiteral("/result"),
              json);
  Answer(write.responseTopic, write.correlationData, json);
}

void MqttGateway::LineLost(const QString&) {
  lineDown = true;
  if (connected) {
    Send(settings.prefix + QStringLiteral("/status"), StatusPayload().toUtf8(),
                        true);
  }
  const QString lost = QString::fromLatin1(kStatusLineLost);
  for (KnownValue& value : values) {
    if (value.record.statusText == lost) continue;
    value.record.statusText = lost;
    PublishValue(value);
  }
}

void MqttGateway::LineBack() {
  lineDown = false;
  if (connected) {
    Send(settings.prefix + QStringLiteral("/status"), StatusPayload().toUtf8(),
                        true);
  }
}

std::unique_ptr<MqttGateway> StartMqttGateway(const MqttSettings& settings,
                                              const QList<qint32>& stations,
                                              const QList<CodeRef>& polled,
                                              const QList<ReadCode>& periodic,
                                              std::function<void(const QString&)> warn,
                                              QString* error) {
  std::unique_ptr<MqttConnection> connection =
      StartMqttConnection(GatewayConnectSettings(settings), error);
  if (!connection) return nullptr;
  return std::make_unique<MqttGateway>(
      settings, stations, polled, std::move(connection), std::move(warn),
      [] { return QDateTime::currentDateTimeUtc(); }, periodic);
}

}  // namespace host
