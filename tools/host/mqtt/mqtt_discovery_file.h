// The discovery configs a gateway has left retained at the broker, kept in a file of its state
// directory, so that a gateway started again (with other codes, other stations, or without
// discovery) removes the entities it no longer publishes. Without a state directory only the
// running gateway removes them.
//
// The file, one per prefix (mqtt-discovery-PREFIX.json, the prefix percent-encoded), written
// whole to a temporary file and renamed over the old one, mode 0640:
//   {"format":1,"prefix":"plant/line1",
//    "configs":["homeassistant/sensor/plant_line1_1/M09/config",...]}
// Its content is taken as from outside: a topic is acted on only when it is one this gateway
// publishes (ParseDiscoveryTopic: its own discovery prefix, node and a code), whatever else the
// file says.
#ifndef FRENIC_HOST_MQTT_DISCOVERY_FILE_H
#define FRENIC_HOST_MQTT_DISCOVERY_FILE_H

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

namespace host {

// A file larger than this is no file of ours (31 stations of 100 codes are some 200 kB).
constexpr qint64 kDiscoveryFileLimit = 4 * 1024 * 1024;

// The file of `prefix` in `directory`.
QString DiscoveryFilePath(const QString& directory, const QString& prefix);

// What a state file holds: the gateway's own config topics in it, and how many entries were
// left alone (not topics of this gateway).
struct DiscoveryFileContent {
  QStringList topics;
  int refused = 0;
};
// Reads the file at `path`. No file is an empty content. False with the reason in *error when
// it is there but cannot be read, or is not such a file (another format, another prefix).
bool ReadDiscoveryFile(const QString& path, const QString& prefix, DiscoveryFileContent* content,
                       QString* error);
// Writes `topics` to `path`, atomically: a temporary file beside it, renamed over it.
bool WriteDiscoveryFile(const QString& path, const QString& prefix, const QStringList& topics,
                        QString* error);

// The config topics left retained at the broker, as a gateway knows them: from the state file
// at the start, then as it publishes and removes them; the file follows each change.
class RetainedConfigs {
 public:
  // `directory`: the state directory, or empty for none. The file is read now; a fault is
  // told through `warn`, and the gateway goes on without what it would have said.
  RetainedConfigs(const QString& directory, const QString& prefix,
                  std::function<void(const QString&)> warn);

  const QSet<QString>& Topics() const { return topics; }
  // True for a topic of the run before this one (from the file), not looked at since.
  bool OfEarlierRun(const QString& topic) const { return earlier.contains(topic); }
  void Published(const QString& topic);  // a config sent, retained
  void Removed(const QString& topic);    // its empty retained config sent
  // The file written, when it differs from what it holds; a fault is told once, until a
  // write succeeds again.
  void Save();

 private:
  const QString prefix;
  const QString path;  // empty: no state directory
  const std::function<void(const QString&)> warn;
  QSet<QString> topics;
  QSet<QString> earlier;
  QSet<QString> saved;  // what the file holds
  bool saveFailing = false;
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_DISCOVERY_FILE_H
