// A line's configuration file: each kind of key gives the setting the command line would, every
// fault is named with the file, line and key, and the options beside the file win.
#include "app/config_file.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <functional>

#include "app/host_options.h"

namespace host {
namespace {

// Each test writes a TOML text to disk with Write and sends it through ParseOptions with Parse, so
// the file reader and the option parser are exercised together. googletest builds a new fixture
// for each test, so no file is carried from one test to another.
class ConfigFileTest : public testing::Test {
 protected:
  // Opening with WriteOnly truncates, so writing the same name again within a test replaces the
  // earlier text. The QFile closes as it goes out of scope, which flushes the bytes before the
  // caller has the path parsed. The text ends at its first NUL.
  QString Write(const char* text, const char* name = "line1.toml") {
    const QString path = directory.filePath(QLatin1String(name));
    QFile file(path);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }
  // Puts --config and the path first and the options of `beside` after them, as on a command line.
  // Each call rewrites line1.toml, so the path in an error message is the same for each case of a
  // table.
  ParsedOptions Parse(const char* text, const QStringList& beside = {}) {
    return ParseOptions(QStringList{QStringLiteral("--config"), Write(text)} + beside);
  }

  // Its destructor removes the directory with the files written in it.
  QTemporaryDir directory;
};

struct KeyCase {
  const char* name;
  const char* text;  // after a port and a code
  // Run only once the text has parsed; true when the options hold what the key should have set.
  std::function<bool(const HostOptions&)> holds;
};

TEST_F(ConfigFileTest, EachKindOfKeyGivesTheSettingOfItsOption) {
  const KeyCase cases[] = {
      {"string", "", [](const HostOptions& o) { return o.port == QLatin1String("/dev/ttyUSB0"); }},
      {"integer", "baud = 19200", [](const HostOptions& o) { return o.baud == 19200; }},
      {"time as a number", "timeout = 0.25",
       [](const HostOptions& o) { return o.readTimeoutMs == 250; }},
      {"time as text", "timeout = \"300ms\"",
       [](const HostOptions& o) { return o.readTimeoutMs == 300; }},
      {"stations", "station = \"1:3,12\"",
       [](const HostOptions& o) {
         // For stations the colon gives a range from first to last: "1:3" is 1, 2 and 3, then 12
         // follows.
         return o.stations == QList<qint32>{1, 2, 3, 12};
       }},
      {"switch on", "echo = true", [](const HostOptions& o) { return o.echo; }},
      {"switch off", "echo = false", [](const HostOptions& o) { return !o.echo; }},
      {"a list repeats the option", "write = [\"S05=30\", \"S06=FWD\"]",
       [](const HostOptions& o) {
         // Looks at the second element, so a list that kept only its first value would fail. FWD
         // becomes the word 1.
         return o.writes.size() == 2 && o.writes[1].words == QList<quint16>{1};
       }},
      {"codes", "",
       [](const HostOptions& o) {
         // For codes the number after the colon is a count of words, unlike the range of stations:
         // "F07:2" stays one entry of two words, beside the entry for M09.
         return o.variables.size() == 2 && o.variables[1].area == 0 && o.variables[1].words == 2;
       }},
      {"a table of options", "[mqtt]\nurl = \"mqtt://broker.local\"\nprefix = \"plant/line3\"",
       [](const HostOptions& o) {
         return o.mqtt.enabled && o.mqtt.host == QLatin1String("broker.local") &&
                o.mqtt.prefix == QLatin1String("plant/line3");
       }},
      {"the gateway's state directory", "[mqtt]\nurl = \"mqtt://b\"\nstate-dir = \"/var/lib/x\"",
       [](const HostOptions& o) { return o.mqtt.stateDirectory == QLatin1String("/var/lib/x"); }},
      // An option whose value is a list by commas takes a list of the file whole: every element,
      // not the last alone.
      {"stations as a list", "station = [\"1\", \"3:4\"]",
       [](const HostOptions& o) {
         // Each element keeps the range form of the option: "1" gives 1, and "3:4" gives 3 and 4.
         return o.stations == QList<qint32>{1, 3, 4};
       }},
      {"the control socket", "control = \"/run/frenic/line1/control\"",
       [](const HostOptions& o) {
         return o.controlPath == QLatin1String("/run/frenic/line1/control");
       }},
      {"the writes MQTT may make as a list",
       "[mqtt]\nurl = \"mqtt://b\"\nallow-write = [\"S05\", \"S06\"]",
       [](const HostOptions& o) { return o.mqtt.allowedWrites.size() == 2; }},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A named variable keeps the bytes alive while Parse reads them through constData().
    const QByteArray text =
        QByteArray("port = \"/dev/ttyUSB0\"\nread = [\"M09\", \"F07:2\"]\n") + c.text + '\n';
    const ParsedOptions parsed = Parse(text.constData());
    // Fatal, since the options of a failed parse say nothing about the key; the cases after it are
    // then not run.
    ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
    EXPECT_TRUE(c.holds(parsed.options));
  }
}

struct FaultCase {
  const char* name;
  const char* text;
  const char* says;  // the message holds "FILE:LINE:COLUMN: key..." and this
};

// Positions count from 1 and point at the value, not at its key: in "speed = 9600" the value
// starts at column 9, hence ":2:9:". In read = ["M09", "X01"] the opening quote of the second
// element is at column 16, while an empty list is named at its bracket, column 8.
TEST_F(ConfigFileTest, EachFaultIsNamedWithItsFileLineAndKey) {
  const FaultCase cases[] = {
      {"unknown key", "port = \"/dev/ttyUSB0\"\nspeed = 9600\n", ":2:9: speed: no such setting"},
      {"unknown key in a table", "port = \"/dev/ttyUSB0\"\n[mqtt]\nhost = \"x\"\n",
       ":3:8: mqtt.host: no such setting"},
      {"a value the option refuses", "port = \"/dev/ttyUSB0\"\nbaud = 1234\n",
       ":2:8: baud: '1234'"},
      {"a switch given a value", "port = \"/dev/ttyUSB0\"\necho = \"yes\"\n",
       ":2:8: echo: a switch: give true or false"},
      {"a value given as a switch", "port = \"/dev/ttyUSB0\"\nbaud = true\n",
       ":2:8: baud: give a value"},
      // A value of a list is named where it stands in the list.
      {"a code that is none", "port = \"/dev/ttyUSB0\"\nread = [\"M09\", \"X01\"]\n",
       ":2:16: read:"},
      {"a period of nothing", "port = \"/dev/ttyUSB0\"\nread = [\"M09@0s\"]\n",
       ":2:9: read: 'M09@0s': '0s' is not a period"},
      {"a list of lists", "port = \"/dev/ttyUSB0\"\nwrite = [[\"S05=1\"]]\n",
       "write: a list holds strings or numbers only"},
      {"tables nested", "port = \"/dev/ttyUSB0\"\n[mqtt.tls]\ncafile = \"x\"\n",
       "mqtt.tls: tables go one level deep"},
      {"a key twice", "port = \"/dev/ttyUSB0\"\nbaud = 9600\nbaud = 19200\n", ":3:"},
      {"not in a file", "port = \"/dev/ttyUSB0\"\ncheck = true\n",
       ":2:9: check: given on the command line only"},
      {"bad syntax", "port = \n", ":1:"},
      {"an empty list", "port = \"/dev/ttyUSB0\"\nread = []\n",
       ":2:8: read: an empty list; leave the key out"},
      {"an empty list of a table", "port = \"/dev/ttyUSB0\"\nread = [\"M09\"]\n[mqtt]\nurl = []\n",
       ":4:7: mqtt.url: an empty list"},
      {"a code the catalogue does not know", "port = \"/dev/ttyUSB0\"\nread = [\"M09\", \"M99\"]\n",
       ":2:16: read: 'M99' is not in the catalogue"},
      {"a code once that the catalogue does not know",
       "port = \"/dev/ttyUSB0\"\nread = [\"M09\"]\nonce = [\"M26\", \"M62\"]\n",
       ":3:16: once: 'M62' is not in the catalogue"},
      {"a station that is not polled",
       "port = \"/dev/ttyUSB0\"\nstation = \"1\"\nread = [\"M09\", \"7:M11@1s\"]\n",
       ":3:16: read: '7:M11@1s': station 7 is not polled"},
      {"periods beside paced passes",
       "port = \"/dev/ttyUSB0\"\ninterval = \"1s\"\nread = [\"M09@0.2s\", \"F00\"]\n",
       ":3:9: read: 'M09@0.2s': -l paces the passes"},
      {"periods with one pass", "port = \"/dev/ttyUSB0\"\none-pass = true\nread = [\"M09@1s\"]\n",
       ":3:9: read: 'M09@1s': --one-pass reads every code once"},
      // Settings that cannot go together, named at the one the file gives.
      {"a simulator beside a port", "port = \"/dev/ttyUSB0\"\nsimulate = true\nread = [\"M09\"]\n",
       ":2:12: simulate: --simulate starts a simulated inverter in place of a port"},
      {"simulator faults without one",
       "port = \"/dev/ttyUSB0\"\nsim-fault = [\"drop\"]\nread = [\"M09\"]\n",
       ":2:13: sim-fault: --sim-fault and --sim-no-link set up the simulator"},
      {"a read-only code MQTT may write",
       "port = \"/dev/ttyUSB0\"\nread = [\"M09\"]\n[mqtt]\nurl = \"mqtt://b\"\nallow-write = "
       "\"S05,M09\"\n",
       ":5:15: mqtt.allow-write: 'M09' (output frequency) is read-only"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedOptions parsed = Parse(c.text);
    EXPECT_FALSE(parsed.ok);
    // Holds for each case, also for those whose `says` gives no position.
    EXPECT_TRUE(parsed.error.startsWith(directory.filePath(QStringLiteral("line1.toml")) + ':'))
        << parsed.error.toStdString();
    // A part of the message is enough, so the wording after it may change without breaking the
    // table.
    EXPECT_TRUE(parsed.error.contains(QLatin1String(c.says))) << parsed.error.toStdString();
  }
}

// The one read list is split in two: an entry with "@" goes to periodicReads, a plain one to
// variables. Both lists keep the order of the file.
TEST_F(ConfigFileTest, ReadTakesCodesAtTheirPeriodsBesideTheCodesInTurn) {
  const ParsedOptions parsed = Parse(
      "port = \"/dev/ttyUSB0\"\nstation = \"1,12\"\n"
      "read = [\"M09@0.5s\", \"F00\", \"12:M11@200ms\"]\n");
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  const HostOptions& o = parsed.options;
  ASSERT_EQ(1, o.variables.size());
  EXPECT_EQ(0, o.variables[0].area);  // F00
  ASSERT_EQ(2, o.periodicReads.size());
  // "0.5s" and "200ms" both come out in milliseconds, 500 and 200.
  EXPECT_EQ(500, o.periodicReads[0].periodMs);
  // 0 where the entry names no station; the "12:" of the third entry gives 12 below.
  EXPECT_EQ(0, o.periodicReads[0].station);
  EXPECT_EQ(200, o.periodicReads[1].periodMs);
  EXPECT_EQ(12, o.periodicReads[1].station);
}

// A code listed twice is named at both places, each with its line and column in the file.
TEST_F(ConfigFileTest, ACodeListedTwiceIsNamedAtBothPlaces) {
  // The expected message is put together as path, `second`, `what`, path, `first`. The repeat
  // comes first, since the fault is reported there, and the earlier place follows in the same
  // message.
  struct TwiceCase {
    const char* name;
    const char* text;  // after the port
    const char* second;
    const char* what;
    const char* first;
  };
  const TwiceCase cases[] = {
      {"in turn and at a period", "read = [\"M09\", \"M11\", \"M09@0.5s\"]\n",
       ":2:23: read: 'M09@0.5s'", ": M09 is read twice, here and at ", ":2:9 ('M09')"},
      {"a word of two", "read = [\"F07:2\",\n        \"F08\"]\n", ":3:9: read: 'F08'",
       ": F08 is read twice, here and at ", ":2:9 ('F07:2')"},
      {"at one station", "station = \"1,12\"\nread = [\"12:M09@1s\", \"12:M09@2s\"]\n",
       ":3:22: read: '12:M09@2s'", ": M09 at station 12 is read twice, here and at ",
       ":3:9 ('12:M09@1s')"},
      {"once", "read = [\"M09\"]\nonce = [\"M26\", \"M26\"]\n", ":3:16: once: 'M26'",
       ": M26 is listed twice, here and at ", ":3:9 ('M26')"},
  };
  const QString path = directory.filePath(QStringLiteral("line1.toml"));
  for (const TwiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray text = QByteArray("port = \"/dev/ttyUSB0\"\n") + c.text;
    const ParsedOptions parsed = Parse(text.constData());
    EXPECT_FALSE(parsed.ok);
    const QString expected = path + QLatin1String(c.second) + QLatin1String(c.what) + path +
                             QLatin1String(c.first) + QStringLiteral(": give each code once");
    // The whole message is compared, so a further fault reported beside this one would fail the
    // case.
    EXPECT_EQ(expected.toStdString(), parsed.error.toStdString());
  }
}

TEST_F(ConfigFileTest, EveryFaultOfTheFileIsToldAtOnceInItsOrder) {
  // The keys stand against alphabetical order on purpose of the check: a report sorted by key
  // would put alpha first and fail.
  const ParsedOptions parsed = Parse("port = \"/dev/ttyUSB0\"\nzeta = 1\nalpha = 2\n");
  ASSERT_FALSE(parsed.ok);
  const QStringList lines = parsed.error.split(QLatin1Char('\n'));
  // One line for each fault and no line break at the end, which split would turn into a third,
  // empty element. The text lists no codes to read either, and no line about that is expected.
  ASSERT_EQ(2, lines.size()) << parsed.error.toStdString();
  EXPECT_TRUE(lines[0].contains(QLatin1String("zeta")));
  EXPECT_TRUE(lines[1].contains(QLatin1String("alpha")));
}

TEST_F(ConfigFileTest, OptionsBesideTheFileWinAndTheirListsReplaceItsLists) {
  const char* text =
      "port = \"/dev/ttyUSB0\"\nbaud = 19200\nread = [\"M09\", \"M11\"]\n"
      "write = [\"S05=30\", \"S06=FWD\"]\n";
  // F03 stands without an option and is taken as a code to read, so it replaces the file's read
  // list just as --write replaces the file's write list.
  const ParsedOptions parsed =
      Parse(text, {QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("--write"),
                   QStringLiteral("S06=STOP"), QStringLiteral("F03")});
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_EQ(9600, parsed.options.baud);
  // One write, not three: lists are replaced and not joined.
  ASSERT_EQ(1, parsed.options.writes.size());
  // STOP is the word 0, where the file's FWD would have given 1.
  EXPECT_EQ(QList<quint16>{0}, parsed.options.writes[0].words);
  ASSERT_EQ(1, parsed.options.variables.size());  // F03 alone
  EXPECT_EQ(3, parsed.options.variables[0].number);

  // What the command line leaves alone stays as the file says.
  const ParsedOptions kept = Parse(text, {QStringLiteral("--retries"), QStringLiteral("5")});
  ASSERT_TRUE(kept.ok) << kept.error.toStdString();
  EXPECT_EQ(19200, kept.options.baud);
  EXPECT_EQ(2, kept.options.writes.size());
  EXPECT_EQ(2, kept.options.variables.size());
}

// Calls ReadConfigFile directly, without the option parser. The error list is cleared between
// calls so that element 0 belongs to the latest one.
TEST_F(ConfigFileTest, OnlyARegularFileOfReasonableSizeIsRead) {
  QStringList errors;
  ConfigFile file;
  EXPECT_FALSE(ReadConfigFile(directory.path(), &file, &errors));
  // value(0) gives an empty string for an empty list, so a refusal without a message fails the
  // check instead of reading out of bounds.
  EXPECT_TRUE(errors.value(0).contains(QLatin1String("not a regular file")));
  errors.clear();
  EXPECT_FALSE(ReadConfigFile(directory.filePath(QStringLiteral("none.toml")), &file, &errors));
  EXPECT_TRUE(errors.value(0).contains(QLatin1String("no such file")));
  errors.clear();
  // One byte over the limit. In TOML a run of '#' is a single comment, so the size is what is
  // wrong with this file and not its syntax.
  const QByteArray large(kLargestConfigBytes + 1, '#');
  EXPECT_FALSE(ReadConfigFile(Write(large.constData(), "large.toml"), &file, &errors));
  EXPECT_TRUE(errors.value(0).contains(QLatin1String("more than a configuration file may have")))
      << errors.join(QLatin1Char('\n')).toStdString();
}

// The counterpart of the "not in a file" case above: `check` as a key is refused, while --check on
// the command line beside --config is accepted and sets checkOnly.
TEST_F(ConfigFileTest, CheckIsTakenOnlyBesideAFile) {
  const ParsedOptions parsed =
      Parse("port = \"/dev/ttyUSB0\"\nread = [\"M09\"]\n", {QStringLiteral("--check")});
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_TRUE(parsed.options.checkOnly);
}

}  // namespace
}  // namespace host
