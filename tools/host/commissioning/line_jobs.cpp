#include "commissioning/line_jobs.h"

#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <algorithm>
#include <thread>
#include <utility>

#include "codes/exit_codes.h"

namespace host {
namespace {

CommissioningSettings SettingsOf(const JobOrder& order) {
  CommissioningSettings settings;
  switch (order.action) {
    case JobAction::Backup:
      settings.action = CommissioningAction::Backup;
      break;
    case JobAction::Diff:
      settings.action = CommissioningAction::Diff;
      break;
    case JobAction::Restore:
      settings.action = CommissioningAction::Restore;
      break;
  }
  settings.file = order.fileName;
  settings.force = order.force;
  settings.dryRun = order.dryRun;
  settings.singleRead = order.singleRead;
  return settings;
}

}  // namespace

struct LineJobs::Job {
  qint32 id = 0;
  JobOrder order;  // its stations filled in
  std::shared_ptr<JobWatcher> watcher;
  std::thread thread;
  // The rest under the lock.
  bool cancelled = false;
  bool cutShort = false;  // a request was not sent for the cancel or the run's stop
  bool ended = false;     // its stations are free: its end is being told
  bool finished = false;  // its end was told: its thread is ending
  // Its one request at a time: waiting to be taken, taken (in the driver or on the line), or
  // answered.
  bool hasRequest = false;
  bool taken = false;
  bool done = false;
  bool unsent = false;  // done without going to the poller
  LaneRequest request;
  LaneAnswer answer;
};

// The code link of one job: each request through the poller.
class LineJobs::Link : public CodeLink {
 public:
  Link(LineJobs& owner, Job& of) : jobs(owner), job(of) {}

  // A request not sent for the cancel or the stop says so as the steps say it of the codes
  // after it.
  Outcome Read(qint32 station, CodeKey code, quint16* word) override {
    bool unsent = false;
    const LaneAnswer answer =
        jobs.Exchange(job, LaneRequest{0, station, code.area, code.number}, &unsent);
    if (unsent) return {false, 0, QStringLiteral("not read: ") + WhyStopped()};
    if (answer.good) *word = answer.word;
    return {answer.good, answer.nak, answer.problem};
  }
  Outcome Write(qint32 station, CodeKey code, quint16 word) override {
    bool unsent = false;
    const LaneAnswer answer =
        jobs.Exchange(job, LaneRequest{0, station, code.area, code.number, true, word}, &unsent);
    if (unsent) return {false, 0, QStringLiteral("not written, ") + WhyStopped()};
    return {answer.good, answer.nak, answer.problem};
  }
  bool Stopped() const override {
    const std::lock_guard<std::mutex> held(jobs.lock);
    if (!jobs.StoppedLocked(job)) return false;
    job.cutShort = true;
    return true;
  }
  QString WhyStopped() const override {
    const std::lock_guard<std::mutex> held(jobs.lock);
    return jobs.WhyStoppedLocked(job);
  }

 private:
  LineJobs& jobs;
  Job& job;
};

LineJobs::LineJobs(Setup jobSetup) : setup(std::move(jobSetup)) {}

LineJobs::~LineJobs() { StopJobs(); }

JobDesk::Begun LineJobs::Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) {
  JoinEnded();
  const std::lock_guard<std::mutex> held(lock);
  if (stopping) return Begun::Stopping;
  if (order.stations.isEmpty()) order.stations = setup.stations;
  for (const std::shared_ptr<Job>& running : jobs) {
    if (running->ended) continue;
    for (qint32 station : order.stations) {
      if (running->order.stations.contains(station)) return Begun::Busy;
    }
  }
  auto job = std::make_shared<Job>();
  job->id = ++lastJobId;
  job->order = std::move(order);
  job->watcher = std::move(watcher);
  jobs.append(job);
  if (jobId != nullptr) *jobId = job->id;
  Job& begun = *job;
  job->thread = std::thread([this, &begun] { RunJob(begun); });
  return Begun::Started;
}

void LineJobs::Cancel(qint32 jobId) {
  const std::lock_guard<std::mutex> held(lock);
  for (const std::shared_ptr<Job>& job : jobs) {
    if (job->id != jobId || job->ended) continue;
    job->cancelled = true;
    // One on the line is waited for: its end says what the inverter did.
    AnswerUntakenLocked(*job);
  }
  answered.notify_all();
}

bool LineJobs::TakeRequest(bool writesToo, LaneRequest* request) {
  if (requestsWaiting.load() == 0) return false;  // most turns: no job waits
  const std::lock_guard<std::mutex> held(lock);
  if (stopping || jobs.isEmpty()) return false;
  // In turn: the first job after the one taken last.
  const auto next = std::find_if(jobs.begin(), jobs.end(), [this](const std::shared_ptr<Job>& job) {
    return job->id > lastTakenJobId;
  });
  const qsizetype start = next - jobs.begin();
  for (qsizetype i = 0; i < jobs.size(); ++i) {
    Job& job = *jobs.at((start + i) % jobs.size());
    if (!job.hasRequest || job.taken || job.done) continue;
    if (job.request.isWrite && !writesToo) continue;
    job.taken = true;
    requestsWaiting.fetch_sub(1);
    lastTakenJobId = job.id;
    *request = job.request;
    return true;
  }
  return false;
}

void LineJobs::Answer(qint64 ticket, const LaneAnswer& answer) {
  const std::lock_guard<std::mutex> held(lock);
  for (const std::shared_ptr<Job>& job : jobs) {
    if (!job->hasRequest || job->done || job->request.ticket != ticket) continue;
    if (!job->taken) requestsWaiting.fetch_sub(1);
    job->answer = answer;
    job->done = true;
  }
  answered.notify_all();
}

void LineJobs::PutBack(qint64 ticket) {
  const std::lock_guard<std::mutex> held(lock);
  for (const std::shared_ptr<Job>& job : jobs) {
    if (!job->hasRequest || job->done || !job->taken || job->request.ticket != ticket) continue;
    job->taken = false;
    requestsWaiting.fetch_add(1);
    // Not sent after all: a job cancelled meanwhile ends here.
    if (StoppedLocked(*job)) AnswerUntakenLocked(*job);
  }
  answered.notify_all();
}

void LineJobs::StopJobs() {
  QList<std::shared_ptr<Job>> joining;
  {
    const std::lock_guard<std::mutex> held(lock);
    stopping = true;
    for (const std::shared_ptr<Job>& job : jobs) {
      AnswerUntakenLocked(*job);
      if (job->hasRequest && !job->done) {
        // Taken and never answered: the poller ended without its reply.
        job->answer = LaneAnswer();
        job->answer.problem = QStringLiteral("the run was stopped before its reply");
        job->done = true;
        job->cutShort = true;
      }
    }
    answered.notify_all();
    joining.swap(jobs);
  }
  for (const std::shared_ptr<Job>& job : joining) {
    if (job->thread.joinable()) job->thread.join();
  }
}

void LineJobs::RunJob(Job& job) {
  QString outText;
  QString errText;
  QTextStream out(&outText);
  QTextStream err(&errText);
  const CommissioningSettings settings = SettingsOf(job.order);
  const bool backingUp = job.order.action == JobAction::Backup;
  Link link(*this, job);
  QByteArray backup;
  const std::shared_ptr<JobWatcher> watcher = job.watcher;
  const std::function<void(const JobProgress&)> progress = [&watcher](const JobProgress& step) {
    if (watcher) watcher->Progress(step);
  };
  const CommissioningWork work{link,
                               setup.line,
                               job.order.stations,
                               out,
                               err,
                               /*progressBar=*/false,
                               progress,
                               setup.audit,
                               RequestSourceName(job.order.source),
                               job.order.askedBy,
                               backingUp ? &backup : nullptr,
                               backingUp ? nullptr : &job.order.fileBytes};
  JobEnd end;
  // The driver of a line of one station sends every request to it: a job for another would
  // read or write the wrong inverter.
  // Read only, here and by Begin under the lock: nothing may detach the order's lists.
  const QList<qint32>& stations = job.order.stations;
  const auto notPolled = std::find_if(stations.cbegin(), stations.cend(), [this](qint32 station) {
    return !setup.stations.contains(station);
  });
  if (notPolled != stations.cend()) {
    QStringList polled;
    for (qint32 station : setup.stations) polled << QString::number(station);
    err << "frenic-poll: station " << *notPolled << " is not one of this line's (-a "
        << polled.join(QLatin1Char(',')) << "): nothing was sent\n";
    end.exitCode = kExitUsage;
  } else {
    end.exitCode = RunCommissioningWork(settings, work);
  }
  out.flush();
  err.flush();
  end.out = outText;
  end.err = errText;
  end.backup = backup;
  {
    const std::lock_guard<std::mutex> held(lock);
    end.cancelled = job.cutShort;
  }
  {
    // Free before the end is told: the asker may begin the next job of the station at once.
    const std::lock_guard<std::mutex> held(lock);
    job.ended = true;
  }
  if (watcher) watcher->Ended(end);
  const std::lock_guard<std::mutex> held(lock);
  job.finished = true;
}

LaneAnswer LineJobs::Exchange(Job& job, LaneRequest request, bool* unsent) {
  std::unique_lock<std::mutex> held(lock);
  *unsent = false;
  if (StoppedLocked(job)) {
    job.cutShort = true;
    *unsent = true;
    return LaneAnswer();
  }
  request.ticket = ++lastTicket;
  job.request = request;
  job.hasRequest = true;
  job.taken = false;
  job.done = false;
  job.unsent = false;
  requestsWaiting.fetch_add(1);
  answered.wait(held, [&job] { return job.done; });
  job.hasRequest = false;
  *unsent = job.unsent;
  return job.answer;
}

bool LineJobs::StoppedLocked(const Job& job) const { return job.cancelled || stopping; }

QString LineJobs::WhyStoppedLocked(const Job& job) const {
  return job.cancelled ? QStringLiteral("the job was cancelled")
                       : QStringLiteral("the run was stopped");
}

void LineJobs::AnswerUntakenLocked(Job& job) {
  if (!job.hasRequest || job.taken || job.done) return;
  requestsWaiting.fetch_sub(1);
  job.answer = LaneAnswer();
  job.done = true;
  job.unsent = true;
  job.cutShort = true;
}

void LineJobs::JoinEnded() {
  QList<std::shared_ptr<Job>> joining;
  {
    const std::lock_guard<std::mutex> held(lock);
    for (qsizetype i = jobs.size() - 1; i >= 0; --i) {
      // Finished: its thread only returns now. (One that begins a job from its watcher's Ended
      // is not finished, and is joined later.)
      if (!jobs.at(i)->finished) continue;
      joining.append(jobs.takeAt(i));
    }
  }
  for (const std::shared_ptr<Job>& job : joining) {
    if (job->thread.joinable()) job->thread.join();
  }
}

}  // namespace host
