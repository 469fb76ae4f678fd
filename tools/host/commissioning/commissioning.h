// Backing up, comparing and restoring an inverter's settings (--backup, --diff, --restore):
// one function code at a time as a one-shot read or a write through the driver, on the line the
// program opened, with the file of parameter_file.h.
//
//   backup   every number 00..49 of F E C P H A o read; NAK 78 (not on this model) listed, a
//            code given up or whose reads disagree listed and the file marked incomplete (exit 1)
//   diff     the file's codes read and compared; exit 0 when none differ
//   restore  read and compare, M14 checked (no writes while the motor runs, unless --force),
//            then each differing code written in the file's order and read back; refusals
//            (NAK 76, 77, 79, 80) reported and the run goes on; exit 0 when every differing
//            code was written and confirmed. H03, P04 and A13 start actions and are never
//            written
// Codes of the file that this inverter does not have are listed, and counted neither as a
// difference nor as a failure: restoring another model's file is the point.
// Every read of the three (a restore's read-back and its look at M14 too) is a value two reads
// agreed on, unless --single-read: see AgreedRead.
#ifndef FRENIC_HOST_COMMISSIONING_H
#define FRENIC_HOST_COMMISSIONING_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTextStream>
#include <atomic>
#include <functional>

#include "commissioning/commissioning_options.h"
#include "commissioning/parameter_file.h"
#include "cycle/audit_log.h"
#include "cycle/jobs.h"
#include "cycle/poll_settings.h"
#include "cycle/request_step.h"
#include "link/driver_module.h"
#include "link/serial_line.h"

namespace host {

// One function code at a time, on whatever carries the requests: the driver on a line of its own
// (CodeExchanger), or the running line's poller (a job, line_jobs.h).
class CodeLink {
 public:
  virtual ~CodeLink() = default;
  struct Outcome {
    bool good = false;
    int nak = 0;      // the inverter's error code when it refused (NAK), else 0
    QString problem;  // what went wrong, for a failure
  };
  virtual Outcome Read(qint32 station, CodeKey code, quint16* word) = 0;
  virtual Outcome Write(qint32 station, CodeKey code, quint16 word) = 0;
  // No further request goes out (Ctrl-C, the line gone for good, the job cancelled).
  virtual bool Stopped() const = 0;
  // Why, for the codes left then: "the run was stopped".
  virtual QString WhyStopped() const { return QStringLiteral("the run was stopped"); }
};

// One function code at a time through the driver: a one-shot read, or a write.
class CodeExchanger : public CodeLink {
 public:
  // Requires: `line` is open; `api` stays loaded while this lives; nothing else drives the
  // driver meanwhile (no poller).
  CodeExchanger(const DriverApi& api, ExchangeLine& line, const ExchangeSettings& settings,
                const std::atomic<int>& interrupts);
  CodeExchanger(const CodeExchanger&) = delete;
  CodeExchanger& operator=(const CodeExchanger&) = delete;

  Outcome Read(qint32 station, CodeKey code, quint16* word) override;
  Outcome Write(qint32 station, CodeKey code, quint16 word) override;
  // Ctrl-C was pressed, or the line is gone for good: no further request goes out.
  bool Stopped() const override;

 private:
  Outcome Finish(qint32 requestId);

  RequestStep step;
  const std::atomic<int>& interrupts;
  qint32 nextRequestId = 0;
  bool lineGone = false;
};

struct CommissioningRun {
  const DriverApi& api;
  ExchangeLine& line;
  ExchangeSettings exchange;
  QList<qint32> stations;  // each station of -a, in order
  QTextStream& out;        // results
  QTextStream& err;        // messages and the progress bar
  bool progress;           // err is a terminal: draw the bar
  const std::atomic<int>& interrupts;
  AuditLog* audit = nullptr;  // --audit: each write of a restore is recorded there
};

// The line a backup file says it was made on.
struct LineFields {
  QString port;
  qint32 baud = 0;
  QString framing;  // "8E1"
  QString mode;     // "ascii" or "packed"
};

// The same steps on any link, with what they are told and hand back as data.
struct CommissioningWork {
  CodeLink& link;
  LineFields line;
  QList<qint32> stations;  // in order
  QTextStream& out;        // results
  QTextStream& err;        // messages, and the progress bar with `progressBar`
  bool progressBar = false;
  std::function<void(const JobProgress&)> progress;  // each step too, at most every 100 ms
  AuditLog* audit = nullptr;                         // each write of a restore
  QString auditSource = QStringLiteral("restore");   // as the audit line names who asked
  QString auditUser;                                 // and the user, when known
  // Set: the backup's file is handed back here and nothing is written at the settings' file,
  // which only names it in the messages.
  QByteArray* backupBytes = nullptr;
  // Set: diff and restore take the file from these bytes, named by the settings' file.
  const QByteArray* fileBytes = nullptr;
};

// The line's fields of a backup made on `line`, in packed mode or not.
LineFields LineFieldsOf(const LineSettings& line, bool packed);

// Runs the action on `work.link` and returns the exit code, as RunCommissioning does.
int RunCommissioningWork(const CommissioningSettings& settings, const CommissioningWork& work);

// Runs the action and returns the exit code (0 all good, 1 some code failed, differed or was
// refused, 2 a file that cannot be read or written, or is refused before anything is sent).
int RunCommissioning(const CommissioningSettings& settings, const CommissioningRun& run);

// One code as backup, diff and restore read it. A reply with two bits flipped can pass the
// 8-bit check sum (H30 0x04CE read as 0x14CD: a 0 to 1 and an E to D cancel), so with `twice`
// the code is read again and taken only when both reads agree; when they differ a third read
// decides, and must agree with one of them, else the code is failed ("reads disagree: 0x04CE,
// 0x14CD, 0x04CF"). A NAK 78 (not on this model) counts as an answer like a value, and one
// first is taken at once; a read given up ends it with its problem. `twice` false: one read.
CodeRead AgreedRead(const std::function<CodeRead()>& readOnce, bool twice);

// Whether standard error is a terminal: the progress bar is drawn there then.
bool StandardErrorIsTerminal();

// The time left of `done` of `total` steps taken in `elapsedMs`, as "1:05"; "?" before the first.
QString TimeLeft(qint64 elapsedMs, qint64 done, qint64 total);

}  // namespace host

#endif  // FRENIC_HOST_COMMISSIONING_H
