// Backup, diff and restore as jobs of the running line: asked for from outside (the control
// socket, MQTT), each runs the commissioning steps (commissioning/) on a thread of its own,
// and its requests go out through the poller between the reads of the polling:
//
//   the codes with a period keep it; the codes in turn keep at least half of the line that is
//   left; the jobs take the rest
//
// One job per station at a time (another asked for the same station is answered Busy). A job
// is cancelled between two requests; what it did so far is said in its end (which codes were
// written). The run's stop cancels every job, and waits for each to end.
#ifndef FRENIC_HOST_CYCLE_JOBS_H
#define FRENIC_HOST_CYCLE_JOBS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <memory>

#include "cycle/events.h"

namespace host {

enum class JobAction { Backup, Diff, Restore };

// What a job is asked to do.
struct JobOrder {
  JobAction action = JobAction::Backup;
  bool dryRun = false;      // restore: what would be written, nothing written
  bool force = false;       // restore: while the motor runs
  bool singleRead = false;  // each code read once, not until two reads agree
  QList<qint32> stations;   // in order, as -a gives them
  QByteArray fileBytes;     // diff and restore: the parameter file's JSON
  QString fileName;         // for messages about it: the asker's name of the file
  RequestSource source = RequestSource::Control;
  QString askedBy;  // who asked (the peer's user), for the audit file
};

// How far a job is: a step of the progress bar as the command line draws it.
struct JobProgress {
  QString phase;  // "backup", "diff", "compare", "restore": the bar's label
  qint64 done = 0;
  qint64 total = 0;
  QString timeLeft;  // "1:05", "?" before the first step
};

// How a job ended.
struct JobEnd {
  int exitCode = 0;   // as the same action on a port of its own would exit
  QString out;        // what it printed as results, as on standard output
  QString err;        // its messages, as on standard error (no progress bar)
  QByteArray backup;  // backup: the parameter file's JSON, as --backup writes it
  bool cancelled = false;
};

// Told of a job, from the job's own thread; kept until Ended was called.
class JobWatcher {
 public:
  virtual ~JobWatcher() = default;
  virtual void Progress(const JobProgress& progress) = 0;
  virtual void Ended(const JobEnd& end) = 0;
};

// Where jobs are asked for (the control socket, MQTT): the jobs of one running line. Begin and
// Cancel may be called from any thread. The commissioning steps implement it (LineJobs, in
// commissioning/line_jobs.h); the outlets see only this.
class JobDesk {
 public:
  virtual ~JobDesk() = default;
  enum class Begun {
    Started,   // under `*jobId`; its watcher will be told its progress and its end
    Busy,      // a job of one of its stations runs: nothing was started
    Stopping,  // the run is stopping: nothing was started
  };
  virtual Begun Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) = 0;
  // Ends the job between two requests; its end says it was cancelled, and what it did so far.
  // Nothing happens for a job that has ended or was never begun.
  virtual void Cancel(qint32 jobId) = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_JOBS_H
