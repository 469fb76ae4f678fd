// Home Assistant discovery by the kind of code: the configs of what the catalogue says a code is
// (a temperature, named states that may be written or only shown, a counter of running hours, a
// coded word, a command allowed to be written but not read), the config topics a file may name,
// and the state file that keeps them across a restart.
#include "mqtt/mqtt_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include "mqtt/mqtt_discovery_file.h"

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaH = 4;
constexpr qint32 kAreaS = 7;
constexpr qint32 kAreaM = 8;

// A member the config must have with this text, must not have (nullptr), or whose text must
// contain a part (a template).
struct Member {
  const char* name;
  const char* text;  // UTF-8; nullptr: absent
  bool part = false;
};

struct KindCase {
  const char* name;
  CodeRef polled;  // area -1: nothing polled
  QList<CodeRef> allowed;
  qint32 area;  // the code whose config is looked at
  qint32 number;
  const char* platform;  // "" : no config at all
  QList<Member> members;
};

// Each row a kind of code Home Assistant would show wrongly, or refuse, if it came out otherwise.
const KindCase kKinds[] = {
    // The catalogue writes "C"; Home Assistant takes a temperature only in a unit it knows.
    {"HeatSinkTemperatureInDegreesCelsius",
     {kAreaH, 40, 1},
     {},
     kAreaH,
     40,
     "sensor",
     {{"unit_of_measurement", "\u00B0C"},
      {"device_class", "temperature"},
      {"value_template", "{{ value_json.value }}"},
      {"entity_category", "diagnostic"}}},
    // Named states shown only: the name of the word read, a word without one as its number.
    {"LineSpeedShownByName",
     {kAreaH, 34, 1},
     {},
     kAreaH,
     34,
     "sensor",
     {{"value_template", "0: \"19200\", 1: \"9600\"", true},
      {"value_template", "names.get(value_json.raw, value_json.raw)", true},
      {"command_topic", nullptr},
      {"unit_of_measurement", nullptr},
      {"state_class", nullptr}}},
    // Named states allowed to be written: a select of the names, each written as its word.
    {"ParityWritableIsASelectOfItsNames",
     {kAreaH, 36, 1},
     {{kAreaH, 36, 1}},
     kAreaH,
     36,
     "select",
     {{"command_topic", "p/1/H36/set"},
      {"command_template", "{% set words = {\"none\": 0, \"even\": 1, \"odd\": 2} %}", true},
      {"command_template", "{\"raw\":{{ words[value] }}}", true},
      {"value_template", "names.get(value_json.raw, 'None')", true},
      {"entity_category", "config"},
      {"min", nullptr},
      {"mode", nullptr}}},
    // Allowed, but the catalogue knows it read-only: a write would be refused, so no control.
    {"ReadOnlyCodeAllowedStaysASensor",
     {kAreaM, 9, 1},
     {{kAreaM, 9, 1}},
     kAreaM,
     9,
     "sensor",
     {{"command_topic", nullptr}, {"state_class", "measurement"}}},
    // A counter of running hours only grows: its growth is kept as a total.
    {"TotalOperationTimeIsATotal",
     {kAreaH, 1, 1},
     {},
     kAreaH,
     1,
     "sensor",
     {{"state_class", "total_increasing"},
      {"device_class", "duration"},
      {"unit_of_measurement", "h"}}},
    {"CoolingFanTimeIsATotal",
     {kAreaH, 43, 1},
     {},
     kAreaH,
     43,
     "sensor",
     {{"state_class", "total_increasing"}}},
    // A time in minutes that is a setting is no counter.
    {"ThermalTimeConstantIsNoTotal",
     {kAreaF, 12, 1},
     {},
     kAreaF,
     12,
     "sensor",
     {{"state_class", nullptr}, {"device_class", "duration"}}},
    // A communication error code by its meaning.
    {"NewestErrorByItsMeaning",
     {kAreaM, 26, 1},
     {},
     kAreaM,
     26,
     "sensor",
     {{"value_template", "0: \"no error\"", true},
      {"value_template", "71: \"check-sum error (71)\"", true},
      {"value_template", "78: \"function code that does not exist (78)\"", true},
      {"state_class", nullptr}}},
    // Bits by the names of those set, as the host shows them; the word 0 by its name.
    {"OperatingStateByItsBits",
     {kAreaM, 14, 1},
     {},
     kAreaM,
     14,
     "sensor",
     {{"value_template", "value_json.bits.items() | selectattr(1) | map(attribute=0) | join('|')",
       true},
      {"value_template", "or \"none\" if value_json.bits is mapping else 'None'", true},
      {"json_attributes_topic", "p/1/M14"}}},
    {"RunCommandNotAllowedByItsBits",
     {kAreaS, 6, 1},
     {{kAreaS, 5, 1}},
     kAreaS,
     6,
     "sensor",
     {{"value_template", "or \"STOP\" if", true}, {"command_topic", nullptr}}},
    // Commands allowed but not read: a control with no state to follow.
    {"FrequencyCommandAllowedNotRead",
     {-1, 0, 0},
     {{kAreaS, 5, 1}},
     kAreaS,
     5,
     "number",
     {{"command_topic", "p/1/S05/set"},
      {"max", "400.00"},
      {"optimistic", "true"},
      {"state_topic", nullptr},
      {"value_template", nullptr},
      {"json_attributes_topic", nullptr}}},
    {"RunCommandAllowedNotRead",
     {kAreaM, 9, 1},
     {{kAreaS, 5, 2}},
     kAreaS,
     6,
     "select",
     {{"command_template", "\"FWD\": 1", true},
      {"optimistic", "true"},
      {"state_topic", nullptr},
      {"value_template", nullptr}}},
    // A setting allowed but not read would show what was last set, not what the unit holds.
    {"SettingAllowedNotReadHasNone", {kAreaM, 9, 1}, {{kAreaF, 3, 1}}, kAreaF, 3, "", {}},
};

TEST(DiscoveryKinds, EachKindAsHomeAssistantTakesIt) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    QList<CodeRef> polled;
    if (c.polled.area >= 0) polled << c.polled;
    const MqttDiscovery discovery(QStringLiteral("p"), {1}, polled, {});
    const QString code = CodeName(c.area, c.number);
    QList<DiscoveryMessage> found;
    for (const DiscoveryMessage& message : discovery.Configs(c.allowed)) {
      if (message.topic.endsWith(QLatin1Char('/') + code + QStringLiteral("/config"))) {
        found << message;
      }
    }
    if (*c.platform == '\0') {
      EXPECT_TRUE(found.isEmpty());
      continue;
    }
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(QStringLiteral("homeassistant/%1/p_1/%2/config").arg(QLatin1String(c.platform), code),
              found[0].topic);
    QJsonParseError error{};
    const QJsonObject config = QJsonDocument::fromJson(found[0].payload, &error).object();
    ASSERT_EQ(QJsonParseError::NoError, error.error) << found[0].payload.toStdString();
    for (const Member& member : c.members) {
      SCOPED_TRACE(member.name);
      const QJsonValue value = config.value(QLatin1String(member.name));
      if (member.text == nullptr) {
        EXPECT_TRUE(value.isUndefined());
        continue;
      }
      ASSERT_FALSE(value.isUndefined());
      // Numbers and switches as written: the decimals of a step, true.
      QString text = value.isString() ? value.toString() : QString();
      if (!value.isString()) {
        const QByteArray key = QByteArray("\"") + member.name + "\":";
        const qsizetype start = found[0].payload.indexOf(key) + key.size();
        qsizetype end = start;
        while (found[0].payload.at(end) != ',' && found[0].payload.at(end) != '}') ++end;
        text = QString::fromUtf8(found[0].payload.mid(start, end - start));
      }
      const QString wanted = QString::fromUtf8(member.text);
      if (member.part) {
        EXPECT_TRUE(text.contains(wanted)) << text.toStdString();
      } else {
        EXPECT_EQ(wanted, text);
      }
    }
  }
}

// A word polled twice (in turn and at its period, or in two entries) has one config.
TEST(DiscoveryKinds, AWordPolledTwiceHasOneConfig) {
  const MqttDiscovery discovery(QStringLiteral("p"), {1}, {{kAreaM, 9, 2}, {kAreaM, 10, 1}},
                                {{{kAreaM, 9, 1}, 0, 500}});
  EXPECT_EQ(2, discovery.Configs({}).size());  // M09, M10
}

// A word the inverter does not have has no config, while it is polled; polled again after a
// reload without it, it is asked again, as the read plan does.
TEST(DiscoveryKinds, AnAbsentWordHasNoConfigWhileItIsPolled) {
  MqttDiscovery discovery(QStringLiteral("p"), {1, 2}, {{kAreaM, 9, 1}, {kAreaS, 5, 1}}, {});
  EXPECT_FALSE(discovery.MarkAbsent(1, kAreaM, 12));  // not polled
  EXPECT_TRUE(discovery.MarkAbsent(1, kAreaS, 5));
  EXPECT_FALSE(discovery.MarkAbsent(1, kAreaS, 5));  // once
  EXPECT_FALSE(discovery.Reads(1, kAreaS, 5));
  EXPECT_TRUE(discovery.Reads(2, kAreaS, 5));  // the other station has it
  // Allowed to be written, it is no command without a state either: it does not exist.
  QStringList topics;
  for (const DiscoveryMessage& message : discovery.Configs({{kAreaS, 5, 1}})) {
    topics << message.topic;
  }
  EXPECT_FALSE(topics.contains(QStringLiteral("homeassistant/number/p_1/S05/config")));
  EXPECT_TRUE(topics.contains(QStringLiteral("homeassistant/number/p_2/S05/config")));
  discovery.SetPolled({{kAreaM, 9, 1}, {kAreaS, 5, 1}, {kAreaM, 12, 1}}, {});
  EXPECT_FALSE(discovery.Reads(1, kAreaS, 5));  // stays: still polled
  discovery.SetPolled({{kAreaM, 9, 1}}, {});
  discovery.SetPolled({{kAreaM, 9, 1}, {kAreaS, 5, 1}}, {});
  EXPECT_TRUE(discovery.Reads(1, kAreaS, 5));
}

struct TopicCase {
  const char* name;
  const char* topic;
  bool ours;
  qint32 station;
};
const TopicCase kTopics[] = {
    {"Sensor", "homeassistant/sensor/plant_line1_1/M09/config", true, 1},
    {"Select", "homeassistant/select/plant_line1_31/S06/config", true, 31},
    {"OptionGroupLowerCase", "homeassistant/number/plant_line1_2/o01/config", true, 2},
    {"AnotherGatewaysNode", "homeassistant/sensor/plant_line2_1/M09/config", false, 0},
    {"ANodeOfAPrefixBelowOurs", "homeassistant/sensor/plant_line1_a_1/M09/config", false, 0},
    {"AnotherDiscoveryPrefix", "other/sensor/plant_line1_1/M09/config", false, 0},
    {"APlatformWeNeverPublish", "homeassistant/switch/plant_line1_1/M09/config", false, 0},
    {"NoStation", "homeassistant/sensor/plant_line1_/M09/config", false, 0},
    {"StationZero", "homeassistant/sensor/plant_line1_0/M09/config", false, 0},
    {"StationBeyondTheLine", "homeassistant/sensor/plant_line1_32/M09/config", false, 0},
    {"StationWithALeadingZero", "homeassistant/sensor/plant_line1_01/M09/config", false, 0},
    {"CodeNotAsWritten", "homeassistant/sensor/plant_line1_1/m09/config", false, 0},
    {"CodeWithWords", "homeassistant/sensor/plant_line1_1/M09:2/config", false, 0},
    {"NotACode", "homeassistant/sensor/plant_line1_1/+/config", false, 0},
    {"MoreLevels", "homeassistant/sensor/plant_line1_1/M09/config/x", false, 0},
    {"NotAConfig", "homeassistant/sensor/plant_line1_1/M09/state", false, 0},
    {"AValueTopic", "plant/line1/1/M09", false, 0},
    {"Wildcard", "homeassistant/#", false, 0},
    {"Empty", "", false, 0},
};

TEST(DiscoveryTopic, OnlyTheGatewaysOwnConfigTopicsAreTaken) {
  const QString prefix = QStringLiteral("plant/line1");
  for (const TopicCase& c : kTopics) {
    SCOPED_TRACE(c.name);
    StationWord word;
    ASSERT_EQ(c.ours, ParseDiscoveryTopic(prefix, QString::fromLatin1(c.topic), &word));
    if (!c.ours) continue;
    EXPECT_EQ(c.station, word.station);
    // What is parsed is what the gateway publishes.
    EXPECT_TRUE(QString::fromLatin1(c.topic).contains(
        QLatin1Char('/') + CodeName(word.area, word.number) + QLatin1Char('/')));
  }
  // Every topic the gateway makes is one of its own.
  for (const bool writable : {false, true}) {
    StationWord word;
    EXPECT_TRUE(ParseDiscoveryTopic(prefix, DiscoveryTopic(prefix, 7, kAreaS, 6, writable), &word));
    EXPECT_EQ(7, word.station);
    EXPECT_EQ(kAreaS, word.area);
    EXPECT_EQ(6, word.number);
  }
}

class DiscoveryFileTest : public testing::Test {
 protected:
  QTemporaryDir directory;
  const QString prefix = QStringLiteral("plant/line1");
  QString Path() const { return DiscoveryFilePath(directory.path(), prefix); }
  void Write(const QByteArray& bytes) const {
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
};

TEST_F(DiscoveryFileTest, WrittenWholeReadBackAndReadableByTheGroupOnly) {
  const QStringList topics = {QStringLiteral("homeassistant/sensor/plant_line1_1/M09/config"),
                              QStringLiteral("homeassistant/select/plant_line1_2/S06/config")};
  QString error;
  ASSERT_TRUE(WriteDiscoveryFile(Path(), prefix, topics, &error)) << error.toStdString();
  ASSERT_TRUE(WriteDiscoveryFile(Path(), prefix, topics.mid(1), &error)) << error.toStdString();
  // One file per prefix, and no temporary file left beside it.
  EXPECT_EQ(QStringList{QStringLiteral("mqtt-discovery-plant%2Fline1.json")},
            QDir(directory.path()).entryList(QDir::Files | QDir::Hidden | QDir::System));
  struct stat status {};
  ASSERT_EQ(0, stat(QFile::encodeName(Path()).constData(), &status));
  EXPECT_EQ(0640u, status.st_mode & 0777u);
  DiscoveryFileContent content;
  ASSERT_TRUE(ReadDiscoveryFile(Path(), prefix, &content, &error)) << error.toStdString();
  EXPECT_EQ(topics.mid(1), content.topics);
  EXPECT_EQ(0, content.refused);
}

TEST_F(DiscoveryFileTest, NoFileIsNothingPublishedBefore) {
  DiscoveryFileContent content;
  QString error;
  EXPECT_TRUE(ReadDiscoveryFile(Path(), prefix, &content, &error));
  EXPECT_TRUE(content.topics.isEmpty());
}

// What the file says of topics is taken only where it names this gateway's own configs.
TEST_F(DiscoveryFileTest, EntriesThatAreNotTheGatewaysConfigsAreLeftAlone) {
  Write(R"({"format":1,"prefix":"plant/line1","configs":[
      "homeassistant/sensor/plant_line1_1/M12/config",
      "homeassistant/sensor/plant_line2_1/M12/config",
      "plant/line1/1/M12", "plant/critical/valve", "#", 5, null,
      "homeassistant/sensor/plant_line1_1/M12/config"]})");
  DiscoveryFileContent content;
  QString error;
  ASSERT_TRUE(ReadDiscoveryFile(Path(), prefix, &content, &error)) << error.toStdString();
  EXPECT_EQ(QStringList{QStringLiteral("homeassistant/sensor/plant_line1_1/M12/config")},
            content.topics);
  EXPECT_EQ(6, content.refused);
}

TEST_F(DiscoveryFileTest, AFileThatIsNotOneIsAFault) {
  struct BadFile {
    const char* name;
    QByteArray bytes;
    const char* says;
  };
  const BadFile cases[] = {
      {"NotJson", "homeassistant/sensor/plant_line1_1/M09/config\n", "not JSON"},
      {"NotAnObject", "[]", "not JSON"},
      {"AnotherFormat", R"({"format":2,"prefix":"plant/line1","configs":[]})", "format 1"},
      {"AnotherPrefix", R"({"format":1,"prefix":"plant/line2","configs":[]})", "another prefix"},
      {"NoList", R"({"format":1,"prefix":"plant/line1","configs":"x"})", "no list"},
      {"TooLarge", QByteArray(kDiscoveryFileLimit + 1, ' '), "more than"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    DiscoveryFileContent content;
    QString error;
    EXPECT_FALSE(ReadDiscoveryFile(Path(), prefix, &content, &error));
    EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    EXPECT_TRUE(content.topics.isEmpty());
  }
  // A directory where the file would be.
  QFile::remove(Path());
  ASSERT_TRUE(QDir().mkdir(Path()));
  DiscoveryFileContent content;
  QString error;
  EXPECT_FALSE(ReadDiscoveryFile(Path(), prefix, &content, &error));
  EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
  // A file that cannot be written there says so; nothing is left behind.
  EXPECT_FALSE(WriteDiscoveryFile(Path(), prefix, {}, &error));
  EXPECT_TRUE(error.contains(QLatin1String("cannot be written"))) << error.toStdString();
  EXPECT_EQ(QStringList{QFileInfo(Path()).fileName()},
            QDir(directory.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(DiscoveryFilePath, OneFilePerPrefixInTheDirectory) {
  const QString a = DiscoveryFilePath(QStringLiteral("/var/lib/frenic"), QStringLiteral("a/b"));
  const QString b = DiscoveryFilePath(QStringLiteral("/var/lib/frenic"), QStringLiteral("a_b"));
  EXPECT_NE(a, b);  // node ids of the two are alike; their files are not
  EXPECT_TRUE(a.startsWith(QLatin1String("/var/lib/frenic/mqtt-discovery-")));
  EXPECT_FALSE(a.mid(16).contains(QLatin1Char('/')));
  // A prefix of any length still makes a name the file system takes.
  const QString longName =
      QFileInfo(DiscoveryFilePath(QStringLiteral("/s"), QString(300, QLatin1Char('x')))).fileName();
  EXPECT_LE(longName.size(), 255);
}

}  // namespace
}  // namespace host
