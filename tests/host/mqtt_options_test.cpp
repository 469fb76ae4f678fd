// frenic-poll's MQTT options: parsed with the rest of the command line, the broker address, and
// the checks that keep a password off the command line.
#include "mqtt/mqtt_options.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryFile>
#include <functional>

#include "app/host_options.h"

namespace host {
namespace {

// Splits on single spaces with no quoting, so an argument holding a space can't be written this
// way. Where a call joins several literals, each one but the last has to end in a space, or two
// arguments would run together.
QStringList Args(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The MQTT options stand before, between and after the plain ones, with values given both as
// --name=value and as --name value. M09 must still come out as the one variable and S05=0.10 as
// the one write.
TEST(MqttOptions, ParsedBesideTheOtherOptions) {
  const ParsedOptions parsed = ParseOptions(Args(
      "--simulate --mqtt mqtt://broker:1884 M09 --mqtt-prefix=plant/line1 --mqtt-discovery "
      "--mqtt-allow-write S05,S06 -w S05=0.10 --mqtt-user gw"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_TRUE(parsed.options.simulate);
  ASSERT_EQ(1, parsed.options.variables.size());
  EXPECT_EQ(9, parsed.options.variables[0].number);
  ASSERT_EQ(1, parsed.options.writes.size());
  EXPECT_EQ(5, parsed.options.writes[0].code.number);
  // S05 counts in hundredths, so 0.10 becomes the word 10.
  EXPECT_EQ(QList<quint16>{10}, parsed.options.writes[0].words);
  const MqttSettings& settings = parsed.options.mqtt;
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(QStringLiteral("broker"), settings.host);
  EXPECT_EQ(1884, settings.port);
  EXPECT_EQ(QStringLiteral("plant/line1"), settings.prefix);
  EXPECT_TRUE(settings.discovery);
  EXPECT_EQ(QStringLiteral("gw"), settings.user);
  // ASSERT stops the test here on a wrong count, since indexing a QList past its end is undefined.
  ASSERT_EQ(2, settings.allowedWrites.size());
  EXPECT_EQ(5, settings.allowedWrites[0].number);
  EXPECT_EQ(6, settings.allowedWrites[1].number);
}

// What follows a bare -- is taken as a positional argument, so --mqtt is read as a function code
// and refused as one, and the gateway stays off.
TEST(MqttOptions, AfterADoubleDashTheyAreNoOptions) {
  const ParsedOptions parsed = ParseOptions(Args("--simulate M09 -- --mqtt"));
  EXPECT_FALSE(parsed.ok);
  EXPECT_FALSE(parsed.options.mqtt.enabled);
  EXPECT_TRUE(parsed.error.contains(QLatin1String("'--mqtt' is not a function code")))
      << parsed.error.toStdString();
}

// One refused command line: arguments are appended to a valid start, and inError is a piece of
// text that the reason must contain.
struct BadOptionCase {
  const char* name;
  const char* arguments;
  const char* inError;
};
// Durations without a unit are seconds: 10ms is 0.01 s, under the lower limit of 0.1, and 2d is
// 172800 s, over 86400. A code with :2 covers two consecutive numbers, so H39:2 means H39 and H40,
// and the error names the word that fails as well as the text that was typed. A lone comma gives
// an empty list, which is refused rather than taken as no writes allowed.
const BadOptionCase kBadOptions[] = {
    {"PasswordOnTheCommandLine", "--mqtt-password secret", "FRENIC_MQTT_PASSWORD"},
    {"UnknownMqttOption", "--mqtt-qos 2", "Unknown option 'mqtt-qos'"},
    {"MissingValue", "--mqtt", "Missing value after '--mqtt'"},
    {"FlagWithValue", "--mqtt-discovery=yes", "Unexpected value after '--mqtt-discovery'"},
    {"BadAllowedCode", "--mqtt-allow-write S05,Q1", "Q1"},
    {"EmptyAllowList", "--mqtt-allow-write ,", "S05,S06"},
    {"WildcardPrefix", "--mqtt-prefix frenic/#", "'+' or '#'"},
    {"EmptyLevelPrefix", "--mqtt-prefix a//b", "empty levels"},
    {"TooShortReconnect", "--mqtt-reconnect-max 10ms", "0.1 to 3600"},
    {"NoWriteMaxAge", "--mqtt-write-max-age 0", "0.1 to 86400"},
    {"WriteMaxAgeBeyondTheSession", "--mqtt-write-max-age 2d", "0.1 to 86400"},
    // Brokers drop a client's publishes to topics that start with '$'.
    {"SystemTopicPrefix", "--mqtt-prefix $SYS/x", "'$SYS/x' is not a topic prefix"},
    {"DollarPrefix", "--mqtt-prefix $plant", "starts with '$'"},
    // A /set that could never be written is refused at the start, not answered twice later.
    {"ReadOnlyAllowed", "--mqtt-allow-write S05,M09",
     "--mqtt-allow-write: 'M09' (output frequency) is read-only"},
    {"ReadOnlyWordOfSeveral", "--mqtt-allow-write H39:2",
     "'H39:2': H40 (heat sink's highest temperature) is read-only"},
    {"UnknownAllowed", "--mqtt-allow-write S05,S50", "'S50' is not in the catalogue"},
    {"UnknownWordAllowed", "--mqtt-allow-write F18:2", "'F18:2': F19 is not in the catalogue"},
    {"AllowedTwice", "--mqtt-allow-write S05,S06,S05",
     "--mqtt-allow-write: 'S05': S05 is listed twice, here and at --mqtt-allow-write ('S05')"},
};

// A bare number is in seconds and may have a fraction, 2.5 giving 2500 ms, while the suffix ms is
// taken as it stands. The command lines here have no --mqtt, and parsing accepts the option all
// the same.
TEST(MqttOptions, TheWriteMaxAgeIsTenSecondsUnlessGiven) {
  EXPECT_EQ(10000, ParseOptions(Args("--simulate M09")).options.mqtt.writeMaxAgeMs);
  const ParsedOptions parsed = ParseOptions(Args("--simulate M09 --mqtt-write-max-age 2.5"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_EQ(2500, parsed.options.mqtt.writeMaxAgeMs);
  EXPECT_EQ(
      500,
      ParseOptions(Args("--simulate M09 --mqtt-write-max-age 500ms")).options.mqtt.writeMaxAgeMs);
}

TEST(MqttOptions, BadValuesAreRefusedWithTheReason) {
  for (const BadOptionCase& c : kBadOptions) {
    SCOPED_TRACE(c.name);
    // The first part is valid by itself, so a refusal can only come from the arguments of the
    // case.
    const ParsedOptions parsed = ParseOptions(Args("--simulate M09") + Args(c.arguments));
    EXPECT_FALSE(parsed.ok);
    EXPECT_TRUE(parsed.error.contains(QLatin1String(c.inError))) << parsed.error.toStdString();
    // The password row passes the word secret as its value, and the reason must not repeat it,
    // because error texts get printed and logged.
    EXPECT_FALSE(parsed.error.contains(QLatin1String("secret")));
  }
}

// Only "no" is read-only: a code whose writability the catalogue leaves open (?) may be written
// from /set, for the inverter to judge.
TEST(MqttOptions, ACodeOfUnknownWritabilityMayBeAllowed) {
  // The file is deleted when this object goes out of scope, so it must live until the parser has
  // read it. Its name exists only once open() has succeeded.
  QTemporaryFile site;
  ASSERT_TRUE(site.open());
  // Columns are separated by tabs. The eighth, writable, holds ? here, which is the value under
  // test.
  site.write(
      "code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n"
      "o01\toption card setting\tword\t-\t-\tno\t?\t?\t?\t-\t-\n");
  // The parser opens the file by name, so text still held in the write buffer would be missing for
  // it.
  site.flush();
  // The file name is added as its own list element, because Args would cut a temporary path that
  // contains a space.
  const ParsedOptions parsed = ParseOptions(
      Args("--simulate M09 --mqtt mqtt://localhost --mqtt-allow-write S05,o01 --codes") +
      QStringList{site.fileName()});
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  ASSERT_EQ(2, parsed.options.mqtt.allowedWrites.size());
  EXPECT_EQ(6, parsed.options.mqtt.allowedWrites[1].area);
  // The codes read with --codes outlast the parse that read them, so without this call later tests
  // in the same process would still run with the site's file.
  ParseOptions(Args("--simulate M09"));  // the built-in codes again
}

// One address and what it must be parsed into. In rows with ok false the last three fields are
// fillers and are not compared.
struct UrlCase {
  const char* url;
  bool ok;
  const char* host;
  int port;
  bool tls;
};
// Without a port, mqtt gives 1883 and mqtts gives 8883. The brackets around an IPv6 address are
// not part of the host, and one trailing slash is accepted. Ports 0 and 65536 lie just outside the
// range 1 to 65535.
const UrlCase kUrls[] = {
    {"mqtt://localhost", true, "localhost", 1883, false},
    {"mqtt://localhost:1884/", true, "localhost", 1884, false},
    {"mqtts://broker.plant", true, "broker.plant", 8883, true},
    {"mqtts://10.0.0.5:9883", true, "10.0.0.5", 9883, true},
    {"mqtt://[::1]:1883", true, "::1", 1883, false},
    {"tcp://localhost:1883", false, "", 0, false},
    {"localhost:1883", false, "", 0, false},
    {"mqtt://:1883", false, "", 0, false},
    {"mqtt://host:0", false, "", 0, false},
    {"mqtt://host:65536", false, "", 0, false},
    {"mqtt://user:pw@host", false, "", 0, false},  // credentials stay out of the address
};

TEST(MqttUrl, SchemeHostAndPort) {
  for (const UrlCase& c : kUrls) {
    SCOPED_TRACE(c.url);
    // Made anew for each row, so a host or port left by an earlier address can't make a later one
    // pass.
    MqttSettings settings;
    QString error;
    ASSERT_EQ(c.ok, ParseMqttUrl(QString::fromLatin1(c.url), &settings, &error));
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(QString::fromLatin1(c.host), settings.host);
    EXPECT_EQ(c.port, settings.port);
    EXPECT_EQ(c.tls, settings.tls);
  }
}

// With no prefix given, the default is frenic/ followed by the host name passed as second
// argument.
TEST(MqttSettingsCompleted, DefaultPrefixFromTheHostName) {
  MqttSettings settings;
  settings.enabled = true;
  QString error;
  ASSERT_TRUE(CompleteMqttSettings(&settings, QStringLiteral("hall2"), QString(), &error));
  EXPECT_EQ(QStringLiteral("frenic/hall2"), settings.prefix);
  // The first call stored frenic/hall2 in settings, so the prefix is emptied to have the default
  // built again. In a+b#c each wildcard character is then replaced by an underscore.
  settings.prefix.clear();
  ASSERT_TRUE(CompleteMqttSettings(&settings, QStringLiteral("a+b#c"), QString(), &error));
  EXPECT_EQ(QStringLiteral("frenic/a_b_c"), settings.prefix);  // no wildcards in topics
}

// The third argument is the password's value, so the test needs no environment variable of its
// own. A password with no user to go with it is an error, and the message names the option to add
// without showing the password.
TEST(MqttSettingsCompleted, PasswordFromTheEnvironmentForAUser) {
  MqttSettings settings;
  settings.enabled = true;
  settings.user = QStringLiteral("gw");
  QString error;
  ASSERT_TRUE(CompleteMqttSettings(&settings, QStringLiteral("h"), QStringLiteral("pw"), &error));
  EXPECT_EQ(QStringLiteral("pw"), settings.password);

  MqttSettings noUser;
  noUser.enabled = true;
  EXPECT_FALSE(CompleteMqttSettings(&noUser, QStringLiteral("h"), QStringLiteral("pw"), &error));
  EXPECT_TRUE(error.contains(QLatin1String("--mqtt-user")));
  EXPECT_FALSE(error.contains(QLatin1String("pw")));
}

// One settings object goes through three states: a readable file without TLS is refused, the same
// file with TLS passes, and a path that can't be opened is refused even with TLS. The temporary
// file is empty, so passing says nothing about its content being a usable certificate.
TEST(MqttSettingsCompleted, CertificateAuthorityOnlyForTls) {
  QTemporaryFile authority;
  ASSERT_TRUE(authority.open());
  MqttSettings settings;
  settings.enabled = true;
  settings.caFile = authority.fileName();
  QString error;
  EXPECT_FALSE(CompleteMqttSettings(&settings, QStringLiteral("h"), QString(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("mqtts://")));
  settings.tls = true;
  EXPECT_TRUE(CompleteMqttSettings(&settings, QStringLiteral("h"), QString(), &error));
  settings.caFile = QStringLiteral("/nonexistent/ca.pem");
  EXPECT_FALSE(CompleteMqttSettings(&settings, QStringLiteral("h"), QString(), &error));
}

// enabled is left at its default, which is what marks the broker as not given.
TEST(MqttSettingsCompleted, GatewayOptionsNeedABroker) {
  MqttSettings settings;
  settings.discovery = true;
  QString error;
  EXPECT_FALSE(CompleteMqttSettings(&settings, QStringLiteral("h"), QString(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("--mqtt URL")));
}

// Checked in two steps: completing the settings refuses a state directory without a broker, and
// parsing a full command line carries the path through unchanged.
TEST(MqttSettingsCompleted, TheStateDirectoryNeedsABrokerToo) {
  MqttSettings settings;
  settings.stateDirectory = QStringLiteral("/var/lib/frenic");
  QString error;
  EXPECT_FALSE(CompleteMqttSettings(&settings, QStringLiteral("h"), QString(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("--mqtt URL")));
  const ParsedOptions parsed =
      ParseOptions(Args("--simulate M09 --mqtt mqtt://b --mqtt-state-dir /srv/gw"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_EQ(QStringLiteral("/srv/gw"), parsed.options.mqtt.stateDirectory);
}

// The option names a directory for this run; systemd names the unit's own (StateDirectory=).
TEST(MqttStateDirectory, TheOptionElseTheServicesElseNone) {
  struct DirectoryCase {
    const char* name;
    const char* option;
    // May hold several paths joined by colons, of which the first is used. It counts only when the
    // option is empty.
    const char* variable;  // $STATE_DIRECTORY
    const char* directory;
  };
  const DirectoryCase cases[] = {
      {"Neither", "", "", ""},
      {"TheServices", "", "/var/lib/frenic", "/var/lib/frenic"},
      {"TheFirstOfSeveral", "", "/var/lib/frenic:/var/lib/other", "/var/lib/frenic"},
      {"TheOptionOverTheServices", "/srv/gw", "/var/lib/frenic", "/srv/gw"},
      {"TheOptionAlone", "/srv/gw", "", "/srv/gw"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromLatin1(c.directory),
              MqttStateDirectory(QString::fromLatin1(c.option), QString::fromLatin1(c.variable)));
  }
  EXPECT_TRUE(HelpText().contains(QLatin1String("--mqtt-state-dir")));
  EXPECT_TRUE(HelpText().contains(QLatin1String("STATE_DIRECTORY")));
}

// Each fault names the option it is about, for that option's place in a configuration file.
TEST(MqttSettingsCompleted, EachFaultNamesItsOption) {
  // set puts the fault into fresh settings, password is handed to the call as the environment's
  // value, and option is the expected name, written without its leading dashes.
  struct OptionCase {
    const char* name;
    std::function<void(MqttSettings&)> set;
    const char* password;
    const char* option;
  };
  // The last case is blamed on mqtt and not on a user option, though the user is what is lacking.
  const OptionCase cases[] = {
      {"aGatewayOptionWithoutABroker", [](MqttSettings& s) { s.discovery = true; }, "",
       "mqtt-discovery"},
      {"anAuthorityWithoutTls",
       [](MqttSettings& s) {
         s.enabled = true;
         s.caFile = QStringLiteral("/nonexistent/ca.pem");
       },
       "", "mqtt-cafile"},
      {"anAuthorityThatCannotBeRead",
       [](MqttSettings& s) {
         s.enabled = s.tls = true;
         s.caFile = QStringLiteral("/nonexistent/ca.pem");
       },
       "", "mqtt-cafile"},
      {"aPasswordWithoutAUser", [](MqttSettings& s) { s.enabled = true; }, "pw", "mqtt"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    MqttSettings settings;
    c.set(settings);
    QString error;
    // Filled beforehand, so the comparison fails if the call refuses the settings without writing
    // a name. The other tests leave this last argument out.
    QString option = QStringLiteral("stale");
    EXPECT_FALSE(CompleteMqttSettings(&settings, QStringLiteral("h"), QLatin1String(c.password),
                                      &error, &option));
    EXPECT_EQ(QLatin1String(c.option), option);
  }
}

TEST(MqttOptions, TheCommandLineParserHandsThemOver) {
  const ParsedOptions parsed =
      ParseOptions(Args("--simulate --mqtt mqtt://localhost M09 --mqtt-allow-write S05"));
  ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
  EXPECT_TRUE(parsed.options.mqtt.enabled);
  EXPECT_EQ(1, parsed.options.mqtt.allowedWrites.size());
  // --mqtt takes only the address as its value, so the M09 after it still counts as a variable.
  EXPECT_EQ(1, parsed.options.variables.size());
  EXPECT_TRUE(HelpText().contains(QLatin1String("--mqtt-allow-write")));
  EXPECT_FALSE(ParseOptions(Args("--simulate M09 --mqtt-password x")).ok);
}

}  // namespace
}  // namespace host
