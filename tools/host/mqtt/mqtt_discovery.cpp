#include "mqtt/mqtt_discovery.h"

#include <QtCore/QStringList>
#include <algorithm>

#include "codes/code_catalogue.h"
#include "codes/code_values.h"
#include "mqtt/mqtt_intake.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_topics.h"
#include "tool_version.h"

namespace host {
namespace {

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

// A name for topics and ids that Home Assistant accepts: letters, digits and '_'.
QString NodeId(const QString& prefix, qint32 station) {
  QString node = prefix + QLatin1Char('_') + QString::number(station);
  for (QChar& character : node) {
    if (!(character.isLetterOrNumber() && character.unicode() < 128)) character = QLatin1Char('_');
  }
  return node;
}

}  // namespace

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
      {QStringLiteral("name"), JsonString(code + QLatin1Char(' ') + ValueName(area, number))},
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
    WritableWords(area, number, &low, &high);
    members.append(
        {QStringLiteral("command_topic"), JsonString(stateTopic + QStringLiteral("/set"))});
    members.append({QStringLiteral("min"), ValueNumber(area, number, static_cast<quint16>(low))});
    members.append({QStringLiteral("max"), ValueNumber(area, number, static_cast<quint16>(high))});
    members.append({QStringLiteral("step"), ValueNumber(area, number, 1)});
    members.append({QStringLiteral("mode"), JsonString(QStringLiteral("box"))});
  }
  return JsonObjectText(members);
}

MqttDiscovery::MqttDiscovery(const QString& gatewayPrefix, const QList<qint32>& servedStations,
                             const QList<CodeRef>& polledCodes,
                             const QList<ReadCode>& periodicReads)
    : prefix(gatewayPrefix),
      stations(servedStations),
      polled(polledCodes),
      polledAtPeriods(periodicReads) {}

void MqttDiscovery::SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic) {
  polled = codes;
  polledAtPeriods = periodic;
}

QList<CodeRef> MqttDiscovery::PolledAt(qint32 station) const {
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

QList<DiscoveryMessage> MqttDiscovery::Configs(const QList<CodeRef>& allowedWrites,
                                               bool clearTheOtherKind) const {
  QList<DiscoveryMessage> messages;
  for (qint32 station : stations) {
    for (const CodeRef& code : PolledAt(station)) {
      for (qint32 word = 0; word < code.words; ++word) {
        const qint32 number = code.number + word;
        // Bit codes stay sensors (a number box is no way to set bits), but for those offered as
        // a choice of words.
        const WritableRange* range = WritableRangeOf(code.area, number);
        const bool writable =
            WriteAllowed(allowedWrites, code.area, number) &&
            (!(range != nullptr && range->bits != 0) || FindSelect(code.area, number) != nullptr);
        messages.append({DiscoveryTopic(prefix, station, code.area, number, writable),
                         DiscoveryConfig(prefix, station, code.area, number, writable)});
        // An empty retained config removes the entity of the kind the code was before.
        if (clearTheOtherKind) {
          messages.append(
              {DiscoveryTopic(prefix, station, code.area, number, !writable), QByteArray()});
        }
      }
    }
  }
  return messages;
}

}  // namespace host
