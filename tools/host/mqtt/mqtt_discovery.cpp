#include "mqtt/mqtt_discovery.h"

#include <QtCore/QPair>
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

constexpr qint32 kAreaH = 4;  // the high-performance functions, the counters among them
constexpr qint32 kAreaS = 7;  // the commands
constexpr qint32 kAreaM = 8;  // the monitored values
constexpr qint32 kHighestStation = 31;

// The Home Assistant device class of a value in the catalogue's unit, and the unit as Home
// Assistant spells it: Home Assistant checks the unit against the class, so only units it takes
// for a class are named. Others (%, p/s) have none. The catalogue writes degrees Celsius "C".
struct UnitClass {
  const char* unit;
  const char* shownUnit;  // UTF-8
  const char* deviceClass;
};
constexpr UnitClass kUnitClasses[] = {
    {"Hz", "Hz", "frequency"},       {"kHz", "kHz", "frequency"},
    {"V", "V", "voltage"},           {"A", "A", "current"},
    {"s", "s", "duration"},          {"min", "min", "duration"},
    {"h", "h", "duration"},          {"kW", "kW", "power"},
    {"C", "\u00B0C", "temperature"}, {"\u00B0C", "\u00B0C", "temperature"},
};
const UnitClass* UnitClassOf(const QString& unit) {
  for (const UnitClass& unitClass : kUnitClasses) {
    if (unit == QString::fromUtf8(unitClass.unit)) return &unitClass;
  }
  return nullptr;
}

// The counters of running hours: they only grow (a fall is a counter set back or a new unit), so
// Home Assistant keeps their growth as a total.
struct CodeAt {
  qint32 area;
  qint32 number;
};
constexpr CodeAt kRunningHourCounters[] = {
    {kAreaH, 1},   // H01 total operation time
    {kAreaH, 43},  // H43 cooling fan operating time
};
bool IsRunningHourCounter(qint32 area, qint32 number, const CodeInfo* info) {
  if (info == nullptr || info->kind != CodeKind::Number || info->unit != QLatin1String("h")) {
    return false;
  }
  return std::any_of(
      std::begin(kRunningHourCounters), std::end(kRunningHourCounters),
      [&](const CodeAt& code) { return code.area == area && code.number == number; });
}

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

// A word and its name.
using NamedWord = QPair<quint16, QString>;

// The choices of a select: the run command's words, or a code's named states.
QList<NamedWord> SelectChoices(qint32 area, qint32 number, const CodeInfo* info) {
  QList<NamedWord> choices;
  const SelectCode* select = FindSelect(area, number);
  if (select != nullptr) {
    for (const quint16 word : select->words) {
      // A catalogue of the site's own may not name them: the word, then.
      QString name = info != nullptr ? WordName(*info, word) : QString();
      if (name.isEmpty()) name = QString::number(word);
      choices.append({word, name});
    }
  } else if (info != nullptr && info->kind == CodeKind::States) {
    for (const NamedValue& named : info->names) {
      choices.append({static_cast<quint16>(named.value), named.name});
    }
  }
  return choices;
}

// The words of a communication error code by their meaning, its number beside it.
QList<NamedWord> ErrorNames() {
  QList<NamedWord> names = {{0, QStringLiteral("no error")}};
  for (quint16 code = 71; code <= 81; ++code) {
    names.append({code, QStringLiteral("%1 (%2)").arg(ErrorCodeMeaning(code)).arg(code)});
  }
  return names;
}

// "{% set names = {0: \"STOP\", 1: \"FWD\"} %}": the words by name, for a template.
QString NamesSet(const QList<NamedWord>& names) {
  QStringList toName;
  for (const NamedWord& named : names) {
    toName << QStringLiteral("%1: %2").arg(named.first).arg(JsonString(named.second));
  }
  return QStringLiteral("{% set names = {") + toName.join(QStringLiteral(", ")) +
         QStringLiteral("} %}");
}

// The state of a sensor of a word shown by name, the word read being a number or null: a word
// of states or an error code by its name (one without a name as its number); a word of bits as
// the names of the bits set, joined by '|' as the host shows them, from the value's "bits"
// (each bit by the catalogue's name, in order), with the name of the word 0 when none is set.
// "None" is unknown to Home Assistant: a value not read yet.
QString NamedValueTemplate(const CodeInfo& info) {
  switch (info.kind) {
    case CodeKind::States: {
      QList<NamedWord> names;
      for (const NamedValue& named : info.names) {
        names.append({static_cast<quint16>(named.value), named.name});
      }
      return NamesSet(names) + QStringLiteral("{{ names.get(value_json.raw, value_json.raw) }}");
    }
    case CodeKind::ErrorCode:
      return NamesSet(ErrorNames()) +
             QStringLiteral("{{ names.get(value_json.raw, value_json.raw) }}");
    case CodeKind::Bits: {
      const QString none = info.noneName.isEmpty() ? QStringLiteral("none") : info.noneName;
      return QStringLiteral(
                 "{{ value_json.bits.items() | selectattr(1) | map(attribute=0) | join('|') or ") +
             JsonString(none) + QStringLiteral(" if value_json.bits is mapping else 'None' }}");
    }
    case CodeKind::Number:
    case CodeKind::Word:
      break;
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

// A select where the code has names to choose from; else a number.
bool IsSelect(qint32 area, qint32 number) {
  return !SelectChoices(area, number, FindCode(area, number)).isEmpty();
}

quint64 WordKey(qint32 station, qint32 area, qint32 number) {
  return (static_cast<quint64>(static_cast<quint32>(station)) << 32) |
         (static_cast<quint64>(area & 0xFFFF) << 16) | static_cast<quint64>(number & 0xFFFF);
}

}  // namespace

bool OfferedForWriting(const QList<CodeRef>& allowedWrites, qint32 area, qint32 number) {
  if (!WriteAllowed(allowedWrites, area, number)) return false;
  const CodeInfo* info = FindCode(area, number);
  if (info != nullptr && info->writable == Fact::No) return false;
  const WritableRange* range = WritableRangeOf(area, number);
  return !(range != nullptr && range->bits != 0) || FindSelect(area, number) != nullptr;
}

QString DiscoveryTopic(const QString& prefix, qint32 station, qint32 area, qint32 number,
                       bool writable) {
  const QString platform = !writable                ? QStringLiteral("sensor")
                           : IsSelect(area, number) ? QStringLiteral("select")
                                                    : QStringLiteral("number");
  return QStringLiteral("%1/%2/%3/%4/config")
      .arg(QLatin1String(kDiscoveryPrefix), platform, NodeId(prefix, station),
           CodeName(area, number));
}

QByteArray DiscoveryConfig(const QString& prefix, qint32 station, qint32 area, qint32 number,
                           bool writable, bool read) {
  const CodeScale scale = ScaleOf(area, number);
  const CodeInfo* info = FindCode(area, number);
  const QString node = NodeId(prefix, station);
  const QString code = CodeName(area, number);
  const QString stateTopic = ValueTopic(prefix, station, area, number);
  QList<QPair<QString, QString>> members = {
      {QStringLiteral("name"), JsonString(code + QLatin1Char(' ') + ValueName(area, number))},
      {QStringLiteral("unique_id"), JsonString(node + QLatin1Char('_') + code)},
  };
  if (read) {
    members += {
        {QStringLiteral("state_topic"), JsonString(stateTopic)},
        {QStringLiteral("value_template"), JsonString(QStringLiteral("{{ value_json.value }}"))},
        {QStringLiteral("json_attributes_topic"), JsonString(stateTopic)},
    };
  }
  members += {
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
  const UnitClass* unitClass = UnitClassOf(scale.unit);
  if (!scale.unit.isEmpty()) {
    members.append(
        {QStringLiteral("unit_of_measurement"),
         JsonString(unitClass != nullptr ? QString::fromUtf8(unitClass->shownUnit) : scale.unit)});
  }
  if (unitClass != nullptr) {
    members.append(
        {QStringLiteral("device_class"), JsonString(QString::fromUtf8(unitClass->deviceClass))});
  }
  // A measured number keeps long-term statistics, a counter of running hours its growth; a word
  // of bits or an error code is no measurement.
  if (!writable && area == kAreaM && info != nullptr && info->kind == CodeKind::Number) {
    members.append({QStringLiteral("state_class"), JsonString(QStringLiteral("measurement"))});
  } else if (!writable && IsRunningHourCounter(area, number, info)) {
    members.append({QStringLiteral("state_class"), JsonString(QStringLiteral("total_increasing"))});
  }
  // A setting is the device's configuration; Home Assistant takes "config" only for what can be
  // set, so a setting shown read-only is a diagnostic one.
  if (area < kAreaS) {
    const QString category = writable ? QStringLiteral("config") : QStringLiteral("diagnostic");
    members.append({QStringLiteral("entity_category"), JsonString(category)});
  }
  const auto setValueTemplate = [&members](const QString& text) {
    for (auto& member : members) {
      if (member.first == QLatin1String("value_template")) member.second = JsonString(text);
    }
  };
  const QList<NamedWord> choices =
      writable ? SelectChoices(area, number, info) : QList<NamedWord>();
  if (!choices.isEmpty()) {
    // The state is the option of the word read, "None" (unknown to Home Assistant) for a word
    // that is none of them; the option chosen is written as its word.
    QStringList options;
    QStringList toWord;
    for (const NamedWord& choice : choices) {
      options << JsonString(choice.second);
      toWord << QStringLiteral("%1: %2").arg(JsonString(choice.second)).arg(choice.first);
    }
    setValueTemplate(NamesSet(choices) + QStringLiteral("{{ names.get(value_json.raw, 'None') }}"));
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
  } else if (info != nullptr) {
    // A word of names is shown by them (the raw word and its bits stay among the attributes).
    const QString named = NamedValueTemplate(*info);
    if (!named.isEmpty()) setValueTemplate(named);
  }
  // Without a state, Home Assistant shows what it last set.
  if (!read) members.append({QStringLiteral("optimistic"), QStringLiteral("true")});
  return JsonObjectText(members);
}

bool ParseDiscoveryTopic(const QString& prefix, const QString& topic, StationWord* word) {
  const QStringList levels = topic.split(QLatin1Char('/'));
  if (levels.size() != 5 || levels.at(0) != QLatin1String(kDiscoveryPrefix) ||
      levels.at(4) != QLatin1String("config")) {
    return false;
  }
  const QString& platform = levels.at(1);
  if (platform != QLatin1String("sensor") && platform != QLatin1String("number") &&
      platform != QLatin1String("select")) {
    return false;
  }
  // The node is the prefix's and a station's, as this gateway writes it; nothing else.
  const QString nodeStart = NodeId(prefix, 0).chopped(1);
  const QString& node = levels.at(2);
  if (!node.startsWith(nodeStart)) return false;
  bool ok = false;
  const QString stationText = node.mid(nodeStart.size());
  const qint32 station = stationText.toInt(&ok);
  if (!ok || station < 1 || station > kHighestStation || stationText != QString::number(station)) {
    return false;
  }
  CodeRef code;
  QString error;
  const QString& codeText = levels.at(3);
  if (codeText.size() != 3 || codeText.contains(QLatin1Char(':')) ||
      !ParseCode(codeText, &code, &error) || CodeName(code.area, code.number) != codeText) {
    return false;
  }
  word->station = station;
  word->area = code.area;
  word->number = code.number;
  return true;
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
  // A word polled again later is asked again, as the read plan does.
  QSet<quint64> stillPolled;
  for (qint32 station : stations) {
    for (const CodeRef& code : PolledAt(station)) {
      for (qint32 word = 0; word < code.words; ++word) {
        const quint64 key = WordKey(station, code.area, code.number + word);
        if (absent.contains(key)) stillPolled.insert(key);
      }
    }
  }
  absent = stillPolled;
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

bool MqttDiscovery::Polled(qint32 station, qint32 area, qint32 number) const {
  if (!stations.contains(station)) return false;
  for (const CodeRef& code : PolledAt(station)) {
    if (code.area == area && number >= code.number && number < code.number + code.words) {
      return true;
    }
  }
  return false;
}

bool MqttDiscovery::MarkAbsent(qint32 station, qint32 area, qint32 number) {
  if (!Polled(station, area, number)) return false;
  const quint64 key = WordKey(station, area, number);
  if (absent.contains(key)) return false;
  absent.insert(key);
  return true;
}

bool MqttDiscovery::Reads(qint32 station, qint32 area, qint32 number) const {
  return Polled(station, area, number) && !absent.contains(WordKey(station, area, number));
}

QList<StationWord> MqttDiscovery::ReadWords() const {
  QList<StationWord> words;
  QSet<quint64> listed;
  for (qint32 station : stations) {
    for (const CodeRef& code : PolledAt(station)) {
      for (qint32 word = 0; word < code.words; ++word) {
        const quint64 key = WordKey(station, code.area, code.number + word);
        if (absent.contains(key) || listed.contains(key)) continue;
        listed.insert(key);
        words.append({station, code.area, code.number + word});
      }
    }
  }
  return words;
}

QList<DiscoveryMessage> MqttDiscovery::Configs(const QList<CodeRef>& allowedWrites) const {
  QList<DiscoveryMessage> messages;
  const QList<StationWord> read = ReadWords();
  for (const StationWord& word : read) {
    const bool writable = OfferedForWriting(allowedWrites, word.area, word.number);
    messages.append({DiscoveryTopic(prefix, word.station, word.area, word.number, writable),
                     DiscoveryConfig(prefix, word.station, word.area, word.number, writable)});
  }
  // A command may be written without being read: the frequency and run commands set from Home
  // Assistant, say. A setting is not offered so, since Home Assistant would show it as last set,
  // not as the unit holds it.
  for (qint32 station : stations) {
    for (const CodeRef& code : allowedWrites) {
      if (code.area != kAreaS) continue;
      for (qint32 word = 0; word < code.words; ++word) {
        const qint32 number = code.number + word;
        if (Polled(station, code.area, number)) continue;  // read, or found absent
        if (!OfferedForWriting(allowedWrites, code.area, number)) continue;
        const QString topic = DiscoveryTopic(prefix, station, code.area, number, true);
        const bool listed =
            std::any_of(messages.begin(), messages.end(),
                        [&topic](const DiscoveryMessage& m) { return m.topic == topic; });
        if (listed) continue;
        messages.append(
            {topic, DiscoveryConfig(prefix, station, code.area, number, true, /*read=*/false)});
      }
    }
  }
  return messages;
}

}  // namespace host
