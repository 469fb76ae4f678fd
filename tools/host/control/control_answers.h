// The control socket's answers as JSON lines, made once for the server and read back by the
// client (frenic-poll --via): one object a line, "id" first when the request gave one, then the
// members in the order JSON objects keep them (by name).
//
//   {"id":7,"event":"value","code":"M09","raw":3000,"station":1,"status":2,"unit":"Hz",
//    "value":"30.00"}
//   {"id":8,"event":"end","code":"S05","raw":3000,"read_back":{"raw":3000,...},"result":"written",
//    "station":1,"took_ms":87,"value":"30.00","words":[3000],...}
//   {"id":9,"event":"end","exit_code":0,"cancelled":false,"out":"...","err":"...","backup":{...}}
//
// A job's backup is the parameter file's JSON as the job wrote it, its line breaks taken out (in
// that file they only ever stand between tokens), so that its members keep their order.
#ifndef FRENIC_HOST_CONTROL_CONTROL_ANSWERS_H
#define FRENIC_HOST_CONTROL_CONTROL_ANSWERS_H

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "cycle/events.h"
#include "cycle/jobs.h"
#include "cycle/line_state.h"
#include "cycle/run_summary.h"

namespace host {

// A JSON value as compact text: "\"a\"", "12", "[1,2]".
QString JsonText(const QJsonValue& value);
// "1", "1,12": the stations as -a writes them.
QString StationNumbers(const QList<qint32>& stations);

// The answer line: `answer` with "id" (JSON text, empty for none) first and, when `rawMember` is
// given, that member last with `rawValue`, JSON text put in as it is but for its line breaks.
QByteArray AnswerLine(const QByteArray& id, QJsonObject answer,
                      const QByteArray& rawMember = QByteArray(),
                      const QByteArray& rawValue = QByteArray());
QByteArray ErrorAnswer(const QByteArray& id, const QString& why);
QByteArray ProgressAnswer(const QByteArray& id, const JobProgress& progress);
QByteArray JobEndAnswer(const QByteArray& id, const JobEnd& end);

// The end of a write, and of one word of a read, from the queue's event.
QJsonObject WriteEndAnswer(const Event& event);
QJsonObject ReadWordAnswer(const Event& event);
// The run's summary so far, per station.
QJsonObject StatusAnswer(qint64 nowMs, const QString& port, qint64 pid, const LineState& line,
                         const RunSummary& counts);

}  // namespace host

#endif  // FRENIC_HOST_CONTROL_CONTROL_ANSWERS_H
