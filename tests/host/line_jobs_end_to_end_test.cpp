// Jobs of the running line against the inverter simulator over a real pseudo-terminal pair: the
// poller polls while a job, begun from another thread, has its requests carried out between the
// reads. The read list keeps at least half of the line and a code with a period keeps it; the
// job's backup is the backup of a line of its own but for its time stamp; a restore refuses
// while the motor turns in reverse and takes a NAK 80 as a refusal; a request the driver dropped
// unsent after a give-up goes out again; the run's stop ends the job and joins its thread.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "codes/exit_codes.h"
#include "commissioning/commissioning.h"
#include "commissioning/line_jobs.h"
#include "commissioning/parameter_file.h"
#include "cycle/poller.h"
#include "embedded_simulator.h"
#include "link/driver_module.h"
#include "link/serial_line.h"

namespace host {
namespace {

constexpr qint32 kAreaM = 8;

CodeRef Code(qint32 area, qint32 number) {
  CodeRef code;
  code.area = area;
  code.number = number;
  return code;
}

// The lane as the poller uses it, counted.
class CountedLane : public JobLane {
 public:
  CountedLane(LineJobs& of, const std::atomic<bool>& ended) : jobs(of), jobEnded(ended) {}
  bool TakeRequest(bool writesToo, LaneRequest* request) override {
    if (!jobs.TakeRequest(writesToo, request)) return false;
    if (!jobEnded.load()) ++taken;
    return true;
  }
  void Answer(qint64 ticket, const LaneAnswer& answer) override { jobs.Answer(ticket, answer); }
  void PutBack(qint64 ticket) override {
    ++putBack;
    jobs.PutBack(ticket);
  }
  void StopJobs() override { jobs.StopJobs(); }
  bool AnyRequest() const override { return jobs.AnyRequest(); }

  LineJobs& jobs;
  const std::atomic<bool>& jobEnded;  // set by the job's watcher: counts stop there
  qint64 taken = 0;                   // the poller's thread only
  qint64 putBack = 0;
};

// A job that always has its next read ready, answered at once: the line's share is the
// poller's rule alone, not the pace of a job's thread.
class EagerLane : public JobLane {
 public:
  bool TakeRequest(bool, LaneRequest* request) override {
    *request = LaneRequest{++lastTicket, 1, 0, 3};  // F03
    return true;
  }
  void Answer(qint64, const LaneAnswer& answer) override {
    ++answered;
    if (answer.good) ++good;
  }
  void PutBack(qint64) override {}
  void StopJobs() override { ++stops; }
  bool AnyRequest() const override { return true; }

  qint64 lastTicket = 0;
  qint64 answered = 0;
  qint64 good = 0;
  int stops = 0;
};

// The reads the poller made while the job ran: the read list's, and when each periodic one came.
class ReadCounter : public EventSink {
 public:
  ReadCounter(const std::atomic<bool>& ended, qint32 periodicNumber)
      : jobEnded(ended), periodic(periodicNumber) {}
  void Emit(const Event& event) override {
    if (event.kind != EventKind::Value || jobEnded.load()) return;
    if (event.area == kAreaM && event.number == periodic) {
      periodicAtMs.append(event.atMs);
    } else if (event.cyclic) {
      ++readListReads;
    }
  }
  qint64 LongestPeriodicGapMs() const {
    qint64 longest = 0;
    for (qsizetype i = 1; i < periodicAtMs.size(); ++i) {
      longest = qMax(longest, periodicAtMs.at(i) - periodicAtMs.at(i - 1));
    }
    return longest;
  }

  const std::atomic<bool>& jobEnded;
  const qint32 periodic;
  qint64 readListReads = 0;
  QList<qint64> periodicAtMs;
};

// Keeps the job's end; with `stopAfterSteps`, stops the run once that many steps were told, and
// else once the job has ended.
class StoppingWatcher : public JobWatcher {
 public:
  StoppingWatcher(std::atomic<int>& runInterrupts, std::atomic<bool>& ended)
      : interrupts(runInterrupts), jobEnded(ended) {}
  void Progress(const JobProgress& progress) override {
    if (stopAfterSteps > 0 && progress.done >= stopAfterSteps) interrupts.store(1);
    if (progress.phase == QLatin1String("restore")) writing.store(true);
  }
  void Ended(const JobEnd& jobEnd) override {
    {
      const std::lock_guard<std::mutex> held(lock);
      end = jobEnd;
      ++ends;
    }
    jobEnded.store(true);
    if (stopAtTheEnd) interrupts.store(1);
  }
  JobEnd End() {
    const std::lock_guard<std::mutex> held(lock);
    return end;
  }
  int Ends() {
    const std::lock_guard<std::mutex> held(lock);
    return ends;
  }

  qint64 stopAfterSteps = 0;
  bool stopAtTheEnd = true;
  std::atomic<bool> writing{false};  // a restore's first write is done

 private:
  std::atomic<int>& interrupts;
  std::atomic<bool>& jobEnded;
  std::mutex lock;
  JobEnd end;
  int ends = 0;
};

class LineJobsEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    options.readTimeoutMs = 100;
    options.writeTimeoutMs = 200;
    options.gapMs = 2;  // the simulator needs no pause: the test takes less time
    options.reopenMaxMs = 50;
    options.durationMs = 30000;  // bounds a job that would never end
    options.stations = {1};
    options.variables = {Code(kAreaM, 11), Code(kAreaM, 21)};
    ReadCode periodic;
    periodic.code = Code(kAreaM, 9);
    periodic.periodMs = 500;
    options.periodicReads = {periodic};
  }

  void StartSimulator(std::vector<std::string> faults = {}) {
    frenic_sim::SimulatorOptions settings;
    settings.faults = std::move(faults);
    settings.linkPath = directory.filePath(QStringLiteral("inverter")).toStdString();
    simulator = std::make_unique<frenic_sim::EmbeddedSimulator>(settings);
    std::string reason;
    ASSERT_TRUE(simulator->Start(&reason)) << reason;
    QString error;
    if (!moduleLoaded) {
      ASSERT_TRUE(module.Load(QStringLiteral(FRENIC_MODULE_PATH), QString(), &error))
          << error.toStdString();
      moduleLoaded = true;
    }
    serial =
        std::make_unique<SerialLine>(LineSettings{directory.filePath(QStringLiteral("inverter"))});
    QString warning;
    ASSERT_TRUE(serial->Open(&error, &warning)) << error.toStdString();
  }

  void Control(const std::string& command) {
    std::string reply;
    ASSERT_TRUE(simulator->Control(command, &reply)) << command;
  }
  int Image(const std::string& code) {
    std::string reply;
    simulator->Control("get " + code, &reply);
    const std::size_t equals = reply.find('=');
    return equals == std::string::npos ? -1 : std::stoi(reply.substr(equals + 1));
  }

  // Polls with `order` begun as a job from another thread; returns when the run has ended.
  void PollWith(const JobOrder& order, const std::shared_ptr<StoppingWatcher>& watcher,
                EventSink* sink = nullptr, WriteSource* source = nullptr,
                const std::function<void()>& eachTurn = nullptr) {
    LineJobs jobs(
        LineJobs::Setup{LineFieldsOf(serial->Settings(), false), options.stations, nullptr});
    lane = std::make_unique<CountedLane>(jobs, jobEnded);
    {
      Poller poller(module.Api(), *serial, options);
      poller.SetJobs(lane.get());
      if (sink != nullptr) poller.AddSink(sink);
      if (source != nullptr) poller.SetWriteSource(source);
      std::atomic<bool> asked{false};
      std::thread asker;
      poller.SetBetweenTurns([&] {
        if (eachTurn) eachTurn();
        if (asked.exchange(true)) return;
        // From a thread of its own, as the control socket's or the gateway's.
        asker = std::thread([&] {
          qint32 id = 0;
          begun = jobs.Begin(order, watcher, &id);
          if (begun != JobDesk::Begun::Started) interrupts.store(1);
        });
      });
      summary = poller.Run(interrupts);
      if (asker.joinable()) asker.join();
    }
    interrupts.store(0);
  }

  QTemporaryDir directory;
  std::unique_ptr<frenic_sim::EmbeddedSimulator> simulator;
  DriverModule module;
  bool moduleLoaded = false;
  std::unique_ptr<SerialLine> serial;
  PollSettings options;
  std::atomic<int> interrupts{0};
  std::atomic<bool> jobEnded{false};
  std::unique_ptr<CountedLane> lane;
  JobDesk::Begun begun = JobDesk::Begun::Stopping;
  RunSummary summary;
};

TEST_F(LineJobsEndToEnd, TheReadListKeepsHalfTheLineAndAPeriodItsPeriodHoweverFastAJobAsks) {
  StartSimulator();
  options.count = 600;
  EagerLane eager;
  ReadCounter reads(jobEnded, 9);
  {
    Poller poller(module.Api(), *serial, options);
    poller.SetJobs(&eager);
    poller.AddSink(&reads);
    summary = poller.Run(interrupts);
  }
  EXPECT_EQ(1, eager.stops) << "the run's end stops the jobs";
  EXPECT_EQ(eager.answered, eager.good);
  EXPECT_GE(reads.readListReads + 1, eager.answered) << "the codes in turn keep half";
  // And the job takes the rest: all but the periodic reads' share.
  EXPECT_GE(eager.answered, summary.requests / 2 - reads.periodicAtMs.size() - 1);
  ASSERT_GE(reads.periodicAtMs.size(), 2);
  EXPECT_LE(reads.LongestPeriodicGapMs(), 750);
}

TEST_F(LineJobsEndToEnd, ABackupTakesTheRestOfTheLineAndEqualsOneOnALineOfItsOwn) {
  StartSimulator();
  Control("set F07=123");
  JobOrder order;
  order.action = JobAction::Backup;
  order.fileName = directory.filePath(QStringLiteral("job.json"));
  auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
  ReadCounter reads(jobEnded, 9);
  PollWith(order, watcher, &reads);
  ASSERT_EQ(JobDesk::Begun::Started, begun);
  ASSERT_EQ(1, watcher->Ends());
  const JobEnd end = watcher->End();
  ASSERT_EQ(kExitAllGood, end.exitCode) << end.out.toStdString() << end.err.toStdString();
  EXPECT_FALSE(end.cancelled);
  // The codes not on this model answered NAK 78 to the job, which lists them: the run counts
  // no request given up or refused for them, and would end well.
  EXPECT_EQ(0, summary.givenUp);
  EXPECT_EQ(0, summary.refused);
  EXPECT_EQ(kExitAllGood, summary.ExitCode());

  // The codes in turn kept at least half of what the periods left.
  EXPECT_GE(reads.readListReads + 1, lane->taken);
  // M09@0.5s kept its period meanwhile (the plant holds it to 0.6 s).
  ASSERT_GE(reads.periodicAtMs.size(), 3) << "the backup ran for more than a second";
  EXPECT_LE(reads.LongestPeriodicGapMs(), 750);

  // The same backup on the line alone, once the poller has let go of the driver.
  CommissioningSettings direct;
  direct.action = CommissioningAction::Backup;
  direct.file = directory.filePath(QStringLiteral("direct.json"));
  QString printed;
  QTextStream out(&printed);
  const std::atomic<int> none{0};
  ExchangeSettings exchange;
  exchange.gapMs = options.gapMs;
  ASSERT_EQ(
      kExitAllGood,
      RunCommissioning(
          direct, CommissioningRun{module.Api(), *serial, exchange, {1}, out, out, false, none}))
      << printed.toStdString();
  QFile file(direct.file);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ParameterFile alone;
  ParameterFile asJob;
  QString error;
  ASSERT_TRUE(ParseParameterFile(file.readAll(), &alone, &error)) << error.toStdString();
  ASSERT_TRUE(ParseParameterFile(end.backup, &asJob, &error)) << error.toStdString();
  EXPECT_NE(QString(), asJob.written);
  // Every value read twice, each code not on this model once: all through the lane.
  ASSERT_EQ(1, asJob.inverters.size());
  EXPECT_GE(lane->taken,
            2 * asJob.inverters.at(0).codes.size() + asJob.inverters.at(0).absent.size());
  asJob.written = alone.written;
  EXPECT_EQ(WriteParameterFile(alone), WriteParameterFile(asJob));
  EXPECT_TRUE(end.out.endsWith(QStringLiteral("written to ") + order.fileName + '\n'))
      << end.out.toStdString();
}

struct RestoreCase {
  const char* name;
  const char* command;  // to the simulator before the restore
  QByteArray file;
  const char* said;
  const char* code;  // and what it holds after
  int holds;
};

TEST_F(LineJobsEndToEnd, ARestoreKeepsItsRefusals) {
  const RestoreCase cases[] = {
      {"the motor turns in reverse", "set S06=2",
       R"({"format": 1, "inverters": [{"station": 1, "codes": [
           {"group": "F", "number": 7, "raw": 60}]}]})",
       "nothing written: the motor runs (M14", "F07", 100},
      {"a value out of range: NAK 80", "set S06=0",
       R"({"format": 1, "inverters": [{"station": 1, "codes": [
           {"group": "F", "number": 15, "raw": 500},
           {"group": "F", "number": 7, "raw": 60}]}]})",
       "refused                1\n    F15: NAK 80", "F07", 60},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartSimulator();
    Control("set F07=100");
    Control("set S05=3000");
    Control(c.command);
    JobOrder order;
    order.action = JobAction::Restore;
    order.fileBytes = c.file;
    order.fileName = QStringLiteral("st1.json");
    jobEnded.store(false);
    auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
    PollWith(order, watcher);
    ASSERT_EQ(1, watcher->Ends());
    const JobEnd end = watcher->End();
    EXPECT_EQ(kExitSomeFailed, end.exitCode);
    EXPECT_TRUE(end.out.contains(QLatin1String(c.said))) << end.out.toStdString();
    EXPECT_TRUE(end.out.contains(QStringLiteral("failed                 0")) ||
                end.out.contains(QStringLiteral("nothing written")))
        << end.out.toStdString();
    EXPECT_EQ(c.holds, Image(c.code));
    Control("set S06=0");
    serial.reset();
    simulator.reset();
  }
}

// Writes from outside while the job writes: a few batches of three writes of one code, the case
// in which the driver replaces a queued write. The poller's thread only. (A flood of them with
// never a turn without one open holds the job's writes back: the outside's go first.)
class OutsideWrites : public WriteSource, public EventSink {
 public:
  OutsideWrites(const std::atomic<bool>& from, const std::atomic<bool>& ended,
                CodeRef ofCode = Code(7, 5))
      : jobWrites(from), jobEnded(ended), code(ofCode) {}
  QList<OutsideWrite> TakeWrites() override {
    if (!jobWrites.load() || jobEnded.load() || ++calls % 4 != 0 || lastId >= 3 * kBatches) {
      return {};
    }
    QList<OutsideWrite> batch;
    for (quint16 hertz : {10, 15, 20}) {
      OutsideWrite write;
      write.id = ++lastId;
      write.write.code = code;  // S05 unless told
      write.write.words = {static_cast<quint16>(hertz * 100)};
      batch.append(write);
    }
    return batch;
  }
  void Emit(const Event& event) override {
    if (event.kind != EventKind::WriteDone && event.kind != EventKind::WriteFailed) return;
    if (event.writeId == 0) return;
    ++ends[event.writeId];
    if (event.kind == EventKind::WriteFailed && event.writeOutcome != WriteOutcome::Superseded) {
      failed << QStringLiteral("%1: %2 %3")
                    .arg(event.writeId)
                    .arg(WriteOutcomeName(event.writeOutcome), event.detail);
    }
  }
  bool AllEnded() const { return static_cast<qint32>(ends.size()) == lastId; }

  static constexpr qint32 kBatches = 6;
  const std::atomic<bool>& jobWrites;
  const std::atomic<bool>& jobEnded;
  const CodeRef code;
  int calls = 0;
  qint32 lastId = 0;
  std::map<qint32, int> ends;  // each write's ends: one each
  QStringList failed;
};

TEST_F(LineJobsEndToEnd, ARestoresWritesAndWritesFromOutsideEachEndOnce) {
  StartSimulator();
  const QByteArray file = R"({"format": 1, "inverters": [{"station": 1, "codes": [
      {"group": "F", "number": 7, "raw": 60}, {"group": "F", "number": 8, "raw": 60},
      {"group": "E", "number": 10, "raw": 100}, {"group": "o", "number": 3, "raw": 10}]}]})";
  Control("set F07=100");
  Control("set F08=90");
  Control("set E10=55");
  Control("set o03=20");
  JobOrder order;
  order.action = JobAction::Restore;
  order.fileBytes = file;
  order.fileName = QStringLiteral("st1.json");
  auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
  watcher->stopAtTheEnd = false;
  OutsideWrites outside(watcher->writing, jobEnded);
  PollWith(order, watcher, &outside, &outside, [&] {
    if (jobEnded.load() && outside.AllEnded()) interrupts.store(1);
  });
  ASSERT_EQ(1, watcher->Ends());
  const JobEnd end = watcher->End();
  EXPECT_EQ(kExitAllGood, end.exitCode) << end.out.toStdString();
  EXPECT_TRUE(end.out.contains(QStringLiteral("written and confirmed  4")))
      << end.out.toStdString();
  EXPECT_EQ(60, Image("F07"));
  EXPECT_EQ(10, Image("o03"));
  ASSERT_GT(outside.lastId, 0);
  EXPECT_TRUE(outside.AllEnded());
  for (const auto& entry : outside.ends) EXPECT_EQ(1, entry.second) << "write " << entry.first;
  EXPECT_TRUE(outside.failed.isEmpty()) << outside.failed.join('\n').toStdString();
}

// Writes from outside to the very code a restore writes, while the inverter makes the restore's
// write go out again and again: each outside write still ends once, and the run ends (the queue's
// copy of the driver's write queue must not lose one behind the job's write).
TEST_F(LineJobsEndToEnd, WritesFromOutsideToTheCodeARestoreWritesEachEndOnce) {
  StartSimulator({"drop:0.6@F07"});
  options.writeTimeoutMs = 50;
  const QByteArray file = R"({"format": 1, "inverters": [{"station": 1, "codes": [
      {"group": "F", "number": 7, "raw": 60}, {"group": "F", "number": 8, "raw": 60}]}]})";
  Control("set F07=100");
  Control("set F08=90");
  JobOrder order;
  order.action = JobAction::Restore;
  order.force = true;
  order.singleRead = true;
  order.fileBytes = file;
  order.fileName = QStringLiteral("st1.json");
  auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
  watcher->stopAtTheEnd = false;
  OutsideWrites outside(watcher->writing, jobEnded, Code(0, 7));  // F07
  PollWith(order, watcher, &outside, &outside, [&] {
    if (jobEnded.load() && outside.AllEnded()) interrupts.store(1);
  });
  ASSERT_EQ(1, watcher->Ends());
  ASSERT_GT(outside.lastId, 0);
  EXPECT_TRUE(outside.AllEnded()) << outside.ends.size() << " of " << outside.lastId << " ended";
  for (const auto& entry : outside.ends) EXPECT_EQ(1, entry.second) << "write " << entry.first;
}

TEST_F(LineJobsEndToEnd, ARequestDroppedUnsentAfterAGiveUpGoesOutAgain) {
  // M21 at its period, lost half the time: its give-up empties the driver's queues, with the
  // job's read queued behind it.
  StartSimulator({"drop:0.5@M21"});
  options.variables = {Code(kAreaM, 11)};
  ReadCode lost;
  lost.code = Code(kAreaM, 21);
  lost.periodMs = 20;
  options.periodicReads = {lost};
  options.readTimeoutMs = 20;
  JobOrder order;
  order.action = JobAction::Backup;
  order.singleRead = true;
  order.fileName = QStringLiteral("st1.json");
  auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
  PollWith(order, watcher);
  ASSERT_EQ(1, watcher->Ends());
  const JobEnd end = watcher->End();
  EXPECT_EQ(kExitAllGood, end.exitCode) << end.out.toStdString();
  EXPECT_GT(summary.givenUp, 0);
  // Whether a job's read stood behind M21 at a give-up is the machine's timing: on a loaded
  // one it may never have; the end above holds either way.
  if (lane->putBack == 0) GTEST_SKIP() << "no job request was dropped unsent this time";
}

TEST_F(LineJobsEndToEnd, TheRunsStopEndsTheJobBeforeTheRunReturns) {
  StartSimulator();
  JobOrder order;
  order.action = JobAction::Backup;
  order.fileName = QStringLiteral("st1.json");
  auto watcher = std::make_shared<StoppingWatcher>(interrupts, jobEnded);
  watcher->stopAfterSteps = 20;
  PollWith(order, watcher);
  // The job's thread has ended, its end told once, by the time Run returned.
  ASSERT_EQ(1, watcher->Ends());
  const JobEnd end = watcher->End();
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(kExitSomeFailed, end.exitCode);
  EXPECT_TRUE(end.out.contains(QStringLiteral("not read, the run was stopped: ")))
      << end.out.toStdString();
  ParameterFile file;
  QString error;
  ASSERT_TRUE(ParseParameterFile(end.backup, &file, &error)) << error.toStdString();
  ASSERT_EQ(1, file.inverters.size());
  EXPECT_FALSE(file.inverters.at(0).complete);
  EXPECT_GE(file.inverters.at(0).codes.size(), 10) << "what was read is kept";
}

}  // namespace
}  // namespace host
