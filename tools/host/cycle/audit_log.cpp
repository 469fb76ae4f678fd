#include "cycle/audit_log.h"

#include <QtCore/QFileInfo>

#include "codes/code_catalogue.h"
#include "codes/function_codes.h"
#include "codes/json_writer.h"

namespace host {
namespace {

// The text as a JSON string, quotes included.
QByteArray Quoted(const QString& text) {
  QByteArray quoted;
  AppendJsonString(quoted, text);
  return quoted;
}

// {"value":45.50,"raw":4550,"shown":"45.50 Hz"}: the number in the code's unit (the word itself,
// signed where the code is, when it has no scale), the word, and the value as people read it.
QByteArray ValueObject(qint32 area, qint32 number, quint16 word) {
  const ShownValue shown = FormatValue(area, number, word);
  const QString people = shown.unit.isEmpty() ? shown.value : shown.value + ' ' + shown.unit;
  return "{\"value\":" + ValueNumber(area, number, word).toLatin1() +
         ",\"raw\":" + QByteArray::number(word) +
         ",\"shown\":" + Quoted(people) + '}';
}

}  // namespace

QByteArray AuditJson(const AuditRecord& record) {
  const CodeInfo* code = FindCode(record.area, record.number);
  QByteArray line =
      "{\"time\":" +
      Quoted(record.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) +
      ",\"source\":" + Quoted(record.source) +
      ",\"station\":" + QByteArray::number(record.station) +
      ",\"code\":" + Quoted(CodeName(record.area, record.number));
  if (code != nullptr && !code->name.isEmpty()) line += ",\"name\":" + Quoted(code->name);
  line +=
      ",\"before\":" + (record.hasBefore ? ValueObject(record.area, record.number, record.before)
                                         : QByteArray("null"));
  line += ",\"asked\":" + ValueObject(record.area, record.number, record.asked);
  if (record.words > 1) line += ",\"words\":" + QByteArray::number(record.words);
  line += ",\"read_back\":" + (record.hasReadBack
                                   ? ValueObject(record.area, record.number, record.readBack)
                                   : QByteArray("null"));
  line += ",\"result\":" + Quoted(record.result);
  if (record.nak != 0) line += ",\"nak\":" + QByteArray::number(record.nak);
  if (record.tookMs >= 0) line += ",\"took_ms\":" + QByteArray::number(record.tookMs);
  if (!record.reason.isEmpty()) line += ",\"reason\":" + Quoted(record.reason);
  line += '}';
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
