// JSON text written straight into a buffer the caller keeps and reuses: no document, no value
// objects, no detour of a number through QString. The MQTT payloads and the JSON records of the
// output are written with it, byte for byte as QJsonDocument's compact form writes the same
// values, so that a payload is the same whichever wrote it.
//
// Strings (RFC 8259): '"' and '\' escaped; the control characters U+0000..U+001F as \b \t \n \f
// \r where JSON has a short escape and \u00XX (lower-case hex digits) otherwise; everything else,
// DEL and every character beyond ASCII included, passed through as UTF-8.
//   From a QString: a lone surrogate (no character of its own) is written \uXXXX, as
//   QJsonDocument writes it; the text is valid JSON and valid UTF-8 whatever the QString holds.
//   From UTF-8 bytes: a well-formed sequence is passed through as it is; each byte that does not
//   begin one (a stray continuation byte, a sequence cut short, an overlong form, a surrogate,
//   beyond U+10FFFF) is written as U+FFFD, the replacement character, one for each such byte,
//   as QString::fromUtf8 reads it. A name from a --codes file with a bad byte still yields valid
//   JSON, with the replacement character where the byte was.
#ifndef FRENIC_HOST_CODES_JSON_WRITER_H
#define FRENIC_HOST_CODES_JSON_WRITER_H

#include <QtCore/QByteArray>
#include <QtCore/QLatin1String>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QtGlobal>

namespace host {

// A buffer emptied for the next text, keeping what it has allocated (Qt 5 keeps it only once
// reserve() was called, which this does the first time).
void ReuseBuffer(QByteArray& buffer);

// Appends a JSON string literal, quotes included.
void AppendJsonString(QByteArray& out, QStringView text);
void AppendJsonString(QByteArray& out, QLatin1String text);
void AppendJsonUtf8String(QByteArray& out, const char* utf8, qsizetype size);
inline void AppendJsonUtf8String(QByteArray& out, const QByteArray& utf8) {
  AppendJsonUtf8String(out, utf8.constData(), utf8.size());
}

// A whole number: "-32768", "65535", "0".
void AppendJsonInteger(QByteArray& out, qint64 value);
// steps * multiplier / 10^decimals with the decimals written out, as the host shows a value in
// its unit: 3000, 1, 2 -> "30.00"; -5, 1, 2 -> "-0.05"; 7, 10, 0 -> "70". `decimals` 0..9.
void AppendJsonFixed(QByteArray& out, qint64 steps, qint32 multiplier, int decimals);
// The same number as QJsonDocument writes it as a double: the shortest text that reads back as
// it, "30", "30.5", "-0.05", "0.005" (exactly so for up to 15 significant digits; beyond, and
// with more than 3 decimals, it asks Qt's own formatting).
void AppendJsonShortest(QByteArray& out, qint64 steps, qint32 multiplier, int decimals);
// A double as QJsonDocument writes it ("null" when not finite, as it does).
void AppendJsonDouble(QByteArray& out, double value);

// A time of the epoch's milliseconds as ISO 8601 with milliseconds and the offset from UTC:
// "2026-01-02T03:04:05.678Z" for offset 0, "2026-01-02T04:04:05.678+01:00" otherwise, the
// local fields being the time plus the offset; as QDateTime::toString(Qt::ISODateWithMs) writes
// it. Without quotes. False, with nothing appended, for a time before 1970 or after 9999.
bool AppendIsoTime(QByteArray& out, qint64 msecsSinceEpoch, int offsetSeconds);

// Objects and arrays, with the commas between their members. Appends to `out`, which it does not
// own; nesting up to 63 levels.
class JsonWriter {
 public:
  explicit JsonWriter(QByteArray& buffer) : out(buffer) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // A member's name; its value follows.
  void Key(QLatin1String key) {
    Separate();
    AppendJsonString(out, key);
    out.append(':');
    afterKey = true;
  }
  void Key(QStringView key) {
    Separate();
    AppendJsonString(out, key);
    out.append(':');
    afterKey = true;
  }

  void String(QStringView text) {
    Separate();
    AppendJsonString(out, text);
  }
  void String(QLatin1String text) {
    Separate();
    AppendJsonString(out, text);
  }
  void Integer(qint64 value) {
    Separate();
    AppendJsonInteger(out, value);
  }
  void Shortest(qint64 steps, qint32 multiplier, int decimals) {
    Separate();
    AppendJsonShortest(out, steps, multiplier, decimals);
  }
  void Double(double value) {
    Separate();
    AppendJsonDouble(out, value);
  }
  void Bool(bool value) {
    Separate();
    out.append(value ? "true" : "false");
  }
  void Null() {
    Separate();
    out.append("null");
  }
  // JSON text made before (a string escaped once, a nested object), taken as one value.
  void Raw(const QByteArray& json) {
    Separate();
    out.append(json);
  }
  // The buffer, for one value the caller writes into it (a time, with AppendIsoTime).
  QByteArray& ValueText() {
    Separate();
    return out;
  }

 private:
  // A comma before every value but the first of its object or array, and none after a key.
  void Separate() {
    if (afterKey) {
      afterKey = false;
      return;
    }
    if (depth > 0 && (started & (quint64{1} << depth)) != 0) out.append(',');
    started |= quint64{1} << depth;
  }
  void Open(char bracket) {
    Separate();
    out.append(bracket);
    ++depth;
    started &= ~(quint64{1} << depth);
  }
  void Close(char bracket) {
    out.append(bracket);
    --depth;
  }

  QByteArray& out;
  int depth = 0;
  quint64 started = 0;  // bit d: the container at depth d has a value already
  bool afterKey = false;
};

}  // namespace host

#endif  // FRENIC_HOST_CODES_JSON_WRITER_H
