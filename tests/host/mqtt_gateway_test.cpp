// The MQTT gateway's logic without a broker: the JSON of values, the /set topics and payloads
// with their ranges, the allow-list, discovery configs, and the gateway itself over a recording
// connection (what it publishes on connect, on changes, on a lost line, for writes).
#include "mqtt/mqtt_gateway.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <functional>

#include "codes/code_catalogue.h"
#include "frenic_driver_version.h"

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaS = 7;
constexpr qint32 kAreaM = 8;

QJsonObject Parsed(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  EXPECT_EQ(QJsonParseError::NoError, error.error) << json.toStdString();
  return document.object();
}

// The text of member `name` in a JSON object, as written (numbers keep their decimals).
QString MemberText(const QByteArray& json, const char* name) {
  const QByteArray key = QByteArray("\"") + name + "\":";
  const qsizetype start = json.indexOf(key);
  if (start < 0) return QString();
  qsizetype end = start + key.size();
  while (end < json.size() && json.at(end) != ',' && json.at(end) != '}') ++end;
  return QString::fromUtf8(json.mid(start + key.size(), end - start - key.size()));
}

ValueRecord Record(qint32 area, qint32 number, quint16 raw) {
  ValueRecord record;
  record.station = 3;
  record.area = area;
  record.number = number;
  record.hasValue = true;
  record.raw = raw;
  record.status = 1;
  record.statusText = QStringLiteral("good");
  record.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 67), Qt::UTC);
  return record;
}

struct ValueCase {
  const char* name;
  qint32 area;
  qint32 number;
  quint16 raw;
  const char* value;  // as written in the JSON
  const char* unit;
};
const ValueCase kValues[] = {
    {"ScaledKeepsItsDecimals", kAreaS, 5, 3000, "30.00", "Hz"},
    {"NegativeFrequencyIsSigned", kAreaM, 9, 0xF448, "-30.00", "Hz"},  // -3000
    {"TenthsOfAVolt", kAreaM, 12, 2205, "220.5", "V"},
    {"PerUnitFrequencyCommand", kAreaS, 1, 0xB1E0, "-100.000", "% of max"},  // -20000
    {"BitsAreTheWord", kAreaM, 14, 0x0801, "2049", ""},
    {"UnknownCodeIsTheWord", kAreaF, 49, 65535, "65535", ""},
};

TEST(ValueJson, NumbersInTheCodesUnit) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.name);
    const QByteArray json = ValueJson(Record(c.area, c.number, c.raw));
    const QJsonObject object = Parsed(json);
    EXPECT_EQ(QString::fromLatin1(c.value), MemberText(json, "value"));
    EXPECT_TRUE(object.value(QStringLiteral("value")).isDouble());
    EXPECT_EQ(c.raw, object.value(QStringLiteral("raw")).toInt(-1));
    EXPECT_EQ(QString::fromUtf8(c.unit), object.value(QStringLiteral("unit")).toString());
  }
}

TEST(ValueJson, CarriesNameCodeStationTimeAndStatus) {
  const QJsonObject object = Parsed(ValueJson(Record(kAreaM, 9, 100)));
  EXPECT_EQ(QStringLiteral("output frequency"), object.value(QStringLiteral("name")).toString());
  EXPECT_EQ(QStringLiteral("M09"), object.value(QStringLiteral("code")).toString());
  EXPECT_EQ(3, object.value(QStringLiteral("station")).toInt());
  EXPECT_EQ(QStringLiteral("2026-01-02T03:04:05.067Z"),
            object.value(QStringLiteral("time")).toString());
  EXPECT_EQ(QStringLiteral("good"), object.value(QStringLiteral("status")).toString());
  EXPECT_EQ(1, object.value(QStringLiteral("status_code")).toInt());
}

TEST(ValueJson, NeverReadIsNullNotZero) {
  ValueRecord record = Record(kAreaM, 9, 0);
  record.hasValue = false;
  record.status = 41;
  record.statusText = StatusMeaning(41);
  const QJsonObject object = Parsed(ValueJson(record));
  EXPECT_TRUE(object.value(QStringLiteral("value")).isNull());
  EXPECT_TRUE(object.value(QStringLiteral("raw")).isNull());
  EXPECT_EQ(QStringLiteral("no reply (cyclic read)"),
            object.value(QStringLiteral("status")).toString());
}

// The bits of a bit code by the catalogue's names: M14's 33281 is FWD, ACC and BUSY.
TEST(ValueJson, ABitCodeNamesItsBits) {
  struct BitsCase {
    const char* name;
    qint32 area;
    qint32 number;
    quint16 raw;
    QStringList set;    // true
    QStringList clear;  // false
  };
  const BitsCase cases[] = {
      {"RunningForwardAccelerating",
       kAreaM,
       14,
       33281,
       {QStringLiteral("FWD"), QStringLiteral("ACC"), QStringLiteral("BUSY")},
       {QStringLiteral("REV"), QStringLiteral("DEC"), QStringLiteral("ALM")}},
      {"Stopped",
       kAreaM,
       14,
       0,
       {},
       {QStringLiteral("FWD"), QStringLiteral("REV"), QStringLiteral("ACC"), QStringLiteral("DEC"),
        QStringLiteral("ALM"), QStringLiteral("BUSY")}},
      // A bit the catalogue has no name for is told by its number, only when set.
      {"UnnamedBitSet", kAreaM, 14, 0x0004, {QStringLiteral("bit2")}, {QStringLiteral("FWD")}},
      {"RunCommandReverse",
       kAreaS,
       6,
       0x0002,
       {QStringLiteral("REV")},
       {QStringLiteral("FWD"), QStringLiteral("X1"), QStringLiteral("RST")}},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QJsonObject bits =
        Parsed(ValueJson(Record(c.area, c.number, c.raw))).value(QStringLiteral("bits")).toObject();
    for (const QString& name : c.set)
      EXPECT_TRUE(bits.value(name).toBool(false)) << name.toStdString();
    for (const QString& name : c.clear) {
      ASSERT_TRUE(bits.value(name).isBool()) << name.toStdString();
      EXPECT_FALSE(bits.value(name).toBool(true)) << name.toStdString();
    }
    EXPECT_FALSE(bits.contains(QStringLiteral("bit3")));  // not set, no name: left out
  }
  ValueRecord never = Record(kAreaM, 14, 0);
  never.hasValue = false;
  EXPECT_TRUE(Parsed(ValueJson(never)).value(QStringLiteral("bits")).isNull());
  // A number has no bits.
  EXPECT_FALSE(Parsed(ValueJson(Record(kAreaM, 9, 3000))).contains(QStringLiteral("bits")));
}

// The payload as the gateway wrote it before it had a writer of its own: each string escaped by
// QJsonDocument, the members joined as text. The writer must give the same bytes.
QString QtJsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QByteArray QtValueJson(const ValueRecord& record) {
  const CodeScale scale = ScaleOf(record.area, record.number);
  const QString meaning = CodeMeaning(record.area, record.number);
  const QString null = QStringLiteral("null");
  QStringList members = {
      QStringLiteral("\"value\":") +
          (record.hasValue ? ValueNumber(record.area, record.number, record.raw) : null),
      QStringLiteral("\"raw\":") + (record.hasValue ? QString::number(record.raw) : null),
      QStringLiteral("\"unit\":") + QtJsonString(scale.unit),
      QStringLiteral("\"name\":") +
          QtJsonString(meaning.isEmpty() ? CodeName(record.area, record.number) : meaning),
      QStringLiteral("\"code\":") + QtJsonString(CodeName(record.area, record.number)),
      QStringLiteral("\"station\":") + QString::number(record.station),
      QStringLiteral("\"time\":") +
          (record.time.isValid() ? QtJsonString(UtcIsoTime(record.time)) : null),
      QStringLiteral("\"status\":") + QtJsonString(record.statusText),
      QStringLiteral("\"status_code\":") + QString::number(record.status),
  };
  const CodeInfo* info = FindCode(record.area, record.number);
  if (info != nullptr && info->kind == CodeKind::Bits) {
    QStringList bits;
    for (int bit = 0; bit < 16; ++bit) {
      const bool set = (record.raw & (1u << bit)) != 0;
      QString name;
      for (const NamedValue& named : info->names) {
        if (named.value == bit) name = named.name;
      }
      if (name.isEmpty() && !set) continue;
      if (name.isEmpty()) name = QStringLiteral("bit%1").arg(bit);
      bits << QtJsonString(name) + QLatin1Char(':') +
                  (set ? QStringLiteral("true") : QStringLiteral("false"));
    }
    members << QStringLiteral("\"bits\":") +
                   (record.hasValue
                        ? QLatin1Char('{') + bits.join(QLatin1Char(',')) + QLatin1Char('}')
                        : null);
  }
  return (QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
}

// A site's catalogue in use for one test, the built-in one again after it.
class SiteCodes {
 public:
  explicit SiteCodes(const QByteArray& lines) {
    CodeCatalogue catalogue = CodeCatalogue::BuiltIn();
    QString error;
    const QByteArray head =
        "code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n";
    EXPECT_TRUE(catalogue.Add(QString::fromUtf8(head + lines), QStringLiteral("site.tsv"), &error))
        << error.toStdString();
    UseCodes(catalogue);
  }
  ~SiteCodes() { UseCodes(CodeCatalogue::BuiltIn()); }
};

TEST(ValueJson, TheSameBytesAsQJsonDocumentMadeThem) {
  const SiteCodes site(
      "M50\tsay \"hi\" \\ back\tnumber\t\xc2\xb0"
      "C\t0.1\tyes\t-\tno\t-\t-\t-\n"
      "M51\tDrehzahl \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xff\xfe "
      "end\tnumber\tr/min\t0.005\tno\t-\tno\t-\t-\t-\n"
      "M52\tbits \x7f"
      "del\tbits\t-\t-\tno\t-\tno\t-\tbit0=A.B bit3=X_1\t-\n");
  struct RecordCase {
    const char* name;
    qint32 area;
    qint32 number;
    quint16 raw;
    bool hasValue;
    const char* status;
  };
  const RecordCase cases[] = {
      {"ScaledHundredths", kAreaM, 9, 3000, true, "good"},
      {"NegativeSigned", kAreaM, 9, 0xF448, true, "good"},
      {"SignedExtremes", kAreaM, 9, 0x8000, true, "good"},
      {"HighestWord", kAreaS, 5, 0xFFFF, true, "good"},
      {"Zero", kAreaS, 5, 0, true, "good"},
      {"PerUnit", kAreaS, 1, 0xB1E0, true, "good"},
      {"NeverRead", kAreaM, 9, 0, false, "no reply (cyclic read)"},
      {"RunningBits", kAreaM, 14, 33281, true, "good"},
      {"BitsNeverRead", kAreaM, 14, 0, false, "line lost"},
      {"RunCommandAllBits", kAreaS, 6, 0xFFFF, true, "good"},
      {"UnknownCode", kAreaF, 49, 65535, true, "good"},
      {"QuotesAndBackslashInTheName", kAreaM, 50, 0xFFFB, true, "good"},
      {"Utf8AndBadBytesInTheName", kAreaM, 51, 12345, true, "good"},
      {"BitsOfASitesCodeAndAStatusToEscape", kAreaM, 52, 0x000F, true, "status \"x\"\t\x01"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    ValueRecord record = Record(c.area, c.number, c.raw);
    record.hasValue = c.hasValue;
    record.statusText = QString::fromUtf8(c.status);
    EXPECT_EQ(QtValueJson(record), ValueJson(record));
    Parsed(ValueJson(record));
  }
  // Times: never, and outside the years the writer formats itself.
  for (const QDateTime& time :
       {QDateTime(), QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC),
        QDateTime(QDate(2026, 6, 1), QTime(12, 0, 0, 5), Qt::OffsetFromUTC, 7200)}) {
    ValueRecord record = Record(kAreaM, 9, 3000);
    record.time = time;
    EXPECT_EQ(QtValueJson(record), ValueJson(record));
  }
  // The parts made once for a station and code give the same bytes in a reused buffer.
  ValueRecord record = Record(kAreaM, 14, 1);
  record.station = 31;
  const ValuePayloadParts parts = MakeValueParts(QStringLiteral("site/host"), 31, kAreaM, 14);
  EXPECT_EQ(QByteArray("site/host/31/M14"), parts.topic);
  QByteArray buffer = "old text";
  for (quint16 raw : {1, 0x8000, 0}) {
    record.raw = raw;
    buffer.resize(0);
    WriteValueJson(buffer, parts, record);
    EXPECT_EQ(QtValueJson(record), buffer);
  }
}

TEST(ValueJson, TimeIsUtcWithMilliseconds) {
  const QDateTime local(QDate(2026, 6, 1), QTime(12, 0, 0, 5), Qt::OffsetFromUTC, 7200);
  EXPECT_EQ(QStringLiteral("2026-06-01T10:00:00.005Z"), UtcIsoTime(local));
}

struct TopicCase {
  const char* topic;
  bool ok;
  qint32 station;
  qint32 area;
  qint32 number;
};
const TopicCase kTopics[] = {
    {"frenic/a/1/S05/set", true, 1, kAreaS, 5},
    {"frenic/a/31/o01/set", true, 31, 6, 1},
    {"frenic/a/1/S05", false, 0, 0, 0},        // the value topic itself
    {"frenic/a/1/S05/error", false, 0, 0, 0},  // our own error topic
    {"frenic/b/1/S05/set", false, 0, 0, 0},    // another gateway's prefix
    {"frenic/a/0/S05/set", false, 0, 0, 0},    // no station 0
    {"frenic/a/32/S05/set", false, 0, 0, 0},   // nor 32
    {"frenic/a/01/S05/set", false, 0, 0, 0},   // the value topics write 1
    {"frenic/a/1/S5/set", false, 0, 0, 0},     // two digits, as in the value topics
    {"frenic/a/1/S05:2/set", false, 0, 0, 0},  // one word per write
    {"frenic/a/1/X05/set", false, 0, 0, 0},    // no such group
    {"frenic/a/1/x/S05/set", false, 0, 0, 0},  // a level too many
    // The code exactly as the value topics write it: a topic in another case is another topic.
    {"frenic/a/1/s05/set", false, 0, 0, 0},
    {"frenic/a/1/m09/set", false, 0, 0, 0},
    {"frenic/a/31/O01/set", false, 0, 0, 0},  // the group o is lower case
};

TEST(SetTopic, StationAndCodeFromTheTopic) {
  for (const TopicCase& c : kTopics) {
    SCOPED_TRACE(c.topic);
    SetTarget target;
    QString error;
    ASSERT_EQ(c.ok, ParseSetTopic(QStringLiteral("frenic/a"), QString::fromLatin1(c.topic), &target,
                                  &error));
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(c.station, target.station);
    EXPECT_EQ(c.area, target.area);
    EXPECT_EQ(c.number, target.number);
  }
}

struct PayloadCase {
  const char* name;
  qint32 area;
  qint32 number;
  const char* payload;
  bool ok;
  quint16 word;
};
const PayloadCase kPayloads[] = {
    {"HertzToHundredths", kAreaS, 5, "30.5", true, 3050},
    {"WholeHertz", kAreaS, 5, "30", true, 3000},
    {"SpacesAround", kAreaS, 5, " 12.34\n", true, 1234},
    {"TrailingZerosAreNotFiner", kAreaS, 5, "12.3400", true, 1234},
    {"HighestFrequency", kAreaS, 5, "400.00", true, 40000},
    {"AboveTheRange", kAreaS, 5, "400.01", false, 0},
    {"NegativeFrequencyCommand", kAreaS, 5, "-1", false, 0},
    {"FinerThanTheStepIsNotRounded", kAreaS, 5, "30.505", false, 0},
    {"RawWord", kAreaS, 5, "{\"raw\":3000}", true, 3000},
    {"RawOutOfRange", kAreaS, 5, "{\"raw\":40001}", false, 0},
    {"RawNotWhole", kAreaS, 5, "{\"raw\":1.5}", false, 0},
    {"RawWithOtherMembers", kAreaS, 5, "{\"raw\":1,\"x\":2}", false, 0},
    // A JSON reader keeps one of two members of one name: which one is its own choice.
    {"DuplicateRaw", kAreaS, 5, "{\"raw\":1,\"raw\":2}", false, 0},
    {"DuplicateRawWrittenWithAnEscape", kAreaS, 5, "{\"raw\":1,\"r\\u0061w\":2}", false, 0},
    {"DuplicateTime", kAreaS, 5,
     "{\"raw\":1,\"time\":\"2026-01-02T03:04:05Z\",\"time\":\"2026-01-02T03:04:05Z\"}", false, 0},
    // "value" is a number in the code's unit, taken as written: 12.34 is not 12.3399999.
    {"ValueMember", kAreaS, 5, "{\"value\":12.34}", true, 1234},
    {"ValueWithTimeAndId", kAreaS, 5, "{\"value\":30,\"time\":\"2026-01-02T03:04:05Z\",\"id\":7}",
     true, 3000},
    // As the command line spells values: text with the unit, names of states and bits.
    {"ValueAsText", kAreaS, 5, "{\"value\":\"30\"}", true, 3000},
    {"ValueWithItsUnit", kAreaS, 5, "30.5 Hz", true, 3050},
    {"ValueTextWithItsUnit", kAreaS, 5, "{\"value\":\"30.5Hz\"}", true, 3050},
    {"ValueTextOutOfRange", kAreaS, 5, "{\"value\":\"500 Hz\"}", false, 0},
    {"RunForwardByName", kAreaS, 6, "FWD", true, 1},
    {"RunReverseByNameInAnObject", kAreaS, 6, "{\"value\":\"REV\",\"id\":\"a\"}", true, 2},
    {"StopByName", kAreaS, 6, "STOP", true, 0},
    {"BitsByNameJoined", kAreaS, 6, "REV+X1", true, 6},
    {"NoSuchBit", kAreaS, 6, "JOG", false, 0},
    {"TheCommandLinesRawSpellingIsNotTaken", kAreaS, 5, "raw:0xFFFF", false, 0},
    {"ValueFinerThanTheStep", kAreaS, 5, "{\"value\":30.505}", false, 0},
    {"ValueAndRaw", kAreaS, 5, "{\"value\":30,\"raw\":3000}", false, 0},
    {"NeitherValueNorRaw", kAreaS, 5, "{\"time\":\"2026-01-02T03:04:05Z\"}", false, 0},
    {"TimeWithoutItsOffset", kAreaS, 5, "{\"raw\":1,\"time\":\"2026-01-02T03:04:05\"}", false, 0},
    {"TimeAsANumber", kAreaS, 5, "{\"raw\":1,\"time\":1767322800}", false, 0},
    {"IdNotWhole", kAreaS, 5, "{\"raw\":1,\"id\":1.5}", false, 0},
    {"IdAnObject", kAreaS, 5, "{\"raw\":1,\"id\":{\"a\":1}}", false, 0},
    {"NotANumber", kAreaS, 5, "fast", false, 0},
    {"Empty", kAreaS, 5, "", false, 0},
    {"Exponent", kAreaS, 5, "3e1", false, 0},
    {"HugeNumber", kAreaS, 5, "99999999999999999999", false, 0},
    {"HugeRaw", kAreaS, 5, "{\"raw\":1e300}", false, 0},
    // S01: 0.005 % steps of the maximum frequency, +-100 %.
    {"PerUnitFullReverse", kAreaS, 1, "-100", true, 0xB1E0},
    {"PerUnitOneStep", kAreaS, 1, "0.005", true, 1},
    {"PerUnitBetweenSteps", kAreaS, 1, "0.004", false, 0},
    {"PerUnitBeyondFull", kAreaS, 1, "100.005", false, 0},
    // S06: only the bits the run command has.
    {"RunForward", kAreaS, 6, "1", true, 1},
    {"Reset", kAreaS, 6, "32768", true, 0x8000},
    {"UnusedBit", kAreaS, 6, "4096", false, 0},
    {"BitsAreWhole", kAreaS, 6, "1.5", false, 0},
    // Codes without a range of their own: any word of their kind.
    {"UnknownTakesAnyWord", kAreaF, 49, "65535", true, 0xFFFF},
    {"UnknownNotBeyondAWord", kAreaF, 49, "65536", false, 0},
    {"UnknownUnsignedNotNegative", kAreaF, 49, "-1", false, 0},
    {"SignedCodeTakesNegative", kAreaM, 9, "-327.68", true, 0x8000},
    {"SignedCodeNotBeyond", kAreaM, 9, "327.68", false, 0},
};

TEST(SetPayload, ValuesInTheCodesUnitWithinItsRange) {
  for (const PayloadCase& c : kPayloads) {
    SCOPED_TRACE(c.name);
    SetRequest request;
    request.word = 0xABCD;
    QString error;
    ASSERT_EQ(c.ok, ParseSetPayload(c.area, c.number, QByteArray(c.payload), &request, &error))
        << error.toStdString();
    if (c.ok) {
      EXPECT_EQ(c.word, request.word);
    } else {
      EXPECT_EQ(0xABCD, request.word);  // nothing written on a refusal
      EXPECT_FALSE(error.isEmpty());
    }
  }
}

TEST(SetPayload, ADuplicateMemberIsNamed) {
  SetRequest request;
  QString error;
  ASSERT_FALSE(ParseSetPayload(kAreaS, 5, "{\"raw\":1,\"raw\":2}", &request, &error));
  EXPECT_TRUE(error.contains(QLatin1String("'raw'"))) << error.toStdString();
}

TEST(SetPayload, TheTimeAndTheIdAreTakenAsGiven) {
  SetRequest request;
  QString error;
  ASSERT_TRUE(ParseSetPayload(
      kAreaS, 5, "{\"value\":30.5,\"time\":\"2026-01-02T04:04:05.678901+01:00\",\"id\":\"a\\\"1\"}",
      &request, &error))
      << error.toStdString();
  EXPECT_EQ(3050, request.word);
  EXPECT_EQ(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC), request.time);
  EXPECT_EQ(Qt::UTC, request.time.timeSpec());
  EXPECT_EQ(QStringLiteral("\"a\\\"1\""), request.id);  // JSON text, to be echoed as it is
  ASSERT_TRUE(ParseSetPayload(kAreaS, 5, "{\"raw\":3050,\"id\":42}", &request, &error));
  EXPECT_EQ(QStringLiteral("42"), request.id);
  EXPECT_FALSE(request.time.isValid());
  ASSERT_TRUE(ParseSetPayload(kAreaS, 5, "30.5", &request, &error));
  EXPECT_TRUE(request.id.isEmpty());
}

TEST(SetPayload, RefusalNamesTheRange) {
  SetRequest request;
  QString error;
  ASSERT_FALSE(ParseSetPayload(kAreaS, 5, "500", &request, &error));
  EXPECT_TRUE(error.contains(QLatin1String("0.00 to 400.00 Hz"))) << error.toStdString();
}

// A write is carried out only while fresh: by its publisher's MQTT 5 message expiry, by its own
// time, and, with neither, by how long the gateway was away while it waited in the session.
struct AgeCase {
  const char* name;
  qint64 timeAgoMs;  // its "time" this long before now; kNoTime: none
  qint64 expiryMs;   // left of its MQTT 5 message expiry when it came; -1: none
  qint64 receivedAgoMs;
  bool fromBacklog;
  qint64 awayMs;
  const char* staleBecause;  // in the reason; null: fresh
};
constexpr qint64 kNoTime = INT64_MIN;
const AgeCase kAges[] = {
    {"TimeWithinTheMaxAge", 9000, -1, 0, false, 0, nullptr},
    {"TimeOlderThanTheMaxAge", 10001, -1, 0, false, 0, "--mqtt-write-max-age"},
    {"TimeALittleAheadIsAClockOff", -9000, -1, 0, false, 0, nullptr},
    {"TimeFarAheadIsNotTrusted", -10001, -1, 0, false, 0, "ahead"},
    {"ExpiryNotRunOut", kNoTime, 5000, 4000, false, 0, nullptr},
    {"ExpiryRunOutWhileItWaitedHere", kNoTime, 1000, 1500, false, 0, "expiry ran out"},
    {"BothAreChecked", 10001, 60000, 0, false, 0, "--mqtt-write-max-age"},
    {"PlainNumberComingLive", kNoTime, -1, 0, false, -1, nullptr},
    {"PlainNumberAfterAShortAbsence", kNoTime, -1, 0, true, 9000, nullptr},
    {"PlainNumberAfterALongAbsence", kNoTime, -1, 0, true, 10001, "away for 10.001 s"},
    {"PlainNumberFromBeforeThisRun", kNoTime, -1, 0, true, -1, "before this run"},
    {"ItsOwnTimeOutweighsTheAbsence", 1000, -1, 0, true, -1, nullptr},
    {"ItsExpiryOutweighsTheAbsence", kNoTime, 60000, 0, true, -1, nullptr},
};

TEST(WriteAge, FreshOnlyWithinTheMaxAge) {
  const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  for (const AgeCase& c : kAges) {
    SCOPED_TRACE(c.name);
    WriteAge age;
    age.now = now;
    if (c.timeAgoMs != kNoTime) age.time = now.addMSecs(-c.timeAgoMs);
    age.expiryMs = c.expiryMs;
    age.receivedAt = now.addMSecs(-c.receivedAgoMs);
    age.fromBacklog = c.fromBacklog;
    age.awayMs = c.awayMs;
    const QString reason = StaleReason(age, /*maxAgeMs=*/10000);
    if (c.staleBecause == nullptr) {
      EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
    } else {
      EXPECT_TRUE(reason.contains(QLatin1String(c.staleBecause))) << reason.toStdString();
    }
  }
}

TEST(AllowList, NamesCodesAndTheirWords) {
  const QList<CodeRef> allowed = {{kAreaS, 5, 1}, {kAreaF, 7, 2}};
  EXPECT_TRUE(WriteAllowed(allowed, kAreaS, 5));
  EXPECT_FALSE(WriteAllowed(allowed, kAreaS, 6));
  EXPECT_FALSE(WriteAllowed(allowed, kAreaM, 5));  // same number, other group
  EXPECT_TRUE(WriteAllowed(allowed, kAreaF, 8));   // F07:2 is F07 and F08
  EXPECT_FALSE(WriteAllowed(allowed, kAreaF, 9));
  EXPECT_FALSE(WriteAllowed({}, kAreaS, 5));  // none by default
}

TEST(Discovery, SensorConfigPointsAtTheValue) {
  const QString topic = DiscoveryTopic(QStringLiteral("frenic/hall-2"), 1, kAreaM, 9, false);
  EXPECT_EQ(QStringLiteral("homeassistant/sensor/frenic_hall_2_1/M09/config"), topic);
  const QJsonObject config =
      Parsed(DiscoveryConfig(QStringLiteral("frenic/hall-2"), 1, kAreaM, 9, false));
  EXPECT_EQ(QStringLiteral("frenic/hall-2/1/M09"),
            config.value(QStringLiteral("state_topic")).toString());
  EXPECT_EQ(QStringLiteral("{{ value_json.value }}"),
            config.value(QStringLiteral("value_template")).toString());
  EXPECT_EQ(QStringLiteral("Hz"), config.value(QStringLiteral("unit_of_measurement")).toString());
  EXPECT_EQ(QStringLiteral("frenic_hall_2_1_M09"),
            config.value(QStringLiteral("unique_id")).toString());
  // Available while both the gateway and the station are.
  const QJsonArray availability = config.value(QStringLiteral("availability")).toArray();
  ASSERT_EQ(2, availability.size());
  EXPECT_EQ(QStringLiteral("frenic/hall-2/status"),
            availability.at(0).toObject().value(QStringLiteral("topic")).toString());
  EXPECT_EQ(QStringLiteral("frenic/hall-2/1/status"),
            availability.at(1).toObject().value(QStringLiteral("topic")).toString());
  EXPECT_EQ(QStringLiteral("all"), config.value(QStringLiteral("availability_mode")).toString());
  EXPECT_FALSE(config.contains(QStringLiteral("command_topic")));
  EXPECT_EQ(QStringLiteral("frenic_hall_2_1"), config.value(QStringLiteral("device"))
                                                   .toObject()
                                                   .value(QStringLiteral("identifiers"))
                                                   .toArray()
                                                   .at(0)
                                                   .toString());
}

TEST(Discovery, WritableCodeIsANumberWithItsRange) {
  EXPECT_EQ(QStringLiteral("homeassistant/number/frenic_a_1/S05/config"),
            DiscoveryTopic(QStringLiteral("frenic/a"), 1, kAreaS, 5, true));
  const QByteArray json = DiscoveryConfig(QStringLiteral("frenic/a"), 1, kAreaS, 5, true);
  const QJsonObject config = Parsed(json);
  EXPECT_EQ(QStringLiteral("frenic/a/1/S05/set"),
            config.value(QStringLiteral("command_topic")).toString());
  EXPECT_EQ(QStringLiteral("0.00"), MemberText(json, "min"));
  EXPECT_EQ(QStringLiteral("400.00"), MemberText(json, "max"));
  EXPECT_EQ(QStringLiteral("0.01"), MemberText(json, "step"));
}

// Each row a code whose kind, group or unit makes Home Assistant show it otherwise; "" is a
// member the config must not have.
struct ClassCase {
  const char* name;
  qint32 area;
  qint32 number;
  bool writable;
  const char* deviceClass;
  const char* stateClass;
  const char* entityCategory;
};
constexpr qint32 kAreaE = 1;
constexpr qint32 kAreaP = 3;
constexpr qint32 kAreaO = 6;
const ClassCase kClassCases[] = {
    {"MeasuredFrequency", kAreaM, 9, false, "frequency", "measurement", ""},
    {"MeasuredVoltage", kAreaM, 12, false, "voltage", "measurement", ""},
    // A percentage has no class of its own, but is measured all the same.
    {"MeasuredPercentage", kAreaM, 11, false, "", "measurement", ""},
    // Bits and an error code are words, not measurements.
    {"OperatingStateBits", kAreaM, 14, false, "", "", ""},
    {"NewestErrorCode", kAreaM, 26, false, "", "", ""},
    // A command is neither a measurement nor the device's configuration.
    {"FrequencyCommand", kAreaS, 5, true, "frequency", "", ""},
    {"SettingThatMayBeSet", kAreaF, 3, true, "frequency", "", "config"},
    // Home Assistant refuses "config" for what cannot be set: a setting read only is diagnostic.
    {"SettingReadOnly", kAreaF, 7, false, "duration", "", "diagnostic"},
    {"CurrentSetting", kAreaF, 11, false, "current", "", "diagnostic"},
    {"PowerSetting", kAreaP, 2, true, "power", "", "config"},
    {"SettingWithoutUnit", kAreaE, 1, false, "", "", "diagnostic"},
    {"OptionGroupIsASetting", kAreaO, 1, false, "", "", "diagnostic"},
};

TEST(Discovery, ClassesAndCategoryFollowTheCodesUnitKindAndGroup) {
  for (const ClassCase& c : kClassCases) {
    SCOPED_TRACE(c.name);
    const QJsonObject config =
        Parsed(DiscoveryConfig(QStringLiteral("p"), 1, c.area, c.number, c.writable));
    const auto expect = [&config](const char* member, const char* value) {
      SCOPED_TRACE(member);
      if (*value == '\0') {
        EXPECT_FALSE(config.contains(QLatin1String(member)));
      } else {
        EXPECT_EQ(QString::fromLatin1(value), config.value(QLatin1String(member)).toString());
      }
    };
    expect("device_class", c.deviceClass);
    expect("state_class", c.stateClass);
    expect("entity_category", c.entityCategory);
  }
}

TEST(Discovery, TheDeviceAndTheOriginCarryTheProjectsVersion) {
  const QJsonObject config = Parsed(DiscoveryConfig(QStringLiteral("p"), 1, kAreaM, 9, false));
  const QString version = QString::fromLatin1(FRENIC_DRIVER_VERSION);
  ASSERT_FALSE(version.isEmpty());
  const QJsonObject device = config.value(QStringLiteral("device")).toObject();
  EXPECT_EQ(version, device.value(QStringLiteral("sw_version")).toString());
  const QJsonObject origin = config.value(QStringLiteral("origin")).toObject();
  EXPECT_EQ(QStringLiteral("frenic-poll"), origin.value(QStringLiteral("name")).toString());
  EXPECT_EQ(version, origin.value(QStringLiteral("sw_version")).toString());
}

// The run command, allowed, is a choice of stop, forward and reverse by the catalogue's names,
// each written as its word through /set, and shown from the word read.
TEST(Discovery, TheRunCommandIsASelectOfStopForwardAndReverse) {
  EXPECT_EQ(QStringLiteral("homeassistant/select/frenic_a_1/S06/config"),
            DiscoveryTopic(QStringLiteral("frenic/a"), 1, kAreaS, 6, true));
  EXPECT_EQ(QStringLiteral("homeassistant/sensor/frenic_a_1/S06/config"),
            DiscoveryTopic(QStringLiteral("frenic/a"), 1, kAreaS, 6, false));
  const QJsonObject config =
      Parsed(DiscoveryConfig(QStringLiteral("frenic/a"), 1, kAreaS, 6, true));
  EXPECT_EQ(QStringLiteral("frenic/a/1/S06/set"),
            config.value(QStringLiteral("command_topic")).toString());
  EXPECT_EQ((QJsonArray{QStringLiteral("STOP"), QStringLiteral("FWD"), QStringLiteral("REV")}),
            config.value(QStringLiteral("options")).toArray());
  for (const char* member : {"min", "max", "step", "mode", "unit_of_measurement", "state_class",
                             "device_class", "entity_category"}) {
    EXPECT_FALSE(config.contains(QLatin1String(member))) << member;
  }
  const QString command = config.value(QStringLiteral("command_template")).toString();
  const QString state = config.value(QStringLiteral("value_template")).toString();
  struct OptionCase {
    const char* option;
    quint16 word;
  };
  const OptionCase options[] = {{"STOP", 0}, {"FWD", 1}, {"REV", 2}};
  for (const OptionCase& c : options) {
    SCOPED_TRACE(c.option);
    const QString name = QStringLiteral("\"%1\"").arg(QLatin1String(c.option));
    EXPECT_TRUE(command.contains(QStringLiteral("%1: %2").arg(name).arg(c.word)))
        << command.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("%1: %2").arg(c.word).arg(name)))
        << state.toStdString();
    // What the template makes, the /set takes: the option's word.
    SetRequest request;
    QString error;
    ASSERT_TRUE(ParseSetPayload(kAreaS, 6, QStringLiteral("{\"raw\":%1}").arg(c.word).toUtf8(),
                                &request, &error))
        << error.toStdString();
    EXPECT_EQ(c.word, request.word);
  }
  EXPECT_TRUE(command.contains(QLatin1String("{\"raw\":{{ words[value] }}}")))
      << command.toStdString();
  // A word that is none of the options (FWD with X1) is unknown, not a wrong option.
  EXPECT_TRUE(state.contains(QLatin1String("names.get(value_json.raw, 'None')")))
      << state.toStdString();
}

TEST(ConnectSettings, LastWillIsOfflineRetainedAndWritesAreSubscribed) {
  MqttSettings settings;
  settings.host = QStringLiteral("broker");
  settings.port = 1884;
  settings.prefix = QStringLiteral("frenic/a");
  settings.reconnectMaxMs = 4000;
  const MqttConnectSettings connect = GatewayConnectSettings(settings);
  EXPECT_EQ(QStringLiteral("frenic/a/status"), connect.willTopic);
  EXPECT_EQ(QByteArray("offline"), connect.willPayload);
  EXPECT_EQ(
      (QStringList{QStringLiteral("frenic/a/+/+/set"), QStringLiteral("frenic/a/gateway/resumed")}),
      connect.subscriptions);
  EXPECT_EQ(4000, connect.longestRetryMs);
}

TEST(ConnectSettings, WithDiscoveryHomeAssistantsStatusIsSubscribed) {
  MqttSettings settings;
  settings.prefix = QStringLiteral("frenic/a");
  EXPECT_FALSE(GatewayConnectSettings(settings).subscriptions.contains(
      QStringLiteral("homeassistant/status")));
  settings.discovery = true;
  EXPECT_EQ(
      (QStringList{QStringLiteral("frenic/a/+/+/set"), QStringLiteral("frenic/a/gateway/resumed"),
                   QStringLiteral("homeassistant/status")}),
      GatewayConnectSettings(settings).subscriptions);
}

TEST(ConnectSettings, TheSessionIsKeptUnderAnIdOfThePrefix) {
  MqttSettings settings;
  settings.prefix = QStringLiteral("frenic/a");
  // The same at each start (no process id in it), or the broker would not find the session.
  EXPECT_EQ(QStringLiteral("frenic-poll/frenic/a"), GatewayConnectSettings(settings).clientId);
  EXPECT_EQ(kSessionExpirySeconds, GatewayConnectSettings(settings).sessionExpirySeconds);
  EXPECT_GE(kSessionExpirySeconds, 3600u);
  settings.prefix = QStringLiteral("frenic/a/b");
  EXPECT_NE(QStringLiteral("frenic-poll/frenic/a"), GatewayConnectSettings(settings).clientId);
}

TEST(RetryPause, GrowsToTheLimit) {
  EXPECT_EQ(500, RetryPauseMs(1, 500, 30000));
  EXPECT_EQ(1000, RetryPauseMs(2, 500, 30000));
  EXPECT_EQ(16000, RetryPauseMs(6, 500, 30000));
  EXPECT_EQ(30000, RetryPauseMs(7, 500, 30000));
  EXPECT_EQ(30000, RetryPauseMs(1000000, 500, 30000));  // no overflow after long outages
}

// A broker connection that records what is published and hands out what the test queues.
class RecordingConnection : public MqttConnection {
 public:
  struct Message {
    QString topic;
    QByteArray payload;
    bool retained;
    bool response = false;  // with PublishResponse, and its correlation data
    QByteArray correlationData;
  };
  // As the client says it: something delivered and not taken yet.
  bool AnyWaiting() const override { return !queued.isEmpty(); }
  bool Publish(const QByteArray& topic, const QByteArray& payload, bool retained) override {
    if (!up) return false;
    published.append({QString::fromUtf8(topic), payload, retained, false, {}});
    return true;
  }
  bool PublishResponse(const QByteArray& topic, const QByteArray& payload,
                       const QByteArray& correlationData) override {
    if (!up) return false;
    published.append({QString::fromUtf8(topic), payload, false, true, correlationData});
    return true;
  }
  QList<MqttIncoming> Take() override {
    QList<MqttIncoming> taken = queued;
    queued.clear();
    return taken;
  }
  void Close(const QString& topic, const QByteArray& payload) override {
    if (up) published.append({topic, payload, true, false, {}});
    up = false;
    closed = true;
  }

  bool up = false;
  bool closed = false;
  QList<Message> published;
  QList<MqttIncoming> queued;
};

class GatewayTest : public testing::Test {
 protected:
  GatewayTest() {
    settings.enabled = true;
    settings.url = QStringLiteral("mqtt://broker");
    settings.prefix = QStringLiteral("p");
    settings.allowedWrites = {{kAreaS, 5, 1}};
    SetUpGateway();
  }

  // A gateway of its own, new to the broker.
  void SetUpGateway() {
    gateway.reset();
    auto owned = std::make_unique<RecordingConnection>();
    connection = owned.get();
    gateway = std::make_unique<MqttGateway>(
        settings, QList<qint32>{1}, QList<CodeRef>{{kAreaM, 9, 1}, {kAreaS, 5, 1}},
        std::move(owned), [this](const QString& text) { warnings << text; },
        [this] { return now; });
  }

  void Connect(bool sessionPresent = false) {
    connection->up = true;
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Connected;
    event.sessionPresent = sessionPresent;
    event.receivedAt = now;
    connection->queued.append(event);
    gateway->TakeWrites();
  }
  void Disconnect() {
    connection->up = false;
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Disconnected;
    event.detail = QStringLiteral("connection lost");
    event.receivedAt = now;
    connection->queued.append(event);
    gateway->TakeWrites();
  }
  MqttIncoming Message(const QString& topic, const QByteArray& payload) const {
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Message;
    event.topic = topic;
    event.payload = payload;
    event.receivedAt = now;
    return event;
  }
  QList<OutsideWrite> Set(const QString& topic, const QByteArray& payload, bool retained = false) {
    MqttIncoming event = Message(topic, payload);
    event.retained = retained;
    connection->queued.append(event);
    return gateway->TakeWrites();
  }
  // The gateway's mark to itself, back from the broker.
  void MarkComesBack() {
    const auto marks = On(QStringLiteral("p/gateway/resumed"));
    ASSERT_FALSE(marks.isEmpty());
    connection->queued.append(Message(marks.last().topic, marks.last().payload));
    gateway->TakeWrites();
  }
  QJsonObject LastResult(const char* topic = "p/1/S05/result") const {
    const auto results = On(QString::fromLatin1(topic));
    return results.isEmpty() ? QJsonObject() : Parsed(results.last().payload);
  }

  QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  QList<RecordingConnection::Message> On(const QString& topic) const {
    QList<RecordingConnection::Message> found;
    for (const auto& message : connection->published) {
      if (message.topic == topic) found << message;
    }
    return found;
  }

  MqttSettings settings;
  RecordingConnection* connection = nullptr;
  std::unique_ptr<MqttGateway> gateway;
  QStringList warnings;
};

TEST_F(GatewayTest, ConnectPublishesOnlineAndTheValuesKeptSoFar) {
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);  // before the broker is there
  EXPECT_TRUE(connection->published.isEmpty());
  Connect();
  ASSERT_EQ(1, On("p/status").size());
  EXPECT_EQ(QByteArray("online"), On("p/status")[0].payload);
  EXPECT_TRUE(On("p/status")[0].retained);
  ASSERT_EQ(1, On("p/1/M09").size());
  EXPECT_TRUE(On("p/1/M09")[0].retained);
  EXPECT_EQ(3000, Parsed(On("p/1/M09")[0].payload).value(QStringLiteral("raw")).toInt());
  EXPECT_EQ(1, warnings.size());
}

TEST_F(GatewayTest, AValueIsPublishedWhenItOrItsStatusChanges) {
  Connect();
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);  // the same again: nothing new
  gateway->ValueRead(1, kAreaM, 9, 3001, 1, true);
  EXPECT_EQ(2, On("p/1/M09").size());
  gateway->RequestFailed(1, kAreaM, 9, false, true, 41, QStringLiteral("no reply"));
  ASSERT_EQ(3, On("p/1/M09").size());
  const QJsonObject failing = Parsed(On("p/1/M09").last().payload);
  EXPECT_EQ(3001, failing.value(QStringLiteral("raw")).toInt());  // the last value kept
  EXPECT_EQ(41, failing.value(QStringLiteral("status_code")).toInt());
  gateway->ValueRead(1, kAreaM, 9, 3001, 1, true);  // answering again
  EXPECT_EQ(4, On("p/1/M09").size());
}

TEST_F(GatewayTest, EachStationIsOnlineOnlyOnceItAnswersAndOfflineWhileAway) {
  Connect();
  const auto last = [this](const char* topic) {
    const auto found = On(topic);
    return found.isEmpty() ? QByteArray() : found.last().payload;
  };
  // Before its first good reply a station is not online.
  EXPECT_EQ(QByteArray("offline"), last("p/1/status"));
  EXPECT_EQ(QByteArray("not answered yet"), last("p/1/status/reason"));
  EXPECT_TRUE(On("p/1/status").last().retained);
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);
  EXPECT_EQ(QByteArray("online"), last("p/1/status"));
  gateway->ValueRead(1, kAreaM, 9, 3001, 1, true);
  EXPECT_EQ(1, On("p/1/status").size() - 1);  // told once, not on every value

  Event away;
  away.kind = EventKind::StationAway;
  away.station = 1;
  away.detail = QStringLiteral("station 1 does not answer (no reply)");
  gateway->Emit(away);
  EXPECT_EQ(QByteArray("offline"), last("p/1/status"));
  EXPECT_EQ(away.detail.toUtf8(), last("p/1/status/reason"));
  EXPECT_EQ(QStringLiteral("station not answering"),
            Parsed(last("p/1/M09")).value(QStringLiteral("status")).toString());
  EXPECT_EQ(QByteArray("online"), last("p/status"));  // the gateway itself is fine

  Event back;
  back.kind = EventKind::StationBack;
  back.station = 1;
  gateway->Emit(back);
  EXPECT_EQ(QByteArray("online"), last("p/1/status"));
  // A reconnect tells the broker again.
  Disconnect();
  Connect();
  EXPECT_EQ(QByteArray("online"), last("p/1/status"));
}

TEST_F(GatewayTest, FailuresGoToTheErrorTopicNotRetained) {
  Connect();
  gateway->RequestFailed(1, kAreaM, 9, false, false, 0, QStringLiteral("check sum bad"));
  gateway->RequestFailed(1, kAreaM, 9, false, true, 11, QStringLiteral("check sum bad"));
  const auto errors = On("p/1/M09/error");
  ASSERT_EQ(2, errors.size());
  EXPECT_FALSE(errors[0].retained);
  EXPECT_EQ(QStringLiteral("repeating"),
            Parsed(errors[0].payload).value(QStringLiteral("error")).toString());
  const QJsonObject givenUp = Parsed(errors[1].payload);
  EXPECT_EQ(QStringLiteral("given up"), givenUp.value(QStringLiteral("error")).toString());
  EXPECT_EQ(QStringLiteral("check sum bad"), givenUp.value(QStringLiteral("reason")).toString());
  EXPECT_EQ(11, givenUp.value(QStringLiteral("status_code")).toInt());
}

// A subscriber of PREFIX/+/+/error reads one shape, whatever went wrong: a request of the poller
// that failed, or a /set refused, with every member there (null where it does not apply).
TEST_F(GatewayTest, EveryErrorHasTheSameMembers) {
  Connect();
  const QStringList members = {
      QStringLiteral("code"),          QStringLiteral("error"),  QStringLiteral("payload"),
      QStringLiteral("payload_bytes"), QStringLiteral("reason"), QStringLiteral("request"),
      QStringLiteral("station"),       QStringLiteral("status"), QStringLiteral("status_code"),
      QStringLiteral("time"),
  };
  struct ErrorCase {
    const char* name;
    std::function<void()> cause;
    const char* topic;
    const char* error;  // the start of "error"
    const char* request;
    bool targetKnown;
    bool fromSet;
  };
  const ErrorCase cases[] = {
      {"ReadRepeating",
       [this] { gateway->RequestFailed(1, kAreaM, 9, false, false, 0, QStringLiteral("late")); },
       "p/1/M09/error", "repeating", "read", true, false},
      {"WriteGivenUp",
       [this] { gateway->RequestFailed(1, kAreaS, 5, true, true, 43, QStringLiteral("no reply")); },
       "p/1/S05/error", "given up", "write", true, false},
      {"SetOutOfRange", [this] { Set(QStringLiteral("p/1/S05/set"), "400.5"); }, "p/1/S05/error",
       "refused: ", "set", true, true},
      {"SetNotAllowed", [this] { Set(QStringLiteral("p/1/S06/set"), "1"); }, "p/1/S06/error",
       "refused: ", "set", true, true},
      {"SetRetained", [this] { Set(QStringLiteral("p/1/S05/set"), "10", true); }, "p/1/S05/error",
       "refused: ", "set", true, true},
      // A topic that names no code has none to tell.
      {"SetOfNoCode", [this] { Set(QStringLiteral("p/1/Q05/set"), "10"); }, "p/1/Q05/error",
       "refused: ", "set", false, true},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    connection->published.clear();
    c.cause();
    const auto errors = On(QString::fromLatin1(c.topic));
    ASSERT_EQ(1, errors.size());
    const QJsonObject error = Parsed(errors[0].payload);
    QStringList keys = error.keys();
    keys.sort();
    EXPECT_EQ(members, keys);
    EXPECT_TRUE(error.value(QStringLiteral("error")).toString().startsWith(QLatin1String(c.error)));
    EXPECT_FALSE(error.value(QStringLiteral("reason")).toString().isEmpty());
    EXPECT_EQ(QLatin1String(c.request), error.value(QStringLiteral("request")).toString());
    EXPECT_EQ(c.targetKnown, error.value(QStringLiteral("code")).isString());
    EXPECT_EQ(c.targetKnown, error.value(QStringLiteral("station")).isDouble());
    EXPECT_TRUE(error.value(QStringLiteral("status")).isString());
    EXPECT_TRUE(error.value(QStringLiteral("status_code")).isDouble());
    EXPECT_EQ(c.fromSet, error.value(QStringLiteral("payload")).isString());
    EXPECT_EQ(c.fromSet, error.value(QStringLiteral("payload_bytes")).isDouble());
    EXPECT_EQ(QStringLiteral("2026-01-02T03:04:05.000Z"),
              error.value(QStringLiteral("time")).toString());
  }
}

TEST_F(GatewayTest, ALostLineIsOnTheStatusAndTheValues) {
  Connect();
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);
  gateway->LineLost(QStringLiteral("/dev/ttyUSB0: gone"));
  EXPECT_EQ(QByteArray("line lost"), On("p/status").last().payload);
  EXPECT_EQ(QStringLiteral("line lost"),
            Parsed(On("p/1/M09").last().payload).value(QStringLiteral("status")).toString());
  // A reconnect meanwhile keeps telling the truth.
  Disconnect();
  Connect();
  EXPECT_EQ(QByteArray("line lost"), On("p/status").last().payload);
  gateway->LineBack();
  EXPECT_EQ(QByteArray("online"), On("p/status").last().payload);
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);  // same value, good again
  EXPECT_EQ(QStringLiteral("good"),
            Parsed(On("p/1/M09").last().payload).value(QStringLiteral("status")).toString());
}

TEST_F(GatewayTest, ReconnectRepublishesTheCurrentValues) {
  Connect();
  gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);
  Disconnect();
  gateway->ValueRead(1, kAreaM, 9, 2500, 1, true);  // while the broker is away
  const qsizetype before = On("p/1/M09").size();
  Connect();
  const auto values = On("p/1/M09");
  ASSERT_EQ(before + 1, values.size());
  EXPECT_EQ(2500, Parsed(values.last().payload).value(QStringLiteral("raw")).toInt());
  EXPECT_TRUE(values.last().retained);
}

TEST_F(GatewayTest, TheBrokersAbsenceIsToldOnceUntilItComesBack) {
  Disconnect();
  Disconnect();
  Disconnect();
  EXPECT_EQ(1, warnings.size());
  Connect();
  Disconnect();
  EXPECT_EQ(3, warnings.size());
}

TEST_F(GatewayTest, AnAllowedWriteInRangeIsHandedToThePoller) {
  Connect();
  const QList<OutsideWrite> writes = Set("p/1/S05/set", "30.5");
  ASSERT_EQ(1, writes.size());
  EXPECT_EQ(1, writes[0].station);
  EXPECT_EQ(kAreaS, writes[0].write.code.area);
  EXPECT_EQ(5, writes[0].write.code.number);
  EXPECT_EQ(QList<quint16>{3050}, writes[0].write.words);
  EXPECT_TRUE(On("p/1/S05/error").isEmpty());
  EXPECT_TRUE(gateway->TakeWrites().isEmpty());  // handed over once
}

struct RefusedSetCase {
  const char* name;
  const char* topic;
  const char* payload;
  bool retained;
  const char* errorTopic;
};
const RefusedSetCase kRefusedSets[] = {
    {"NotAllowed", "p/1/S06/set", "1", false, "p/1/S06/error"},
    {"OutOfRange", "p/1/S05/set", "400.5", false, "p/1/S05/error"},
    {"NotANumber", "p/1/S05/set", "fast", false, "p/1/S05/error"},
    {"StationNotPolled", "p/2/S05/set", "10", false, "p/2/S05/error"},
    {"BadCode", "p/1/Q05/set", "10", false, "p/1/Q05/error"},
    // A retained command would be written again at every reconnect.
    {"Retained", "p/1/S05/set", "10", true, "p/1/S05/error"},
};

TEST_F(GatewayTest, ARefusedWriteIsAnErrorAndNothingIsWritten) {
  Connect();
  for (const RefusedSetCase& c : kRefusedSets) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Set(c.topic, c.payload, c.retained).isEmpty());
    const auto errors = On(c.errorTopic);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_FALSE(errors.last().retained);
    const QJsonObject error = Parsed(errors.last().payload);
    EXPECT_FALSE(error.value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_EQ(QString::fromLatin1(c.payload), error.value(QStringLiteral("payload")).toString());
    connection->published.clear();
  }
}

// A refusal quotes the start of what it refuses, never the whole: a megabyte asked for would be a
// megabyte told, to every subscriber of the error topic.
TEST_F(GatewayTest, ARefusalQuotesAtMostTheFirst200BytesOfThePayload) {
  Connect();
  const QByteArray megabyte(1 << 20, '7');
  QByteArray accented;
  while (accented.size() < (1 << 20)) accented += "\xC3\xA9";  // two bytes a character
  const QString longStation = QString(10000, QLatin1Char('1'));
  struct LongSetCase {
    const char* name;
    QString topic;
    QByteArray payload;
  };
  const LongSetCase cases[] = {
      {"DigitsPastAnyNumber", QStringLiteral("p/1/S05/set"), megabyte},
      {"RawTextOfAMegabyte", QStringLiteral("p/1/S05/set"),
       "{\"raw\":\"" + QByteArray(1 << 20, 'x') + "\"}"},
      {"TwoByteCharacters", QStringLiteral("p/1/S05/set"), accented},
      {"CodeNotAllowed", QStringLiteral("p/1/S06/set"), megabyte},
      {"StationNotPolled", QStringLiteral("p/2/S05/set"), megabyte},
      {"LongStationLevel", QStringLiteral("p/%1/S05/set").arg(longStation), megabyte},
  };
  for (const LongSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    connection->published.clear();
    EXPECT_TRUE(Set(c.topic, c.payload).isEmpty());
    ASSERT_EQ(1, connection->published.size());
    const QByteArray json = connection->published.first().payload;
    EXPECT_LT(json.size(), 1024);
    const QByteArray quoted = Parsed(json).value(QStringLiteral("payload")).toString().toUtf8();
    EXPECT_FALSE(quoted.isEmpty());
    EXPECT_LE(quoted.size(), 200);
    EXPECT_TRUE(c.payload.startsWith(quoted));  // its start, whole characters only
  }
}

TEST_F(GatewayTest, EachWritesResultIsPublished) {
  Connect();
  struct ResultCase {
    WriteOutcome outcome;
    qint32 status;
    const char* reason;
    const char* result;
    int nak;
  };
  const ResultCase cases[] = {
      {WriteOutcome::Written, 1, "", "written", 0},
      {WriteOutcome::Refused, 13, "NAK 76: link priority error", "refused", 76},
      {WriteOutcome::GivenUp, 43, "no reply", "given up", 0},
      {WriteOutcome::Dropped, -1, "dropped: ...", "dropped", 0},
      {WriteOutcome::Superseded, -1, "replaced before it was sent by ...", "superseded", 0},
      {WriteOutcome::Busy, -1, "busy: 256 writes are open ...", "busy", 0},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.result);
    const QList<OutsideWrite> writes = Set("p/1/S05/set", "12.34");
    ASSERT_EQ(1, writes.size());
    gateway->WriteEnded(writes[0].id, c.outcome, c.status, c.nak, QString::fromLatin1(c.reason));
    const auto results = On("p/1/S05/result");
    ASSERT_FALSE(results.isEmpty());
    const QByteArray json = results.last().payload;
    EXPECT_EQ(QString::fromLatin1(c.result),
              Parsed(json).value(QStringLiteral("result")).toString());
    EXPECT_EQ(QStringLiteral("12.34"), MemberText(json, "value"));
    EXPECT_EQ(c.nak, Parsed(json).value(QStringLiteral("nak")).toInt(0));
    gateway->WriteEnded(writes[0].id, c.outcome, c.status, c.nak, QString());  // told once only
    EXPECT_EQ(results.size(), On("p/1/S05/result").size());
  }
}

// A write ends with what was read back after it and the time it took, on /result and, for an
// MQTT 5 request that names a response topic, on that topic with its correlation data.
TEST_F(GatewayTest, AWrittenResultCarriesTheReadBackAndTheTimeTaken) {
  Connect();
  const QList<OutsideWrite> writes = Set("p/1/S05/set", "{\"value\":45.5,\"id\":\"t-7\"}");
  ASSERT_EQ(1, writes.size());
  Event done;
  done.kind = EventKind::WriteDone;
  done.writeOutcome = WriteOutcome::Written;
  done.writeId = writes[0].id;
  done.source = RequestSource::Mqtt;
  done.status = 1;
  done.hasReadBack = true;
  done.readBack = 4549;  // the inverter holds its own value
  done.tookMs = 87;
  gateway->Emit(done);
  const QByteArray json = On("p/1/S05/result").value(0).payload;
  EXPECT_EQ(QStringLiteral("written"), Parsed(json).value(QStringLiteral("result")).toString());
  EXPECT_EQ(QStringLiteral("\"t-7\""), MemberText(json, "id"));
  EXPECT_EQ(QStringLiteral("45.50"), MemberText(json, "value"));
  EXPECT_EQ(QStringLiteral("45.49"), MemberText(json, "read_back"));
  EXPECT_EQ(4549, Parsed(json).value(QStringLiteral("read_back_raw")).toInt());
  EXPECT_EQ(87, Parsed(json).value(QStringLiteral("took_ms")).toInt());
}

// Another outlet numbers its writes by itself: the end of the control socket's write 1 is not
// the end of the gateway's write 1, which is still on its way.
TEST_F(GatewayTest, AnotherOutletsWriteOfTheSameNumberIsNotAnswered) {
  Connect();
  const QList<OutsideWrite> writes = Set("p/1/S05/set", "12.34");
  ASSERT_EQ(1, writes.size());
  Event done;
  done.kind = EventKind::WriteDone;
  done.writeOutcome = WriteOutcome::Written;
  done.writeId = writes[0].id;
  done.source = RequestSource::Control;
  gateway->Emit(done);
  EXPECT_TRUE(On("p/1/S05/result").isEmpty());
  done.source = RequestSource::Mqtt;
  gateway->Emit(done);
  EXPECT_EQ(1, On("p/1/S05/result").size());
}

struct AnswerCase {
  const char* name;
  const char* topic;
  QByteArray payload;
  bool written;         // handed to the poller, and answered when it ends
  const char* answers;  // the response topic's payload has this "result" or "error" start
};

class ResponseTopicTest : public GatewayTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ResponseTopicTest, TheAnswerGoesToTheResponseTopicWithTheCorrelationData) {
  const AnswerCase& c = GetParam();
  Connect();
  MqttIncoming request = Message(QString::fromLatin1(c.topic), c.payload);
  request.responseTopic = QStringLiteral("client/42/answers");
  request.correlationData = QByteArray("\x00\x01req-9", 7);
  connection->queued.append(request);
  const QList<OutsideWrite> writes = gateway->TakeWrites();
  ASSERT_EQ(c.written ? 1 : 0, writes.size());
  if (c.written) {
    EXPECT_TRUE(On("client/42/answers").isEmpty());  // not before the write has ended
    gateway->WriteEnded(writes[0].id, WriteOutcome::Written, 1, 0, QString());
  }
  const auto answers = On("client/42/answers");
  ASSERT_EQ(1, answers.size());
  EXPECT_TRUE(answers[0].response);  // through PublishResponse, which never retains
  EXPECT_EQ(QByteArray("\x00\x01req-9", 7), answers[0].correlationData);
  const QJsonObject answer = Parsed(answers[0].payload);
  const QString said = answer.value(QString::fromLatin1(c.written ? "result" : "error")).toString();
  EXPECT_TRUE(said.startsWith(QLatin1String(c.answers))) << said.toStdString();
  // The same payload as on the topics every subscriber sees.
  const QString setTopic = QString::fromLatin1(c.topic);
  const auto seen = On(setTopic.left(setTopic.size() - 3) + (c.written ? "result" : "error"));
  ASSERT_EQ(1, seen.size());
  EXPECT_EQ(seen[0].payload, answers[0].payload);
}

const AnswerCase kAnswerCases[] = {
    {"Written", "p/1/S05/set", "30.5", true, "written"},
    {"OutOfRange", "p/1/S05/set", "9999", false, "refused"},
    {"NotAllowed", "p/1/F07/set", "5", false, "refused"},
};
INSTANTIATE_TEST_SUITE_P(Gateway, ResponseTopicTest, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(GatewayTest, AResponseTopicWithAWildcardIsRefusedAndNotAnswered) {
  // A filter is not a topic: nothing can be published on it, whichever wildcard it holds.
  const char* const wildcards[] = {"client/+/answers", "client/answers/#", "#", "+"};
  Connect();
  for (const char* wildcard : wildcards) {
    SCOPED_TRACE(wildcard);
    connection->published.clear();
    MqttIncoming request = Message(QStringLiteral("p/1/S05/set"), "30.5");
    request.responseTopic = QString::fromLatin1(wildcard);
    request.correlationData = "c1";
    connection->queued.append(request);
    EXPECT_TRUE(gateway->TakeWrites().isEmpty());
    for (const auto& message : connection->published) EXPECT_FALSE(message.response);
    ASSERT_EQ(1, On("p/1/S05/error").size());
    const QByteArray error = On("p/1/S05/error")[0].payload;
    EXPECT_NE(-1, error.indexOf("wildcard")) << error.toStdString();
    EXPECT_NE(-1, error.indexOf(wildcard)) << error.toStdString();
    EXPECT_TRUE(On(QStringLiteral("p/1/S05/result")).isEmpty());
  }
}

TEST_F(GatewayTest, AnAnswerWaitsWithTheResultsWhileTheBrokerIsAway) {
  Connect();
  MqttIncoming request = Message(QStringLiteral("p/1/S05/set"), "30.5");
  request.responseTopic = QStringLiteral("client/answers");
  request.correlationData = "c1";
  connection->queued.append(request);
  const QList<OutsideWrite> writes = gateway->TakeWrites();
  ASSERT_EQ(1, writes.size());
  Disconnect();
  gateway->WriteEnded(writes[0].id, WriteOutcome::Written, 1, 0, QString());
  EXPECT_TRUE(On("client/answers").isEmpty());
  Connect(/*sessionPresent=*/true);
  ASSERT_EQ(1, On("client/answers").size());
  EXPECT_EQ(QByteArray("c1"), On("client/answers")[0].correlationData);
}

TEST_F(GatewayTest, AReplacedWriteNamesTheWriteInItsPlace) {
  Connect();
  const QList<OutsideWrite> older = Set("p/1/S05/set", "10");
  const QList<OutsideWrite> newer = Set("p/1/S05/set", "20.5");
  ASSERT_EQ(1, older.size());
  ASSERT_EQ(1, newer.size());
  Event replaced;
  replaced.kind = EventKind::WriteFailed;
  replaced.station = 1;
  replaced.area = kAreaS;
  replaced.number = 5;
  replaced.isWrite = true;
  replaced.writeOutcome = WriteOutcome::Superseded;
  replaced.writeId = older[0].id;
  replaced.source = RequestSource::Mqtt;
  replaced.supersededBy = newer[0].id;
  replaced.newerWords = {2050};
  replaced.detail = QStringLiteral("replaced before it was sent by S05 <- 2050");
  gateway->Emit(replaced);
  const auto results = On("p/1/S05/result");
  ASSERT_EQ(1, results.size());
  const QByteArray json = results[0].payload;
  EXPECT_EQ(QStringLiteral("superseded"), Parsed(json).value(QStringLiteral("result")).toString());
  EXPECT_EQ(QStringLiteral("10.00"), MemberText(json, "value"));
  const QJsonObject by = Parsed(json).value(QStringLiteral("by")).toObject();
  EXPECT_EQ(2050, by.value(QStringLiteral("raw")).toInt());
  EXPECT_DOUBLE_EQ(20.5, by.value(QStringLiteral("value")).toDouble());
}

// A write whose read back found a later write's value says whose it is, so that the asker does
// not take it for its own.
TEST_F(GatewayTest, AReadBackOfALaterWritesValueNamesThatWrite) {
  Connect();
  const QList<OutsideWrite> first = Set("p/1/S05/set", "{\"value\":10,\"id\":\"a\"}");
  const QList<OutsideWrite> later = Set("p/1/S05/set", "{\"value\":20,\"id\":\"b\"}");
  ASSERT_EQ(1, first.size());
  ASSERT_EQ(1, later.size());
  Event ended;
  ended.kind = EventKind::WriteDone;
  ended.writeId = first[0].id;
  ended.hasReadBack = true;
  ended.readBack = 2000;
  ended.readBackOf = later[0].id;
  gateway->WriteEnded(ended);
  EXPECT_EQ(QStringLiteral("b"), LastResult().value(QStringLiteral("read_back_of")).toString());
  ended.writeId = later[0].id;
  ended.readBackOf = 0;  // its own
  gateway->WriteEnded(ended);
  EXPECT_FALSE(LastResult().contains(QStringLiteral("read_back_of")));
}

TEST_F(GatewayTest, AResultCarriesTheIdOfItsWriteAndOfTheOneInItsPlace) {
  Connect();
  const QList<OutsideWrite> older = Set("p/1/S05/set", "{\"value\":10,\"id\":\"first\"}");
  const QList<OutsideWrite> newer = Set("p/1/S05/set", "{\"value\":20,\"id\":2}");
  ASSERT_EQ(1, older.size());
  ASSERT_EQ(1, newer.size());
  gateway->WriteEnded(older[0].id, WriteOutcome::Superseded, -1, 0, QString(), newer[0].id, {2000});
  const QJsonObject replaced = LastResult();
  EXPECT_EQ(QStringLiteral("first"), replaced.value(QStringLiteral("id")).toString());
  EXPECT_EQ(2, replaced.value(QStringLiteral("by")).toObject().value(QStringLiteral("id")).toInt());
  gateway->WriteEnded(newer[0].id, WriteOutcome::Written, 1, 0, QString());
  EXPECT_EQ(2, LastResult().value(QStringLiteral("id")).toInt());
  EXPECT_EQ(QStringLiteral("written"), LastResult().value(QStringLiteral("result")).toString());
}

// A write too old when it comes is handed to the queue of requests stale, with the reason: the
// queue ends it, expired, as it ends every other write, and the gateway answers that end.
void EndAsTheQueueDoes(MqttGateway& gateway, const OutsideWrite& write) {
  ASSERT_EQ(0, write.freshForMs);
  gateway.WriteEnded(write.id, WriteOutcome::Expired, -1, 0,
                     QStringLiteral("not written: ") + write.staleReason);
}

TEST_F(GatewayTest, AStaleWriteIsHandedStaleAndAnsweredExpired) {
  Connect();
  const QByteArray old = QStringLiteral("{\"value\":10,\"id\":\"o\",\"time\":\"%1\"}")
                             .arg(UtcIsoTime(now.addSecs(-11)))
                             .toUtf8();
  const QList<OutsideWrite> stale = Set("p/1/S05/set", old);
  ASSERT_EQ(1, stale.size());
  EXPECT_TRUE(On(QStringLiteral("p/1/S05/result")).isEmpty());
  EndAsTheQueueDoes(*gateway, stale[0]);
  EXPECT_EQ(QStringLiteral("expired"), LastResult().value(QStringLiteral("result")).toString());
  EXPECT_EQ(QStringLiteral("o"), LastResult().value(QStringLiteral("id")).toString());
  EXPECT_EQ(1000, LastResult().value(QStringLiteral("raw")).toInt());
  EXPECT_TRUE(
      LastResult().value(QStringLiteral("reason")).toString().contains(QLatin1String("11 s")));
  EXPECT_FALSE(LastResult().contains(QStringLiteral("took_ms")));  // it never waited for the line
  // The publisher's MQTT 5 expiry, run out while it waited here.
  MqttIncoming expiring = Message(QStringLiteral("p/1/S05/set"), "10");
  expiring.expiryMs = 1000;
  expiring.receivedAt = now.addSecs(-2);
  connection->queued.append(expiring);
  const QList<OutsideWrite> expired = gateway->TakeWrites();
  ASSERT_EQ(1, expired.size());
  EndAsTheQueueDoes(*gateway, expired[0]);
  EXPECT_EQ(2, On(QStringLiteral("p/1/S05/result")).size());
  EXPECT_TRUE(On(QStringLiteral("p/1/S05/error")).isEmpty());
}

// A fresh write goes with what is left of its freshness, for the queue to hold it no longer.
TEST_F(GatewayTest, AFreshWriteCarriesWhatIsLeftOfItsFreshness) {
  Connect();
  MqttIncoming expiring = Message(QStringLiteral("p/1/S05/set"), "10");
  expiring.expiryMs = 5000;
  expiring.receivedAt = now.addSecs(-2);
  connection->queued.append(expiring);
  const QList<OutsideWrite> handed = gateway->TakeWrites();
  ASSERT_EQ(1, handed.size());
  EXPECT_EQ(3000, handed[0].freshForMs);
  const QByteArray timed =
      QStringLiteral("{\"value\":10,\"time\":\"%1\"}").arg(UtcIsoTime(now.addSecs(-4))).toUtf8();
  const QList<OutsideWrite> byTime = Set("p/1/S05/set", timed);
  ASSERT_EQ(1, byTime.size());
  EXPECT_EQ(6000, byTime[0].freshForMs);  // 10 s (--mqtt-write-max-age) less its 4 s
  EXPECT_EQ(-1, Set("p/1/S05/set", "10").value(0).freshForMs);  // a plain one: no limit
}

// What the session kept comes before the gateway's mark: a write of it with no time of its own
// is as old as the gateway's absence.
struct BacklogCase {
  const char* name;
  bool connectedBefore;  // in this run; else the session is older than the run
  qint64 awayMs;
  bool handedBeforeTheMark;
};
const BacklogCase kBacklogs[] = {
    {"AShortAbsence", true, 3000, true},
    {"AnAbsenceLongerThanTheMaxAge", true, 30000, false},
    {"ASessionFromBeforeThisRun", false, 0, false},
};

TEST_F(GatewayTest, APlainWriteFromTheSessionIsAsOldAsTheAbsence) {
  for (const BacklogCase& c : kBacklogs) {
    SCOPED_TRACE(c.name);
    SetUpGateway();
    if (c.connectedBefore) {
      Connect();
      Disconnect();
    }
    now = now.addMSecs(c.awayMs);
    Connect(/*sessionPresent=*/true);
    ASSERT_EQ(1, On(QStringLiteral("p/gateway/resumed")).size());  // the mark, to itself
    EXPECT_FALSE(On(QStringLiteral("p/gateway/resumed"))[0].retained);
    const QList<OutsideWrite> plain = Set("p/1/S05/set", "10");
    ASSERT_EQ(1, plain.size());
    EXPECT_EQ(c.handedBeforeTheMark, plain[0].freshForMs != 0);
    if (!c.handedBeforeTheMark) {
      EndAsTheQueueDoes(*gateway, plain[0]);
      EXPECT_EQ(QStringLiteral("expired"), LastResult().value(QStringLiteral("result")).toString());
    }
    // One with its own time is judged by it.
    const QByteArray timed =
        QStringLiteral("{\"value\":10,\"time\":\"%1\"}").arg(UtcIsoTime(now.addSecs(-1))).toUtf8();
    EXPECT_EQ(1, Set("p/1/S05/set", timed).size());
    // After the mark, writes come live.
    MarkComesBack();
    EXPECT_EQ(1, Set("p/1/S05/set", "10").size());
  }
}

// Only the mark of the connection now ends its backlog: one of an earlier connection (kept in
// the session and delivered late), or of another gateway under the same prefix, is the past's,
// and a plain write after it is still as old as the absence.
TEST_F(GatewayTest, OnlyTheLatestMarkOfItsOwnEndsTheBacklog) {
  struct MarkCase {
    const char* name;
    bool ofTheConnectionBefore;  // else another process's
  };
  const MarkCase cases[] = {{"TheMarkOfTheConnectionBefore", true}, {"AnotherGatewaysMark", false}};
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpGateway();
    Connect();
    Disconnect();
    now = now.addSecs(30);  // longer than the max age
    Connect(/*sessionPresent=*/true);
    ASSERT_EQ(1, On(QStringLiteral("p/gateway/resumed")).size());
    const QByteArray before = On(QStringLiteral("p/gateway/resumed")).last().payload;
    Disconnect();
    now = now.addSecs(30);
    Connect(/*sessionPresent=*/true);
    ASSERT_EQ(2, On(QStringLiteral("p/gateway/resumed")).size());
    ASSERT_NE(before, On(QStringLiteral("p/gateway/resumed")).last().payload);
    connection->queued.append(Message(QStringLiteral("p/gateway/resumed"),
                                      c.ofTheConnectionBefore ? before : QByteArray("0-2")));
    gateway->TakeWrites();
    const QList<OutsideWrite> stale = Set("p/1/S05/set", "10");
    ASSERT_EQ(1, stale.size());
    EndAsTheQueueDoes(*gateway, stale[0]);  // still in the backlog: as old as the absence
    EXPECT_EQ(QStringLiteral("expired"), LastResult().value(QStringLiteral("result")).toString());
    MarkComesBack();
    const QList<OutsideWrite> live = Set("p/1/S05/set", "10");
    ASSERT_EQ(1, live.size());
    EXPECT_NE(0, live[0].freshForMs);
  }
}

TEST_F(GatewayTest, AReconnectWithoutTheSessionSaysWhatIsLost) {
  Connect();
  Disconnect();
  Connect(/*sessionPresent=*/false);
  EXPECT_TRUE(On(QStringLiteral("p/gateway/resumed")).isEmpty());
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const QString& warning) {
    return warning.contains(QLatin1String("kept no session"));
  })) << warnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(1, Set("p/1/S05/set", "10").size());
}

TEST_F(GatewayTest, AResultWhileTheBrokerIsAwayIsPublishedWhenItIsBack) {
  Connect();
  const QList<OutsideWrite> writes = Set("p/1/S05/set", "12.34");
  ASSERT_EQ(1, writes.size());
  Disconnect();
  gateway->WriteEnded(writes[0].id, WriteOutcome::Written, 1, 0, QString());
  EXPECT_TRUE(On(QStringLiteral("p/1/S05/result")).isEmpty());
  Connect(/*sessionPresent=*/true);
  ASSERT_EQ(1, On(QStringLiteral("p/1/S05/result")).size());
  EXPECT_EQ(QStringLiteral("written"), LastResult().value(QStringLiteral("result")).toString());
  Disconnect();
  Connect(/*sessionPresent=*/true);
  EXPECT_EQ(1, On(QStringLiteral("p/1/S05/result")).size());  // told once
}

TEST_F(GatewayTest, AtTheCloseAWriteNeverTakenIsAnsweredBeforeOffline) {
  Connect();
  connection->queued.append(Message(QStringLiteral("p/1/S05/set"), "{\"value\":10,\"id\":9}"));
  gateway->Close();
  const auto results = On(QStringLiteral("p/1/S05/result"));
  ASSERT_EQ(1, results.size());
  EXPECT_EQ(QStringLiteral("dropped"),
            Parsed(results[0].payload).value(QStringLiteral("result")).toString());
  EXPECT_EQ(9, Parsed(results[0].payload).value(QStringLiteral("id")).toInt());
  EXPECT_EQ(QStringLiteral("p/status"), connection->published.last().topic);
}

TEST_F(GatewayTest, DiscoveryConfigsForEachPolledValue) {
  gateway.reset();
  settings.discovery = true;
  auto owned = std::make_unique<RecordingConnection>();
  connection = owned.get();
  gateway = std::make_unique<MqttGateway>(
      settings, QList<qint32>{1}, QList<CodeRef>{{kAreaM, 9, 1}, {kAreaS, 5, 2}}, std::move(owned),
      [](const QString&) {}, [] { return QDateTime::currentDateTimeUtc(); });
  Connect();
  int configs = 0;
  for (const auto& message : connection->published) {
    if (!message.topic.startsWith(QLatin1String("homeassistant/"))) continue;
    ++configs;
    EXPECT_TRUE(message.retained);
  }
  EXPECT_EQ(3, configs);                                           // M09, S05 and S06
  EXPECT_EQ(1, On("homeassistant/number/p_1/S05/config").size());  // allowed: a number
  EXPECT_EQ(1, On("homeassistant/sensor/p_1/S06/config").size());
}

TEST_F(GatewayTest, DiscoveryConfigsForTheCodesAtTheirPeriodsAtTheirStations) {
  gateway.reset();
  settings.discovery = true;
  auto owned = std::make_unique<RecordingConnection>();
  connection = owned.get();
  gateway = std::make_unique<MqttGateway>(
      settings, QList<qint32>{1, 12}, QList<CodeRef>{{kAreaM, 9, 1}}, std::move(owned),
      [](const QString&) {}, [] { return QDateTime::currentDateTimeUtc(); });
  // M09 in turn and at a period (once each), M11 at every station, M12 at station 12 alone.
  gateway->SetPolled(
      {{kAreaM, 9, 1}},
      {{{kAreaM, 9, 1}, 0, 500}, {{kAreaM, 11, 1}, 0, 200}, {{kAreaM, 12, 1}, 12, 1000}});
  Connect();
  int configs = 0;
  for (const auto& message : connection->published) {
    if (message.topic.startsWith(QLatin1String("homeassistant/"))) ++configs;
  }
  // M09 and M11 at 1 and 12, M12 at 12; and S05, allowed to be written (the fixture's
  // settings), at both, though not read.
  EXPECT_EQ(7, configs);
  EXPECT_EQ(1, On("homeassistant/number/p_12/S05/config").size());
  EXPECT_EQ(1, On("homeassistant/sensor/p_12/M12/config").size());
  EXPECT_TRUE(On("homeassistant/sensor/p_1/M12/config").isEmpty());
  EXPECT_EQ(1, On("homeassistant/sensor/p_1/M11/config").size());
}

// Home Assistant forgets what it was told before it restarted: its "online" on
// homeassistant/status, retained or not, brings every config again, with the availability.
TEST_F(GatewayTest, HomeAssistantsOnlineBringsEveryConfigAgain) {
  gateway.reset();
  settings.discovery = true;
  SetUpGateway();
  Connect();
  const auto configs = [this] {
    int count = 0;
    for (const auto& message : connection->published) {
      if (message.topic.startsWith(QLatin1String("homeassistant/")) &&
          message.topic.endsWith(QLatin1String("/config"))) {
        ++count;
      }
    }
    return count;
  };
  ASSERT_EQ(2, configs());  // M09 and S05
  struct BirthCase {
    const char* name;
    const char* payload;
    bool retained;
    int configsAfter;
  };
  const BirthCase cases[] = {
      {"Online", "online", false, 2},
      {"OnlineRetained", "online", true, 2},
      {"OfflineIsNoBirth", "offline", false, 0},
      {"OtherText", "restarting", false, 0},
  };
  for (const BirthCase& c : cases) {
    SCOPED_TRACE(c.name);
    connection->published.clear();
    MqttIncoming birth = Message(QStringLiteral("homeassistant/status"), c.payload);
    birth.retained = c.retained;
    connection->queued.append(birth);
    EXPECT_TRUE(gateway->TakeWrites().isEmpty());
    EXPECT_EQ(c.configsAfter, configs());
    EXPECT_EQ(c.configsAfter == 0 ? 0 : 1, On("p/status").size());
    EXPECT_EQ(c.configsAfter == 0 ? 0 : 1, On("p/1/status").size());
    for (const auto& message : connection->published) {
      EXPECT_TRUE(message.retained) << message.topic.toStdString();
      // Never taken for a write, nor refused as one.
      EXPECT_FALSE(message.topic.endsWith(QLatin1String("/error"))) << message.topic.toStdString();
    }
  }
}

TEST_F(GatewayTest, WithoutDiscoveryHomeAssistantsOnlineIsLeftAlone) {
  Connect();
  connection->published.clear();
  connection->queued.append(Message(QStringLiteral("homeassistant/status"), "online"));
  EXPECT_TRUE(gateway->TakeWrites().isEmpty());
  EXPECT_TRUE(connection->published.isEmpty());
}

TEST_F(GatewayTest, AnAllowedRunCommandIsDiscoveredAsASelect) {
  gateway.reset();
  settings.discovery = true;
  settings.allowedWrites = {{kAreaS, 5, 2}};  // S05 and S06
  auto owned = std::make_unique<RecordingConnection>();
  connection = owned.get();
  gateway = std::make_unique<MqttGateway>(
      settings, QList<qint32>{1}, QList<CodeRef>{{kAreaS, 5, 2}}, std::move(owned),
      [](const QString&) {}, [this] { return now; });
  Connect();
  EXPECT_EQ(1, On("homeassistant/select/p_1/S06/config").size());
  EXPECT_TRUE(On("homeassistant/sensor/p_1/S06/config").isEmpty());
  // No longer allowed: a sensor again, the select removed.
  connection->published.clear();
  gateway->SetAllowedWrites({{kAreaS, 5, 1}});
  ASSERT_EQ(1, On("homeassistant/sensor/p_1/S06/config").size());
  ASSERT_EQ(1, On("homeassistant/select/p_1/S06/config").size());
  EXPECT_TRUE(On("homeassistant/select/p_1/S06/config")[0].payload.isEmpty());
  // The select's write, as Home Assistant sends it, is handed to the poller.
  gateway->SetAllowedWrites({{kAreaS, 5, 2}});
  const QList<OutsideWrite> writes = Set(QStringLiteral("p/1/S06/set"), "{\"raw\":2}");
  ASSERT_EQ(1, writes.size());
  EXPECT_EQ(QList<quint16>{2}, writes[0].write.words);
}

// The entities follow the read list: a code that leaves it (a reload, a restart with other
// codes, the inverter without it) loses its config and its retained value, the config first.
class EntityTest : public GatewayTest {
 protected:
  EntityTest() { settings.discovery = true; }

  // A gateway of its own reading `polled` at station 1, new to the broker.
  void StartGateway(const QList<CodeRef>& polled) {
    gateway.reset();
    auto owned = std::make_unique<RecordingConnection>();
    connection = owned.get();
    gateway = std::make_unique<MqttGateway>(
        settings, QList<qint32>{1}, polled, std::move(owned),
        [this](const QString& text) { warnings << text; }, [this] { return now; });
  }
  // The index of the last message on `topic`, -1 for none.
  int LastOn(const QString& topic) const {
    for (int i = static_cast<int>(connection->published.size()) - 1; i >= 0; --i) {
      if (connection->published.at(i).topic == topic) return i;
    }
    return -1;
  }
  // The last message on `topic` is an empty retained one: what the broker kept there is gone.
  bool Emptied(const QString& topic) const {
    const int last = LastOn(topic);
    return last >= 0 && connection->published.at(last).payload.isEmpty() &&
           connection->published.at(last).retained;
  }
  // Anything but an empty message on `topic`.
  bool PublishedOn(const QString& topic) const {
    for (const auto& message : On(topic)) {
      if (!message.payload.isEmpty()) return true;
    }
    return false;
  }
  void HomeAssistantStarts() {
    connection->queued.append(Message(QStringLiteral("homeassistant/status"), "online"));
    gateway->TakeWrites();
  }
  Event GiveUp(qint32 number, int nak) const {
    Event event;
    event.kind = EventKind::GiveUp;
    event.station = 1;
    event.area = kAreaM;
    event.number = number;
    event.status = 11;
    event.nak = nak;
    event.detail = QStringLiteral("NAK %1").arg(nak);
    return event;
  }

  const QString m12Config = QStringLiteral("homeassistant/sensor/p_1/M12/config");
  const QString m09Config = QStringLiteral("homeassistant/sensor/p_1/M09/config");
};

TEST_F(EntityTest, AReloadThatDropsACodeRemovesItsEntityThenItsValue) {
  for (const bool brokerAway : {false, true}) {
    SCOPED_TRACE(brokerAway ? "the broker away at the reload" : "the broker there");
    StartGateway({{kAreaM, 9, 1}, {kAreaM, 12, 1}});
    Connect();
    gateway->ValueRead(1, kAreaM, 9, 3000, 1, true);
    gateway->ValueRead(1, kAreaM, 12, 2200, 1, true);
    ASSERT_TRUE(PublishedOn(m12Config));
    if (brokerAway) Disconnect();
    connection->published.clear();
    gateway->SetPolled({{kAreaM, 9, 1}});
    if (brokerAway) {
      EXPECT_TRUE(connection->published.isEmpty());
      Connect();  // what the broker missed comes now
    }
    EXPECT_TRUE(Emptied(m12Config));
    EXPECT_TRUE(Emptied(QStringLiteral("p/1/M12")));
    EXPECT_LT(LastOn(m12Config), LastOn(QStringLiteral("p/1/M12")));  // the entity goes first
    EXPECT_FALSE(Emptied(m09Config));
    EXPECT_FALSE(Emptied(QStringLiteral("p/1/M09")));
    // Never again: not at a reconnect, not when Home Assistant starts.
    connection->published.clear();
    Disconnect();
    Connect();
    HomeAssistantStarts();
    EXPECT_TRUE(On(m12Config).isEmpty());
    EXPECT_TRUE(On(QStringLiteral("p/1/M12")).isEmpty());
    EXPECT_TRUE(PublishedOn(m09Config));
    EXPECT_TRUE(PublishedOn(QStringLiteral("p/1/M09")));
  }
}

// Without discovery there is no entity, but the value kept at the broker is as old all the same.
TEST_F(EntityTest, WithoutDiscoveryAReloadStillRemovesTheValue) {
  settings.discovery = false;
  StartGateway({{kAreaM, 9, 1}, {kAreaM, 12, 1}});
  Connect();
  gateway->ValueRead(1, kAreaM, 12, 2200, 1, true);
  gateway->SetPolled({{kAreaM, 9, 1}});
  EXPECT_TRUE(Emptied(QStringLiteral("p/1/M12")));
  for (const auto& message : connection->published) {
    EXPECT_FALSE(message.topic.startsWith(QLatin1String("homeassistant/")))
        << message.topic.toStdString();
  }
}

// The read plan takes a code out of the pass at a NAK 78 or 75 to its read (no such code, no
// such command); the gateway takes its entity. Any other end of a request leaves it.
TEST_F(EntityTest, ACodeTheInverterDoesNotHaveLosesItsEntityForGood) {
  struct AbsentCase {
    const char* name;
    EventKind kind;
    int nak;
    bool cyclic;
    bool isWrite;
    bool removed;
  };
  const AbsentCase cases[] = {
      {"NoSuchCodeToACyclicRead", EventKind::GiveUp, 78, true, false, true},
      {"NoSuchCommandToACyclicRead", EventKind::GiveUp, 75, true, false, true},
      {"NoSuchCodeToAOneShotRead", EventKind::GiveUp, 78, false, false, false},
      {"NoSuchCodeToAWrite", EventKind::GiveUp, 78, false, true, false},
      {"AnotherRefusal", EventKind::GiveUp, 74, true, false, false},
      {"NoReply", EventKind::GiveUp, 0, true, false, false},
      {"RepeatedNotGivenUp", EventKind::Repeat, 78, true, false, false},
  };
  for (const AbsentCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartGateway({{kAreaM, 9, 1}, {kAreaM, 12, 1}});
    Connect();
    gateway->ValueRead(1, kAreaM, 12, 2200, 1, true);
    connection->published.clear();
    Event event = GiveUp(12, c.nak);
    event.kind = c.kind;
    event.cyclic = c.cyclic;
    event.isWrite = c.isWrite;
    gateway->Emit(event);
    EXPECT_FALSE(On(QStringLiteral("p/1/M12/error")).isEmpty());  // told as any failure
    EXPECT_EQ(c.removed, Emptied(m12Config));
    EXPECT_EQ(c.removed, Emptied(QStringLiteral("p/1/M12")));
    EXPECT_FALSE(Emptied(m09Config));
    connection->published.clear();
    Disconnect();
    Connect();
    HomeAssistantStarts();
    EXPECT_EQ(!c.removed, PublishedOn(m12Config));
    EXPECT_EQ(!c.removed, PublishedOn(QStringLiteral("p/1/M12")));
    EXPECT_TRUE(PublishedOn(m09Config));
  }
}

// The file of the configs left retained tells a gateway started again what to remove.
TEST_F(EntityTest, ARestartWithAnotherReadListRemovesTheOldEntities) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  settings.stateDirectory = state.path();
  const QString s05Config = QStringLiteral("homeassistant/number/p_1/S05/config");  // allowed
  StartGateway({{kAreaM, 9, 1}, {kAreaM, 12, 1}});
  Connect();
  gateway->ValueRead(1, kAreaM, 12, 2200, 1, true);
  ASSERT_TRUE(PublishedOn(m12Config));
  // A run that never reaches the broker removes nothing, and forgets nothing.
  StartGateway({{kAreaM, 9, 1}});
  // Started again with M09 alone: M12's entity and its value go, M09's stay.
  StartGateway({{kAreaM, 9, 1}});
  Connect();
  EXPECT_TRUE(Emptied(m12Config));
  EXPECT_TRUE(Emptied(QStringLiteral("p/1/M12")));
  EXPECT_LT(LastOn(m12Config), LastOn(QStringLiteral("p/1/M12")));
  EXPECT_TRUE(PublishedOn(m09Config));
  EXPECT_FALSE(Emptied(QStringLiteral("p/1/M09")));
  DiscoveryFileContent content;
  QString error;
  ASSERT_TRUE(ReadDiscoveryFile(DiscoveryFilePath(state.path(), QStringLiteral("p")),
                                QStringLiteral("p"), &content, &error))
      << error.toStdString();
  content.topics.sort();
  EXPECT_EQ((QStringList{s05Config, m09Config}), content.topics);
  // Started without discovery: every entity goes; the value of a code still read stays.
  settings.discovery = false;
  StartGateway({{kAreaM, 9, 1}});
  Connect();
  EXPECT_TRUE(Emptied(m09Config));
  EXPECT_TRUE(Emptied(s05Config));
  EXPECT_TRUE(On(QStringLiteral("p/1/M09")).isEmpty());
  ASSERT_TRUE(ReadDiscoveryFile(DiscoveryFilePath(state.path(), QStringLiteral("p")),
                                QStringLiteral("p"), &content, &error));
  EXPECT_TRUE(content.topics.isEmpty());
  EXPECT_TRUE(warnings.filter(state.path()).isEmpty()) << warnings.join('\n').toStdString();
}

// The file is the gateway's, but what it says is checked all the same: only this gateway's own
// config topics are emptied, and the value topics are its own, made from the code.
TEST_F(EntityTest, AStateFileNamingOtherTopicsIsNotActedOnForThem) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  settings.stateDirectory = state.path();
  QFile file(DiscoveryFilePath(state.path(), QStringLiteral("p")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"format":1,"prefix":"p","configs":[
      "homeassistant/sensor/other_1/M09/config", "plant/critical/valve", "p/1/M09",
      "homeassistant/sensor/p_1/M12/config"]})");
  file.close();
  StartGateway({{kAreaM, 9, 1}});
  Connect();
  EXPECT_TRUE(Emptied(m12Config));
  EXPECT_TRUE(Emptied(QStringLiteral("p/1/M12")));
  for (const char* topic :
       {"homeassistant/sensor/other_1/M09/config", "plant/critical/valve", "p/1/M09"}) {
    EXPECT_TRUE(On(QString::fromLatin1(topic)).isEmpty()) << topic;
  }
  ASSERT_EQ(1, warnings.filter(QStringLiteral("left alone")).size())
      << warnings.join('\n').toStdString();
  EXPECT_TRUE(
      warnings.filter(QStringLiteral("left alone"))[0].contains(QLatin1String("3 entries")));
}

// A state file that cannot be read or written is told, once; the gateway goes on.
TEST_F(EntityTest, AStateFileThatCannotBeUsedIsAWarning) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  struct FileCase {
    const char* name;
    bool garbage;  // else: the directory is not there
    const char* says;
  };
  const FileCase cases[] = {{"NotJson", true, "not JSON"},
                            {"NoDirectory", false, "cannot be written"}};
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    settings.stateDirectory = c.garbage ? state.path() : state.filePath(QStringLiteral("gone"));
    if (c.garbage) {
      QFile file(DiscoveryFilePath(state.path(), QStringLiteral("p")));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("{\"format\":1,");
    }
    StartGateway({{kAreaM, 9, 1}});
    Connect();
    gateway->SetPolled({{kAreaM, 9, 1}, {kAreaM, 12, 1}});
    gateway->SetPolled({{kAreaM, 9, 1}});
    EXPECT_TRUE(PublishedOn(m09Config));
    EXPECT_TRUE(Emptied(m12Config));
    EXPECT_EQ(1, warnings.filter(QLatin1String(c.says)).size())
        << warnings.join('\n').toStdString();
  }
}

TEST_F(GatewayTest, CloseLeavesOfflineRetained) {
  Connect();
  gateway->Close();
  EXPECT_TRUE(connection->closed);
  EXPECT_EQ(QByteArray("offline"), connection->published.last().payload);
  EXPECT_EQ(QStringLiteral("p/status"), connection->published.last().topic);
  gateway->ValueRead(1, kAreaM, 9, 1, 1, true);  // after the close: nothing
  EXPECT_EQ(QStringLiteral("p/status"), connection->published.last().topic);
}

// The jobs' topics: only PREFIX/STATION/backup|diff|restore/set, the station as the value
// topics write it.
struct JobTopicCase {
  const char* topic;
  bool taken;
  qint32 station;
  JobAction action;
};

TEST(JobTopic, OnlyTheJobsOwnSetTopicsAreTheirs) {
  const JobTopicCase cases[] = {
      {"p/1/backup/set", true, 1, JobAction::Backup},
      {"p/12/diff/set", true, 12, JobAction::Diff},
      {"p/255/restore/set", true, 255, JobAction::Restore},
      {"p/1/S05/set", false, 0, JobAction::Backup},  // a write's
      {"p/1/backup/result", false, 0, JobAction::Backup},
      {"p/01/backup/set", false, 0, JobAction::Backup},
      {"p/0/backup/set", false, 0, JobAction::Backup},
      {"p/256/backup/set", false, 0, JobAction::Backup},
      {"q/1/backup/set", false, 0, JobAction::Backup},
      {"p/1/Backup/set", false, 0, JobAction::Backup},
      {"p/1/backup/set/x", false, 0, JobAction::Backup},
  };
  for (const JobTopicCase& c : cases) {
    SCOPED_TRACE(c.topic);
    qint32 station = 0;
    JobAction action = JobAction::Backup;
    EXPECT_EQ(c.taken,
              ParseJobTopic(QStringLiteral("p"), QString::fromLatin1(c.topic), &station, &action));
    if (!c.taken) continue;
    EXPECT_EQ(c.station, station);
    EXPECT_EQ(c.action, action);
  }
}

struct JobPayloadCase {
  const char* name;
  JobAction action;
  const char* payload;
  bool taken;
  const char* id;  // as JSON text
  bool hasFile;    // the order carries a file
  bool dryRun;
};

TEST(JobPayload, WhatEachActionTakesAndWhatIsRefused) {
  const JobPayloadCase cases[] = {
      {"BackupEmpty", JobAction::Backup, "", true, "", false, false},
      {"BackupWithId", JobAction::Backup, R"({"id":"b1"})", true, "\"b1\"", false, false},
      {"BackupNumberId", JobAction::Backup, R"({"id":7})", true, "7", false, false},
      {"BackupWithAFile", JobAction::Backup, R"({"file":{}})", false, "", false, false},
      {"DiffWithAFile", JobAction::Diff, R"({"id":1,"file":{"format":1}})", true, "1", true, false},
      {"DiffTheFileItself", JobAction::Diff, R"({"format":1,"inverters":[]})", true, "", true,
       false},
      {"DiffWithoutAFile", JobAction::Diff, R"({"id":1})", false, "", false, false},
      {"DiffEmpty", JobAction::Diff, "", false, "", false, false},
      {"RestoreDryRun", JobAction::Restore, R"({"dry_run":true,"file":{"format":1}})", true, "",
       true, true},
      {"RestoreFlagNotABool", JobAction::Restore, R"({"force":1,"file":{"format":1}})", false, "",
       false, false},
      {"DiffDoesNotTakeForce", JobAction::Diff, R"({"force":true,"file":{"format":1}})", false, "",
       false, false},
      {"UnknownMember", JobAction::Backup, R"({"idd":1})", false, "", false, false},
      {"NotJson", JobAction::Backup, "backup please", false, "", false, false},
      {"NotAnObject", JobAction::Backup, "[1]", false, "", false, false},
      {"IdTooLong", JobAction::Backup,
       "{\"id\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxx\"}",
       false, "", false, false},
  };
  for (const JobPayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobAsk ask;
    QString error;
    EXPECT_EQ(c.taken, ParseJobPayload(c.action, QByteArray(c.payload), &ask, &error))
        << error.toStdString();
    if (!c.taken) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(QString::fromLatin1(c.id), ask.id);
    EXPECT_EQ(c.action, ask.order.action);
    EXPECT_EQ(RequestSource::Mqtt, ask.order.source);
    EXPECT_EQ(c.hasFile, !ask.order.fileBytes.isEmpty());
    EXPECT_EQ(c.dryRun, ask.order.dryRun);
  }
  // Bounded as a parameter file is.
  JobAsk ask;
  QString error;
  EXPECT_FALSE(
      ParseJobPayload(JobAction::Diff, QByteArray(kJobPayloadLimit + 1, ' '), &ask, &error));
}

// A desk that records what it is asked, and answers as told.
class RecordingDesk : public JobDesk {
 public:
  Begun Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) override {
    if (answer != Begun::Started) return answer;
    orders.append(order);
    watchers.append(watcher);
    *jobId = orders.size();
    return Begun::Started;
  }
  void Cancel(qint32 jobId) override { cancelled.append(jobId); }

  Begun answer = Begun::Started;
  QList<JobOrder> orders;
  QList<std::shared_ptr<JobWatcher>> watchers;
  QList<qint32> cancelled;
};

TEST_F(GatewayTest, ABackupAskedOnTheBrokerIsAJobWhoseProgressAndEndArePublished) {
  RecordingDesk desk;
  gateway->SetJobDesk(&desk);
  Connect();
  Set("p/1/backup/set", R"({"id":"b1"})");
  ASSERT_EQ(1, desk.orders.size());
  EXPECT_EQ(JobAction::Backup, desk.orders[0].action);
  EXPECT_EQ(QList<qint32>{1}, desk.orders[0].stations);
  EXPECT_EQ(RequestSource::Mqtt, desk.orders[0].source);

  // Told from the job's thread; published on the gateway's, at its next turn.
  JobProgress step;
  step.phase = QStringLiteral("backup");
  step.done = 120;
  step.total = 350;
  step.timeLeft = QStringLiteral("0:41");
  EXPECT_FALSE(gateway->AnyWaiting());
  desk.watchers[0]->Progress(step);
  EXPECT_TRUE(On("p/1/backup/progress").isEmpty());
  // The run loop asks the gateway only when it says something waits.
  EXPECT_TRUE(gateway->AnyWaiting());
  gateway->TakeWrites();
  EXPECT_FALSE(gateway->AnyWaiting());
  const auto progress = On("p/1/backup/progress");
  ASSERT_EQ(1, progress.size());
  EXPECT_FALSE(progress[0].retained);
  const QJsonObject told = Parsed(progress[0].payload);
  EXPECT_EQ("b1", told.value(QStringLiteral("id")).toString().toStdString());
  EXPECT_EQ(120, told.value(QStringLiteral("done")).toInt());
  EXPECT_EQ(350, told.value(QStringLiteral("total")).toInt());
  EXPECT_EQ("0:41", told.value(QStringLiteral("left")).toString().toStdString());

  JobEnd end;
  end.exitCode = 0;
  end.out = QStringLiteral("station 1: 300 codes saved\n");
  end.backup =
      QByteArray("{\n  \"format\": 1,\n  \"tool\": \"frenic-poll\",\n  \"inverters\": []\n}\n");
  desk.watchers[0]->Ended(end);
  gateway->TakeWrites();
  // One line, as a message read line by line (mosquitto_sub, a log) takes it.
  EXPECT_EQ(-1, On("p/1/backup/result").last().payload.indexOf('\n'));
  const QJsonObject result = LastResult("p/1/backup/result");
  EXPECT_EQ("b1", result.value(QStringLiteral("id")).toString().toStdString());
  EXPECT_EQ("ended", result.value(QStringLiteral("result")).toString().toStdString());
  EXPECT_EQ(0, result.value(QStringLiteral("exit_code")).toInt(-1));
  EXPECT_EQ(end.out, result.value(QStringLiteral("output")).toString());
  // The settings as the backup file's JSON.
  EXPECT_EQ(
      1, result.value(QStringLiteral("file")).toObject().value(QStringLiteral("format")).toInt());
}

TEST_F(GatewayTest, AJobThatCannotBeBegunIsAnsweredAtOnce) {
  struct RefusedJobCase {
    const char* name;
    const char* topic;
    const char* payload;
    bool retained;
    JobDesk::Begun answer;
    const char* result;
  };
  const RefusedJobCase cases[] = {
      {"Busy", "p/1/backup/set", "{}", false, JobDesk::Begun::Busy, "busy"},
      {"Stopping", "p/1/diff/set", R"({"file":{"format":1}})", false, JobDesk::Begun::Stopping,
       "stopping"},
      {"StationNotOnTheLine", "p/2/backup/set", "{}", false, JobDesk::Begun::Started, "refused"},
      // Off unless --mqtt-allow-restore: a restore writes the settings of a whole inverter.
      {"RestoreNotAllowed", "p/1/restore/set", R"({"file":{"format":1}})", false,
       JobDesk::Begun::Started, "refused"},
      {"Retained", "p/1/backup/set", "{}", true, JobDesk::Begun::Started, "refused"},
      {"BadPayload", "p/1/backup/set", "now", false, JobDesk::Begun::Started, "refused"},
  };
  RecordingDesk desk;
  gateway->SetJobDesk(&desk);
  Connect();
  for (const RefusedJobCase& c : cases) {
    SCOPED_TRACE(c.name);
    desk.answer = c.answer;
    connection->published.clear();
    Set(c.topic, c.payload, c.retained);
    EXPECT_TRUE(desk.orders.isEmpty());
    QString resultTopic = QString::fromLatin1(c.topic);
    resultTopic.replace(QLatin1String("/set"), QLatin1String("/result"));
    const auto results = On(resultTopic);
    ASSERT_EQ(1, results.size());
    EXPECT_FALSE(results[0].retained);
    const QJsonObject result = Parsed(results[0].payload);
    EXPECT_EQ(c.result, result.value(QStringLiteral("result")).toString().toStdString());
    EXPECT_FALSE(result.value(QStringLiteral("reason")).toString().isEmpty());
    // A job's topic is never taken for a write's.
    EXPECT_TRUE(
        On(resultTopic.replace(QLatin1String("/result"), QLatin1String("/error"))).isEmpty());
  }
}

TEST_F(GatewayTest, ARestoreIsAJobWhenAllowed) {
  settings.allowRestore = true;
  SetUpGateway();
  RecordingDesk desk;
  gateway->SetJobDesk(&desk);
  Connect();
  Set("p/1/restore/set", R"({"id":3,"force":true,"file":{"format":1,"inverters":[]}})");
  ASSERT_EQ(1, desk.orders.size());
  EXPECT_EQ(JobAction::Restore, desk.orders[0].action);
  EXPECT_TRUE(desk.orders[0].force);
  EXPECT_FALSE(desk.orders[0].dryRun);
  EXPECT_TRUE(desk.orders[0].fileBytes.contains("\"inverters\""));
}

}  // namespace
}  // namespace host
