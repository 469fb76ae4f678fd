// --audit FILE: who changed what. One JSON line is appended for every write the host makes, from
// any path (the command line's --write and --final-write, MQTT's /set, --restore), as it ends:
//
//   {"time":"2027-01-03T19:30:00.123Z","source":"mqtt","station":1,"code":"S05",
//    "name":"frequency command","before":{"value":30.00,"raw":3000,"shown":"30.00 Hz"},
//    "asked":{"value":45.50,"raw":4550,"shown":"45.50 Hz"},
//    "read_back":{"value":45.50,"raw":4550,"shown":"45.50 Hz"},"result":"written","took_ms":87}
//
// "user" follows "source" where who asked is known (a write through the control socket: the
// peer's user name), and is left out otherwise.
// "before" is the value the host had read of the code when the write was asked for (null when it
// had not read it), "read_back" what one read right after the write found (null when the write did
// not go through, or the read failed: "reason" says why), "nak" the inverter's code when it
// refused. Each line is handed to the system as it is written (a crash loses none that were
// told); the file is only ever appended to.
//
// A line goes to the file with one write of the whole line, or not at all: when the disk fills
// part way through, what went out of it is cut off again, so that every line of the file is a
// whole record. A record that cannot be written waits, in order, with those after it (up to
// kMaxWaitingRecords or kMaxWaitingBytes; beyond that they are lost and counted), and is written
// at the next record or turn once the file takes it; its time stays the time of the write. Each
// spell of failure is said once, with the system's reason, and its end too. The file at the path
// is looked at with each record and once a second: one moved away (a rotation) or removed is left,
// and a file at the path written to (made when there is none); SIGHUP opens the path again. What
// still waits at the end is lost, and said; RecordsLost makes the run's exit code 1.
//
// Any thread may call it (a job's restore appends while the poller does); what it has to say
// is told on the thread that made it, at its next call there (the run's turn ticks it).
#ifndef FRENIC_HOST_CYCLE_AUDIT_LOG_H
#define FRENIC_HOST_CYCLE_AUDIT_LOG_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <functional>
#include <mutex>
#include <thread>

#include "cycle/events.h"

namespace host {

// One write as the audit file keeps it.
struct AuditRecord {
  QDateTime time;  // when it ended, UTC
  QString source;  // "command line", "final write", "mqtt", "restore", "control"
  QString user;    // who asked, where it is known (the control socket's peer); empty otherwise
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
  // What may wait to be written while the file takes nothing: a record beyond either is lost.
  static constexpr qsizetype kMaxWaitingRecords = 1024;
  static constexpr qsizetype kMaxWaitingBytes = 1024 * 1024;
  // How often a turn looks at the file at the path, and tries again what waits.
  static constexpr qint64 kLookEveryMs = 1000;
  // write(2) as the file calls it: the bytes taken, or -1 with errno set.
  using WriteCall = std::function<qint64(int descriptor, const char* data, qint64 size)>;

  // `warn` hears, on the thread that makes the log, once each, of a spell of records that cannot be
  // written and of its end, of a file moved away or removed, of records lost, and of a file others
  // may write to.
  explicit AuditLog(std::function<void(const QString&)> warnWith = nullptr);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Opens FILE to append to, made (mode 0640 less the umask) when it is not there; false with
  // the reason when it cannot be, or is not a regular file. One that its group or others may
  // write to is written to all the same, and said.
  bool Open(const QString& path, QString* error);
  // Requires: Open has succeeded.
  void Append(const AuditRecord& record);
  // Each turn of the run: at most once every kLookEveryMs, the file at the path looked at and
  // what waits written. `nowMs`: a monotonic clock.
  void Tick(qint64 nowMs);
  // SIGHUP: the path opened again (after a rotation), and what waits written.
  void Reopen();
  // The run's end: what waits written; what cannot be is lost, and said with all lost before.
  void Finish();

  qint64 LinesWritten() const;
  qint64 RecordsWaiting() const;
  // Records that are not in the file and never will be: beyond the bound, or waiting at Finish.
  qint64 RecordsLost() const;

  // Tests: write(2) replaced, to fail or take part of a line.
  void SetWriteCall(WriteCall call);

 private:
  bool OpenLocked(const QString& file, QString* error);
  void FinishLocked();
  // The path opened in place of the file open; `made`: it was not there.
  bool OpenPath(QString* reason, bool* made = nullptr);
  void LookAtPath();
  bool WriteWhole(const QByteArray& line, QString* reason);
  bool WriteWaiting();
  void Keep(const QByteArray& line);
  void Failed(const QString& reason);
  void Say(const QString& text);
  // What was said, to `warn`, when called on the thread that made the log; outside the lock.
  void TellSaid();

  mutable std::mutex lock;  // every member below; taken by each public call, never twice
  const std::thread::id owner = std::this_thread::get_id();  // where `warn` is told
  QStringList said;                                          // what waits to be told to `warn`
  QString path;
  QByteArray encodedPath;
  int descriptor = -1;  // -1: not open (it could not be opened again)
  quint64 device = 0;   // which file the descriptor is, to see a rotation's or a removal's
  quint64 inode = 0;
  std::function<void(const QString&)> warn;
  WriteCall writeCall;
  QList<QByteArray> waiting;  // whole lines with their line ends, oldest first
  qsizetype waitingBytes = 0;
  qint64 written = 0;
  qint64 lostFull = 0;      // beyond the bound
  qint64 lostAtEnd = 0;     // still waiting at Finish
  bool failing = false;     // in a spell of failure: said, and not again until it ends
  QString failure;          // the system's reason of the spell
  qint64 writtenLate = 0;   // of the spell: lines written after they waited
  qint64 lostInSpell = 0;   // of the spell: lost beyond the bound
  bool brokenTail = false;  // a cut line could not be taken back: the next starts a line
  bool looked = false;
  qint64 lastLookMs = 0;
};

// The poller's writes to the audit file: every WriteDone and WriteFailed event.
class AuditSink : public EventSink {
 public:
  AuditSink(AuditLog& into, std::function<QDateTime()> timeNow)
      : log(into), clock(std::move(timeNow)) {}
  void Emit(const Event& event) override;
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override;

 private:
  AuditLog& log;
  const std::function<QDateTime()> clock;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_AUDIT_LOG_H
