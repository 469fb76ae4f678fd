#include "control/control_answers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStringList>

#include "codes/function_codes.h"

namespace host {
namespace {

// A word with the host's reading of it.
QJsonObject WordObject(qint32 area, qint32 number, quint16 raw) {
  const ShownValue shown = FormatValue(area, number, raw);
  QJsonObject word;
  word.insert(QStringLiteral("raw"), raw);
  word.insert(QStringLiteral("value"), shown.value);
  if (!shown.unit.isEmpty()) word.insert(QStringLiteral("unit"), shown.unit);
  return word;
}

void InsertWord(QJsonObject& into, qint32 area, qint32 number, quint16 raw) {
  const QJsonObject word = WordObject(area, number, raw);
  for (auto member = word.begin(); member != word.end(); ++member) {
    into.insert(member.key(), member.value());
  }
}

}  // namespace

QString JsonText(const QJsonValue& value) {
  // Qt 5 writes no bare value: the value in a list, the list's brackets taken off.
  const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(list.mid(1, list.size() - 2));
}

QString StationNumbers(const QList<qint32>& stations) {
  QStringList numbers;
  for (qint32 station : stations) numbers << QString::number(station);
  return numbers.join(QLatin1Char(','));
}

QByteArray AnswerLine(const QByteArray& id, QJsonObject answer, const QByteArray& rawMember,
                      const QByteArray& rawValue) {
  QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact);
  if (!id.isEmpty()) {
    line = "{\"id\":" + id + (line == "{}" ? QByteArray("}") : "," + line.mid(1));
  }
  if (!rawMember.isEmpty()) {
    QByteArray value = rawValue;
    value.replace('\n', "").replace('\r', "");
    line.chop(1);
    line += (line.endsWith('{') ? "\"" : ",\"") + rawMember + "\":" + value + "}";
  }
  return line;
}

QByteArray ErrorAnswer(const QByteArray& id, const QString& why) {
  QJsonObject answer;
  answer.insert(QStringLiteral("event"), QStringLiteral("error"));
  answer.insert(QStringLiteral("error"), why);
  return AnswerLine(id, answer);
}

QByteArray ProgressAnswer(const QByteArray& id, const JobProgress& progress) {
  QJsonObject answer;
  answer.insert(QStringLiteral("event"), QStringLiteral("progress"));
  answer.insert(QStringLiteral("phase"), progress.phase);
  answer.insert(QStringLiteral("done"), progress.done);
  answer.insert(QStringLiteral("total"), progress.total);
  answer.insert(QStringLiteral("time_left"), progress.timeLeft);
  return AnswerLine(id, answer);
}

QByteArray JobEndAnswer(const QByteArray& id, const JobEnd& end) {
  QJsonObject answer;
  answer.insert(QStringLiteral("event"), QStringLiteral("end"));
  answer.insert(QStringLiteral("exit_code"), end.exitCode);
  answer.insert(QStringLiteral("cancelled"), end.cancelled);
  answer.insert(QStringLiteral("out"), end.out);
  answer.insert(QStringLiteral("err"), end.err);
  if (end.backup.isEmpty()) return AnswerLine(id, answer);
  return AnswerLine(id, answer, "backup", end.backup);
}

QJsonObject WriteEndAnswer(const Event& event) {
  QJsonObject answer;
  answer.insert(QStringLiteral("event"), QStringLiteral("end"));
  answer.insert(QStringLiteral("result"), WriteOutcomeName(event.writeOutcome));
  answer.insert(QStringLiteral("station"), event.station);
  answer.insert(QStringLiteral("code"), CodeName(event.area, event.number));
  QJsonArray words;
  for (quint16 word : event.words) words.append(word);
  answer.insert(QStringLiteral("words"), words);
  InsertWord(answer, event.area, event.number, event.words.value(0));
  answer.insert(QStringLiteral("status"), event.status);
  if (event.nak != 0) answer.insert(QStringLiteral("nak"), event.nak);
  if (!event.detail.isEmpty()) answer.insert(QStringLiteral("detail"), event.detail);
  if (event.tookMs >= 0) answer.insert(QStringLiteral("took_ms"), event.tookMs);
  if (event.hasBefore) {
    answer.insert(QStringLiteral("before"), WordObject(event.area, event.number, event.before));
  }
  answer.insert(QStringLiteral("read_back"),
                event.hasReadBack ? QJsonValue(WordObject(event.area, event.number, event.readBack))
                                  : QJsonValue(QJsonValue::Null));
  if (event.readBackOf != 0) answer.insert(QStringLiteral("read_back_of"), event.readBackOf);
  return answer;
}

QJsonObject ReadWordAnswer(const Event& event) {
  QJsonObject answer;
  const bool good = event.kind == EventKind::OnceValue && event.hasRaw;
  answer.insert(QStringLiteral("event"), good ? QStringLiteral("value") : QStringLiteral("failed"));
  answer.insert(QStringLiteral("station"), event.station);
  answer.insert(QStringLiteral("code"), CodeName(event.area, event.number));
  answer.insert(QStringLiteral("status"), event.status);
  if (good) {
    InsertWord(answer, event.area, event.number, event.raw);
  } else {
    answer.insert(QStringLiteral("detail"), event.detail.isEmpty()
                                                ? QStringLiteral("the driver gave no word")
                                                : event.detail);
  }
  return answer;
}

QJsonObject StatusAnswer(qint64 nowMs, const QString& port, qint64 pid, const LineState& line,
                         const RunSummary& counts) {
  QJsonObject answer;
  answer.insert(QStringLiteral("event"), QStringLiteral("status"));
  answer.insert(QStringLiteral("port"), port);
  answer.insert(QStringLiteral("pid"), pid);
  answer.insert(QStringLiteral("elapsed_ms"), nowMs);
  answer.insert(QStringLiteral("requests"), counts.requests);
  answer.insert(QStringLiteral("good"), counts.good);
  answer.insert(QStringLiteral("given_up"), counts.givenUp);
  answer.insert(QStringLiteral("refused"), counts.refused);
  answer.insert(QStringLiteral("timed_out"), counts.timedOut);
  QJsonArray stations;
  for (const auto& entry : counts.stations) {
    const StationCounts& station = entry.second;
    QJsonObject one;
    one.insert(QStringLiteral("station"), station.station);
    one.insert(QStringLiteral("requests"), station.requests);
    one.insert(QStringLiteral("good"), station.good);
    one.insert(QStringLiteral("given_up"), station.givenUp);
    one.insert(QStringLiteral("refused"), station.refused);
    one.insert(QStringLiteral("timed_out"), station.timedOut);
    const auto state = line.Stations().find(station.station);
    const bool known = state != line.Stations().end();
    const qint64 awaySince = known ? state->second.awaySinceMs : station.awaySinceMs;
    const qint64 latestGood = known ? state->second.lastGoodMs : -1;
    one.insert(QStringLiteral("away_since_ms"),
               awaySince >= 0 ? QJsonValue(awaySince) : QJsonValue(QJsonValue::Null));
    one.insert(QStringLiteral("latest_good_ms"),
               latestGood >= 0 ? QJsonValue(latestGood) : QJsonValue(QJsonValue::Null));
    one.insert(QStringLiteral("up"), known && state->second.Up());
    stations.append(one);
  }
  answer.insert(QStringLiteral("stations"), stations);
  return answer;
}

}  // namespace host
