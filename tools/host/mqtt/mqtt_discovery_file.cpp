/*
 * Keeps the set of retained config topics across restarts in one JSON file per prefix.
 * RetainedConfigs loads it once when constructed, follows publishes and removals in memory, and
 * writes the whole set back on Save. Loading fails as a whole when the file's form is wrong,
 * whereas a single foreign entry is just counted and skipped. Without a state directory the path
 * stays empty, and nothing is read or written.
 */
#include "mqtt/mqtt_discovery_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <algorithm>

#include "mqtt/mqtt_discovery.h"

namespace host {
namespace {

constexpr int kFormat = 1;
// Counted on the encoded name, which is ASCII, so characters are bytes. The margin below 255
// leaves room for the 7 characters the temporary file's name adds.
constexpr qsizetype kLongestName = 200;  // of a file name; NAME_MAX is 255

QString SystemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

// A write may take only part of the bytes, so it goes on from `done`; a signal that interrupts it
// before any byte is written just repeats it.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.constData() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

// Percent-encoding turns the slashes of a prefix into %2F, so the name stays one file in
// `directory`: plant/line1 gives mqtt-discovery-plant%2Fline1.json.
QString DiscoveryFilePath(const QString& directory, const QString& prefix) {
  // Several gateways (one per line) share a state directory; each prefix is one gateway.
  QString name = QStringLiteral("mqtt-discovery-") +
                 QString::fromLatin1(QUrl::toPercentEncoding(prefix)) + QStringLiteral(".json");
  // The fixed parts take 20 characters, so an encoded prefix over 180 is replaced by its 64 hex
  // digits of SHA-256, a name of 84.
  if (name.size() > kLongestName) {
    name = QStringLiteral("mqtt-discovery-") +
           QString::fromLatin1(
               QCryptographicHash::hash(prefix.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".json");
  }
  return QDir(directory).filePath(name);
}

bool ReadDiscoveryFile(const QString& path, const QString& prefix, DiscoveryFileContent* content,
                       QString* error) {
  *content = DiscoveryFileContent();
  const QFileInfo info(path);
  // A dangling link does not "exist" to QFileInfo; it goes on to the next check and is refused
  // there, not taken for a first start.
  if (!info.exists() && !info.isSymLink()) return true;
  if (!info.isFile()) {
    *error = QStringLiteral("%1 is not a regular file").arg(path);
    return false;
  }
  if (info.size() > kDiscoveryFileLimit) {
    *error = QStringLiteral("%1 is %2 bytes, more than a state file of this gateway has")
                 .arg(path)
                 .arg(info.size());
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    return false;
  }
  // It may have grown since: never more than the limit is read.
  const QByteArray bytes = file.read(kDiscoveryFileLimit + 1);
  // The one byte asked for beyond the limit tells a file of exactly the limit, which is accepted,
  // from a longer one.
  if (bytes.size() > kDiscoveryFileLimit) {
    *error = QStringLiteral("%1 is more than a state file of this gateway has").arg(path);
    return false;
  }
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    *error = QStringLiteral("%1 is not JSON of a state file: %2")
                 .arg(path, parseError.error != QJsonParseError::NoError
                                ? parseError.errorString()
                                : QStringLiteral("not an object"));
    return false;
  }
  const QJsonObject object = document.object();
  // A missing or non-numeric format reads as -1 and is refused too.
  if (object.value(QStringLiteral("format")).toInt(-1) != kFormat) {
    *error = QStringLiteral("%1 is not of format %2").arg(path).arg(kFormat);
    return false;
  }
  if (object.value(QStringLiteral("prefix")).toString() != prefix) {
    *error = QStringLiteral("%1 is of another prefix than %2").arg(path, prefix);
    return false;
  }
  const QJsonValue configs = object.value(QStringLiteral("configs"));
  if (!configs.isArray()) {
    *error = QStringLiteral("%1 has no list of configs").arg(path);
    return false;
  }
  QSet<QString> seen;
  for (const QJsonValue& entry : configs.toArray()) {
    StationWord word;
    const QString topic = entry.toString();
    if (!entry.isString() || !ParseDiscoveryTopic(prefix, topic, &word)) {
      ++content->refused;
      continue;
    }
    // A repeated topic is dropped without counting as refused.
    if (seen.contains(topic)) continue;
    seen.insert(topic);
    content->topics.append(topic);
  }
  return true;
}

bool WriteDiscoveryFile(const QString& path, const QString& prefix, const QStringList& topics,
                        QString* error) {
  // The caller's topics come from a QSet, whose order may vary; sorted, the same set gives the
  // same list.
  QStringList sorted = topics;
  std::sort(sorted.begin(), sorted.end());
  QJsonObject object;
  object.insert(QStringLiteral("format"), kFormat);
  object.insert(QStringLiteral("prefix"), prefix);
  object.insert(QStringLiteral("configs"), QJsonArray::fromStringList(sorted));
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

  // Made in the same directory, since rename cannot cross file systems. mkstemp puts the real name
  // into this buffer, which the rename and unlink below use.
  QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = QStringLiteral("%1 cannot be written: %2").arg(path, SystemError(errno));
    return false;
  }
  // Read by the service's group (a monitor, a backup), written by the gateway alone.
  bool ok = fchmod(fd, 0640) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  // Kept before close, which may overwrite errno. The first fault is the one told.
  int fault = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    fault = errno;
  }
  // Reached only once the data is synced and closed, so a failure up to here leaves the old file
  // whole.
  if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
    ok = false;
    fault = errno;
  }
  if (!ok) {
    ::unlink(temporary.constData());
    *error = QStringLiteral("%1 cannot be written: %2").arg(path, SystemError(fault));
    return false;
  }
  return true;
}

RetainedConfigs::RetainedConfigs(const QString& directory, const QString& gatewayPrefix,
                                 std::function<void(const QString&)> warnUser)
    : prefix(gatewayPrefix),
      path(directory.isEmpty() ? QString() : DiscoveryFilePath(directory, gatewayPrefix)),
      warn(std::move(warnUser)) {
  if (path.isEmpty()) return;
  DiscoveryFileContent content;
  QString error;
  if (!ReadDiscoveryFile(path, prefix, &content, &error)) {
    warn(QStringLiteral("MQTT: %1; the Home Assistant entities it names are left as they are")
             .arg(error));
    return;
  }
  if (content.refused > 0) {
    warn(QStringLiteral("MQTT: %1: %2 entries are not this gateway's discovery configs: left "
                        "alone")
             .arg(path)
             .arg(content.refused));
  }
  for (const QString& topic : content.topics) {
    topics.insert(topic);
    earlier.insert(topic);
  }
  // Refused entries are not in `topics`, so they alone cause no rewrite; the next Save that writes
  // drops them from the file.
  saved = topics;
}

void RetainedConfigs::Published(const QString& topic) {
  topics.insert(topic);
  earlier.remove(topic);
}

// Forgets the earlier run's mark as well, so OfEarlierRun must be asked before this call.
void RetainedConfigs::Removed(const QString& topic) {
  topics.remove(topic);
  earlier.remove(topic);
}

void RetainedConfigs::Save() {
  // Sets are compared, so a topic removed and published again between two saves costs no write.
  if (path.isEmpty() || topics == saved) return;
  QString error;
  if (!WriteDiscoveryFile(path, prefix, QStringList(topics.begin(), topics.end()), &error)) {
    if (!saveFailing) {
      warn(QStringLiteral("MQTT: %1; a restart will not know which Home Assistant entities to "
                          "remove")
               .arg(error));
    }
    // `saved` stays as it was, so the next Save with a difference tries again, silently until one
    // succeeds.
    saveFailing = true;
    return;
  }
  saved = topics;
  saveFailing = false;
}

}  // namespace host
