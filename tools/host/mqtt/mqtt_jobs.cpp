/*
 * Takes the messages on the job topics: each is either begun on the desk or answered at once with
 * the reason it is not. A begun job gets an OutboxWatcher, which turns what the job tells into
 * JSON and queues it in the Outbox under its lock; PublishTold later moves it from there to the
 * session. The outbox is held by shared_ptr on both sides, so a watcher that outlives MqttJobs
 * still writes to live memory. Once Close has set the outbox's flag, new requests are refused and
 * watchers drop what they are told.
 */
#include "mqtt/mqtt_jobs.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <cmath>

#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_session.h"

namespace host {
namespace {

constexpr int kLongestId = 100;  // characters of a job's "id", as of a write's

// With the prefix frenic/line1, station 3, Backup and the leaf "result" this gives
// frenic/line1/3/backup/result. The leaf is the last level, "result" or "progress".
QString ActionTopic(const QString& prefix, qint32 station, JobAction action, const char* leaf) {
  return QStringLiteral("%1/%2/%3/%4")
      .arg(prefix)
      .arg(station)
      .arg(JobActionName(action), QLatin1String(leaf));
}

// An id is JSON text already, so it goes in without further quoting. An empty one would leave a
// member without a value and break the object, hence null.
QString IdText(const QString& id) { return id.isEmpty() ? QStringLiteral("null") : id; }

// JSON written over lines, on one: each line end and the indent after it left out. A line end
// stands only between tokens (JSON escapes one in a string), so nothing else changes.
QString OneLine(const QByteArray& json) {
  QByteArray line;
  line.reserve(json.size());
  for (qsizetype i = 0; i < json.size(); ++i) {
    // Only spaces after a line end are dropped; the one after a colon stays. A file of the lines
    // {, four spaces and "a": 1, and } comes out as {"a": 1}.
    if (json.at(i) == '\n' || json.at(i) == '\r') {
      while (i + 1 < json.size() && json.at(i + 1) == ' ') ++i;
      continue;
    }
    line.append(json.at(i));
  }
  return QString::fromUtf8(line);
}

// A job's watcher: what it tells goes into the outbox, for the gateway's thread to publish.
class OutboxWatcher : public JobWatcher {
 public:
  OutboxWatcher(std::shared_ptr<MqttJobs::Outbox> into, QString resultTopic, QString progressTopic,
                QString asker, qint32 ofStation)
      : outbox(std::move(into)),
        result(std::move(resultTopic)),
        progress(std::move(progressTopic)),
        id(std::move(asker)),
        station(ofStation) {}

  // JsonObjectText writes values as they are given, so texts pass through JsonString here while
  // numbers go in as bare digits.
  void Progress(const JobProgress& step) override {
    Put(progress, JsonObjectText({{QStringLiteral("id"), IdText(id)},
                                  {QStringLiteral("station"), QString::number(station)},
                                  {QStringLiteral("phase"), JsonString(step.phase)},
                                  {QStringLiteral("done"), QString::number(step.done)},
                                  {QStringLiteral("total"), QString::number(step.total)},
                                  {QStringLiteral("left"), JsonString(step.timeLeft)}}));
  }

  // A cancelled job reports its exit code and output too; only "result" tells it from one that ran
  // to its end.
  void Ended(const JobEnd& end) override {
    QList<QPair<QString, QString>> members{
        {QStringLiteral("id"), IdText(id)},
        {QStringLiteral("station"), QString::number(station)},
        {QStringLiteral("result"),
         JsonString(end.cancelled ? QStringLiteral("cancelled") : QStringLiteral("ended"))},
        {QStringLiteral("exit_code"), QString::number(end.exitCode)},
        {QStringLiteral("output"), JsonString(end.out)},
        {QStringLiteral("errors"), JsonString(end.err)}};
    // The file as --backup writes it: JSON already, on one line.
    if (!end.backup.isEmpty()) members.append({QStringLiteral("file"), OneLine(end.backup)});
    Put(result, JsonObjectText(members));
  }

 private:
  void Put(const QString& topic, const QByteArray& json) {
    if (outbox->closed.load()) return;
    const std::lock_guard<std::mutex> hold(outbox->lock);
    outbox->told.append({topic, json});
    // Set while the lock is held, as PublishTold clears it under the same lock: otherwise the
    // clearing could hide a message queued just after the swap.
    outbox->any.store(true);
  }

  // All const and set once, so they are read without a lock; only what the outbox pointer leads to
  // changes.
  const std::shared_ptr<MqttJobs::Outbox> outbox;
  const QString result;
  const QString progress;
  const QString id;
  const qint32 station;
};

// The range is tested before the cast, since casting a double too large for qint64 is undefined;
// below 1e15 a double also holds each whole number exactly. So 7 gives 7, while 7.5 is cut to 7,
// differs and is refused. A text keeps its quotes, so an empty text as id is not mistaken for no
// id.
bool TakeId(const QJsonValue& value, QString* id, QString* error) {
  const bool wholeNumber =
      value.isDouble() && std::abs(value.toDouble()) < 1e15 &&
      value.toDouble() == static_cast<double>(static_cast<qint64>(value.toDouble()));
  if (!(value.isString() && value.toString().size() <= kLongestId) && !wholeNumber) {
    *error = QStringLiteral("\"id\" is not a text of up to %1 characters or a whole number")
                 .arg(kLongestId);
    return false;
  }
  *id = value.isString() ? JsonString(value.toString())
                         : QString::number(static_cast<qint64>(value.toDouble()));
  return true;
}

// Nothing is converted: 1 or "true" is refused, and the flag then keeps the value it had.
bool TakeFlag(const QJsonValue& value, const QString& name, bool* flag, QString* error) {
  if (!value.isBool()) {
    *error = QStringLiteral("\"%1\" is not true or false").arg(name);
    return false;
  }
  *flag = value.toBool();
  return true;
}

}  // namespace

QString JobActionName(JobAction action) {
  // Without a default case, a compiler can warn when an action is added that has no name here.
  switch (action) {
    case JobAction::Backup:
      return QStringLiteral("backup");
    case JobAction::Diff:
      return QStringLiteral("diff");
    case JobAction::Restore:
      return QStringLiteral("restore");
  }
  return QString();
}

// Returns false for the /set of a value, such as 1/S05/set after the prefix, so the caller can
// tell the two kinds apart. The action is written before the station is checked, so use the
// outputs only after true.
bool ParseJobTopic(const QString& prefix, const QString& topic, qint32* station,
                   JobAction* action) {
  // The slash is part of the comparison, so that the prefix frenic/line1 does not match topics
  // under frenic/line10.
  if (!topic.startsWith(prefix + QLatin1Char('/'))) return false;
  const QStringList levels = topic.mid(prefix.size() + 1).split(QLatin1Char('/'));
  if (levels.size() != 3 || levels.at(2) != QLatin1String("set")) return false;
  const QString& name = levels.at(1);
  if (name == QLatin1String("backup")) {
    *action = JobAction::Backup;
  } else if (name == QLatin1String("diff")) {
    *action = JobAction::Diff;
  } else if (name == QLatin1String("restore")) {
    *action = JobAction::Restore;
  } else {
    return false;
  }
  // A station as the value topics write it: 1..255, no sign, no leading zero.
  const QString& number = levels.at(0);
  bool ok = false;
  const int value = number.toInt(&ok);
  // Writing the number back catches other spellings: "03" and "+3" both parse as 3 but differ from
  // "3", so a station has one topic only.
  if (!ok || value < 1 || value > 255 || QString::number(value) != number) return false;
  *station = value;
  return true;
}

// Everything is gathered in a local copy and *ask is written only on success, so after a refusal
// the caller still has its empty id.
bool ParseJobPayload(JobAction action, const QByteArray& payload, JobAsk* ask, QString* error) {
  JobAsk taken;
  taken.order.action = action;
  taken.order.source = RequestSource::Mqtt;
  taken.order.fileName = QStringLiteral("the payload's file");
  // Checked before parsing, so that an oversized payload costs no parse.
  if (payload.size() > kJobPayloadLimit) {
    *error = QStringLiteral("the payload has %1 bytes, more than a parameter file may have (%2)")
                 .arg(payload.size())
                 .arg(kJobPayloadLimit);
    return false;
  }
  if (payload.trimmed().isEmpty()) {
    if (action != JobAction::Backup) {
      *error = QStringLiteral("a %1 needs the file to compare with: {\"file\": {...}}")
                   .arg(JobActionName(action));
      return false;
    }
    *ask = taken;
    return true;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    *error = QStringLiteral("the payload is not a JSON object");
    return false;
  }
  const QJsonObject object = document.object();
  // A "format" member at the top level marks the bare file. Its bytes are passed on untouched, and
  // with no room for an id or flags the id is told as null and the flags keep their defaults.
  if (action != JobAction::Backup && object.contains(QStringLiteral("format"))) {
    // The file itself, as --backup wrote it.
    taken.order.fileBytes = payload;
    *ask = taken;
    return true;
  }
  bool fileGiven = false;
  // A member unknown to this action refuses the whole request. Were it skipped, a restore with
  // "dry_run" misspelt would write to the inverter instead of trying.
  for (auto member = object.begin(); member != object.end(); ++member) {
    const QString key = member.key();
    if (key == QLatin1String("id")) {
      if (!TakeId(member.value(), &taken.id, error)) return false;
    } else if (key == QLatin1String("single_read")) {
      if (!TakeFlag(member.value(), key, &taken.order.singleRead, error)) return false;
    } else if (key == QLatin1String("file") && action != JobAction::Backup) {
      if (!member.value().isObject()) {
        *error = QStringLiteral("\"file\" is not an object: give the file as --backup wrote it");
        return false;
      }
      // Written anew from the parsed object, so spacing and the order of members can differ from
      // what was sent, unlike the bare file above.
      taken.order.fileBytes =
          QJsonDocument(member.value().toObject()).toJson(QJsonDocument::Compact);
      fileGiven = true;
    } else if (key == QLatin1String("dry_run") && action == JobAction::Restore) {
      if (!TakeFlag(member.value(), key, &taken.order.dryRun, error)) return false;
    } else if (key == QLatin1String("force") && action == JobAction::Restore) {
      if (!TakeFlag(member.value(), key, &taken.order.force, error)) return false;
    } else {
      *error = QStringLiteral("'%1' is not a member of a %2 request")
                   .arg(QuotedText(key), JobActionName(action));
      return false;
    }
  }
  // An empty object as "file" passes here; what the file holds is for the job to check.
  if (action != JobAction::Backup && !fileGiven) {
    *error = QStringLiteral("a %1 needs the file to compare with: {\"file\": {...}}")
                 .arg(JobActionName(action));
    return false;
  }
  *ask = taken;
  return true;
}

// The session is kept by reference and must outlive this object.
MqttJobs::MqttJobs(const QString& topicPrefix, const QList<qint32>& servedStations,
                   bool restoreAllowed, MqttSession& brokerSession)
    : prefix(topicPrefix),
      stations(servedStations),
      allowRestore(restoreAllowed),
      session(brokerSession) {}

// Watchers of jobs still open keep the outbox; closing it stops them from filling a queue that
// nobody empties.
MqttJobs::~MqttJobs() { Close(); }

// True means the topic was a job's, refused or not, so the caller must not try the message
// elsewhere.
bool MqttJobs::Handle(const MqttIncoming& message) {
  qint32 station = 0;
  JobAction action = JobAction::Backup;
  if (!ParseJobTopic(prefix, message.topic, &station, &action)) return false;
  JobAsk ask;
  QString error;
  // Comes before the payload is parsed, so this answer has a null id even when the payload gives
  // one.
  if (message.retained) {
    // Kept by the broker, it would begin again at every start.
    Answer(station, action, QString(), QStringLiteral("refused"),
           QStringLiteral("a retained request is not begun: publish it without retain"));
    return true;
  }
  if (!ParseJobPayload(action, message.payload, &ask, &error)) {
    Answer(station, action, QString(), QStringLiteral("refused"), error);
    return true;
  }
  // From here on the payload has been read, and refusals carry the asker's id.
  if (!stations.contains(station)) {
    Answer(station, action, ask.id, QStringLiteral("refused"),
           QStringLiteral("station %1 is not on this line").arg(station));
    return true;
  }
  if (action == JobAction::Restore && !allowRestore) {
    Answer(station, action, ask.id, QStringLiteral("refused"),
           QStringLiteral("restore over MQTT is off: give --mqtt-allow-restore"));
    return true;
  }
  if (desk == nullptr || outbox->closed.load()) {
    Answer(station, action, ask.id, QStringLiteral("refused"),
           QStringLiteral("this run takes no jobs"));
    return true;
  }
  // The station comes from the topic alone; a "station" member in a wrapped request is refused as
  // unknown.
  ask.order.stations = {station};
  auto watcher = std::make_shared<OutboxWatcher>(
      outbox, ActionTopic(prefix, station, action, "result"),
      ActionTopic(prefix, station, action, "progress"), ask.id, station);
  qint32 jobId = 0;
  // After Started the result comes from the watcher's Ended. The other two outcomes begin no job,
  // so they are answered here.
  switch (desk->Begin(ask.order, watcher, &jobId)) {
    case JobDesk::Begun::Started:
      break;
    case JobDesk::Begun::Busy:
      Answer(station, action, ask.id, QStringLiteral("busy"),
             QStringLiteral("a job of station %1 runs: ask again when it has ended").arg(station));
      break;
    case JobDesk::Begun::Stopping:
      Answer(station, action, ask.id, QStringLiteral("stopping"),
             QStringLiteral("frenic-poll is stopping"));
      break;
  }
  return true;
}

// Goes straight to the session, past the outbox. It has a "reason" in place of the exit code and
// output that a job's end carries.
void MqttJobs::Answer(qint32 station, JobAction action, const QString& id, const QString& result,
                      const QString& reason) {
  session.PublishKept(ActionTopic(prefix, station, action, "result"),
                      JsonObjectText({{QStringLiteral("id"), IdText(id)},
                                      {QStringLiteral("station"), QString::number(station)},
                                      {QStringLiteral("result"), JsonString(result)},
                                      {QStringLiteral("reason"), JsonString(reason)}}));
}

void MqttJobs::PublishTold() {
  // Only a hint that spares the lock on idle calls, so relaxed order is enough: the mutex orders
  // the messages themselves, and a flag seen late is met at the next call.
  if (!outbox->any.load(std::memory_order_relaxed)) return;
  QList<Told> told;
  {
    const std::lock_guard<std::mutex> hold(outbox->lock);
    // Swapped out so that publishing happens without the lock and holds up no job's thread.
    told.swap(outbox->told);
    outbox->any.store(false);
  }
  for (const Told& message : told) session.PublishKept(message.topic, message.json);
}

// Sets the flag without waiting for any job; a second call, as from the destructor, changes
// nothing.
void MqttJobs::Close() { outbox->closed.store(true); }

}  // namespace host
