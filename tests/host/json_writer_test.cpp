// The direct JSON writer against QJsonDocument: the same bytes for the same strings and numbers,
// and text QJsonDocument reads back as what was written, whatever a name or a payload holds.
#include "codes/json_writer.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <limits>

#include "codes/code_catalogue.h"

namespace host {
namespace {

// QJsonDocument's compact text of one value, without the array around it.
QByteArray QtText(const QJsonValue& value) {
  // QJsonDocument takes only an array or an object at the top, so the value travels in an array of
  // one. The two brackets are then cut off: "[30.5]" is 6 bytes, and the 4 from index 1 are
  // "30.5".
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

// The one value of `json`, read back by QJsonDocument; fails the test when it is not JSON.
QJsonValue ReadBack(const QByteArray& json) {
  QJsonParseError error{};
  // The brackets are needed for the same reason as in QtText. A parse error does not stop the
  // test: the document is then empty and at(0) gives an undefined value, which the caller goes on
  // to compare.
  const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
  EXPECT_EQ(QJsonParseError::NoError, error.error) << json.toStdString();
  return document.array().at(0);
}

// True when `bytes` are well-formed UTF-8 (a round trip through QString keeps them).
bool IsUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

// Takes UTF-16 units as they are, with no check of surrogates. Decoding from UTF-8 could not give
// the lone or swapped surrogates that some cases need.
QString FromUnits(std::initializer_list<char16_t> units) {
  QString text;
  for (char16_t unit : units) text += QChar(unit);
  return text;
}

struct StringCase {
  const char* name;
  QString text;
};

TEST(JsonString, EscapedAsQJsonDocumentEscapes) {
  // No expected text stands in the table: it is what QtText gives for the same string, so a new
  // case needs only a name and its text.
  const StringCase cases[] = {
      {"Empty", QString()},
      {"Plain", QStringLiteral("output frequency")},
      {"Quote", QStringLiteral("say \"hi\"")},
      {"Backslash", QStringLiteral("C:\\dir\\")},
      {"SlashIsNotEscaped", QStringLiteral("a/b")},
      {"ShortEscapes", QStringLiteral("\b\t\n\f\r")},
      {"Nul", FromUnits({u'a', 0x0000, u'b'})},
      {"ControlWithoutShortEscape", FromUnits({0x0001, 0x000B, 0x001B, 0x001F})},
      {"DelPassesThrough", FromUnits({0x007F})},
      {"SpaceAndTilde", QStringLiteral(" ~")},
      {"TwoByteUtf8", QString::fromUtf8("Drehzahl \xc3\xa9t\xc3\xa9")},
      {"ThreeByteUtf8", QString::fromUtf8("\xe2\x82\xac \xe6\xb8\xa9\xe5\xba\xa6")},
      {"LineSeparatorPassesThrough", FromUnits({0x2028, 0x2029})},
      {"FourByteUtf8", QString::fromUtf8("motor \xf0\x9f\x98\x80 \xf0\x90\x80\x80")},
      {"LoneHighSurrogate", FromUnits({u'x', 0xD800, u'y'})},
      {"LoneLowSurrogate", FromUnits({0xDC00, u'y'})},
      {"HighSurrogateAtTheEnd", FromUnits({u'x', 0xDBFF})},
      {"PairInTheWrongOrder", FromUnits({0xDC00, 0xD800})},
      {"NonCharacters", FromUnits({0xFFFE, 0xFFFF, 0xFFFD})},
      {"HighestCharacter", QString::fromUtf8("\xf4\x8f\xbf\xbf")},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray written;
    AppendJsonString(written, c.text);
    EXPECT_EQ(QtText(c.text), written);
    EXPECT_TRUE(IsUtf8(written));
    // Called only for its check that the text parses. The result is not compared, because UTF-8
    // cannot hold a lone surrogate and those cases read back as another string.
    ReadBack(written);
  }
}

TEST(JsonString, EveryAsciiCharacterAsQJsonDocument) {
  for (char16_t unit = 0; unit < 0x80; ++unit) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<int>(unit));
    // The character under test stands between two others, so that dropping it, or ending the text
    // at it (NUL), shows in what follows.
    const QString text = FromUnits({u'<', unit, u'>'});
    QByteArray written;
    AppendJsonString(written, text);
    EXPECT_EQ(QtText(text), written);
    EXPECT_EQ(text, ReadBack(written).toString());
    QByteArray latin1;
    const char bytes[] = {'<', static_cast<char>(unit), '>'};
    // The length is given because the array has no terminating NUL, and because with unit 0 a
    // search for the end would stop after '<'. ASCII must come out the same from the Latin-1
    // overload as from the UTF-16 one.
    AppendJsonString(latin1, QLatin1String(bytes, 3));
    EXPECT_EQ(written, latin1);
  }
}

TEST(JsonString, Latin1BeyondAsciiIsUtf8) {
  QByteArray written;
  // The literal is in two pieces because a hex escape takes every hex digit that follows it, and C
  // is one. Each Latin-1 byte from 0x80 up becomes two in UTF-8: 0xB0 gives C2 B0, and 0xE9 gives
  // C3 A9.
  AppendJsonString(written, QLatin1String("\xb0"
                                          "C \xe9"));
  EXPECT_EQ(QByteArray("\"\xc2\xb0"
                       "C \xc3\xa9\""),
            written);
}

// The bytes as QString reads UTF-8, all of them (Qt 5 stops at a NUL byte otherwise).
QString Decoded(const QByteArray& bytes) {
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

struct Utf8Case {
  const char* name;
  QByteArray bytes;
  // Decides only whether the bytes are also expected unchanged in the output; the other checks run
  // for both kinds.
  bool wellFormed;
};

// UTF-8 bytes as they come (a /set payload, a name from a site's file): a well-formed sequence
// passes as it is; a byte that begins none becomes U+FFFD, as QString::fromUtf8 reads it.
TEST(JsonUtf8String, WellFormedPassesAndEachBadByteIsAReplacement) {
  // How many U+FFFD a broken sequence gives is not written here: QString's decoding decides it. A
  // case with a NUL in it must pass its length, as the last one does, or QByteArray would stop at
  // the NUL.
  const Utf8Case cases[] = {
      {"Ascii", QByteArray("speed \"set\"\n"), true},
      {"TwoBytes", QByteArray("\xc3\xa9\xc2\xb0"), true},
      {"ThreeBytes", QByteArray("\xe2\x82\xac\xef\xbf\xbd"), true},
      {"FourBytes", QByteArray("\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"), true},
      {"StrayContinuation", QByteArray("a\x80z"), false},
      {"CutShortBeforeAnAscii", QByteArray("a\xe2\x82z"), false},
      {"CutShortAtTheEnd", QByteArray("a\xf0\x9f\x98"), false},
      {"OverlongSlash", QByteArray("\xc0\xaf"), false},
      {"OverlongThreeBytes", QByteArray("\xe0\x80\xaf"), false},
      {"OverlongFourBytes", QByteArray("\xf0\x80\x80\xaf"), false},
      {"EncodedSurrogate", QByteArray("\xed\xa0\x80"), false},
      {"BeyondU10FFFF", QByteArray("\xf4\x90\x80\x80"), false},
      {"NeverInUtf8", QByteArray("\xf5\xfe\xff"), false},
      {"NulAndControl", QByteArray("a\0\x1f", 3), true},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray written;
    AppendJsonUtf8String(written, c.bytes);
    EXPECT_TRUE(IsUtf8(written));
    EXPECT_EQ(Decoded(c.bytes), ReadBack(written).toString());
    // The second way to the same result: decode first, then write the QString. Both writers must
    // agree to the byte, replacements and escapes included.
    QByteArray fromText;
    AppendJsonString(fromText, Decoded(c.bytes));
    EXPECT_EQ(fromText, written);
    // A quote, a line feed, a NUL or 0x1F is escaped, so the output of those cases cannot equal
    // the input between quotes. They are left to the comparisons above.
    if (c.wellFormed && !c.bytes.contains('"') && !c.bytes.contains('\n') &&
        !c.bytes.contains('\0') && !c.bytes.contains('\x1f')) {
      EXPECT_EQ("\"" + c.bytes + "\"", written);  // passed through byte for byte
    }
  }
}

// A name with a bad byte in a site's catalogue file still makes valid JSON.
TEST(JsonUtf8String, ABadByteInACataloguesNameStaysValidJson) {
  CodeCatalogue catalogue;
  QString error;
  // The name holds two bytes that begin no valid sequence: 0xFF never occurs in UTF-8, and 0xC3
  // wants a continuation byte but meets a space. The decoding in the call to Add replaces them
  // before the catalogue sees the name.
  const QByteArray file =
      "code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n"
      "M50\tspeed \xff\xc3 of the fan\tnumber\tr/min\t1\tno\t-\tno\t-\t-\t-\n";
  ASSERT_TRUE(catalogue.Add(QString::fromUtf8(file), QStringLiteral("site.tsv"), &error))
      << error.toStdString();
  // M50 is looked up as area 8, number 50.
  const CodeInfo* code = catalogue.Find(8, 50);
  ASSERT_NE(nullptr, code);
  QByteArray written;
  AppendJsonString(written, code->name);
  EXPECT_TRUE(IsUtf8(written));
  // EF BF BD is U+FFFD in UTF-8. It is there twice, once for each bad byte.
  EXPECT_EQ(QString::fromUtf8("speed \xef\xbf\xbd\xef\xbf\xbd of the fan"),
            ReadBack(written).toString());
}

// The value of a case is steps * multiplier / 10^decimals: 1 step with multiplier 5 and 3 decimals
// is 5 / 1000, or 0.005.
struct FixedCase {
  const char* name;
  qint64 steps;
  qint32 multiplier;
  int decimals;
  const char* fixed;     // the decimals written out, as the host shows the value
  const char* shortest;  // as QJsonDocument writes the double
};

TEST(JsonNumber, WordsScaledToTheirUnit) {
  // -5 with 2 decimals is the case to keep when changing the writer: the whole part is 0, so a
  // sign taken from -5 / 100 in integers would be lost and "-0.05" would come out positive.
  const FixedCase cases[] = {
      {"Hundredths", 3000, 1, 2, "30.00", "30"},
      {"HundredthsWithAFraction", 3050, 1, 2, "30.50", "30.5"},
      {"NegativeHundredths", -3000, 1, 2, "-30.00", "-30"},
      {"NegativeBelowOne", -5, 1, 2, "-0.05", "-0.05"},
      {"Zero", 0, 1, 2, "0.00", "0"},
      {"ZeroUnscaled", 0, 1, 0, "0", "0"},
      {"StepOfFiveThousandths", 1, 5, 3, "0.005", "0.005"},
      {"Thousandths", 123, 1, 3, "0.123", "0.123"},
      {"Tenths", 2205, 1, 1, "220.5", "220.5"},
      {"StepOfTen", 7, 10, 0, "70", "70"},
      {"HighestWord", 65535, 1, 2, "655.35", "655.35"},
      {"HighestWordUnscaled", 65535, 1, 0, "65535", "65535"},
      {"LowestSignedWord", -32768, 1, 2, "-327.68", "-327.68"},
      {"HighestSignedWord", 32767, 1, 3, "32.767", "32.767"},
      {"LowestSignedWordUnscaled", -32768, 1, 0, "-32768", "-32768"},
      {"PerUnitCommand", -20000, 1, 3, "-20.000", "-20"},
      {"FourDecimals", 1, 1, 4, "0.0001", nullptr},  // Qt 5 and Qt 6 differ: Qt's own
      {"StepOfTenLargest", 65535, 10, 0, "655350", "655350"},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray fixed;
    AppendJsonFixed(fixed, c.steps, c.multiplier, c.decimals);
    EXPECT_EQ(QByteArray(c.fixed), fixed);
    EXPECT_EQ(StepsText(c.steps, c.multiplier, c.decimals).toUtf8(), fixed);
    // The reference is the double that the fixed text reads back as, so the two forms are tied
    // together: "30.50" and "30.5" must be one and the same number.
    const double value = ReadBack(fixed).toDouble();
    QByteArray shortest;
    AppendJsonShortest(shortest, c.steps, c.multiplier, c.decimals);
    EXPECT_EQ(QtText(value), shortest);
    // A null here leaves the comparison with Qt's own text above as the only check of the shortest
    // form.
    if (c.shortest != nullptr) {
      EXPECT_EQ(QByteArray(c.shortest), shortest);
    }
    EXPECT_EQ(value, ReadBack(shortest).toDouble());
  }
}

// Every word of the kinds the catalogue has, a stride through them, against QJsonDocument's
// double; the seconds from the start of a run are the same numbers (milliseconds, 3 decimals).
TEST(JsonNumber, ShortestIsQJsonDocumentsDouble) {
  for (int decimals = 0; decimals <= 3; ++decimals) {
    for (qint32 multiplier : {1, 5, 10}) {
      // The range covers signed and unsigned words alike. The step is 97 outside the small values
      // and 1 from -176 up to 1200, where signs and leading zeros matter. The last word reached is
      // 65511; 65535 itself is in the table of the test above.
      for (qint64 word = -32768; word <= 65535; word += word > -200 && word < 1200 ? 1 : 97) {
        // Both operands are whole numbers that a double holds exactly, so the single division
        // gives the double nearest to the decimal. Multiplying by 0.01 instead would round twice
        // and could miss it.
        const double value = static_cast<double>(word * multiplier) / (decimals == 0   ? 1.0
                                                                       : decimals == 1 ? 10.0
                                                                       : decimals == 2 ? 100.0
                                                                                       : 1000.0);
        QByteArray shortest;
        AppendJsonShortest(shortest, word, multiplier, decimals);
        ASSERT_EQ(QtText(value), shortest) << word << " x" << multiplier << " /10^" << decimals;
      }
    }
  }
  // 31536000000 does not fit in 32 bits, so the steps must stay 64 bits wide all the way;
  // 999999999 needs all its digits, as 999999.999.
  for (qint64 ms : {qint64{999999999}, qint64{31536000000}, qint64{86399999}}) {
    QByteArray shortest;
    AppendJsonShortest(shortest, ms, 1, 3);
    EXPECT_EQ(QtText(static_cast<double>(ms) / 1000.0), shortest) << ms;
  }
}

TEST(JsonNumber, IntegersToTheExtremes) {
  // The lowest qint64 has no positive counterpart, so a writer that negates the value before
  // taking its digits would overflow on it.
  for (qint64 value : {qint64{0}, qint64{1}, qint64{-1}, qint64{65535}, qint64{-32768},
                       std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}) {
    QByteArray written;
    AppendJsonInteger(written, value);
    EXPECT_EQ(QByteArray::number(value), written);
  }
}

TEST(JsonNumber, DoublesAsQJsonDocument) {
  // 1e21 and 1e-5 are here for the exponent, 4.0 for a whole number; Qt's text settles the form of
  // each.
  for (double value : {0.1, 21.428571428571427, 1e21, -2.5, 4.0, 1e-5}) {
    QByteArray written;
    AppendJsonDouble(written, value);
    EXPECT_EQ(QtText(value), written) << value;
  }
}

// The date and time are those of the local clock, at the given offset ahead of UTC (negative when
// behind).
struct TimeCase {
  const char* name;
  QDate date;
  QTime time;
  int offsetSeconds;
};

TEST(JsonTime, AsQDateTimeWritesIsoWithMilliseconds) {
  const TimeCase cases[] = {
      {"TheEpoch", QDate(1970, 1, 1), QTime(0, 0, 0, 0), 0},
      {"AnyDay", QDate(2026, 1, 2), QTime(3, 4, 5, 678), 0},
      {"LeapDay", QDate(2024, 2, 29), QTime(23, 59, 59, 999), 0},
      {"AfterACenturysLeapDay", QDate(2000, 3, 1), QTime(0, 0, 0, 1), 0},
      {"NotALeapCentury", QDate(2100, 3, 1), QTime(12, 0, 0, 0), 0},
      {"YearsEnd", QDate(2027, 12, 31), QTime(23, 59, 59, 999), 0},
      {"LastDay", QDate(9999, 12, 31), QTime(23, 59, 59, 999), 0},
      {"AnHourAhead", QDate(2026, 3, 14), QTime(12, 0, 0, 100), 3600},
      {"FiveHoursBehind", QDate(2026, 3, 14), QTime(12, 0, 0, 100), -18000},
      {"HalfAnHour", QDate(2026, 7, 1), QTime(0, 30, 0, 5), 19800},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QDateTime local(c.date, c.time, Qt::OffsetFromUTC, c.offsetSeconds);
    QByteArray written;
    // The writer gets the instant in UTC and must find the local date again from the offset. In
    // HalfAnHour, 00:30 on 1 July at +05:30 is 19:00 on 30 June in UTC, so the day and the month
    // both change.
    ASSERT_TRUE(AppendIsoTime(written, local.toMSecsSinceEpoch(), c.offsetSeconds));
    EXPECT_EQ(local.toString(Qt::ISODateWithMs).toUtf8(), written);
  }
}

TEST(JsonTime, OutsideTheYearsItWritesNothing) {
  // The "x" shows that a refused time leaves the buffer untouched. The two times lie one
  // millisecond outside the range on either side: just before 1970 and at the start of the year
  // 10000.
  QByteArray written = "x";
  EXPECT_FALSE(AppendIsoTime(written, -1, 0));
  EXPECT_FALSE(AppendIsoTime(
      written, QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(), 0));
  EXPECT_EQ(QByteArray("x"), written);
}

TEST(JsonWriter, ObjectsArraysAndNestingAsQJsonDocument) {
  QByteArray written;
  JsonWriter json(written);
  json.BeginObject();
  // QJsonDocument writes an object's keys sorted, so the keys are written here in that order,
  // inside "bits" too; otherwise the bytes could not match.
  json.Key(QLatin1String("bits"));
  json.BeginObject();
  json.Key(QLatin1String("FWD"));
  json.Bool(true);
  json.Key(QStringView(u"REV"));
  json.Bool(false);
  json.EndObject();
  json.Key(QLatin1String("empty"));
  json.BeginObject();
  json.EndObject();
  json.Key(QLatin1String("none"));
  json.Null();
  json.Key(QLatin1String("time"));
  // AppendIsoTime writes no quotes, so the caller adds both. The closing one goes straight to
  // `written`, the buffer the writer itself appends to. Time 0 is in range, so the result needs no
  // check.
  AppendIsoTime(json.ValueText() += '"', 0, 0);  // a value written by hand
  written += '"';
  json.Key(QLatin1String("value"));
  json.Shortest(3050, 1, 2);
  json.Key(QLatin1String("words"));
  json.BeginArray();
  json.Integer(1);
  // An empty array between two elements: the commas before it and after it must both come out,
  // giving [1,[],"a\"b"].
  json.BeginArray();
  json.EndArray();
  json.String(QStringLiteral("a\"b"));
  json.EndArray();
  json.EndObject();

  QJsonObject bits{{QStringLiteral("FWD"), true}, {QStringLiteral("REV"), false}};
  QJsonObject expected{
      {QStringLiteral("bits"), bits},
      {QStringLiteral("empty"), QJsonObject()},
      {QStringLiteral("none"), QJsonValue::Null},
      {QStringLiteral("time"), QStringLiteral("1970-01-01T00:00:00.000Z")},
      {QStringLiteral("value"), 30.5},
      {QStringLiteral("words"), QJsonArray{1, QJsonArray(), QStringLiteral("a\"b")}}};
  EXPECT_EQ(QJsonDocument(expected).toJson(QJsonDocument::Compact), written);
}

TEST(JsonWriter, ABufferReusedKeepsItsMemory) {
  QByteArray buffer;
  ReuseBuffer(buffer);
  AppendJsonString(buffer, QStringLiteral("output frequency"));
  const char* memory = buffer.constData();
  ReuseBuffer(buffer);
  EXPECT_TRUE(buffer.isEmpty());
  // With its quotes this text is 19 bytes and the first was 18, so the buffer must have kept room
  // beyond what the first text filled.
  AppendJsonString(buffer, QStringLiteral("frequency command"));
  EXPECT_EQ(memory, buffer.constData());  // no allocation for a text that fits
  EXPECT_EQ(QByteArray("\"frequency command\""), buffer);
}

}  // namespace
}  // namespace host
