/*
 * Puts JSON and message texts together piece by piece, which keeps members in the order given,
 * where QJsonObject would sort them.
 */
#include "mqtt/mqtt_json.h"

#include "codes/function_codes.h"
#include "codes/json_writer.h"

namespace host {

QString JsonString(const QString& text) {
  QByteArray written;
  AppendJsonString(written, text);
  return QString::fromUtf8(written);
}

// Values are neither escaped nor checked: the pair id and 7 gives {"id":7}, and a plain text must
// go through JsonString first.
QByteArray JsonObjectText(const QList<QPair<QString, QString>>& members) {
  QByteArray text;
  text.append('{');
  for (const auto& member : members) {
    if (text.size() > 1) text.append(',');
    AppendJsonString(text, member.first);
    text.append(':');
    text.append(member.second.toUtf8());
  }
  text.append('}');
  return text;
}

QByteArray QuotedStart(const QByteArray& bytes) {
  if (bytes.size() <= kQuotedBytes) return bytes;
  // The byte at end is the first one left out. For a three-byte character at 199 to 201, end steps
  // from 200 to 199 and the whole character goes.
  qsizetype end = kQuotedBytes;
  // A continuation byte (10xxxxxx) belongs to the character before it.
  while (end > 0 && (static_cast<quint8>(bytes.at(end)) & 0xC0) == 0x80) --end;
  return bytes.left(end);
}

QString QuotedText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const QByteArray start = QuotedStart(bytes);
  return start.size() == bytes.size() ? text : QString::fromUtf8(start) + QStringLiteral("...");
}

QString ValueName(qint32 area, qint32 number) {
  const QString meaning = CodeMeaning(area, number);
  return meaning.isEmpty() ? CodeName(area, number) : meaning;
}

QString UtcIsoTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace host
