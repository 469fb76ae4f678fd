// frenic-poll's command line: the option forms, the settings they give, and the errors that tell
// what to put right.
#include "app/host_options.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <ostream>

namespace host {
namespace {

// Splits at each space and drops empty pieces, so "" gives an empty list and an argument with a
// space inside it cannot be written in these tables.
QStringList Split(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Parses `arguments` after a port and a code, so that only the options under test vary.
ParsedOptions ParseWithPort(const char* arguments) {
  // The fixed part already holds one code: M09 is variables[0] in what comes back, and the first
  // code a test adds is variables[1].
  return ParseOptions(Split("-p /dev/ttyUSB0 M09") + Split(arguments));
}

// With no option given, every value here comes from the defaults. A changed default fails this
// test even when the parsing itself still works.
TEST(HostOptions, DefaultsAreTheInvertersFactoryLine) {
  const ParsedOptions parsed = ParseWithPort("");
  // ASSERT rather than EXPECT: a refused command line ends the test here with its message, instead
  // of a row of misleading mismatches in the fields below.
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  const HostOptions& options = parsed.options;
  EXPECT_EQ(9600, options.baud);
  EXPECT_EQ(8, options.dataBits);
  EXPECT_EQ('E', options.parity);
  EXPECT_EQ(1, options.stopBits);
  // Station 1 stands in the list although no -a was given, so the list alone cannot tell a default
  // from "-a 1"; stationsGiven does that.
  EXPECT_EQ(QList<qint32>{1}, options.stations);
  EXPECT_EQ(500, options.readTimeoutMs);
  EXPECT_EQ(1000, options.writeTimeoutMs);
  EXPECT_EQ(10, options.gapMs);
  EXPECT_FALSE(options.packed);
  EXPECT_FALSE(options.localWrites);
  EXPECT_EQ(OutputFormat::Automatic, options.format);
}

// A row pairs options with a predicate over the parsed result. The predicate answers yes or no, so
// a failure shows the row's name and not the value found; for that reason a row tests one thing.
// GoogleTest needs the names to be unique and made of letters and digits.
struct SettingCase {
  const char* name;
  const char* arguments;
  std::function<bool(const HostOptions&)> holds;
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

// These arguments are appended to the port and M09 by ParseWithPort, so a row gives neither. An
// empty string is a valid row too: it checks a default, as FinalTimeoutDefault does.
const SettingCase kSettings[] = {
    // The value of a short option attached, separate, and the long form with '=' or a space.
    {"BaudSeparate", "-b 19200", [](const HostOptions& o) { return o.baud == 19200; }},
    {"BaudAttached", "-b19200", [](const HostOptions& o) { return o.baud == 19200; }},
    {"BaudLongEquals", "--baud=1200", [](const HostOptions& o) { return o.baud == 1200; }},
    {"BaudLongSpace", "--baud 4800", [](const HostOptions& o) { return o.baud == 4800; }},
    {"Station", "-a 31", [](const HostOptions& o) { return o.stations == QList<qint32>{31}; }},
    {"StationAttached", "-a3", [](const HostOptions& o) { return o.stations == QList<qint32>{3}; }},
    // Lists and ranges as common serial polling tools take them, in the order given.
    {"StationList", "-a 12,1",
     [](const HostOptions& o) {
       // The order typed is kept, not sorted: 12 stays ahead of 1.
       return o.stations == QList<qint32>{12, 1};
     }},
    {"StationListAndRange", "-a 3,5:7",
     [](const HostOptions& o) {
       // Both ends of a range belong to it: 5:7 becomes 5, 6, 7, placed after the 3 that was typed
       // first.
       return o.stations == QList<qint32>{3, 5, 6, 7};
     }},
    // A range with a dash, as frenic-sim -a takes it too.
    {"StationRangeWithADash", "-a 3,5-7",
     [](const HostOptions& o) {
       // The dash must give exactly the list that the colon gives in the row above.
       return o.stations == QList<qint32>{3, 5, 6, 7};
     }},
    {"WriteToOneStation", "-a 1,12 --write 12:S05=30 --write S06=1",
     [](const HostOptions& o) {
       // "12:S05=30" carries its station with it, while "S06=1" names none and gets 0. As -a takes
       // 1 to 31, 0 cannot be mistaken for a real station.
       return o.writes.size() == 2 && o.writes[0].station == 12 && o.writes[0].code.number == 5 &&
              o.writes[1].station == 0;
     }},
    {"ParityOdd", "-P odd", [](const HostOptions& o) { return o.parity == 'O'; }},
    {"ParityNoneLetter", "-P N", [](const HostOptions& o) { return o.parity == 'N'; }},
    {"SevenDataBitsTwoStops", "-d 7 -s 2",
     [](const HostOptions& o) { return o.dataBits == 7 && o.stopBits == 2; }},
    // A bare time-out is in seconds, as the inverters' manuals give it; a bare interval in ms.
    {"TimeoutSeconds", "-o 0.2", [](const HostOptions& o) { return o.readTimeoutMs == 200; }},
    {"TimeoutMilliseconds", "-o 300ms",
     [](const HostOptions& o) { return o.readTimeoutMs == 300; }},
    {"WriteTimeout", "--write-timeout 2",
     [](const HostOptions& o) { return o.writeTimeoutMs == 2000; }},
    {"IntervalMilliseconds", "-l 1000", [](const HostOptions& o) { return o.intervalMs == 1000; }},
    {"IntervalSeconds", "-l 2s", [](const HostOptions& o) { return o.intervalMs == 2000; }},
    {"DurationFraction", "--duration 1.5",
     [](const HostOptions& o) { return o.durationMs == 1500; }},
    // Hours and minutes as the messages spell them: h, min, and m for minutes.
    {"DurationHours", "--duration 2h",
     [](const HostOptions& o) { return o.durationMs == 2 * 3600 * 1000; }},
    {"DurationMinutesSpeltOut", "--duration 2min",
     [](const HostOptions& o) { return o.durationMs == 2 * 60 * 1000; }},
    {"IntervalMinutes", "-l 1m", [](const HostOptions& o) { return o.intervalMs == 60000; }},
    {"OnePassAndCount", "-1 --count 50",
     [](const HostOptions& o) { return o.onePass && o.count == 50; }},
    {"Packed", "-m packed", [](const HostOptions& o) { return o.packed; }},
    {"RetriesZero", "--retries=0", [](const HostOptions& o) { return o.retryLimit == 0; }},
    {"Rs485AsInCommonPollingTools", "-R", [](const HostOptions& o) { return o.rs485; }},
    {"Verbose", "-v", [](const HostOptions& o) { return o.verbose; }},
    {"FinalTimeout", "--final-timeout 5",
     [](const HostOptions& o) { return o.finalTimeoutMs == 5000; }},
    {"FinalTimeoutDefault", "", [](const HostOptions& o) { return o.finalTimeoutMs == 3000; }},
    // A later setting wins; after "--" everything is a code.
    {"LaterWins", "-b 1200 --baud=4800", [](const HostOptions& o) { return o.baud == 4800; }},
    {"CodesAfterDashes", "-- F03", [](const HostOptions& o) { return o.variables.size() == 2; }},
    {"EchoAndRs485", "--echo --rs485", [](const HostOptions& o) { return o.echo && o.rs485; }},
    {"Json", "-f json", [](const HostOptions& o) { return o.format == OutputFormat::Json; }},
    // Changes unless asked: a steady value leaves no line or record.
    {"LogChangesByDefault", "-f csv",
     [](const HostOptions& o) { return o.log == LogMode::Changes; }},
    {"LogEvery", "-f csv --log every",
     [](const HostOptions& o) { return o.log == LogMode::Every; }},
    {"LogEveryThenChanges", "--log=every --log changes",
     [](const HostOptions& o) { return o.log == LogMode::Changes; }},
    {"Writes", "--write S05=30 -w S06=FWD --final-write S06=STOP",
     [](const HostOptions& o) {
       // area counts from 0 through the group letters F E C P H A o S M, so S is 7. The words are
       // what the value becomes in steps of the code: 30 Hz in steps of 0.01 Hz is 3000, FWD is 1
       // and STOP is 0. Final writes go to a list of their own and do not add to the two in
       // writes.
       return o.writes.size() == 2 && o.writes[0].code.area == 7 && o.writes[0].code.number == 5 &&
              o.writes[0].words == QList<quint16>{3000} && o.writes[1].words == QList<quint16>{1} &&
              o.finalWrites.size() == 1 && o.finalWrites[0].words == QList<quint16>{0};
     }},
    {"OnceRead", "--once M26",
     [](const HostOptions& o) { return o.onceReads.size() == 1 && o.onceReads[0].number == 26; }},
    // Codes keep their order (the lower-case 'o' group, whose codes come from a site's file:
    // CodesOptionTest).
    {"CodesInOrder", "F07:2 H03",
     [](const HostOptions& o) {
       // Three variables, as M09 from ParseWithPort comes first. F07:2 is one variable of two
       // words, not two variables, and H is area 4 when F is 0.
       return o.variables.size() == 3 && o.variables[1].area == 0 && o.variables[1].words == 2 &&
              o.variables[2].area == 4;
     }},
};

// An empty fixture, there to tie the row type to a suite name of its own.
class SettingTest : public testing::TestWithParam<SettingCase> {};

// Runs once for each row of kSettings, and a failing row does not stop the others.
TEST_P(SettingTest, OptionGivesItsSetting) {
  const ParsedOptions parsed = ParseWithPort(GetParam().arguments);
  // The predicate may index into lists such as o.writes[0], so it must not run on the options of a
  // refused command line.
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_TRUE(GetParam().holds(parsed.options));
}

// Without this the TEST_P above has no rows to run on. New rows go in the table; nothing here
// needs to change.
INSTANTIATE_TEST_SUITE_P(HostOptions, SettingTest, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<SettingCase>& row) {
                           // Names the test after its row, so that one can be picked with
                           // --gtest_filter. A name used twice in a table is refused by GoogleTest
                           // when the tests are registered.
                           return std::string(row.param.name);
                         });

// Shared by the tables of refused command lines below. The hint is matched as a part of the
// message, with upper and lower case distinct, so the rest of the wording can change without
// touching a row.
struct ErrorCase {
  const char* name;
  const char* arguments;  // the whole command line
  const char* hint;       // part of the message: what to put right
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Rows give the whole command line, port included, because a missing, doubled or misplaced port is
// among the errors. Keep to one mistake a row, or another message may come first. Some limits by
// example: M98:3 would need M98, M99 and M100, but numbers have two digits, so the count stops at
// 2; "1,2,1:3" is refused because the range brings 1 and 2 in again; raw:70000 is past 65535, the
// most a 16-bit word holds.
const ErrorCase kErrors[] = {
    {"UnknownOption", "-p /dev/ttyS0 M09 --bogus", "Unknown option 'bogus'"},
    {"MissingValue", "-p /dev/ttyS0 M09 -b", "Missing value after '-b'"},
    // -c and -r, which mean other things in common serial polling tools, are not taken.
    {"NoShortCount", "-p /dev/ttyS0 M09 -c 5", "Unknown option 'c'"},
    {"NoShortRetries", "-p /dev/ttyS0 M09 -r 1", "Unknown option 'r'"},
    {"PortAfterACode", "M09 /dev/ttyUSB0", "a port goes first"},
    {"TwoPorts", "/dev/ttyUSB0 -p /dev/ttyUSB1 M09", "two ports"},
    {"FinalTimeoutZero", "-p /dev/ttyS0 M09 --final-timeout 0", "final writes"},
    {"SpeedTheInverterCannotDo", "-p /dev/ttyS0 M09 -b 9601", "1200, 2400, 4800, 9600 or 19200"},
    {"StationZero", "-p /dev/ttyS0 M09 -a 0", "1 to 31"},
    {"BroadcastStation", "-p /dev/ttyS0 M09 -a 99", "1 to 31"},
    {"StationRangeBackwards", "-p /dev/ttyS0 M09 -a 5:3", "'5:3' is not a station"},
    {"StationRangeWithADashBackwards", "-p /dev/ttyS0 M09 -a 5-3", "'5-3' is not a station"},
    {"StationRangeOfThreeEnds", "-p /dev/ttyS0 M09 -a 1-2:3", "'1-2:3' is not a station"},
    {"StationTwice", "-p /dev/ttyS0 M09 -a 1,2,1:3", "each once"},
    {"StationListEndsInAComma", "-p /dev/ttyS0 M09 -a 1,", "not a station"},
    {"WriteToStationOutside", "-p /dev/ttyS0 M09 --write 40:S05=1", "'40' is not a station"},
    {"Parity", "-p /dev/ttyS0 M09 -P mark", "none, even or odd"},
    {"DataBits", "-p /dev/ttyS0 M09 -d 6", "7 or 8"},
    {"ZeroTimeout", "-p /dev/ttyS0 M09 -o 0", "reply time-out"},
    {"TimeoutNotATime", "-p /dev/ttyS0 M09 -o soon", "reply time-out"},
    {"GapBelowTheInvertersLeast", "-p /dev/ttyS0 M09 --gap 5", "at least 10 ms"},
    {"FlagWithValue", "-p /dev/ttyS0 M09 --echo=yes", "Unexpected value after '--echo'"},
    {"Mode", "-p /dev/ttyS0 M09 -m binary", "ascii"},
    {"LogMode", "-p /dev/ttyS0 M09 --log all", "changes"},
    {"LogWithoutMode", "-p /dev/ttyS0 M09 --log", "Missing value after '--log'"},
    {"CodeWithoutGroup", "-p /dev/ttyS0 X09", "F E C P H A o S M"},
    {"CodeWithoutNumber", "-p /dev/ttyS0 M", "two digits"},
    {"CodeNumberTooLong", "-p /dev/ttyS0 M123", "two digits"},
    {"ZeroWords", "-p /dev/ttyS0 M09:0", "word count"},
    {"WordsPastTheLastNumber", "-p /dev/ttyS0 M98:3", "1 to 2"},
    {"WriteWithoutValue", "-p /dev/ttyS0 --write S05", "CODE=VALUE"},
    {"WriteValueTooBig", "-p /dev/ttyS0 --write S05=raw:70000", "16-bit word"},
    // The value model's refusals reach the command line with the code's range.
    {"WriteBelowTheRange", "-p /dev/ttyS0 --write S05=-1", "0.00 to 400.00 Hz"},
    {"WriteAboveTheRange", "-p /dev/ttyS0 --write S05=500", "0.00 to 400.00 Hz"},
    {"FinalWriteOutOfRange", "-p /dev/ttyS0 M09 --final-write S05=500", "--final-write: 'S05=500'"},
    {"WriteUnknownBit", "-p /dev/ttyS0 --write S06=JOG", "FWD REV"},
    {"WriteReadOnly", "-p /dev/ttyS0 --write M09=1", "read-only"},
    {"CodesFileMissing", "-p /dev/ttyS0 M09 --codes /nonexistent/site.tsv",
     "--codes: /nonexistent/site.tsv: cannot be read"},
    {"WriteWithWordCount", "-p /dev/ttyS0 --write S05:2=1", "without a colon"},
    {"PortAndSimulator", "-p /dev/ttyS0 --simulate M09", "either --port PATH or --simulate"},
    {"NoPort", "M09", "-p PATH"},
    {"NothingToPoll", "-p /dev/ttyS0", "nothing to poll"},
    // The demo starts the motor: never on a real line.
    {"DemoOnARealPort", "--demo -p /dev/ttyUSB0", "simulator only"},
    {"SimulatorFaultWithoutSimulator", "-p /dev/ttyS0 M09 --sim-fault drop", "with --simulate"},
    // --via asks the program that holds the line: what only a line of its own can do is refused.
    {"ViaWithAPort", "--via /run/frenic/line1/control -p /dev/ttyS0 --status",
     "leave out the port"},
    {"ViaWithFinalWrites", "--via /run/frenic/line1/control --final-write S06=STOP",
     "keeps its own final writes"},
    {"ViaPeriodicCode", "--via /run/frenic/line1/control -1 M09@1s", "keeps its own"},
    {"ViaCodesWithoutOnePass", "--via /run/frenic/line1/control M09", "give -1"},
    {"ViaNothingAsked", "--via /run/frenic/line1/control", "nothing asked"},
    {"ViaStatusWithAWrite", "--via /run/frenic/line1/control --status --write S05=1",
     "--status goes alone"},
    {"ViaWriteOutOfRange", "--via /run/frenic/line1/control --write S05=500", "0.00 to 400.00 Hz"},
    {"StatusWithoutVia", "-p /dev/ttyS0 --status M09", "give --via SOCKET"},
    {"ControlWithoutPath", "-p /dev/ttyS0 M09 --control=", "give the path"},
};

// Separate from SettingTest because the row type differs: a fixture of TestWithParam takes one
// type of parameter.
class ErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTest, RefusedWithWhatToFix) {
  // No ParseWithPort here: the row is the full command line, and a port added in front would hide
  // errors such as NoPort.
  const ParsedOptions parsed = ParseOptions(Split(GetParam().arguments));
  // EXPECT lets the test go on, so the message is compared and printed even when the command line
  // was wrongly accepted.
  EXPECT_FALSE(parsed.ok);
  // The full message is printed on failure, since a bare "false" from contains() would not show
  // which error came instead.
  EXPECT_TRUE(parsed.error.contains(QLatin1String(GetParam().hint)))
      << "message: " << parsed.error.toStdString();
}

// The suite has the same HostOptions prefix as the settings; the fixture's name keeps the two sets
// of tests apart in listings.
INSTANTIATE_TEST_SUITE_P(HostOptions, ErrorTest, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase>& row) {
                           return std::string(row.param.name);
                         });

// Typos caught before anything is sent: a code the catalogue does not know, in any list, and a
// code listed twice, named at both places (a code of the command line by its place there).
const ErrorCase kCodeListErrors[] = {
    {"UnknownCode", "-p /dev/ttyS0 M99",
     "'M99' is not in the catalogue of codes (codes.tsv and any --codes file)"},
    {"UnknownWordOfSeveral", "-p /dev/ttyS0 F18:2", "'F18:2': F19 is not in the catalogue"},
    {"UnknownAtAPeriod", "-p /dev/ttyS0 -a 1,12 12:M99@1s", "'12:M99@1s': M99 is not in"},
    {"UnknownOnce", "-p /dev/ttyS0 M09 --once M99", "--once: 'M99' is not in the catalogue"},
    {"UnknownWrite", "-p /dev/ttyS0 --write F19=1", "--write: 'F19=1': F19 is not in"},
    {"UnknownWordOfAWrite", "-p /dev/ttyS0 --write F18=1,2", "'F18=1,2': F19 is not in"},
    {"UnknownRawWrite", "-p /dev/ttyS0 --write S02=raw:1", "S02 is not in"},
    {"UnknownFinalWrite", "-p /dev/ttyS0 M09 --final-write S50=1", "--final-write: 'S50=1'"},
    {"ReadTwice", "-p /dev/ttyS0 M09 M11 M09@0.5s",
     "the command line's code 3: 'M09@0.5s': M09 is read twice, here and at the command line's "
     "code 1 ('M09'): give each code once"},
    {"AWordReadTwice", "-p /dev/ttyS0 F07:2 F08", "'F08': F08 is read twice"},
    {"ReadTwiceAtOneStation", "-p /dev/ttyS0 -a 1,12 12:M09@1s 12:M09@2s",
     "M09 at station 12 is read twice"},
    {"OnceTwice", "-p /dev/ttyS0 M09 --once M26 --once M26",
     "--once: 'M26': M26 is listed twice, here and at --once ('M26')"},
    {"AStationNotPolledIsNamedWhereItIs", "-p /dev/ttyS0 M09 7:M11@1s",
     "the command line's code 2: '7:M11@1s': station 7 is not polled"},
};

// For codes that are well formed but unknown, repeated or at a station not polled. A code with
// several words is checked word by word: F18:2 covers F18 and F19 and is refused for F19, and
// F07:2 already reads F08, so a later F08 is a repeat.
class CodeListErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CodeListErrorTest, RefusedWithWhereAndWhatToFix) {
  const ParsedOptions parsed = ParseOptions(Split(GetParam().arguments));
  EXPECT_FALSE(parsed.ok);
  EXPECT_TRUE(parsed.error.contains(QLatin1String(GetParam().hint)))
      << "message: " << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostOptions, CodeListErrorTest, testing::ValuesIn(kCodeListErrors),
                         [](const testing::TestParamInfo<ErrorCase>& row) {
                           return std::string(row.param.name);
                         });

// What is not twice: the same code at two stations of its own, and a code read in turn at every
// station beside a period of its own at one of them.
// --via takes what the running line does for others, with no port; -a is said to be given.
TEST(HostOptions, ViaNeedsNoPortAndTakesTheStationsGiven) {
  // Local to this test and without a name field: the rows run in a loop, and the arguments
  // themselves identify a row in a failure.
  struct ViaCase {
    const char* arguments;
    std::function<bool(const HostOptions&)> holds;
  };
  // None of these rows gives a port, though without --via its absence is an error. The last one
  // gives -1, without which a code together with --via is refused.
  const ViaCase cases[] = {
      {"--via /run/frenic/line1/control --status",
       [](const HostOptions& o) { return o.status && !o.stationsGiven && o.port.isEmpty(); }},
      {"--via /run/frenic/line1/control -a 3 --diff st3.json",
       [](const HostOptions& o) {
         // stationsGiven records that -a was typed. It is needed because stations is never empty
         // after a plain parse: the first row leaves the default there and must still report that
         // no station was given.
         return o.stationsGiven && o.stations == QList<qint32>{3} &&
                o.commissioning.action == CommissioningAction::Diff;
       }},
      {"--via /run/frenic/line1/control -1 F07:2",
       [](const HostOptions& o) { return o.onePass && o.variables.size() == 1; }},
  };
  for (const ViaCase& c : cases) {
    // Adds the row's arguments to any failure in this turn of the loop.
    SCOPED_TRACE(c.arguments);
    const ParsedOptions parsed = ParseOptions(Split(c.arguments));
    // Ends the whole test, not just this turn, so rows after a refused one are not tried.
    ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
    EXPECT_EQ(QStringLiteral("/run/frenic/line1/control"), parsed.options.viaPath);
    EXPECT_TRUE(c.holds(parsed.options));
  }
}

// The counterpart of the "read twice" errors, so that the check does not grow too strict. F07 and
// F08 are neighbours that do not overlap at one word each, unlike F07:2 and F08. M09 may also
// stand both in the poll list and under --once, as repeats count within --once or within the codes
// polled, not across the two.
TEST(HostOptions, ACodeOfOtherStationsIsNotTwice) {
  for (const char* arguments :
       {"-a 1,12 12:M09@1s 1:M09@1s", "-a 1,12 M09 12:M09@0.5s", "F07 F08", "M09 --once M09"}) {
    SCOPED_TRACE(arguments);
    // Uses no ParseWithPort: its M09 would be a second M09 in these rows and make them fail for
    // the wrong reason.
    const ParsedOptions parsed = ParseOptions(Split("-p /dev/ttyS0") + Split(arguments));
    EXPECT_TRUE(parsed.ok) << parsed.error.toStdString();
  }
}

// --help is accepted with neither a port nor a code, both of which an ordinary command line is
// refused for lacking.
TEST(HostOptions, HelpNeedsNoPortAndNamesEveryOptionLetter) {
  const ParsedOptions parsed = ParseOptions(Split("--help"));
  ASSERT_TRUE(parsed.ok);
  EXPECT_TRUE(parsed.help);
  const QString help = HelpText();
  // The comma after a letter matters: a bare "-b" would be found inside "--baud" as well, and the
  // check would pass even with the short form gone from the text.
  for (const char* option : {"-a,", "-b,", "-d,", "-P,", "-s,", "-o,", "-l,", "-1,", "-R,", "-v,",
                             "-V,", "--echo", "--simulate", "--trace", "--format", "--log",
                             "--final-write", "--final-timeout", "Exit status"}) {
    EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
  }
}

// The short way of giving a port, without -p. It works in first place; the same path after a code
// is refused, as PortAfterACode in kErrors shows.
TEST(HostOptions, AFirstArgumentThatNamesADeviceIsThePort) {
  const ParsedOptions parsed = ParseOptions(Split("/dev/ttyUSB0 -a 3 M09 M11"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_EQ(QStringLiteral("/dev/ttyUSB0"), parsed.options.port);
  // The path is taken out of the codes: M09 and M11 remain, and the 3 belongs to -a.
  EXPECT_EQ(2, parsed.options.variables.size());
}

// Both spellings must pass before the checks for a port and for something to poll.
TEST(HostOptions, VersionNeedsNoPort) {
  for (const char* arguments : {"-V", "--version"}) {
    const ParsedOptions parsed = ParseOptions(Split(arguments));
    ASSERT_TRUE(parsed.ok) << arguments;
    EXPECT_TRUE(parsed.version) << arguments;
  }
}

// --demo stands for a whole set of options and needs no port. Whoever changes the demo must keep
// the stop among the final writes, since the demo's own writes set a speed and start the motor.
TEST(HostOptions, DemoIsTheSimulatedRampWithTheMotorStoppedAtTheEnd) {
  const ParsedOptions parsed = ParseOptions(Split("--demo"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  const HostOptions& options = parsed.options;
  EXPECT_TRUE(options.simulate);
  // The sizes are asserted before the lists are indexed, because reading past the end of a QList
  // is undefined.
  ASSERT_EQ(2, options.writes.size());
  EXPECT_EQ(QList<quint16>{3000}, options.writes[0].words);  // S05 30.00 Hz
  EXPECT_EQ(QList<quint16>{1}, options.writes[1].words);     // S06 FWD
  ASSERT_EQ(1, options.finalWrites.size());
  // 0 is what S06=STOP gives, the opposite of the 1 written at the start.
  EXPECT_EQ(QList<quint16>{0}, options.finalWrites[0].words);
  EXPECT_EQ(6, options.variables.size());
  EXPECT_EQ(9, options.variables[0].number);  // M09 first
  ASSERT_EQ(1, options.onceReads.size());
  // A demo must have an end of its own. The test asks for a positive time and leaves the length
  // open, so it can be tuned without a change here.
  EXPECT_GT(options.durationMs, 0);
}

// The demo's own duration is a default that yields to the one typed. A bare 10 is in seconds,
// hence 10000 ms.
TEST(HostOptions, DemoKeepsTheDurationGiven) {
  const ParsedOptions parsed = ParseOptions(Split("--demo --duration 10"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_EQ(10000, parsed.options.durationMs);
}

// A site's catalogue of codes, given with --codes.
class CodesOptionTest : public testing::Test {
 protected:
  // Writes a catalogue with the given rows under a fixed name and returns its path. A second call
  // in the same test replaces the first file. The path later goes through Parse, which splits at
  // spaces, so it must not contain one.
  QString SiteFile(const char* rows) {
    const QString path = directory.filePath(QStringLiteral("site.tsv"));
    QFile file(path);
    // EXPECT, because ASSERT_TRUE returns without a value and so does not compile in a function
    // that returns a QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "# the pump on line 2 runs up to 60 Hz\n"
        "code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n");
    file.write(rows);
    // The QFile closes as it goes out of scope, which flushes what was written, so the parser
    // finds the complete file.
    return path;
  }
  // Takes two parts so that a test can put --codes on either side of another option. They are
  // QStrings rather than the plain text Split takes, because the file's path is known only at run
  // time.
  ParsedOptions Parse(const QString& before, const QString& after) {
    return ParseOptions(Split("-p /dev/ttyUSB0 M09") +
                        before.split(QLatin1Char(' '), Qt::SkipEmptyParts) +
                        after.split(QLatin1Char(' '), Qt::SkipEmptyParts));
  }
  // The result is dropped; the call is made for its side effect. The catalogue in use outlives a
  // single ParseOptions call, and without this a site's range or codes could reach tests that run
  // later in the same process.
  void TearDown() override { ParseOptions(Split("-p /dev/ttyUSB0 M09")); }  // the built-in codes

  // Made anew for each test, as GoogleTest builds a fresh fixture every time, and deleted with its
  // contents when the fixture goes.
  QTemporaryDir directory;
};

// The order of options must not matter: a write typed ahead of --codes is still judged by the
// file's range. Checking a value as soon as its option is read would use the built-in range, to
// 400 Hz, and let 61 through.
TEST_F(CodesOptionTest, ASitesRangeHoldsForWritesGivenBeforeOrAfterIt) {
  const QString codes =
      QStringLiteral("--codes ") +
      SiteFile("S05\tpump speed\tnumber\tHz\t0.01\tno\t0.00..60.00\tyes\tno\t-\t-\n");
  // 61 lies just above the site's limit of 60 but well inside the built-in range, so a refusal can
  // come from the file's row alone. Final writes are held to the same range as ordinary ones.
  for (const QString& write :
       {QStringLiteral("--write S05=61"), QStringLiteral("--final-write S05=61")}) {
    for (bool codesFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << write.toStdString() << (codesFirst ? " after" : " before"));
      const ParsedOptions parsed = codesFirst ? Parse(codes, write) : Parse(write, codes);
      EXPECT_FALSE(parsed.ok);
      EXPECT_TRUE(parsed.error.contains(QLatin1String("0.00 to 60.00 Hz")))
          << parsed.error.toStdString();
    }
  }
  // The upper end belongs to the range: 60 is accepted and, in steps of 0.01 Hz, becomes 6000.
  const ParsedOptions within = Parse(codes, QStringLiteral("--write S05=60"));
  ASSERT_TRUE(within.ok) << within.error.toStdString();
  EXPECT_EQ(QList<quint16>{6000}, within.options.writes[0].words);
  // Without the file the unit's own range holds again.
  const ParsedOptions without = Parse(QStringLiteral("--write S05=61"), QString());
  // Shows that a parse without --codes returns to the built-in catalogue, the behaviour TearDown
  // relies on: 61 Hz, refused above, now passes as 6100.
  ASSERT_TRUE(without.ok) << without.error.toStdString();
  EXPECT_EQ(QList<quint16>{6100}, without.options.writes[0].words);
}

// A code the catalogue does not know is known once a --codes file gives its line, and one
// whose writability that line leaves open (?) is written: only "no" is read-only.
TEST_F(CodesOptionTest, ASitesLineMakesACodeKnownAndAnOpenWritabilityIsNoRefusal) {
  // The two rows differ where it counts, in the writable column: "?" for o01 and "no" for o02.
  const QString codes = QStringLiteral("--codes ") +
                        SiteFile(
                            "o01\toption card setting\tword\t-\t-\tno\t?\t?\t?\t-\t-\n"
                            "o02\toption card monitor\tword\t-\t-\tno\t-\tno\t-\t-\t-\n");
  // The file is on disk by now but is not named on this command line, so o01 is still unknown.
  // This shows that the success below comes from --codes.
  EXPECT_FALSE(Parse(QString(), QStringLiteral("o01")).ok);  // without the file
  const ParsedOptions read = Parse(codes, QStringLiteral("o01 o02"));
  ASSERT_TRUE(read.ok) << read.error.toStdString();
  // M09 from Parse, then o01 and o02, which puts o01 at index 1.
  ASSERT_EQ(3, read.options.variables.size());
  EXPECT_EQ(6, read.options.variables[1].area);  // the lower-case 'o' group
  const ParsedOptions written = Parse(codes, QStringLiteral("--write o01=7"));
  ASSERT_TRUE(written.ok) << written.error.toStdString();
  // The row is of kind word and has no step, so 7 is sent as it stands, without scaling.
  EXPECT_EQ(QList<quint16>{7}, written.options.writes[0].words);
  const ParsedOptions readOnly = Parse(codes, QStringLiteral("--write o02=7"));
  EXPECT_FALSE(readOnly.ok);
  EXPECT_TRUE(readOnly.error.contains(QLatin1String("read-only"))) << readOnly.error.toStdString();
}

// The range ends in the letter O instead of a zero. The file is refused as a whole, even though
// the 30 being written would fit the range that was meant.
TEST_F(CodesOptionTest, ABadFileIsRefusedWithItsLineAndField) {
  const ParsedOptions parsed =
      Parse(QStringLiteral("--codes ") +
                SiteFile("S05\tpump speed\tnumber\tHz\t0.01\tno\t0..6O\tyes\tno\t-\t-\n"),
            QStringLiteral("--write S05=30"));
  EXPECT_FALSE(parsed.ok);
  // The message opens with the option and then the path, so the user sees which argument led to
  // the error.
  EXPECT_TRUE(parsed.error.startsWith(QLatin1String("--codes: ") + directory.path()))
      << parsed.error.toStdString();
  EXPECT_TRUE(parsed.error.contains(QLatin1String("site.tsv:3: field 'range': '0..6O'")))
      << parsed.error.toStdString();
}

// The examples in the help are part of what users rely on. raw:0x1234 and raw:4660 are the same
// word, in hexadecimal and in decimal.
TEST(HostOptions, HelpShowsTheSpellingsOfAWrite) {
  const QString help = HelpText();
  for (const char* spelling :
       {"S05=30.5Hz", "S06=FWD", "S06=STOP", "raw:0x1234", "raw:4660", "--codes FILE"}) {
    EXPECT_TRUE(help.contains(QLatin1String(spelling))) << spelling;
  }
}

// A code to read at a period of its own, as the command line spells it.
struct ReadCodeCase {
  const char* name;
  const char* arguments;  // after the port
  qint32 station;         // of the first code at a period
  qint64 periodMs;
  qint32 words;
  qsizetype inTurn;  // codes left to the read list's turn
};

// Needed beside the other two overloads because GoogleTest picks PrintTo by the row's type.
void PrintTo(const ReadCodeCase& c, std::ostream* out) { *out << c.name; }

const ReadCodeCase kReadCodes[] = {
    {"Seconds", "M09@0.5s F00", 0, 500, 1, 1},
    {"Milliseconds", "M11@200ms", 0, 200, 1, 0},
    {"MinutesOfSeveralWords", "F07:2@1m", 0, 60000, 2, 0},
    {"AtOneStation", "-a 1,12 12:M09@1s M11", 12, 1000, 1, 1},
    {"AtOneStationOfSeveralWords", "-a 1,12 12:F07:2@2s", 12, 2000, 2, 0},
    {"TheShortest", "M09@10ms", 0, 10, 1, 0},
    {"TheLongest", "F00@1440m", 0, 24LL * 3600 * 1000, 1, 0},
    // "at most 24 h (1440m)", as the message says it.
    {"TheLongestInHours", "F00@24h", 0, 24LL * 3600 * 1000, 1, 0},
    {"MinutesSpeltOut", "F00@2min", 0, 120000, 1, 0},
    {"AFractionOfAnHour", "F00@0.5h", 0, 1800000, 1, 0},
};

class ReadCodeTest : public testing::TestWithParam<ReadCodeCase> {};

// A code with a period moves from variables to periodicReads and must not stand in both, or it
// would be read in turn as well.
TEST_P(ReadCodeTest, APeriodTakesTheCodeOutOfTheTurn) {
  const ReadCodeCase& c = GetParam();
  // The port alone goes in front. The M09 of ParseWithPort would raise each inTurn count by one
  // and clash with rows that read M09 themselves.
  const ParsedOptions parsed = ParseOptions(Split("-p /dev/ttyUSB0") + Split(c.arguments));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  // first() on an empty list is undefined, so this has to stop the test.
  ASSERT_FALSE(parsed.options.periodicReads.isEmpty());
  // Refers into parsed, which must outlive it; the checks below stay within that scope.
  const ReadCode& read = parsed.options.periodicReads.first();
  EXPECT_EQ(c.station, read.station);
  EXPECT_EQ(c.periodMs, read.periodMs);
  EXPECT_EQ(c.words, read.code.words);
  EXPECT_EQ(c.inTurn, parsed.options.variables.size());
  // Spelt back as it is given, for a reload's comparison and the messages.
  ReadCode again;
  QString error;
  // The round trip compares the parsed values, not the text, so ReadCodeText is free to spell a
  // period in another unit, as long as ParseReadCode reads the same milliseconds and station from
  // it.
  ASSERT_TRUE(ParseReadCode(ReadCodeText(read), &again, &error)) << error.toStdString();
  EXPECT_EQ(read.periodMs, again.periodMs);
  EXPECT_EQ(read.station, again.station);
}

INSTANTIATE_TEST_SUITE_P(HostOptions, ReadCodeTest, testing::ValuesIn(kReadCodes),
                         [](const testing::TestParamInfo<ReadCodeCase>& row) {
                           return std::string(row.param.name);
                         });

// Which message comes matters as much as the refusal. "M09@0" is told that it must be more than 0,
// while "M09@5" is told that its unit is missing. "nans" reads as the number nan with the unit s,
// and as nan is not greater than 0 it gets that message. Periods also clash with options that set
// the pace of passes, -1 and -l.
const ErrorCase kPeriodErrors[] = {
    {"Zero", "-p /dev/ttyS0 M09@0s", "'M09@0s': '0s' is not a period: it must be more than 0"},
    {"ZeroWithoutUnit", "-p /dev/ttyS0 M09@0", "more than 0"},
    {"Negative", "-p /dev/ttyS0 M09@-1s", "more than 0"},
    {"NoUnit", "-p /dev/ttyS0 M09@5", "'5' has no unit: give 5s or 5ms"},
    {"Nothing", "-p /dev/ttyS0 M09@", "no period after '@'"},
    {"NotATime", "-p /dev/ttyS0 M09@soon", "'soon' is not a period"},
    {"AnUnknownUnit", "-p /dev/ttyS0 M09@2d", "'2d' is not a period"},
    {"AnHourPastTheLongest", "-p /dev/ttyS0 F00@25h", "at most 24 h (1440m)"},
    {"NotANumber", "-p /dev/ttyS0 M09@nans", "more than 0"},
    {"Absurd", "-p /dev/ttyS0 M09@100000s", "at most 24 h"},
    {"ShorterThanARequest", "-p /dev/ttyS0 M09@5ms", "at least 10ms"},
    {"AStationWithoutAPeriod", "-p /dev/ttyS0 -a 1,12 12:M09", "a period of its own"},
    {"AStationOutside", "-p /dev/ttyS0 40:M09@1s", "'40' is not a station"},
    {"AStationNotPolled", "-p /dev/ttyS0 -a 1,2 12:M09@1s", "station 12 is not polled"},
    {"OnePass", "-p /dev/ttyS0 -1 M09@1s", "--one-pass"},
    {"PacedPasses", "-p /dev/ttyS0 -l 1s M09@0.2s F00", "in place of -l"},
    {"NotACode", "-p /dev/ttyS0 X09@1s", "F E C P H A o S M"},
};

// Kept apart from ErrorTest so that the rows about periods can be run by themselves.
class PeriodErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(PeriodErrorTest, RefusedWithWhatToFix) {
  // The rows carry their own port, and also their own -a where the station is what is being
  // tested.
  const ParsedOptions parsed = ParseOptions(Split(GetParam().arguments));
  EXPECT_FALSE(parsed.ok);
  EXPECT_TRUE(parsed.error.contains(QLatin1String(GetParam().hint)))
      << "message: " << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostOptions, PeriodErrorTest, testing::ValuesIn(kPeriodErrors),
                         [](const testing::TestParamInfo<ErrorCase>& row) {
                           return std::string(row.param.name);
                         });

// Ties the help to the period syntax: a spelling changed in the parser or in the text should be
// changed in both.
TEST(HostOptions, HelpShowsTheSpellingsOfAPeriod) {
  const QString help = HelpText();
  for (const char* spelling : {"CODE@PERIOD", "M09@0.5s", "M11@200ms", "12:M09@1s", "10 %"}) {
    EXPECT_TRUE(help.contains(QLatin1String(spelling))) << spelling;
  }
}

struct TimeCase {
  const char* text;
  // How many milliseconds one unit is worth when the text names none: 1000 reads a bare number as
  // seconds, 1 as milliseconds.
  int bareUnitMs;
  bool ok;
  qint64 milliseconds;
};

// Tests ParseTime directly, where both the bare unit and the result can be seen. A unit in the
// text overrides the bare one: "2ms" with 1000 is 2, not 2000. "0.5" with 1000 is 500 and "250"
// with 1 is 250. A unit without a number ("h") and a spelling close to a known one ("2mins") are
// refused.
TEST(HostParseTime, UnitsAndBareNumbers) {
  const TimeCase cases[] = {
      {"0.5", 1000, true, 500},
      {"500ms", 1000, true, 500},
      {"2s", 1, true, 2000},
      {"2m", 1, true, 120000},
      {"250", 1, true, 250},
      {"-1", 1, false, 0},
      {"fast", 1, false, 0},
      {"", 1, false, 0},
      // Minutes spelt out and hours, beside m for minutes; ms stays milliseconds.
      {"2min", 1, true, 120000},
      {"1.5h", 1, true, 5400000},
      {"2ms", 1000, true, 2},
      {"2d", 1, false, 0},
      {"2mins", 1, false, 0},
      {"h", 1, false, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no row expects, so a call that reports success without setting the result is
    // caught.
    qint64 ms = -7;
    EXPECT_EQ(c.ok, ParseTime(QString::fromLatin1(c.text), c.bareUnitMs, &ms));
    // After a refusal the result is not looked at: the test makes no promise about what ParseTime
    // leaves there.
    if (c.ok) {
      EXPECT_EQ(c.milliseconds, ms);
    }
  }
}

}  // namespace
}  // namespace host
