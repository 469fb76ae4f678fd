// frenic-poll's MQTT options, kept apart from the rest of its command line: a list of the
// options, which frenic-poll's parser declares beside its own, a function that takes each one into
// the settings, and the checks once all are in.
//
//   --mqtt URL                mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883)
//   --mqtt-cafile FILE        the authority that signed the broker's certificate (mqtts)
//   --mqtt-user NAME          the password comes from FRENIC_MQTT_PASSWORD, never the command line
//   --mqtt-prefix TOPIC       default frenic/<hostname>
//   --mqtt-discovery          Home Assistant discovery configs for each value
//   --mqtt-allow-write LIST   codes that <prefix>/<station>/<code>/set may write (none by default)
//   --mqtt-reconnect-max T    longest pause between connection attempts (default 30 s)
//   --mqtt-write-max-age T    a /set older than this (by its time, or by the gateway's absence
//                             while it waited at the broker) is not written (default 10 s)
//   --mqtt-state-dir DIR      where the discovery configs published are kept, so that a restart
//                             removes those no longer published (default $STATE_DIRECTORY)
#ifndef FRENIC_HOST_MQTT_OPTIONS_H
#define FRENIC_HOST_MQTT_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

constexpr int kMqttDefaultPort = 1883;
constexpr int kMqttsDefaultPort = 8883;
constexpr const char* kMqttPasswordVariable = "FRENIC_MQTT_PASSWORD";

struct MqttSettings {
  bool enabled = false;  // --mqtt given
  QString url;           // as given, for messages
  QString host;
  int port = kMqttDefaultPort;
  bool tls = false;  // mqtts://
  QString caFile;
  QString user;
  QString password;  // from the environment only; never shown
  QString prefix;    // without a trailing '/'
  bool discovery = false;
  QList<CodeRef> allowedWrites;  // each word of each entry may be written
  bool allowRestore = false;     // PREFIX/STATION/restore/set writes a file's settings
  qint64 reconnectMaxMs = 30000;
  qint64 writeMaxAgeMs = 10000;  // a /set older than this is answered "expired", not written
  QString stateDirectory;        // the discovery configs published are kept here; empty: nowhere
};

// The --mqtt... options, for frenic-poll's parser (as the commissioning options are).
struct MqttOption {
  const char* name;       // long name, without the dashes
  const char* valueName;  // null for a flag
};
const QList<MqttOption>& MqttOptions();
// Takes one of them into `settings`; `value` is empty for a flag. False with the reason in
// *error for a bad value.
bool ApplyMqttOption(const QString& name, const QString& value, MqttSettings* settings,
                     QString* error);

// Fills in what the options leave open and checks that they go together: the default prefix from
// `hostName`, the password from `passwordVariable` (the value of FRENIC_MQTT_PASSWORD, or empty).
// On a fault, `option` (when given) is set to the long name of the option it is about, for its
// place in a configuration file, or left empty when it is about none.
bool CompleteMqttSettings(MqttSettings* settings, const QString& hostName,
                          const QString& passwordVariable, QString* error,
                          QString* option = nullptr);

// The state directory: --mqtt-state-dir when given, else the first of $STATE_DIRECTORY (systemd
// sets it from the unit's StateDirectory=, several separated by ':'), else none.
QString MqttStateDirectory(const QString& option, const QString& stateDirectoryVariable);

// Parses mqtt://HOST[:PORT] or mqtts://HOST[:PORT].
bool ParseMqttUrl(const QString& url, MqttSettings* settings, QString* error);

// The options' part of --help.
QString MqttHelpText();

}  // namespace host

#endif  // FRENIC_HOST_MQTT_OPTIONS_H
