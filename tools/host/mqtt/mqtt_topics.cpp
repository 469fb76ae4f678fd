/*
 * Builds each topic by appending levels to the prefix, and takes a write topic apart again into
 * station and code. Error and result topics extend the value topic, and the parser compares
 * against the same CodeName spelling, so a change to that spelling moves all of them together. No
 * state is kept between calls.
 */
#include "mqtt/mqtt_topics.h"

#include <QtCore/QStringList>

#include "codes/function_codes.h"
#include "mqtt/mqtt_json.h"

namespace host {

QString GatewayStatusTopic(const QString& prefix) { return prefix + QStringLiteral("/status"); }

QString ValueTopic(const QString& prefix, qint32 station, qint32 area, qint32 number) {
  return prefix + QLatin1Char('/') + QString::number(station) + QLatin1Char('/') +
         CodeName(area, number);
}

QString ErrorTopic(const QString& prefix, qint32 station, qint32 area, qint32 number) {
  return ValueTopic(prefix, station, area, number) + QStringLiteral("/error");
}

QString ResultTopic(const QString& prefix, qint32 station, qint32 area, qint32 number) {
  return ValueTopic(prefix, station, area, number) + QStringLiteral("/result");
}

// Works on the text alone, so a refused topic still gets an error topic: "frenic/host/1/s05/set"
// gives "frenic/host/1/s05/error".
QString ErrorTopicOfSet(const QString& topic) {
  return topic.left(topic.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/error");
}

// Each + matches exactly one level with any text in it, so ParseSetTopic still has to check
// station and code.
QString SetTopicFilter(const QString& prefix) { return prefix + QStringLiteral("/+/+/set"); }

QString StationStatusTopic(const QString& prefix, qint32 station) {
  return QStringLiteral("%1/%2/status").arg(prefix).arg(station);
}

QString StationReasonTopic(const QString& prefix, qint32 station) {
  return StationStatusTopic(prefix, station) + QStringLiteral("/reason");
}

QString ResumedTopic(const QString& prefix) { return prefix + QStringLiteral("/gateway/resumed"); }

QString DiscoveryStatusTopic() {
  return QLatin1String(kDiscoveryPrefix) + QStringLiteral("/status");
}

bool ParseSetTopic(const QString& prefix, const QString& topic, SetTarget* target, QString* error) {
  const QString start = prefix + QLatin1Char('/');
  const QStringList levels = topic.mid(start.size()).split(QLatin1Char('/'));
  if (!topic.startsWith(start) || levels.size() != 3 || levels.at(2) != QLatin1String("set")) {
    *error = QStringLiteral("not a write topic: use %1/STATION/CODE/set").arg(prefix);
    return false;
  }
  bool ok = false;
  const qint32 station = levels.at(0).toInt(&ok);
  // toInt also takes spellings such as "01"; writing the number back gives "1", which differs, so
  // one station has one topic.
  if (!ok || station < 1 || station > 31 || levels.at(0) != QString::number(station)) {
    *error = QStringLiteral("'%1' is not a station: give 1 to 31").arg(QuotedText(levels.at(0)));
    return false;
  }
  CodeRef code;
  // ParseCode sees only three characters without a colon, and any reason it leaves in *error is
  // replaced below.
  if (levels.at(1).contains(QLatin1Char(':')) || levels.at(1).size() != 3 ||
      !ParseCode(levels.at(1), &code, error)) {
    *error = QStringLiteral("'%1' is not a function code: give it as in the value topics, e.g. S05")
                 .arg(QuotedText(levels.at(1)));
    return false;
  }
  // A topic is matched as written: s05 is another topic than S05, as it is to every subscriber.
  const QString written = CodeName(code.area, code.number);
  if (levels.at(1) != written) {
    *error = QStringLiteral("'%1' is not a function code as the value topics write it: give %2")
                 .arg(levels.at(1), written);
    return false;
  }
  // Reached only after every check has passed, so a refused topic leaves *target untouched.
  target->station = station;
  target->area = code.area;
  target->number = code.number;
  return true;
}

}  // namespace host
