// The backup file: what --backup writes parses back to the same settings, every kind of bad file
// is refused with the place of the fault named, and the comparison and the restore plan that
// --diff and --restore make of a file and what the inverter holds.
#include "commissioning/parameter_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <ostream>

namespace host {
namespace {

// A key is the group's index, then the number within the group. The indexes used in this file are
// F 0, E 1, P 3, H 4, A 5 and o 6, so {4, 40} is H40.
constexpr CodeKey kF03{0, 3};
constexpr CodeKey kF07{0, 7};
constexpr CodeKey kE10{1, 10};
constexpr CodeKey kH40{4, 40};
// Group 6 is the one written in lower case: the constant is spelt kO01, but the file and the
// messages say o01.
constexpr CodeKey kO01{6, 1};

// Two inverters that between them use each list a file can hold: station 3 read to the end, with
// codes it does not have, and station 5 cut short, with a code that failed. Other tests lean on
// these stations, on F03 coming before E10 and on the raw words, so a change here reaches the
// checks of the written text and of InverterFor.
ParameterFile SampleFile() {
  ParameterFile file;
  file.tool = QStringLiteral("frenic-poll 0.1.0");
  file.written = QStringLiteral("2026-12-30T07:00:00Z");
  file.port = QStringLiteral("/dev/serial/by-id/usb-\"quoted\"\\path");
  file.baud = 19200;
  file.framing = QStringLiteral("8E1");
  file.mode = QStringLiteral("ascii");
  SavedInverter first;
  first.station = 3;
  // 0xFFFF and 0 are the two ends of what a 16-bit word holds, so the round trip would show a raw
  // value that is cut or taken as signed.
  first.codes = {MakeSavedCode(kF03, 60), MakeSavedCode(kE10, 0xFFFF), MakeSavedCode(kO01, 0)};
  first.absent = {CodeKey{0, 19}, CodeKey{0, 28}};
  SavedInverter second;
  second.station = 5;
  second.complete = false;
  second.codes = {MakeSavedCode(kF07, 100)};
  second.failed = {{kH40, QStringLiteral("no reply (status 42)")}};
  file.inverters = {first, second};
  return file;
}

// Writes the sample, parses the text and compares field by field. The counts are checked with
// ASSERT before each loop, because at() with an index past the end of a shorter parsed list would
// bring down the whole test program instead of failing one test.
TEST(ParameterFile, WhatIsWrittenParsesBackTheSame) {
  const ParameterFile written = SampleFile();
  ParameterFile parsed;
  QString error;
  ASSERT_TRUE(ParseParameterFile(WriteParameterFile(written), &parsed, &error))
      << error.toStdString();
  EXPECT_EQ(kParameterFileFormat, parsed.format);
  EXPECT_EQ(written.tool, parsed.tool);
  EXPECT_EQ(written.written, parsed.written);
  EXPECT_EQ(written.port, parsed.port) << "quotes and backslashes escaped";
  EXPECT_EQ(19200, parsed.baud);
  EXPECT_EQ(written.framing, parsed.framing);
  // SampleFile leaves this field at its default. A file without "reads" parses as 1, so a 2 here
  // can only have come through the written text.
  EXPECT_EQ(2, parsed.reads);
  ASSERT_EQ(2, parsed.inverters.size());
  for (qsizetype i = 0; i < 2; ++i) {
    const SavedInverter& a = written.inverters.at(i);
    const SavedInverter& b = parsed.inverters.at(i);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.complete, b.complete);
    ASSERT_EQ(a.codes.size(), b.codes.size());
    for (qsizetype c = 0; c < a.codes.size(); ++c) {
      EXPECT_EQ(a.codes.at(c).key, b.codes.at(c).key);
      EXPECT_EQ(a.codes.at(c).raw, b.codes.at(c).raw);
      // The scaled value is compared besides the raw word, since both are stored in the file, as
      // "raw" and "value".
      EXPECT_EQ(a.codes.at(c).value, b.codes.at(c).value);
    }
    EXPECT_EQ(a.absent.size(), b.absent.size());
    ASSERT_EQ(a.failed.size(), b.failed.size());
    for (qsizetype f = 0; f < a.failed.size(); ++f) {
      EXPECT_EQ(a.failed.at(f).key, b.failed.at(f).key);
      EXPECT_EQ(a.failed.at(f).problem, b.failed.at(f).problem);
    }
  }
  // Within the loop the absent lists are matched by their length; this looks at one key itself,
  // F28, the second of station 3, so its place in the list counts too.
  EXPECT_EQ((CodeKey{0, 28}), parsed.inverters.at(0).absent.at(1));
}

TEST(ParameterFile, CodesKeepTheirOrderAndTheHostsNamesAndUnits) {
  const QByteArray text = WriteParameterFile(SampleFile());
  // The lower-case group of area 6 as on the wire, and the scaled value next to the raw word.
  EXPECT_TRUE(text.contains(R"({"group": "o", "number": 1, "raw": 0, "value": "0"})"))
      << text.data();
  // F03 carries a unit and a name, while the o01 object above closes right after its value: the
  // writer leaves out the fields it has nothing for. Both texts are matched to the last space, so
  // a change of the layout within a code's line shows here.
  EXPECT_TRUE(text.contains(
      R"({"group": "F", "number": 3, "raw": 60, "value": "60", "unit": "Hz", "name": "maximum frequency"})"));
  // indexOf gives -1 for a text that is not found. A missing E10 would therefore fail this
  // comparison, and F03 is known to be there from the check before it.
  EXPECT_LT(text.indexOf(R"("group": "F", "number": 3,)"),
            text.indexOf(R"("group": "E", "number": 10,)"));
  EXPECT_TRUE(text.startsWith("{\n  \"format\": 1,")) << "the version first, for people and tools";
}

// A minimal good file with one field of it replaced.
QByteArray FileWith(const char* inverterBody) {
  // The wrapper puts 28 characters before the body, all on one line, and the column expected by
  // KeyTwiceInACode counts on that: its second "raw" opens at character 65 of the body, and 28 +
  // 65 = 93, counted from 1. Another space or field here moves that column.
  return QByteArray(R"({"format": 1, "inverters": [)") + inverterBody + "]}";
}
// Accepted by the parser as it stands, so a row that puts its fault elsewhere in the file is
// refused for that fault and not for the inverter beside it. StationTwice uses it two times, which
// makes the repeated station the fault.
constexpr const char* kGoodInverter =
    R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 60}]})";

// One refused file. The name also becomes part of the test's name, so it has to be unique in the
// table and made of letters, digits and underscores, as GoogleTest demands.
struct BadFileCase {
  const char* name;
  QByteArray bytes;
  // Looked for anywhere in the error, so a row may give just the part that matters to it. Indexes
  // in a place count from 0: inverters[1] is the second inverter.
  const char* named;  // the error names this place or fact
};
// GoogleTest finds this by the argument's type, so it must stay in the namespace of BadFileCase.
// Without it a failing row would be shown as a dump of the struct's bytes, pointers included.
void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// The rows go from the text as a whole, through the fields of an inverter and the spelling of
// codes, to repeated keys. Some also fix which fault is told first: in LowerCaseHWithoutANumber
// the number is missing too, yet the error must be about the letter. KeyTwiceInAFieldNotRead shows
// that the search for repeated keys covers fields the parser has no use for, at any depth.
const BadFileCase kBadFiles[] = {
    {"NotJson", "{\"format\": 1,\n  \"inverters\": [", "not a JSON file"},
    {"NotJsonNamesTheLine", "{\"format\": 1,\n  \"inverters\": [}", "line 2"},
    {"Empty", "", "not a JSON file"},
    {"ListAtTheTop", "[1, 2]", "an object {...} was expected at the top"},
    {"NoFormat", R"({"inverters": []})", "\"format\" is missing"},
    {"UnknownFormat", R"({"format": 2, "inverters": []})", "format: 2 is a format this"},
    {"FormatAsText", R"({"format": "1", "inverters": []})", "format: \"1\""},
    {"NoInverters", R"({"format": 1})", "\"inverters\" is missing"},
    {"NoInverterInTheList", R"({"format": 1, "inverters": []})", "at least one inverter"},
    {"NoStation", FileWith(R"({"codes": []})"), "inverters[0]: \"station\" is missing"},
    {"StationOutOfRange", FileWith(R"({"station": 32, "codes": []})"),
     "inverters[0].station: 32 is not a station"},
    {"NoCodes", FileWith(R"({"station": 1})"), "inverters[0]: \"codes\" is missing"},
    {"CodesNotAList", FileWith(R"({"station": 1, "codes": {}})"), "inverters[0].codes: a list"},
    {"CodeWithoutRaw", FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 60},
                                            {"group": "F", "number": 4}]})"),
     "inverters[0].codes[1]: \"raw\" is missing"},
    {"RawAbove16Bits",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 65536}]})"),
     "inverters[0].codes[0].raw: 65536 does not fit in 16 bits"},
    {"RawNegative",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": -1}]})"),
     "inverters[0].codes[0].raw: -1 does not fit in 16 bits"},
    {"RawFraction",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 1.5}]})"),
     "inverters[0].codes[0].raw: a whole number was expected, not 1.5"},
    {"RawAsText",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": "60"}]})"),
     "inverters[0].codes[0].raw: a whole number was expected, not \"60\""},
    {"UnknownGroupLetter",
     FileWith(R"({"station": 1, "codes": [{"group": "X", "number": 3, "raw": 60}]})"),
     "inverters[0].codes[0].group: \"X\" is not a setting group"},
    {"MonitorGroupIsNoSetting",
     FileWith(R"({"station": 1, "codes": [{"group": "M", "number": 9, "raw": 60}]})"),
     "codes[0].group: \"M\" is not a setting group"},
    // Group letters as the protocol writes them: F E C P H A upper case, o lower case.
    {"UpperCaseO", FileWith(R"({"station": 1, "codes": [{"group": "O", "number": 1, "raw": 60}]})"),
     "inverters[0].codes[0].group: \"O\" (O01) is not a group letter as the protocol writes it: "
     "the o group is written \"o\" (o01)"},
    {"LowerCaseF", FileWith(R"({"station": 1, "codes": [{"group": "f", "number": 3, "raw": 60}]})"),
     "inverters[0].codes[0].group: \"f\" (f03) is not a group letter as the protocol writes it"},
    {"LowerCaseHWithoutANumber",
     FileWith(R"({"station": 1, "codes": [{"group": "h", "raw": 60}]})"),
     "inverters[0].codes[0].group: \"h\" is not a group letter as the protocol writes it: the H "
     "group is written \"H\""},
    {"AbsentUpperCaseO", FileWith(R"({"station": 1, "codes": [], "absent": ["F19", "O01"]})"),
     "inverters[0].absent[1]: \"O01\" is not a code as the protocol writes it: give \"o01\""},
    {"AbsentLowerCase", FileWith(R"({"station": 1, "codes": [], "absent": ["e10"]})"),
     "inverters[0].absent[0]: \"e10\" is not a code as the protocol writes it: give \"E10\""},
    {"AbsentOneDigit", FileWith(R"({"station": 1, "codes": [], "absent": ["F3"]})"),
     "inverters[0].absent[0]: \"F3\" is not a code as the protocol writes it: give \"F03\""},
    {"FailedUpperCaseO",
     FileWith(R"({"station": 1, "codes": [], "failed": [{"code": "O05", "problem": "no reply"}]})"),
     "inverters[0].failed[0].code: \"O05\" is not a code as the protocol writes it"},
    {"GroupOfTwoLetters",
     FileWith(R"({"station": 1, "codes": [{"group": "FE", "number": 3, "raw": 60}]})"),
     "codes[0].group"},
    {"NumberPastTwoDigits",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 100, "raw": 60}]})"),
     "codes[0].number: 100"},
    {"CodeTwice", FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 60},
                                            {"group": "F", "number": 3, "raw": 50}]})"),
     "inverters[0].codes[1]: F03 is given twice (also at codes[0])"},
    // JSON leaves a key given twice to the reader, which keeps one of the values unsaid.
    {"KeyTwiceInACode",
     FileWith(R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 60, "raw": 6}]})"),
     "inverters[0].codes[0]: \"raw\" is given twice (line 1, column 93)"},
    {"KeyTwiceSpelledWithAnEscape",
     FileWith(
         R"({"station": 1, "codes": [{"group": "F", "number": 3, "raw": 60, "r\u0061w": 6}]})"),
     "inverters[0].codes[0]: \"raw\" is given twice"},
    {"KeyTwiceInAnInverter", FileWith(R"({"station": 1, "codes": [], "station": 2})"),
     "inverters[0]: \"station\" is given twice"},
    {"KeyTwiceAtTheTop",
     QByteArray(R"({"format": 1, "inverters": [)") + kGoodInverter + R"(], "inverters": [)" +
         kGoodInverter + "]}",
     "the file: \"inverters\" is given twice"},
    {"KeyTwiceInTheLine",
     QByteArray(R"({"format": 1, "line": {"baud": 9600,)") + "\n" +
         R"("baud": 19200}, "inverters": [)" + kGoodInverter + "]}",
     "line: \"baud\" is given twice (line 2, column 1)"},
    {"KeyTwiceInAFieldNotRead",
     QByteArray(R"({"format": 1, "note": {"by": [{"who": 1, "who": 2}]}, "inverters": [)") +
         kGoodInverter + "]}",
     "note.by[0]: \"who\" is given twice"},
    {"ReadsThree", QByteArray(R"({"format": 1, "reads": 3, "inverters": [)") + kGoodInverter + "]}",
     "reads: 3 is not a number of reads that agreed on a value: give 2, or 1"},
    {"ReadsAsText",
     QByteArray(R"({"format": 1, "reads": "2", "inverters": [)") + kGoodInverter + "]}",
     "reads: \"2\" is not a number of reads"},
    {"AbsentCodeNotACode", FileWith(R"({"station": 1, "codes": [], "absent": ["F19", "Z01"]})"),
     "inverters[0].absent[1]: \"Z01\""},
    {"CompleteNotABool", FileWith(R"({"station": 1, "codes": [], "complete": "yes"})"),
     "inverters[0].complete"},
    {"StationTwice",
     QByteArray(R"({"format": 1, "inverters": [)") + kGoodInverter + "," + kGoodInverter + "]}",
     "inverters[1].station: station 1 is given twice"},
    {"SecondInverterBad",
     QByteArray(R"({"format": 1, "inverters": [)") + kGoodInverter +
         R"(, {"station": 2, "codes": [{"group": "F", "number": 3, "raw": 70000}]}]})",
     "inverters[1].codes[0].raw"},
};

// Empty on purpose: it does no more than tie the tests to the type of their parameter.
class BadFileTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadFileTest, IsRefusedNamingThePlace) {
  ParameterFile file;
  // A marker set before the call. The parser must hand over its result after the whole text has
  // passed, and not while reading: in SecondInverterBad the first inverter is already good when
  // the fault in the second comes up.
  file.port = QStringLiteral("untouched");
  QString error;
  EXPECT_FALSE(ParseParameterFile(GetParam().bytes, &file, &error));
  EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().named))) << error.toStdString();
  EXPECT_EQ(QStringLiteral("untouched"), file.port) << "a refused file leaves nothing behind";
}

// Runs the test once for each row of the table; a new row needs no other change.
INSTANTIATE_TEST_SUITE_P(ParameterFile, BadFileTest, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFileCase>& row) {
                           // GoogleTest wants a std::string here and stops the program at the
                           // start if two rows give the same one.
                           return std::string(row.param.name);
                         });

// Takes both numbers the parser accepts through writing and parsing; any other, such as 3, is
// refused in the table of bad files.
TEST(ParameterFile, TheFileSaysHowManyReadsAgreedOnEachValue) {
  for (const int reads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << reads << " reads");
    ParameterFile written = SampleFile();
    written.reads = reads;
    const QByteArray text = WriteParameterFile(written);
    // The line breaks and the two spaces belong to what is looked for: the field must stand on a
    // line of its own at the top level, not within an inverter.
    EXPECT_TRUE(text.contains("\n  \"reads\": " + QByteArray::number(reads) + ",\n"))
        << text.data();
    ParameterFile parsed;
    QString error;
    ASSERT_TRUE(ParseParameterFile(text, &parsed, &error)) << error.toStdString();
    EXPECT_EQ(reads, parsed.reads);
  }
  // A file from before values were read twice has no such field: its values were read once.
  ParameterFile older;
  QString error;
  ASSERT_TRUE(ParseParameterFile(FileWith(kGoodInverter), &older, &error)) << error.toStdString();
  EXPECT_EQ(1, older.reads);
}

TEST(ParameterFile, KeysAreTwiceOnlyWithinOneObject) {
  // The same key in different objects, and what looks like keys inside texts, are no repeats.
  ParameterFile file;
  QString error;
  // Texts chosen to mislead a search for keys that does not follow the quoting. The name holds two
  // "raw" keys and unbalanced-looking brackets, and the value is a single escaped backslash: read
  // as an escaped quote, its end would be missed and the rest of the object taken for text.
  ASSERT_TRUE(ParseParameterFile(FileWith(R"({"station": 1, "codes": [
          {"group": "F", "number": 3, "raw": 60, "name": "\"raw\": 1, \"raw\": {[2]}"},
          {"group": "F", "number": 4, "raw": 61, "value": "\\", "unit": "raw"}],
        "failed": [{"code": "F05", "problem": "{\"code\": \"F05\"}"}]})"),
                                 &file, &error))
      << error.toStdString();
  ASSERT_EQ(2, file.inverters.at(0).codes.size());
  // The escapes are undone, and the name is the one given in the file, even though F03 has another
  // name in the host's own table.
  EXPECT_EQ(QStringLiteral("\"raw\": 1, \"raw\": {[2]}"), file.inverters.at(0).codes.at(0).name);
}

TEST(ParameterFile, AByteOrderMarkIsPassedOverAndTheKeysStillChecked) {
  ParameterFile file;
  QString error;
  EXPECT_TRUE(ParseParameterFile("\xEF\xBB\xBF" + FileWith(kGoodInverter), &file, &error))
      << error.toStdString();
  // The key check has to pass over the mark as well as the JSON reader does. If it gave up at
  // those three bytes, the second "station" would go by unnoticed and the file would be accepted.
  EXPECT_FALSE(ParseParameterFile(
      "\xEF\xBB\xBF" + FileWith(R"({"station": 1, "station": 1, "codes": []})"), &file, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("inverters[0]: \"station\" is given twice")))
      << error.toStdString();
}

TEST(ParameterFile, TheSmallestGoodFileWithTheLowerCaseO) {
  ParameterFile file;
  QString error;
  // Shows what may be left out: a code needs neither value, unit nor name, and a failed entry
  // needs no "problem". The raw 65535 is the highest that fits, one below the 65536 refused in the
  // table.
  ASSERT_TRUE(ParseParameterFile(
      FileWith(R"({"station": 7, "codes": [{"group": "o", "number": 2, "raw": 65535}],
                   "absent": ["o03"], "failed": [{"code": "o04"}]})"),
      &file, &error))
      << error.toStdString();
  ASSERT_EQ(1, file.inverters.size());
  EXPECT_TRUE(file.inverters.at(0).complete) << "complete unless the file says otherwise";
  // The "o" of the file comes back as group 6, in "codes", "absent" and "failed" alike, although
  // the last two write the code as one word, such as "o03".
  EXPECT_EQ((CodeKey{6, 2}), file.inverters.at(0).codes.at(0).key);
  EXPECT_EQ(0xFFFF, file.inverters.at(0).codes.at(0).raw);
  EXPECT_EQ((QList<CodeKey>{{6, 3}}), file.inverters.at(0).absent);
  EXPECT_EQ((CodeKey{6, 4}), file.inverters.at(0).failed.at(0).key);
}

// Taking a file's bytes from the disk: only a regular file, only up to the limit, and never more
// than one byte past it however the file behaves.
class ReadBytesTest : public testing::Test {
 protected:
  // Makes a file of exactly the given size in the test's own directory and returns its path. It
  // uses EXPECT because ASSERT needs a function that returns nothing. The QFile closes as it goes
  // out of scope, before the caller reads the path.
  QString Sized(const char* name, qint64 size) {
    const QString path = directory.filePath(QLatin1String(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));  // sparse, quick at any size
    return path;
  }
  // GoogleTest builds a new fixture for each test, so each has a directory of its own, which is
  // removed with its contents at the end.
  QTemporaryDir directory;
  // A marker, as with the port above: a refused read must leave the caller's bytes as they were.
  QByteArray bytes = "untouched";
  QString error;
};

TEST_F(ReadBytesTest, AFileOfTheLimitIsReadOneByteMoreIsRefusedWithItsSize) {
  // The limit itself is still allowed; the refusal starts at one byte more.
  ASSERT_TRUE(ReadParameterBytes(Sized("full.json", kParameterFileLimit), kParameterFileLimit,
                                 &bytes, &error))
      << error.toStdString();
  EXPECT_EQ(kParameterFileLimit, bytes.size());

  // The read before has filled the bytes, so the marker is set again before the refusal is tried.
  bytes = "untouched";
  EXPECT_FALSE(ReadParameterBytes(Sized("over.json", kParameterFileLimit + 1), kParameterFileLimit,
                                  &bytes, &error));
  // 16777217 is 16 * 1024 * 1024 + 1. Both numbers stand here as text, so another
  // kParameterFileLimit needs another message here.
  EXPECT_TRUE(error.contains(
      QStringLiteral("over.json is 16777217 bytes, over the 16 MiB a parameter file may have")))
      << error.toStdString();
  EXPECT_EQ(QByteArray("untouched"), bytes);
}

TEST_F(ReadBytesTest, ASmallFileIsReadWhole) {
  const QString path = directory.filePath(QStringLiteral("small.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"format\": 1}\n");
  // QFile keeps written bytes in a buffer. Without this close the read below, which opens the file
  // by its path, could find it still empty.
  file.close();
  ASSERT_TRUE(ReadParameterBytes(path, kParameterFileLimit, &bytes, &error)) << error.toStdString();
  EXPECT_EQ(QByteArray("{\"format\": 1}\n"), bytes);
}

TEST_F(ReadBytesTest, WhatOutgrowsItsSizeIsReadOnlyOnePastTheLimit) {
  // A file of the process table says it has no bytes and has many: what a file that grows
  // between the look at its size and the reading shows.
  constexpr qint64 kSmallLimit = 16;
  // The reported size of 0 passes the look at the size, so the count kept while reading has to
  // stop it: the 17th byte is enough to know that 16 were exceeded. Hence the error says "grew
  // past" and not how large the file is. The test needs Linux's /proc.
  EXPECT_FALSE(ReadParameterBytes(QStringLiteral("/proc/self/maps"), kSmallLimit, &bytes, &error));
  EXPECT_TRUE(error.contains(
      QStringLiteral("/proc/self/maps grew past the 16 bytes a parameter file may have")))
      << error.toStdString();
  EXPECT_EQ(QByteArray("untouched"), bytes);
}

TEST_F(ReadBytesTest, WhatIsNoRegularFileIsRefusedBeforeAByteIsRead) {
  const QString fifo = directory.filePath(QStringLiteral("settings.fifo"));
  // Nobody opens the other end, so an ordinary open for reading would wait without end. The kind
  // of file has to be found out before that.
  ASSERT_EQ(0, mkfifo(QFile::encodeName(fifo).constData(), 0600));
  const QString folder = directory.filePath(QStringLiteral("settings.d"));
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Case {
    const char* name;
    QString path;
    const char* says;
  };
  // The error must name the path and what was found there. The last row is no special file but a
  // path with nothing behind it, which gives the system's own words for the failure.
  const Case cases[] = {
      // Each of these would be read for ever, or held the program at open.
      {"endless device", QStringLiteral("/dev/zero"), "/dev/zero is a character device"},
      {"fifo without a writer", fifo, "settings.fifo is a fifo"},
      {"directory", folder, "settings.d is a directory"},
      {"missing", directory.filePath(QStringLiteral("none.json")),
       "none.json cannot be read (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, so that one case overwriting the bytes does not make the later ones
    // fail as well.
    bytes = "untouched";
    EXPECT_FALSE(ReadParameterBytes(c.path, kParameterFileLimit, &bytes, &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    EXPECT_EQ(QByteArray("untouched"), bytes);
  }
}

TEST(ParameterFile, OneInverterServesAnyStationSeveralServeTheirOwn) {
  ParameterFile one;
  one.inverters = {SavedInverter{}};
  one.inverters[0].station = 3;
  QString error;
  // The file holds station 3 and 12 is asked for: with a single inverter the station is not
  // compared. The addresses are, which shows that the result points into the caller's list and is
  // no copy; it is good only while that list stays unchanged.
  EXPECT_EQ(&one.inverters[0], InverterFor(one, 12, &error)) << "a new unit gets the old settings";

  const ParameterFile several = SampleFile();
  EXPECT_EQ(&several.inverters[1], InverterFor(several, 5, &error));
  // With several inverters there is no falling back on one of them: the answer is null, and the
  // error lists the stations the file does have.
  EXPECT_EQ(nullptr, InverterFor(several, 4, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("stations 3, 5 but not station 4")))
      << error.toStdString();
}

TEST(CompareAndPlan, EachVerdictAndOnlyDifferencesWrittenInTheFilesOrder) {
  const QList<SavedCode> codes = {MakeSavedCode(kH40, 38), MakeSavedCode(kF03, 60),
                                  MakeSavedCode(kF07, 60), MakeSavedCode(kE10, 100),
                                  MakeSavedCode(kO01, 1)};
  // A read carries no key and belongs to the code at the same position in the list above, so both
  // must keep the same order and length. Here H40 is 38 in the file and 77 in the inverter, F03 is
  // 60 in both, F07 does not exist, E10 is 100 against 55, and o01 was not read.
  const QList<CodeRead> reads = {
      {CodeRead::Kind::Value, 77, {}},
      {CodeRead::Kind::Value, 60, {}},
      {CodeRead::Kind::Absent, 0, {}},
      {CodeRead::Kind::Value, 55, {}},
      {CodeRead::Kind::Failed, 0, QStringLiteral("no reply")},
  };
  const QList<Comparison> comparisons = Compare(codes, reads);
  ASSERT_EQ(5, comparisons.size());
  EXPECT_EQ(Comparison::Verdict::Differs, comparisons[0].verdict);
  EXPECT_EQ(77, comparisons[0].inverterRaw);
  EXPECT_EQ(Comparison::Verdict::Same, comparisons[1].verdict);
  EXPECT_EQ(Comparison::Verdict::Absent, comparisons[2].verdict);
  EXPECT_EQ(Comparison::Verdict::Differs, comparisons[3].verdict);
  EXPECT_EQ(Comparison::Verdict::Failed, comparisons[4].verdict);
  EXPECT_EQ(QStringLiteral("no reply"), comparisons[4].problem);

  // Of the five, H40 and E10 are left. An absent code has nowhere to be written, and for a failed
  // one it is not known whether it differs.
  const QList<SavedCode> plan = PlanRestore(comparisons);
  ASSERT_EQ(2, plan.size()) << "neither the same, the absent nor the unread are written";
  EXPECT_EQ(kH40, plan[0].key) << "the file's order, not the groups'";
  EXPECT_EQ(38, plan[0].raw) << "the file's value";
  EXPECT_EQ(kE10, plan[1].key);
}

TEST(CompareAndPlan, ARestoreNeverStartsDataInitialisingOrAutoTuning) {
  const CodeKey h03{4, 3};
  const CodeKey p04{3, 4};
  const CodeKey a13{5, 13};
  // All four differ from the inverter, 1, 2, 60 and 1 against 0, 0, 50 and 0. That H03, P04 and
  // A13 are missing from the plan is therefore due to the codes themselves and not to equal
  // values.
  const QList<Comparison> comparisons = Compare({MakeSavedCode(h03, 1), MakeSavedCode(p04, 2),
                                                 MakeSavedCode(kF07, 60), MakeSavedCode(a13, 1)},
                                                {{CodeRead::Kind::Value, 0, {}},
                                                 {CodeRead::Kind::Value, 0, {}},
                                                 {CodeRead::Kind::Value, 50, {}},
                                                 {CodeRead::Kind::Value, 0, {}}});
  const QList<SavedCode> plan = PlanRestore(comparisons);
  ASSERT_EQ(1, plan.size());
  EXPECT_EQ(kF07, plan[0].key);
  // The codes held back are given in the file's order, so that they can be told to the user; F07
  // differs too but is written, and so is not among them.
  EXPECT_EQ((QList<CodeKey>{h03, p04, a13}), ActionCodesLeftAlone(comparisons));
  // What counts is the whole key, not the group: H03 is held back while H30 is not.
  EXPECT_FALSE(IsActionCode(CodeKey{4, 30})) << "H30 is a setting like any other";
}

TEST(CompareAndPlan, TheTableShowsBothValuesScaledWithTheirWords) {
  const QList<Comparison> comparisons =
      Compare({MakeSavedCode(kF03, 60), MakeSavedCode(kF07, 60)},
              {{CodeRead::Kind::Value, 50, {}}, {CodeRead::Kind::Value, 60, {}}});
  const QString table = DifferenceTable(comparisons);
  EXPECT_TRUE(table.startsWith(QStringLiteral("code"))) << table.toStdString();
  EXPECT_TRUE(table.contains(QStringLiteral("F03")));
  EXPECT_TRUE(table.contains(QStringLiteral("maximum frequency")));
  // The word is shown as four hexadecimal digits next to the scaled value: 60 is 0x3C, and the 50
  // held by the inverter is 0x32.
  EXPECT_TRUE(table.contains(QStringLiteral("60 Hz (0x003C)")));
  EXPECT_TRUE(table.contains(QStringLiteral("50 Hz (0x0032)")));
  EXPECT_FALSE(table.contains(QStringLiteral("F07"))) << "only the codes that differ";
  // With no difference there is not even a heading, so an empty text is enough to tell that file
  // and inverter agree.
  EXPECT_TRUE(DifferenceTable(Compare({MakeSavedCode(kF07, 60)}, {{CodeRead::Kind::Value, 60, {}}}))
                  .isEmpty());
}

TEST(CodeList, RunsWithinAGroupAreJoined) {
  // F28 and F29 follow one another and become a run. F19 and F32 have no neighbour and stay alone,
  // and numbers are filled to two digits, as in H00.
  EXPECT_EQ(QStringLiteral("F19 F28-F29 F32 H00"),
            CodeList({{0, 19}, {0, 28}, {0, 29}, {0, 32}, {4, 0}}));
  EXPECT_EQ(QStringLiteral("F49 E00"), CodeList({{0, 49}, {1, 0}})) << "not across groups";
  // Forty codes in a row, 10 to 49, shrink to their first and last.
  EXPECT_EQ(QStringLiteral("o10-o49"), CodeList([] {
              QList<CodeKey> keys;
              for (int number = 10; number < 50; ++number) keys.append({6, number});
              return keys;
            }()));
  EXPECT_EQ(QString(), CodeList({}));
}

}  // namespace
}  // namespace host
