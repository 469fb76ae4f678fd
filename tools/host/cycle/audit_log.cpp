#include "cycle/audit_log.h"

#include <QtCore/QFileInfo>

#include "codes/code_catalogue.h"
#include "codes/function_codes.h"
#include "codes/json_writer.h"

namespace host {
namespace {

// {"value":45.50,"raw":4550,"shown":"45.50 Hz"}: the number in the code's unit (the word itself,
// signed where the code is, when it has no scale), the word, and the value as people read it.
void WriteValue(JsonWriter& json, qint32 area, qint32 number, quint16 word) {
  const ShownValue shown = FormatValue(area, number, word);
  json.BeginObject();
  json.Key(QLatin1String("value"));
  json.Raw(ValueNumber(area, number, word).toLatin1());
  json.Key(QLatin1String("raw"));
  json.Integer(word);
  json.Key(QLatin1String("shown"));
  json.String(shown.unit.isEmpty() ? shown.value : shown.value + ' ' + shown.unit);
  json.EndObject();
}

}  // namespace

QByteArray AuditJson(const AuditRecord& record) {
  QByteArray line;
  JsonWriter json(line);
  json.BeginObject();
  json.Key(QLatin1String("time"));
  json.String(record.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
  json.Key(QLatin1String("source"));
  json.String(record.source);
  json.Key(QLatin1String("station"));
  json.Integer(record.station);
  json.Key(QLatin1String("code"));
  json.String(CodeName(record.area, record.number));
  const CodeInfo* code = FindCode(record.area, record.number);
  if (code != nullptr && !code->name.isEmpty()) {
    json.Key(QLatin1String("name"));
    json.String(code->name);
  }
  json.Key(QLatin1String("before"));
  if (record.hasBefore) {
    WriteValue(json, record.area, record.number, record.before);
  } else {
    json.Null();
  }
  json.Key(QLatin1String("asked"));
  WriteValue(json, record.area, record.number, record.asked);
  if (record.words > 1) {
    json.Key(QLatin1String("words"));
    json.Integer(record.words);
  }
  json.Key(QLatin1String("read_back"));
  if (record.hasReadBack) {
    WriteValue(json, record.area, record.number, record.readBack);
  } else {
    json.Null();
  }
  json.Key(QLatin1String("result"));
  json.String(record.result);
  if (record.nak != 0) {
    json.Key(QLatin1String("nak"));
    json.Integer(record.nak);
  }
  if (record.tookMs >= 0) {
    json.Key(QLatin1String("took_ms"));
    json.Integer(record.tookMs);
  }
  if (!record.reason.isEmpty()) {
    json.Key(QLatin1String("reason"));
    json.String(record.reason);
  }
  json.EndObject();
  return line;
}

bool AuditLog::Open(const QString& path, QString* error) {
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) {
    *error = QStringLiteral("--audit %1: not a regular file").arg(path);
    return false;
  }
  file.setFileName(path);
  const bool made = !info.exists();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    *error = QStringLiteral("--audit %1: cannot be opened to append to (%2)")
                 .arg(path, file.errorString());
    return false;
  }
  if (made) {
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  }
  return true;
}

void AuditLog::Append(const AuditRecord& record) {
  const QByteArray line = AuditJson(record) + '\n';
  if (file.write(line) == line.size() && file.flush()) {
    ++written;
    return;
  }
  if (!failedOnce && warn) {
    warn(QStringLiteral("error: --audit %1: a write's record could not be written (%2)")
             .arg(file.fileName(), file.errorString()));
  }
  failedOnce = true;
}

void AuditSink::Emit(const Event& event) {
  if (event.kind != EventKind::WriteDone && event.kind != EventKind::WriteFailed) return;
  AuditRecord record;
  record.time = clock();
  record.source = event.finalWrite     ? QStringLiteral("final write")
                  : event.writeId != 0 ? QStringLiteral("mqtt")
                                       : QStringLiteral("command line");
  record.station = event.station;
  record.area = event.area;
  record.number = event.number;
  record.hasBefore = event.hasBefore;
  record.before = event.before;
  record.asked = event.words.value(0);
  record.words = event.words.size();
  record.hasReadBack = event.hasReadBack;
  record.readBack = event.readBack;
  record.result = WriteOutcomeName(event.writeOutcome);
  record.nak = event.writeOutcome == WriteOutcome::Refused ? event.nak : 0;
  record.tookMs = event.tookMs;
  record.reason = event.detail;
  log.Append(record);
}

}  // namespace host
