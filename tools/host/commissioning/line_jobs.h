// Backup, diff and restore as jobs of the running line: the desk the outlets ask (JobDesk) and
// the lane the poller serves (JobLane), in one object.
//
//   Begin   a station of the order in a job already: Busy; the run stopping: Stopping; else a
//           thread of its own runs the commissioning steps (commissioning.h) on a code link
//           whose every read and write waits for the poller to carry it out between the reads
//           of the polling, and tells the watcher its progress and its end
//   Cancel  the job ends between two requests: a request not yet taken by the poller is not
//           sent; one on the line is waited for, so that what the end says was written was
//   the run's stop (StopJobs, from the poller)   every job cancelled, its thread joined
//
// A job's results and messages are what the command line prints for the same action on a port
// of its own, and its backup the bytes --backup writes; a restore's writes go to the audit file
// with the job's source and asker.
#ifndef FRENIC_HOST_COMMISSIONING_LINE_JOBS_H
#define FRENIC_HOST_COMMISSIONING_LINE_JOBS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "commissioning/commissioning.h"
#include "cycle/audit_log.h"
#include "cycle/job_lane.h"
#include "cycle/jobs.h"

namespace host {

class LineJobs : public JobDesk, public JobLane {
 public:
  struct Setup {
    LineFields line;            // what a backup's file says of the line
    QList<qint32> stations;     // the run's: an order that names none is for these
    AuditLog* audit = nullptr;  // --audit: each write of a restore; outlives this
  };
  explicit LineJobs(Setup setup);
  ~LineJobs() override;  // the jobs stopped as at the run's end
  LineJobs(const LineJobs&) = delete;
  LineJobs& operator=(const LineJobs&) = delete;

  // JobDesk: from any thread.
  Begun Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) override;
  void Cancel(qint32 jobId) override;

  // JobLane: from the poller's thread.
  bool TakeRequest(bool writesToo, LaneRequest* request) override;
  void Answer(qint64 ticket, const LaneAnswer& answer) override;
  void PutBack(qint64 ticket) override;
  // Requires: not called from a job's watcher.
  void StopJobs() override;
  bool AnyRequest() const override { return requestsWaiting.load() > 0; }

 private:
  struct Job;
  class Link;

  // The job's thread: the steps, then its end told.
  void RunJob(Job& job);
  // From the job's thread: `request` handed to the poller, and its end waited for; `*unsent`:
  // it never went to the poller (the job cancelled, the run stopping).
  LaneAnswer Exchange(Job& job, LaneRequest request, bool* unsent);
  bool StoppedLocked(const Job& job) const;
  QString WhyStoppedLocked(const Job& job) const;  // "the job was cancelled"
  // A request of `job` not taken yet by the poller ends unsent.
  void AnswerUntakenLocked(Job& job);
  // The threads of jobs that ended, joined (outside the lock).
  void JoinEnded();

  const Setup setup;
  // Lock order: only `lock`; the watchers, the audit file and the commissioning steps are
  // called without it.
  std::mutex lock;
  std::condition_variable answered;     // a job's request ended, or the job was cancelled
  QList<std::shared_ptr<Job>> jobs;     // begun and not yet joined; under `lock`
  qint32 lastJobId = 0;                 // under `lock`
  qint64 lastTicket = 0;                // under `lock`
  qint32 lastTakenJobId = 0;            // under `lock`: the poller takes from the jobs in turn
  bool stopping = false;                // under `lock`
  std::atomic<int> requestsWaiting{0};  // requests not yet taken: the poller looks without the lock
};

}  // namespace host

#endif  // FRENIC_HOST_COMMISSIONING_LINE_JOBS_H
