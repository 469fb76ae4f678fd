/*
 * Turns the --mqtt options into MqttSettings and checks them. ApplyMqttOption takes one option at
 * a time, in any order; CompleteMqttSettings must follow when all are in, since it judges them
 * together, fills in the default prefix and adds the password. A fault is told by false with the
 * reason in *error, and the settings may then be filled in part, so they are not to be used. The
 * state directory and the help text are worked out apart from the settings.
 */
#include "mqtt/mqtt_options.h"

#include <QtCore/QFileInfo>

#include "codes/code_catalogue.h"
#include "codes/option_values.h"

namespace host {
namespace {

// Names stand without the leading dashes, and a null second member marks an option that takes no
// value. A new option needs an entry here and a branch in ApplyMqttOption, which compares the same
// names.
const QList<MqttOption> kMqttOptions = {
    {"mqtt", "URL"},
    {"mqtt-cafile", "FILE"},
    {"mqtt-user", "NAME"},
    // Refused with a reason: a password on the command line shows in every process listing.
    {"mqtt-password", "PASSWORD"},
    {"mqtt-prefix", "TOPIC"},
    {"mqtt-discovery", nullptr},
    {"mqtt-allow-write", "LIST"},
    {"mqtt-allow-restore", nullptr},
    {"mqtt-reconnect-max", "T"},
    {"mqtt-write-max-age", "T"},
    {"mqtt-state-dir", "DIR"},
};

// A write from /set of a code the catalogue calls read-only would only be refused by the
// inverter (NAK 79), so it is refused here, at the start; a code whose writability is not known
// (?) is allowed, for the inverter to judge.
bool CheckWritable(const CodeRef& code, const QString& text, QString* error) {
  // A code of several words is checked word by word: number 10 with 2 words looks up 10 and 11,
  // and one read-only word refuses the whole code.
  for (qint32 number = code.number; number < code.number + code.words; ++number) {
    const CodeInfo* info = FindCode(code.area, number);
    if (info == nullptr || info->writable != Fact::No) continue;
    // The name is added to the message only when it differs from what was typed, as it does when a
    // later word of the code is the read-only one.
    const QString name = CodeName(code.area, number);
    *error = QLatin1Char('\'') + text + QLatin1Char('\'') +
             (text == name ? QString() : QStringLiteral(": ") + name) +
             (info->name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(info->name)) +
             QStringLiteral(
                 " is read-only: the inverter refuses any write to it; leave it out of the "
                 "codes MQTT may write");
    return false;
  }
  return true;
}

// The list is replaced, not added to, so of two --mqtt-allow-write options the last one counts.
// One bad code empties the list again: no part of a faulty list stays allowed. Spaces around a
// code are trimmed and empty parts skipped, so "S05,, S06" gives two codes.
bool ParseAllowList(const QString& text, QList<CodeRef>* codes, QString* error) {
  codes->clear();
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString given = part.trimmed();
    CodeRef code;
    if (!ParseCode(given, &code, error) || !CheckKnownCode(code, given, error) ||
        !CheckWritable(code, given, error)) {
      codes->clear();
      return false;
    }
    codes->append(code);
  }
  // Reached with an empty text or one of commas only; the option without a code is a fault, not a
  // way to allow nothing.
  if (codes->isEmpty()) {
    *error = QStringLiteral("give the codes that may be written, e.g. S05,S06");
    return false;
  }
  return true;
}

// Slashes at the end are taken off first, so frenic/line1/ becomes frenic/line1, while a lone /
// becomes empty and is refused. *prefix is written only on success.
bool ParsePrefix(const QString& text, QString* prefix, QString* error) {
  QString value = text;
  while (value.endsWith(QLatin1Char('/'))) value.chop(1);
  // MQTT allows + and # only in subscriptions, never in a topic published to, and every topic of
  // the gateway starts with this prefix.
  const bool wildcard = value.contains(QLatin1Char('+')) || value.contains(QLatin1Char('#'));
  if (value.isEmpty() || wildcard || value.contains(QLatin1String("//")) ||
      value.startsWith(QLatin1Char('/')) || value.contains(QChar(0))) {
    *error = QStringLiteral(
                 "'%1' is not a topic prefix: give levels separated by '/', without '+' or '#' "
                 "and without empty levels, e.g. frenic/line1")
                 .arg(text);
    return false;
  }
  // Topics that start with '$' are the broker's own ($SYS): a client's publishes to them are
  // dropped, so nothing would ever arrive.
  if (value.startsWith(QLatin1Char('$'))) {
    *error = QStringLiteral(
                 "'%1' is not a topic prefix: it starts with '$', as the broker's own topics "
                 "do, and brokers drop what clients publish there; e.g. frenic/line1")
                 .arg(text);
    return false;
  }
  *prefix = value;
  return true;
}

}  // namespace

bool ParseMqttUrl(const QString& url, MqttSettings* settings, QString* error) {
  settings->url = url;
  QString rest;
  if (url.startsWith(QLatin1String("mqtt://"))) {
    settings->tls = false;
    settings->port = kMqttDefaultPort;
    rest = url.mid(7);
  } else if (url.startsWith(QLatin1String("mqtts://"))) {
    settings->tls = true;
    settings->port = kMqttsDefaultPort;
    rest = url.mid(8);
  } else {
    *error = QStringLiteral(
                 "'%1' is not a broker address: give mqtt://HOST[:PORT] or mqtts://HOST[:PORT], "
                 "e.g. mqtt://localhost:1883")
                 .arg(url);
    return false;
  }
  while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
  // A user or password in the address would stand on the command line, which other users of the
  // machine can see.
  if (rest.contains(QLatin1Char('@'))) {
    *error = QStringLiteral(
                 "'%1': give the user with --mqtt-user and the password in %2, not in the "
                 "address")
                 .arg(url, QLatin1String(kMqttPasswordVariable));
    return false;
  }
  QString hostPart = rest;
  // An IPv6 address in brackets has colons of its own, so there only a colon after the closing
  // bracket starts a port. In [::1] the last colon is at 2 and the bracket at 4, so the default
  // port stays.
  const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
  const bool bracketed = rest.startsWith(QLatin1Char('['));
  if (colon >= 0 && (!bracketed || colon > rest.indexOf(QLatin1Char(']')))) {
    bool ok = false;
    const int port = rest.mid(colon + 1).toInt(&ok);
    // An address that ends in a colon fails here too, as an empty text is no number.
    if (!ok || port < 1 || port > 65535) {
      *error = QStringLiteral("'%1': the port must be 1 to 65535").arg(url);
      return false;
    }
    settings->port = port;
    hostPart = rest.left(colon);
  }
  // The brackets belong to the notation of the address, not to the host.
  if (bracketed && hostPart.endsWith(QLatin1Char(']'))) hostPart = hostPart.mid(1).chopped(1);
  // A path after the host is refused rather than dropped, as a broker address has none.
  if (hostPart.isEmpty() || hostPart.contains(QLatin1Char('/'))) {
    *error = QStringLiteral("'%1' names no broker host: e.g. mqtt://localhost:1883").arg(url);
    return false;
  }
  settings->host = hostPart;
  return true;
}

const QList<MqttOption>& MqttOptions() { return kMqttOptions; }

// Called once for each option given; the value is ignored for the options that take none. Ranges
// and spelling are checked here, but nothing that depends on another option, which may not have
// come yet.
bool ApplyMqttOption(const QString& name, const QString& value, MqttSettings* settings,
                     QString* error) {
  if (name == QLatin1String("mqtt")) {
    // This flag, not the address, is what CompleteMqttSettings goes by to know that a broker was
    // given.
    settings->enabled = true;
    return ParseMqttUrl(value, settings, error);
  }
  if (name == QLatin1String("mqtt-cafile")) {
    settings->caFile = value;
    return true;
  }
  if (name == QLatin1String("mqtt-user")) {
    settings->user = value;
    return true;
  }
  if (name == QLatin1String("mqtt-password")) {
    *error = QStringLiteral(
                 "a password on the command line is seen by every user of the machine: put it "
                 "in the environment variable %1 instead")
                 .arg(QLatin1String(kMqttPasswordVariable));
    return false;
  }
  if (name == QLatin1String("mqtt-prefix")) return ParsePrefix(value, &settings->prefix, error);
  if (name == QLatin1String("mqtt-discovery")) {
    settings->discovery = true;
    return true;
  }
  if (name == QLatin1String("mqtt-allow-restore")) {
    settings->allowRestore = true;
    return true;
  }
  if (name == QLatin1String("mqtt-allow-write")) {
    return ParseAllowList(value, &settings->allowedWrites, error);
  }
  if (name == QLatin1String("mqtt-reconnect-max")) {
    qint64 ms = 0;
    // A number without a unit counts as seconds, so 30 gives 30000 ms; the bounds are in
    // milliseconds.
    if (!ParseTime(value, 1000, &ms) || ms < 100 || ms > 3600000) {
      *error = QStringLiteral("'%1' is not a longest pause: give 0.1 to 3600 s (e.g. 30, or 500ms)")
                   .arg(value);
      return false;
    }
    settings->reconnectMaxMs = ms;
    return true;
  }
  if (name == QLatin1String("mqtt-write-max-age")) {
    qint64 ms = 0;
    // At most the day for which the broker keeps the gateway's session.
    if (!ParseTime(value, 1000, &ms) || ms < 100 || ms > 86400000) {
      *error = QStringLiteral(
                   "'%1' is not a longest age of a write: give 0.1 to 86400 s (e.g. 10, or 500ms)")
                   .arg(value);
      return false;
    }
    settings->writeMaxAgeMs = ms;
    return true;
  }
  if (name == QLatin1String("mqtt-state-dir")) {
    // An empty directory means "not given" to CompleteMqttSettings and MqttStateDirectory, so it
    // cannot be taken as a value.
    if (value.isEmpty()) {
      *error = QStringLiteral("give the directory for the gateway's state, e.g. /var/lib/frenic");
      return false;
    }
    settings->stateDirectory = value;
    return true;
  }
  *error = QStringLiteral("--%1 is not an MQTT option").arg(name);
  return false;
}

// To be called after the last ApplyMqttOption. passwordVariable is the content of the environment
// variable, not its name. *option gets the name of the option at fault, for pointing at its place,
// and is empty on success; it may be null, and the name then goes into a local that is dropped.
bool CompleteMqttSettings(MqttSettings* settings, const QString& hostName,
                          const QString& passwordVariable, QString* error, QString* option) {
  QString unused;
  QString& about = option != nullptr ? *option : unused;
  about.clear();
  // The first of the other options given, for the place of the fault.
  const char* other = !settings->caFile.isEmpty()           ? "mqtt-cafile"
                      : !settings->user.isEmpty()           ? "mqtt-user"
                      : !settings->prefix.isEmpty()         ? "mqtt-prefix"
                      : settings->discovery                 ? "mqtt-discovery"
                      : !settings->allowedWrites.isEmpty()  ? "mqtt-allow-write"
                      : settings->allowRestore              ? "mqtt-allow-restore"
                      : !settings->stateDirectory.isEmpty() ? "mqtt-state-dir"
                                                            : nullptr;
  // Without --mqtt the settings stay as they are, and true means that the gateway is simply off.
  // When several other options were given, the message points at the first in the order of the
  // chain above.
  if (!settings->enabled) {
    if (other != nullptr) {
      about = QLatin1String(other);
      *error = QStringLiteral(
          "the --mqtt-... options set up the MQTT gateway: give the broker with --mqtt URL, "
          "e.g. --mqtt mqtt://localhost:1883");
      return false;
    }
    return true;
  }
  if (!settings->caFile.isEmpty()) {
    about = QStringLiteral("mqtt-cafile");
    // Can only be judged here: --mqtt-cafile may come before the --mqtt that decides on TLS.
    if (!settings->tls) {
      *error = QStringLiteral(
          "--mqtt-cafile checks the broker's certificate, which only an mqtts:// address has: "
          "give mqtts://HOST[:PORT]");
      return false;
    }
    // Tested at the start, so that a wrong path is told now and not as a failed connection later;
    // a file that does not exist counts as unreadable.
    if (!QFileInfo(settings->caFile).isReadable()) {
      *error = QStringLiteral("--mqtt-cafile: '%1' cannot be read").arg(settings->caFile);
      return false;
    }
    // The certificate file is in order, so a later fault must not point at it.
    about.clear();
  }
  // The host name does not pass through ParsePrefix, so the characters that would split a level or
  // act as wildcards are replaced here: plc/7 gives frenic/plc_7. This has to come after the check
  // for options without --mqtt, which takes a filled prefix as one the user gave.
  if (settings->prefix.isEmpty()) {
    QString name = hostName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('+'), QLatin1Char('_'))
        .replace(QLatin1Char('#'), QLatin1Char('_'));
    settings->prefix = QStringLiteral("frenic/") + (name.isEmpty() ? QStringLiteral("host") : name);
  }
  settings->password = passwordVariable;
  // The reverse, a user without a password, is accepted.
  if (!settings->password.isEmpty() && settings->user.isEmpty()) {
    about = QStringLiteral("mqtt");
    *error = QStringLiteral("%1 is set but no --mqtt-user: give the user the password is for")
                 .arg(QLatin1String(kMqttPasswordVariable));
    return false;
  }
  return true;
}

// The option wins over the environment. systemd joins several state directories with colons, and
// the first is taken: /var/lib/frenic:/var/lib/other gives /var/lib/frenic. With neither given the
// result is empty, and no state is kept between runs.
QString MqttStateDirectory(const QString& option, const QString& stateDirectoryVariable) {
  if (!option.isEmpty()) return option;
  return stateDirectoryVariable.section(QLatin1Char(':'), 0, 0);
}

// Ports, default times and the password variable's name are written out in this text, so a change
// of a default or constant must be made here as well.
QString MqttHelpText() {
  return QStringLiteral(
      "MQTT gateway (values to a broker, writes from it):\n"
      "      --mqtt URL         publish to the broker at mqtt://HOST[:PORT] (default port 1883)\n"
      "                         or mqtts://HOST[:PORT] (TLS, default 8883): each value change\n"
      "                         retained as JSON on PREFIX/STATION/CODE, failures on\n"
      "                         PREFIX/STATION/CODE/error, online/offline on PREFIX/status\n"
      "      --mqtt-cafile FILE the authority the broker's certificate must be signed by\n"
      "                         (default: the system's authorities)\n"
      "      --mqtt-user NAME   log in as NAME; the password is taken from the environment\n"
      "                         variable FRENIC_MQTT_PASSWORD, never from the command line\n"
      "      --mqtt-prefix P    topic prefix (default frenic/HOSTNAME)\n"
      "      --mqtt-discovery   publish Home Assistant discovery configs for each value; the\n"
      "                         entities of codes no longer read (or not on the inverter)\n"
      "                         are removed\n"
      "      --mqtt-allow-write S05,S06\n"
      "                         codes that PREFIX/STATION/CODE/set may write (none by\n"
      "                         default); results on PREFIX/STATION/CODE/result\n"
      "      --mqtt-allow-restore\n"
      "                         let PREFIX/STATION/restore/set write a backup file's settings\n"
      "                         (backup and diff are always answered: PREFIX/STATION/backup/set)\n"
      "      --mqtt-reconnect-max T\n"
      "                         longest pause between attempts to reach the broker (default\n"
      "                         30 s); polling goes on while the broker is away\n"
      "      --mqtt-write-max-age T\n"
      "                         a write from /set is carried out only while it is this fresh\n"
      "                         (default 10 s): by its \"time\", its MQTT 5 message expiry, or\n"
      "                         how long the gateway was away while it waited; else it is\n"
      "                         answered \"expired\" on /result\n"
      "      --mqtt-state-dir DIR\n"
      "                         keep the discovery configs published in DIR, so that a\n"
      "                         restart removes the entities no longer published (default\n"
      "                         $STATE_DIRECTORY, which systemd sets from StateDirectory=;\n"
      "                         without either, only the running gateway removes them)\n"
      "\n");
}

}  // namespace host
