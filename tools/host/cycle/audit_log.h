// --audit FILE: who changed what. One JSON line is appended for every write the host makes, from
// any path (the command line's --write and --final-write, MQTT's /set, --restore), as it ends:
//
//   {"time":"2027-01-03T19:30:00.123Z","source":"mqtt","station":1,"code":"S05",
//    "name":"frequency command","before":{"value":30.00,"raw":3000,"shown":"30.00 Hz"},
//    "asked":{"value":45.50,"raw":4550,"shown":"45.50 Hz"},
//    "read_back":{"value":45.50,"raw":4550,"shown":"45.50 Hz"},"result":"written","took_ms":87}
//
// "before" is the value the host had read of the code when the write was asked for (null when it
// had not read it), "read_back" what one read right after the write found (null when the write did
// not go through, or the read failed: "reason" says why), "nak" the inverter's code when it
// refused. Each line is handed to the system as it is written (a crash loses none that were
// told); the file is only ever appended to.
#ifndef FRENIC_HOST_CYCLE_AUDIT_LOG_H
#define FRENIC_HOST_CYCLE_AUDIT_LOG_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <functional>

#include "cycle/events.h"

namespace host {

// One write as the audit file keeps it.
struct AuditRecord {
  QDateTime time;  // when it ended, UTC
  QString source;  // "command line", "final write", "mqtt", "restore"
  qint32 station = 1;
  qint32 area = 0;
  qint32 number = 0;
  bool hasBefore = false;
  quint16 before = 0;
  quint16 asked = 0;  // the first word asked for
  qsizetype words = 1;
  bool hasReadBack = false;
  quint16 readBack = 0;
  QString result;  // "written", "refused", "given up", ...
  int nak = 0;     // with "refused": the inverter's code
  qint64 tookMs = -1;
  QString reason;  // why it did not end well, or why nothing was read back; empty otherwise
};

// The record's JSON line, without its line end.
QByteArray AuditJson(const AuditRecord& record);

class AuditLog {
 public:
  // Requires: Open before Append. `warn` hears of a line that could not be written.
  explicit AuditLog(std::function<void(const QString&)> warnWith = nullptr)
      : warn(std::move(warnWith)) {}
  // Opens FILE to append to, made (readable by its owner and group only) when it is not there;
  // false with the reason when it cannot be, or is not a regular file.
  bool Open(const QString& path, QString* error);
  void Append(const AuditRecord& record);
  qint64 LinesWritten() const { return written; }

 private:
  QFile file;
  std::function<void(const QString&)> warn;
  qint64 written = 0;
  bool failedOnce = false;
};

// The poller's writes to the audit file: every WriteDone and WriteFailed event.
class AuditSink : public EventSink {
 public:
  AuditSink(AuditLog& into, std::function<QDateTime()> timeNow)
      : log(into), clock(std::move(timeNow)) {}
  void Emit(const Event& event) override;

 private:
  AuditLog& log;
  const std::function<QDateTime()> clock;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_AUDIT_LOG_H
