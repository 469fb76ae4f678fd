// Backup, diff and restore on a code link, and as jobs of the running line (LineJobs) with the
// test playing the poller: a restore refuses while the motor turns either way, a NAK 80 is a
// refusal, the backup's bytes are the file's, a file given as bytes is checked as one read from
// the disk, progress is told to the end of each phase; one job per station, a cancel half-way
// through a restore says what was written, and the run's stop ends every job once.
#include "commissioning/line_jobs.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "codes/exit_codes.h"
#include "commissioning/commissioning.h"
#include "commissioning/parameter_file.h"

namespace host {
namespace {

// A CodeKey is the area, then the number within it: F07 is area 0, number 7, and M14 is area 8,
// number 14.
constexpr CodeKey kF07{0, 7};
constexpr CodeKey kF08{0, 8};
constexpr CodeKey kF09{0, 9};
constexpr CodeKey kF19{0, 19};  // not on this model: NAK 78
constexpr CodeKey kM14{8, 14};

// An inverter as a code link reaches it: a word per code, NAK 78 for F19, a NAK for a write of
// the codes given one. Used by one thread at a time.
struct FakeInverter {
  std::map<std::pair<qint32, qint32>, quint16> words;
  std::map<std::pair<qint32, qint32>, int> writeNaks;
  // Accepted writes in the order they came. A write answered with a NAK is not entered, so the
  // tests compare this list with the codes they expect to have changed.
  QList<CodeKey> written;

  FakeInverter() {
    for (qint32 area = 0; area < kSettingAreas; ++area) {
      for (qint32 number = 0; number < kNumbersPerSettingGroup; ++number) {
        // The starting word tells its own code: F07 holds 7, F08 holds 8, F09 holds 9. The files
        // the tests restore mostly give other words (60 for F07, 90 for F08), so there is
        // something to write.
        words[{area, number}] = static_cast<quint16>(area * 100 + number);
      }
    }
    words.erase({kF19.area, kF19.number});
    // M14 at 0 has neither direction bit set, so the motor stands. A restore in a test that says
    // nothing of M14 is therefore not refused for a turning motor.
    words[{kM14.area, kM14.number}] = 0;
  }
  CodeLink::Outcome Read(CodeKey key, quint16* word) const {
    const auto found = words.find({key.area, key.number});
    // The word is left untouched when the code does not exist; the caller has to look at the
    // outcome first.
    if (found == words.end()) return {false, 78, QStringLiteral("NAK 78: no such code")};
    *word = found->second;
    return {true, 0, QString()};
  }
  CodeLink::Outcome Write(CodeKey key, quint16 word) {
    const auto nak = writeNaks.find({key.area, key.number});
    // The NAK is given before the word or the list changes, and again at each further try of the
    // same code, so a retry cannot get past it.
    if (nak != writeNaks.end()) {
      return {false, nak->second, QStringLiteral("NAK %1 (status 43)").arg(nak->second)};
    }
    words[{key.area, key.number}] = word;
    written.append(key);
    return {true, 0, QString()};
  }
};

// The link straight to it, as on a line of its own.
class FakeLink : public CodeLink {
 public:
  explicit FakeLink(FakeInverter& of) : inverter(of) {}
  // The station number is dropped: whatever station is asked for, the same inverter answers.
  Outcome Read(qint32, CodeKey code, quint16* word) override { return inverter.Read(code, word); }
  Outcome Write(qint32, CodeKey code, quint16 word) override { return inverter.Write(code, word); }
  bool Stopped() const override { return false; }

 private:
  // Held by reference, so the inverter has to outlive the link. RunDirect makes the link a local
  // of the call, which keeps to that.
  FakeInverter& inverter;
};

// The file a restore or diff is given: these codes of station 1, with these words.
QByteArray FileOf(const QList<QPair<CodeKey, quint16>>& codes) {
  ParameterFile file;
  SavedInverter inverter;
  for (const auto& code : codes) inverter.codes.append(MakeSavedCode(code.first, code.second));
  file.inverters.append(inverter);
  return WriteParameterFile(file);
}

// No port is opened with these fields here. They describe the line, and the backup test looks for
// the port and the framing in the parameter file.
const LineFields kLine{QStringLiteral("/dev/ttyUSB0"), 9600, QStringLiteral("8E1"),
                       QStringLiteral("ascii")};

// What one action printed and returned.
struct Done {
  // Stays -1 when RunAsJob could not begin its job, so a test expecting an exit code sees that no
  // action ran.
  int exitCode = -1;
  QString out;
  QString err;
  // Filled by RunAsJob from the job's end. RunDirect leaves it empty and hands the bytes back
  // through its `backup` parameter instead.
  QByteArray backup;
  QList<JobProgress> progress;
};

// The action on the link straight to the inverter.
Done RunDirect(FakeInverter& inverter, const CommissioningSettings& settings,
               const QByteArray* fileBytes = nullptr, QByteArray* backup = nullptr) {
  FakeLink link(inverter);
  Done done;
  QTextStream out(&done.out);
  QTextStream err(&done.err);
  // The members are given by position, so their order has to match CommissioningWork. The streams
  // and the progress callback refer to the local `done`, which the action fills while it runs.
  const CommissioningWork work{link,
                               kLine,
                               {1},
                               out,
                               err,
                               false,
                               [&done](const JobProgress& step) { done.progress.append(step); },
                               nullptr,
                               QStringLiteral("restore"),
                               QString(),
                               backup,
                               fileBytes};
  done.exitCode = RunCommissioningWork(settings, work);
  // Flushed before the return, because the streams are destroyed only after the result has been
  // made.
  out.flush();
  err.flush();
  return done;
}

// A watcher that keeps what it is told; the test waits for the end.
class KeptWatcher : public JobWatcher {
 public:
  void Progress(const JobProgress& progress) override {
    const std::lock_guard<std::mutex> held(lock);
    steps.append(progress);
  }
  void Ended(const JobEnd& jobEnd) override {
    const std::lock_guard<std::mutex> held(lock);
    end = jobEnd;
    // Counted rather than flagged, so that a second end would show as 2. The end is stored before
    // the count rises, under one lock, so a waiter that sees the count also sees the end that goes
    // with it.
    ++ends;
    told.notify_all();
  }
  JobEnd WaitForEnd() {
    std::unique_lock<std::mutex> held(lock);
    // The condition is checked before sleeping, so an end that came before this call is not
    // missed, and calling again later returns at once.
    told.wait(held, [this] { return ends > 0; });
    return end;
  }
  int Ends() {
    const std::lock_guard<std::mutex> held(lock);
    return ends;
  }
  QList<JobProgress> Steps() {
    const std::lock_guard<std::mutex> held(lock);
    return steps;
  }

 private:
  std::mutex lock;
  std::condition_variable told;
  QList<JobProgress> steps;
  JobEnd end;
  int ends = 0;
};

// The poller as the jobs see it: a thread that takes their requests and answers them from the
// inverter, until stopped; `beforeAnswer` sees each request before its answer.
class FakePoller {
 public:
  // Both are kept by reference: the jobs and the inverter have to be declared before the poller,
  // so that they are still there when its destructor stops the thread and the jobs.
  FakePoller(LineJobs& serving, FakeInverter& of) : jobs(serving), inverter(of) {}
  ~FakePoller() { Stop(); }
  void Start() {
    thread = std::thread([this] {
      while (!stopped.load()) {
        LaneRequest request;
        if (!jobs.TakeRequest(true, &request)) {
          // Nothing waiting: the thread gives way and looks again, which also lets it notice
          // `stopped`.
          std::this_thread::yield();
          continue;
        }
        // Called on the poller's thread, with the request taken but not yet answered. Whatever the
        // hook does, the request still gets its answer below.
        if (beforeAnswer) beforeAnswer(request);
        const CodeKey key{request.area, request.number};
        LaneAnswer answer;
        const CodeLink::Outcome outcome =
            request.isWrite ? inverter.Write(key, request.word) : inverter.Read(key, &answer.word);
        // A read has put its word into the answer already; a write leaves the answer's word as it
        // was made.
        answer.good = outcome.good;
        answer.nak = outcome.nak;
        // NAKs 75 to 80 count as the inverter's refusal, others as failures: 80 gives true, 74
        // gives false, and a good outcome with NAK 0 gives false.
        answer.refusal = outcome.nak >= 75 && outcome.nak <= 80;
        answer.problem = outcome.problem;
        jobs.Answer(request.ticket, answer);
      }
    });
  }
  // As the poller's run ends: it takes nothing more, and the jobs are stopped.
  void Stop() {
    // The thread is joined before the jobs are stopped, so a request in hand is answered first and
    // none is taken during the stop. Stop may run twice, by the test and then by the destructor:
    // the second time there is no thread to join.
    stopped.store(true);
    if (thread.joinable()) thread.join();
    jobs.StopJobs();
  }

  // To be set before Start, since the thread reads it without a lock.
  std::function<void(const LaneRequest&)> beforeAnswer;

 private:
  LineJobs& jobs;
  FakeInverter& inverter;
  std::atomic<bool> stopped{false};
  std::thread thread;
};

// The action as a job of the running line, with the fake poller serving it.
Done RunAsJob(FakeInverter& inverter, const CommissioningSettings& settings,
              const QByteArray* fileBytes = nullptr) {
  // The jobs come before the poller, so the poller is destroyed first. The order below names no
  // stations, which stands for those of the run, here station 1; the null is the audit log, not
  // used here.
  LineJobs jobs(LineJobs::Setup{kLine, {1}, nullptr});
  FakePoller poller(jobs, inverter);
  poller.Start();
  JobOrder order;
  // Whatever is neither a backup nor a diff becomes a restore.
  order.action = settings.action == CommissioningAction::Backup ? JobAction::Backup
                 : settings.action == CommissioningAction::Diff ? JobAction::Diff
                                                                : JobAction::Restore;
  order.force = settings.force;
  order.dryRun = settings.dryRun;
  order.singleRead = settings.singleRead;
  order.fileName = settings.file;
  if (fileBytes != nullptr) order.fileBytes = *fileBytes;
  auto watcher = std::make_shared<KeptWatcher>();
  qint32 id = 0;
  Done done;
  // On this early return the poller's destructor ends its thread and stops the jobs.
  if (jobs.Begin(order, watcher, &id) != JobDesk::Begun::Started) return done;
  // The end is awaited before the poller stops; the other way round, the stop would cut the job
  // short and the result would tell of that.
  const JobEnd end = watcher->WaitForEnd();
  poller.Stop();
  done.exitCode = end.exitCode;
  done.out = end.out;
  done.err = end.err;
  done.backup = end.backup;
  done.progress = watcher->Steps();
  return done;
}

// The two ways the steps run: straight on a link, and as a job through the lane.
enum class Path { Direct, Job };
// Tests loop over both paths with the same expectations, so a difference between the direct link
// and the lane shows up under the path's name.
const Path kPaths[] = {Path::Direct, Path::Job};
const char* PathName(Path path) { return path == Path::Direct ? "direct" : "job"; }

Done RunOn(Path path, FakeInverter& inverter, const CommissioningSettings& settings,
           const QByteArray* fileBytes) {
  return path == Path::Direct ? RunDirect(inverter, settings, fileBytes)
                              : RunAsJob(inverter, settings, fileBytes);
}

CommissioningSettings RestoreOf(const char* file, bool force = false) {
  CommissioningSettings settings;
  settings.action = CommissioningAction::Restore;
  settings.file = QLatin1String(file);
  settings.force = force;
  return settings;
}

struct TurningCase {
  const char* name;
  // Bits 0 and 1 of this word decide: 0x0001, 0x0002 and 0x0003 each hold the restore back, while
  // 0x0200 has neither bit and lets it go on.
  quint16 m14;
  bool force;
  bool writes;
};
const TurningCase kTurning[] = {
    {"standing", 0x0000, false, true},
    {"forward", 0x0001, false, false},
    {"reverse", 0x0002, false, false},  // bit 1: the motor turns all the same
    {"both bits", 0x0003, false, false},
    {"accelerating bit alone", 0x0200, false, true},  // no direction: it stands
    {"reverse, forced", 0x0002, true, true},
};

TEST(RestoreWhileTheMotorTurns, NothingIsWrittenUnlessForcedWhicheverWayItTurns) {
  const QByteArray file = FileOf({{kF07, 60}, {kF08, 90}});
  for (Path path : kPaths) {
    for (const TurningCase& c : kTurning) {
      SCOPED_TRACE(testing::Message() << PathName(path) << ", " << c.name);
      // A fresh inverter for each case, because a restore changes the words and adds to `written`:
      // with one shared by the cases, the count of 2 would become 4 after the next one.
      FakeInverter inverter;
      // Replaces the 0 that the constructor gave M14.
      inverter.words[{kM14.area, kM14.number}] = c.m14;
      const Done done = RunOn(path, inverter, RestoreOf("st1.json", c.force), &file);
      if (c.writes) {
        EXPECT_EQ(kExitAllGood, done.exitCode) << done.out.toStdString();
        EXPECT_EQ(2, inverter.written.size());
        EXPECT_TRUE(done.out.contains(QStringLiteral("written and confirmed  2  F07-F08")))
            << done.out.toStdString();
      } else {
        EXPECT_EQ(kExitSomeFailed, done.exitCode) << done.out.toStdString();
        EXPECT_TRUE(inverter.written.isEmpty());
        EXPECT_TRUE(done.out.contains(QStringLiteral("nothing written: the motor runs (M14")))
            << done.out.toStdString();
      }
    }
  }
}

struct WriteNakCase {
  const char* name;
  // The fake returns this number for F08. Four of the cases lie in the range 75 to 80 that the
  // poller marks as refusals; 74 lies just below it.
  int nak;
  bool refusal;  // else a failure
};
const WriteNakCase kWriteNaks[] = {
    {"read only", 79, true},
    {"out of the writable range", 80, true},
    {"no write right", 76, true},
    {"busy writing", 77, true},
    {"garbled on the way, given up", 74, false},
};

TEST(RestoreRefusals, ANakOfTheInverterIsARefusalAndTheCodesAfterItAreWritten) {
  const QByteArray file = FileOf({{kF07, 60}, {kF08, 90}, {kF09, 5}});
  for (Path path : kPaths) {
    for (const WriteNakCase& c : kWriteNaks) {
      SCOPED_TRACE(testing::Message() << PathName(path) << ", NAK " << c.nak << " " << c.name);
      FakeInverter inverter;
      // F08 is the middle one of the three codes, so F07 shows the writes before the NAK and F09
      // those after it.
      inverter.writeNaks[{kF08.area, kF08.number}] = c.nak;
      const Done done = RunOn(path, inverter, RestoreOf("st1.json"), &file);
      EXPECT_EQ(kExitSomeFailed, done.exitCode);
      EXPECT_EQ((QList<CodeKey>{kF07, kF09}), inverter.written) << "the run goes on past it";
      const QString refused = c.refusal ? QStringLiteral("1") : QStringLiteral("0");
      const QString failed = c.refusal ? QStringLiteral("0") : QStringLiteral("1");
      // The line end is part of the text looked for, so that a count of 1 is not found in 10 or
      // more. Both counts are checked, so a NAK entered under the wrong heading fails twice.
      EXPECT_TRUE(done.out.contains(QStringLiteral("refused                ") + refused + '\n'))
          << done.out.toStdString();
      EXPECT_TRUE(done.out.contains(QStringLiteral("failed                 ") + failed + '\n'))
          << done.out.toStdString();
    }
  }
}

TEST(BackupBytes, HandedBackAsTheFileWouldHoldThemButForTheTimeStamp) {
  QTemporaryDir directory;
  CommissioningSettings settings;
  settings.action = CommissioningAction::Backup;
  settings.file = directory.filePath(QStringLiteral("st1.json"));
  FakeInverter inverter;
  // No pointer for the bytes, so this run writes the real file. Its exit code is all good although
  // F19 answers NAK 78: a code the model lacks does not fail a backup.
  const Done written = RunDirect(inverter, settings);
  ASSERT_EQ(kExitAllGood, written.exitCode) << written.err.toStdString();
  QFile file(settings.file);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray onDisk = file.readAll();
  // Removed so that the check in the loop means something: a file found there later can only come
  // from one of the runs in it.
  file.remove();

  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    QByteArray handed;
    const Done done = path == Path::Direct ? RunDirect(inverter, settings, nullptr, &handed)
                                           : RunAsJob(inverter, settings);
    // The job has no pointer to fill; its bytes come with its end.
    if (path == Path::Job) handed = done.backup;
    EXPECT_EQ(kExitAllGood, done.exitCode);
    EXPECT_FALSE(QFile::exists(settings.file)) << "nothing written at the file's name";
    EXPECT_EQ(written.out, done.out) << "the same results, naming the file";
    ParameterFile fromDisk;
    ParameterFile fromBytes;
    QString error;
    ASSERT_TRUE(ParseParameterFile(onDisk, &fromDisk, &error)) << error.toStdString();
    ASSERT_TRUE(ParseParameterFile(handed, &fromBytes, &error)) << error.toStdString();
    // The two backups were made at different moments, so the time is made equal before both are
    // written out again and compared byte for byte.
    fromBytes.written = fromDisk.written;
    EXPECT_EQ(WriteParameterFile(fromDisk), WriteParameterFile(fromBytes));
    EXPECT_EQ(QStringLiteral("/dev/ttyUSB0"), fromBytes.port) << "the line's fields as given";
    EXPECT_EQ(QStringLiteral("8E1"), fromBytes.framing);
  }
}

struct GivenFileCase {
  const char* name;
  QByteArray bytes;
  // Looked for in the error text. For the first two cases it is the opening, with the parser's own
  // reason following. In the last, the 16777217 is 16 x 1024 x 1024 + 1, one byte over the limit.
  const char* said;
};

TEST(FileAsBytes, CheckedAsAFileIsAndNamedByItsName) {
  const GivenFileCase cases[] = {
      {"not JSON", "{", "st1.json is refused, nothing was sent: "},
      {"a code twice", FileOf({{kF07, 60}, {kF07, 61}}), "st1.json is refused, nothing was sent: "},
      {"over the bound", QByteArray(kParameterFileLimit + 1, ' '),
       "st1.json is 16777217 bytes, over the 16 MiB a parameter file may have: nothing was sent"},
  };
  for (Path path : kPaths) {
    for (const GivenFileCase& c : cases) {
      SCOPED_TRACE(testing::Message() << PathName(path) << ", " << c.name);
      FakeInverter inverter;
      CommissioningSettings settings = RestoreOf("st1.json");
      // No st1.json is made for this test: the bytes are what is checked, and the name serves the
      // messages.
      const Done done = RunOn(path, inverter, settings, &c.bytes);
      EXPECT_EQ(kExitUsage, done.exitCode);
      EXPECT_TRUE(done.err.contains(QLatin1String(c.said))) << done.err.toStdString();
      EXPECT_TRUE(inverter.written.isEmpty());
    }
  }
}

TEST(JobProgressSteps, EachPhaseToldToItsEnd) {
  // F07 and F08 differ from the inverter's 7 and 8, but 9 is the word F09 already holds, so the
  // file mixes codes to change with one that agrees.
  const QByteArray file = FileOf({{kF07, 60}, {kF08, 90}, {kF09, 9}});
  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    FakeInverter inverter;
    const Done done = RunOn(path, inverter, RestoreOf("st1.json"), &file);
    ASSERT_EQ(kExitAllGood, done.exitCode) << done.out.toStdString();
    QStringList phases;
    for (const JobProgress& step : done.progress) {
      EXPECT_LE(step.done, step.total);
      EXPECT_FALSE(step.timeLeft.isEmpty());
      // A phase is entered when it differs from the one before: compare, compare, restore gives
      // two entries. A compare step after the restore had begun would give a third and fail the
      // check below.
      if (phases.isEmpty() || phases.last() != step.phase) phases << step.phase;
    }
    EXPECT_EQ((QStringList{QStringLiteral("compare"), QStringLiteral("restore")}), phases);
    // The last step of each phase is told, however soon it came.
    for (const char* phase : {"compare", "restore"}) {
      // Searched from the back, because the first step of a phase may well have `done` below
      // `total`.
      const auto last = std::find_if(
          done.progress.rbegin(), done.progress.rend(),
          [phase](const JobProgress& step) { return step.phase == QLatin1String(phase); });
      // Has to stop the test here: `last` is dereferenced next, which is not allowed at the end of
      // the list.
      ASSERT_NE(done.progress.rend(), last);
      EXPECT_EQ(last->total, last->done) << phase;
    }
  }
}

// Each write of a restore is audited with who asked for the job, from the job's thread.
TEST(RestoreJobAudit, TheLineNamesTheJobsSourceAndItsAsker) {
  struct Case {
    const char* name;
    RequestSource source;
    QString askedBy;
    // The piece of the audit line that follows its time, which differs from run to run. With no
    // asker known the user field is left out altogether, so the station comes straight after the
    // source.
    const char* afterTime;
  };
  const Case cases[] = {
      {"the control socket's user", RequestSource::Control, QStringLiteral("operator"),
       R"("source":"control","user":"operator","station":1,"code":"F07")"},
      {"mqtt, no user known", RequestSource::Mqtt, QString(),
       R"("source":"mqtt","station":1,"code":"F07")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
    AuditLog audit;
    QString error;
    ASSERT_TRUE(audit.Open(path, &error)) << error.toStdString();
    FakeInverter inverter;
    // The log is declared before the jobs that hold its address, so it outlives them.
    LineJobs jobs(LineJobs::Setup{kLine, {1}, &audit});
    FakePoller poller(jobs, inverter);
    poller.Start();
    JobOrder order;
    order.action = JobAction::Restore;
    order.fileBytes = FileOf({{kF07, 60}});
    order.fileName = QStringLiteral("st1.json");
    order.source = c.source;
    order.askedBy = c.askedBy;
    auto watcher = std::make_shared<KeptWatcher>();
    qint32 id = 0;
    ASSERT_EQ(JobDesk::Begun::Started, jobs.Begin(order, watcher, &id));
    EXPECT_EQ(kExitAllGood, watcher->WaitForEnd().exitCode);
    poller.Stop();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // One code, F07 from 7 to 60, makes one write and one audit line. Splitting at the line end
    // gives that line and an empty rest, hence 2.
    ASSERT_EQ(2, lines.size()) << "one line, with its end";
    EXPECT_NE(-1, lines.at(0).indexOf(c.afterTime)) << lines.at(0).toStdString();
    EXPECT_NE(-1, lines.at(0).indexOf(R"("result":"written")")) << lines.at(0).toStdString();
  }
}

// Jobs with no poller serving them: each waits at its first request until it is stopped.
class IdleLineJobs : public testing::Test {
 protected:
  // An empty station list stands for the stations of the run. The id is dropped when the caller
  // passes no place for it.
  JobDesk::Begun Begin(JobAction action, QList<qint32> stations,
                       std::shared_ptr<KeptWatcher> watcher, qint32* id = nullptr) {
    JobOrder order;
    order.action = action;
    order.stations = std::move(stations);
    order.fileName = QStringLiteral("st.json");
    qint32 ignored = 0;
    return jobs.Begin(order, std::move(watcher), id != nullptr ? id : &ignored);
  }

  // Each test gets a fixture of its own, so jobs left waiting or stopped by one test do not show
  // in the next.
  LineJobs jobs{LineJobs::Setup{kLine, {1, 2, 3}, nullptr}};
};

TEST_F(IdleLineJobs, OneJobPerStationAtATime) {
  auto first = std::make_shared<KeptWatcher>();
  ASSERT_EQ(JobDesk::Begun::Started, Begin(JobAction::Backup, {1}, first));
  struct Case {
    const char* name;
    QList<qint32> stations;
    JobDesk::Begun begun;
  };
  const Case cases[] = {
      {"the same station", {1}, JobDesk::Begun::Busy},
      {"a list with it", {2, 1}, JobDesk::Begun::Busy},
      {"the run's stations, it among them", {}, JobDesk::Begun::Busy},
      {"another station", {2}, JobDesk::Begun::Started},
      {"the other one, now busy too", {2}, JobDesk::Begun::Busy},
  };
  QList<std::shared_ptr<KeptWatcher>> started{first};
  // The cases build on each other and their order matters. The refused list {2, 1} must not keep
  // station 2 taken, or the later start on {2} would be Busy; that start in turn makes the last
  // case Busy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watcher = std::make_shared<KeptWatcher>();
    EXPECT_EQ(c.begun, Begin(JobAction::Backup, c.stations, watcher));
    if (c.begun == JobDesk::Begun::Started) started.append(watcher);
  }
  jobs.StopJobs();
  for (const std::shared_ptr<KeptWatcher>& watcher : started) {
    // Read without waiting: StopJobs has to return only after the watchers were told, and this
    // would find 0 if it came back sooner.
    EXPECT_EQ(1, watcher->Ends()) << "each job ended, once, before the stop returned";
  }
  auto late = std::make_shared<KeptWatcher>();
  // Station 3 has had no job, so it is the stop that turns this one away, and its watcher hears
  // nothing.
  EXPECT_EQ(JobDesk::Begun::Stopping, Begin(JobAction::Backup, {3}, late));
  EXPECT_EQ(0, late->Ends());
}

TEST_F(IdleLineJobs, AStationIsFreeAgainOnceItsJobHasEnded) {
  auto first = std::make_shared<KeptWatcher>();
  qint32 id = 0;
  ASSERT_EQ(JobDesk::Begun::Started, Begin(JobAction::Backup, {1}, first, &id));
  // With no poller the job cannot get past its first request, so the cancel finds it there, with
  // F00 the first code named as not read.
  jobs.Cancel(id);
  const JobEnd end = first->WaitForEnd();
  EXPECT_TRUE(end.cancelled);
  EXPECT_TRUE(end.out.contains(QStringLiteral("not read, the job was cancelled: F00")))
      << end.out.toStdString();
  auto second = std::make_shared<KeptWatcher>();
  qint32 secondId = 0;
  // Begun straight after the first end was told, so the station has to be free by then.
  EXPECT_EQ(JobDesk::Begun::Started, Begin(JobAction::Backup, {1}, second, &secondId));
  // Ids are not used again, so the late cancel below cannot reach the second job.
  EXPECT_NE(id, secondId);
  jobs.Cancel(id);  // ended already: nothing happens
  EXPECT_EQ(1, first->Ends());
}

TEST_F(IdleLineJobs, AStationTheLineDoesNotPollIsRefusedUnsent) {
  auto watcher = std::make_shared<KeptWatcher>();
  // The order is accepted although station 7 is not polled; the refusal comes as the job's end.
  // Nothing is sent to station 2 either, and since nobody serves requests here, the wait would not
  // return if the job had asked for one.
  ASSERT_EQ(JobDesk::Begun::Started, Begin(JobAction::Backup, {2, 7}, watcher));
  const JobEnd end = watcher->WaitForEnd();
  EXPECT_EQ(kExitUsage, end.exitCode);
  EXPECT_EQ(QStringLiteral("frenic-poll: station 7 is not one of this line's (-a 1,2,3): nothing "
                           "was sent\n"),
            end.err);
  EXPECT_TRUE(end.backup.isEmpty());
  EXPECT_FALSE(end.cancelled);
}

TEST_F(IdleLineJobs, TheRunsStopEndsEveryJobTellingWhatWasNotRead) {
  auto backup = std::make_shared<KeptWatcher>();
  auto diff = std::make_shared<KeptWatcher>();
  ASSERT_EQ(JobDesk::Begun::Started, Begin(JobAction::Backup, {1}, backup));
  JobOrder order;
  order.action = JobAction::Diff;
  order.stations = {2};
  order.fileBytes = FileOf({{kF07, 60}});
  order.fileName = QStringLiteral("st2.json");
  qint32 id = 0;
  ASSERT_EQ(JobDesk::Begun::Started, jobs.Begin(order, diff, &id));
  // The diff's request taken, as a poller has one on the line when the run stops.
  LaneRequest taken;
  while (!jobs.TakeRequest(true, &taken)) std::this_thread::yield();
  jobs.StopJobs();

  const JobEnd backupEnd = backup->WaitForEnd();
  EXPECT_TRUE(backupEnd.cancelled);
  EXPECT_EQ(kExitSomeFailed, backupEnd.exitCode);
  EXPECT_TRUE(backupEnd.out.contains(QStringLiteral("not read, the run was stopped: ")))
      << backupEnd.out.toStdString();
  EXPECT_FALSE(backupEnd.backup.isEmpty()) << "what was read is handed back, marked incomplete";
  const JobEnd diffEnd = diff->WaitForEnd();
  EXPECT_TRUE(diffEnd.cancelled);
  EXPECT_TRUE(diffEnd.out.contains(QStringLiteral("F07 could not be read")))
      << diffEnd.out.toStdString();
  // Answering a ticket after its job has ended must be harmless: the counts below are still 1.
  jobs.Answer(taken.ticket, LaneAnswer{true, 60, 0, false, QString()});  // too late: no one waits
  EXPECT_EQ(1, backup->Ends());
  EXPECT_EQ(1, diff->Ends());
}

TEST(CancelledRestore, SaysWhichCodesWereWrittenAndWhichWereNot) {
  FakeInverter inverter;
  LineJobs jobs(LineJobs::Setup{kLine, {1}, nullptr});
  FakePoller poller(jobs, inverter);
  qint32 id = 0;
  int readsOfF08AfterItsWrite = 0;
  // Cancelled as the second write's read back comes in: between two requests.
  poller.beforeAnswer = [&](const LaneRequest& request) {
    // Only reads of F08 count, and only once it has been written; the reads made while comparing
    // come before that and are passed over.
    if (request.isWrite || request.area != kF08.area || request.number != kF08.number) return;
    if (!inverter.written.contains(kF08)) return;
    // Cancel is called from the poller's thread while this read is still unanswered. The poller
    // answers it afterwards, so F08 counts as confirmed and the job stops before F09.
    if (++readsOfF08AfterItsWrite == 2) jobs.Cancel(id);
  };
  JobOrder order;
  order.action = JobAction::Restore;
  // Each of the four differs from the inverter's word (7, 8, 9 and 10), so without the cancel
  // there would be four writes.
  order.fileBytes = FileOf({{kF07, 60}, {kF08, 90}, {kF09, 5}, {CodeKey{0, 10}, 1}});
  order.fileName = QStringLiteral("st1.json");
  auto watcher = std::make_shared<KeptWatcher>();
  // Begun before the poller starts, unlike in RunAsJob: the hook reads `id`, which must be set
  // before the first request is taken.
  ASSERT_EQ(JobDesk::Begun::Started, jobs.Begin(order, watcher, &id));
  poller.Start();
  const JobEnd end = watcher->WaitForEnd();
  poller.Stop();

  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(kExitSomeFailed, end.exitCode);
  // Read after Stop has joined the poller's thread, which is the one that adds to this list.
  EXPECT_EQ((QList<CodeKey>{kF07, kF08}), inverter.written);
  EXPECT_TRUE(end.out.contains(QStringLiteral("written and confirmed  2  F07-F08")))
      << end.out.toStdString();
  EXPECT_TRUE(end.out.contains(QStringLiteral("F09: not written, the job was cancelled")))
      << end.out.toStdString();
  EXPECT_TRUE(end.out.contains(QStringLiteral("F10: not written, the job was cancelled")))
      << end.out.toStdString();
  // The codes left unwritten by the cancel count as failed: 2 confirmed and 2 failed make up the
  // four of the file.
  EXPECT_TRUE(end.out.contains(QStringLiteral("failed                 2")))
      << end.out.toStdString();
}

}  // namespace
}  // namespace host
