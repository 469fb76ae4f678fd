// The pieces of text the MQTT gateway's parts share: JSON strings and objects from members
// written already, the start of outside text quoted in a message, a value's name and the time.
#ifndef FRENIC_HOST_MQTT_JSON_H
#define FRENIC_HOST_MQTT_JSON_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace host {

// Of a refused /set, its payload and topic levels are quoted up to this many bytes: a megabyte
// asked for is not a megabyte told to every subscriber of the error topic.
constexpr qsizetype kQuotedBytes = 200;

// A JSON string literal, escaped.
QString JsonString(const QString& text);
// An object from members whose values are JSON texts already, in this order.
QByteArray JsonObjectText(const QList<QPair<QString, QString>>& members);
// The first kQuotedBytes bytes of `bytes` or fewer, cut between two characters of UTF-8.
QByteArray QuotedStart(const QByteArray& bytes);
// Text for a message: the start of `text`, with "..." when there was more.
QString QuotedText(const QString& text);
// A code's meaning in the catalogue ("output frequency"), or its name where it has none.
QString ValueName(qint32 area, qint32 number);
// "2026-01-02T03:04:05.678Z".
QString UtcIsoTime(const QDateTime& time);

}  // namespace host

#endif  // FRENIC_HOST_MQTT_JSON_H
