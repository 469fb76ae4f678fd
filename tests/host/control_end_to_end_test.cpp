// The control socket of frenic-poll, the program, polling the inverter simulator over a real
// pseudo-terminal pair: frenic-poll --via as its client writes and reads through the running
// line (the audit file names the source control and the user), the socket keeps a connection
// through bad requests, a second program on the port is told the way to the socket, a live socket
// is never taken over, and a backup through the socket equals one made on the port but for its
// time.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "commissioning/parameter_file.h"
#include "control/control_client.h"
#include "control/control_server.h"
#include "embedded_simulator.h"
#include "host_process.h"

namespace host {
namespace {

constexpr int kWaitMs = 15000;  // a bound for things that take well under a second

QString ThisUser() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name)
                          : QStringLiteral("uid %1").arg(getuid());
}

QByteArray Contents(const QString& path) {
  QFile in(path);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The next answer of `connection` whose "id" is `id`, within the bound.
QJsonObject AnswerTo(ControlConnection& connection, const QJsonValue& id) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kWaitMs) {
    QJsonObject answer;
    const ControlConnection::Next next = connection.Take(100, &answer);
    if (next == ControlConnection::Next::Closed) return {};
    if (next == ControlConnection::Next::Got && answer.value(QStringLiteral("id")) == id) {
      return answer;
    }
  }
  return {};
}

class ControlEndToEnd : public SimulatorTest {
 protected:
  void SetUp() override {
    frenic_sim::SimulatorOptions options;
    options.stations = {1};
    StartSimulatorWith(std::move(options));
    socket = FilePath("control");
    audit = FilePath("audit.jsonl");
  }
  // frenic-poll polling M09 with its control socket, until it listens.
  std::unique_ptr<HostProcess> StartLine() {
    auto line = std::make_unique<HostProcess>(
        Port() + QStringList{QStringLiteral("-f"), QStringLiteral("json"),
                             QStringLiteral("--control"), socket, QStringLiteral("--audit"), audit,
                             QStringLiteral("M09")},
        kWaitMs);
    // Listening: a socket file left there by another program answers no connection.
    EXPECT_TRUE(line->WaitFor([this](const QList<QJsonObject>&) {
      ControlConnection probe;
      QString error;
      return probe.Connect(socket, &error);
    }));
    return line;
  }
  // frenic-poll --via the socket, to its end.
  struct Ran {
    int exitCode;
    QString out;
    QString err;
  };
  Ran Via(const QStringList& arguments) {
    HostProcess client(QStringList{QStringLiteral("--via"), socket} + arguments, kWaitMs);
    const int exitCode = client.Finish();
    return {exitCode, client.Output(), client.Errors()};
  }
  qint64 LinePid() {
    ControlConnection connection;
    QString error;
    if (!connection.Connect(socket, &error)) return 0;
    connection.Send("{\"verb\":\"status\",\"id\":1}\n");
    return static_cast<qint64>(
        AnswerTo(connection, QJsonValue(1)).value(QStringLiteral("pid")).toDouble());
  }

  QString socket;
  QString audit;
};

// A write and a read through the running line, with the output a port run prints, and the
// audit line saying source control and the user the socket's peer runs as.
TEST_F(ControlEndToEnd, WritesAndReadsGoThroughTheRunningLine) {
  const auto line = StartLine();
  struct stat made {};
  ASSERT_EQ(0, lstat(QFile::encodeName(socket).constData(), &made));
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  EXPECT_EQ(0660u, made.st_mode & 0777u);

  const Ran written = Via({QStringLiteral("--write"), QStringLiteral("S05=30")});
  EXPECT_EQ(0, written.exitCode) << written.err.toStdString();
  EXPECT_TRUE(
      written.out.contains(QLatin1String("  S05 <- 3000 written, reads back 30.00 Hz (0x0BB8) (")))
      << written.out.toStdString();
  EXPECT_EQ(3000, Image("S05"));

  Control("set F07=100");
  const Ran read = Via({QStringLiteral("-1"), QStringLiteral("F07"), QStringLiteral("M09")});
  EXPECT_EQ(0, read.exitCode) << read.err.toStdString();
  EXPECT_TRUE(read.out.contains(QLatin1String("  F07 acceleration time = 10.0 s (0x0064)\n")))
      << read.out.toStdString();

  // A value the code cannot take is refused before it is sent, as on a port, and the line goes on.
  const Ran refused = Via({QStringLiteral("--write"), QStringLiteral("S05=500")});
  EXPECT_EQ(2, refused.exitCode);
  EXPECT_TRUE(refused.err.contains(QLatin1String("out of the range of S05")))
      << refused.err.toStdString();
  EXPECT_TRUE(line->Running());

  line->Signal(SIGTERM);
  EXPECT_EQ(0, line->Finish()) << line->Errors().toStdString();
  EXPECT_FALSE(QFileInfo::exists(socket));  // removed at the end
  const QList<QByteArray> records = Contents(audit).trimmed().split('\n');
  ASSERT_EQ(1, records.size()) << Contents(audit).toStdString();
  const QJsonObject record = QJsonDocument::fromJson(records[0]).object();
  EXPECT_EQ(QStringLiteral("control"), record.value(QStringLiteral("source")).toString());
  EXPECT_EQ(ThisUser(), record.value(QStringLiteral("user")).toString());
  EXPECT_EQ(QStringLiteral("written"), record.value(QStringLiteral("result")).toString());
}

// Bad requests on the real socket: each is an error, the connection stays, and the request
// after a line over the bound is answered; a peer that hangs up with a read open leaves the
// line running and serving.
TEST_F(ControlEndToEnd, TheSocketKeepsAConnectionThroughBadRequests) {
  const auto line = StartLine();
  ControlConnection connection;
  QString error;
  ASSERT_TRUE(connection.Connect(socket, &error)) << error.toStdString();
  connection.Send("{\"verb\":\n");
  connection.Send("{\"verb\":\"jump\",\"id\":2}\n");
  connection.Send("{\"verb\":\"read\",\"id\":3,\"codes\":[\"" + QByteArray(70000, 'M') + "\"]}\n");
  connection.Send("{\"verb\":\"read\",\"id\":4,\"codes\":[\"M09\"]}\n");
  QList<QJsonObject> answers;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kWaitMs) {
    QJsonObject answer;
    if (connection.Take(100, &answer) == ControlConnection::Next::Closed) break;
    if (!answer.isEmpty()) answers.append(answer);
    if (answer.value(QStringLiteral("id")) == QJsonValue(4) &&
        answer.value(QStringLiteral("event")).toString() == QLatin1String("end")) {
      break;
    }
  }
  ASSERT_GE(answers.size(), 5);
  EXPECT_TRUE(
      answers[0].value(QStringLiteral("error")).toString().startsWith(QLatin1String("not JSON")));
  EXPECT_EQ(QJsonValue(2), answers[1].value(QStringLiteral("id")));
  EXPECT_TRUE(
      answers[2].value(QStringLiteral("error")).toString().contains(QLatin1String("longer than")));
  EXPECT_FALSE(answers[2].contains(QStringLiteral("id")));  // its id was in the part skipped
  EXPECT_EQ(QStringLiteral("value"), answers[3].value(QStringLiteral("event")).toString());
  EXPECT_EQ(QStringLiteral("M09"), answers[3].value(QStringLiteral("code")).toString());

  {
    ControlConnection leaving;
    ASSERT_TRUE(leaving.Connect(socket, &error));
    leaving.Send("{\"verb\":\"read\",\"id\":5,\"codes\":[\"F03\"]}\n");
  }  // hung up before its answer
  connection.Send("{\"verb\":\"status\",\"id\":6}\n");
  const QJsonObject status = AnswerTo(connection, QJsonValue(6));
  EXPECT_EQ(QStringLiteral("status"), status.value(QStringLiteral("event")).toString());
  EXPECT_TRUE(line->Running());
}

// A second program on the port is told who holds it and the way to its socket.
TEST_F(ControlEndToEnd, APortHeldByARunningLineNamesItsSocket) {
  const auto line = StartLine();
  const qint64 pid = LinePid();
  ASSERT_GT(pid, 0);
  HostProcess second(Port() + QStringList{QStringLiteral("M09")}, kWaitMs);
  EXPECT_EQ(3, second.Finish());
  EXPECT_TRUE(second.Errors().contains(
      QStringLiteral("the port is held by frenic-poll (pid %1): use --via %2")
          .arg(pid)
          .arg(socket)))
      << second.Errors().toStdString();
}

// A socket a program listens on is never taken over, a file that is no socket never removed; a
// socket file left by a program that ended is replaced.
TEST_F(ControlEndToEnd, ALiveSocketIsRefusedAndAStaleOneReplaced) {
  {
    const auto line = StartLine();
    HostProcess second(QStringList{QStringLiteral("--simulate"), QStringLiteral("--control"),
                                   socket, QStringLiteral("M09")},
                       kWaitMs);
    EXPECT_EQ(2, second.Finish());
    EXPECT_TRUE(second.Errors().contains(QLatin1String("listens on it already")))
        << second.Errors().toStdString();
    EXPECT_GT(LinePid(), 0);  // the first still serves it
  }
  // A socket bound and left behind, as by a program that was killed.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(socket);
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  unlink(name.constData());
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(0, bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  close(left);
  {
    const auto line = StartLine();
    EXPECT_GT(LinePid(), 0);
    line->Signal(SIGTERM);
    EXPECT_EQ(0, line->Finish());
  }
  ASSERT_FALSE(QFileInfo::exists(socket));  // removed at the end, as the program stopped
  // A plain file at the path.
  {
    QFile plain(socket);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("mine");
  }
  HostProcess refused(QStringList{QStringLiteral("--simulate"), QStringLiteral("--control"), socket,
                                  QStringLiteral("M09")},
                      kWaitMs);
  EXPECT_EQ(2, refused.Finish());
  EXPECT_TRUE(refused.Errors().contains(QLatin1String("no socket")))
      << refused.Errors().toStdString();
  EXPECT_EQ(QByteArray("mine"), Contents(socket));
}

// A backup through the socket equals one made on the port, but for its time stamp; a diff of it
// through the socket finds nothing; a restore writes what differs, with the audit's user. These
// need the running line's jobs.
TEST_F(ControlEndToEnd, ABackupThroughTheSocketEqualsOneOnThePort) {
  {
    // A diff without its file is refused: as not available where the line takes no jobs.
    const auto probe = StartLine();
    ControlConnection connection;
    QString error;
    ASSERT_TRUE(connection.Connect(socket, &error));
    connection.Send("{\"verb\":\"diff\",\"id\":1}\n");
    const QString refusal =
        AnswerTo(connection, QJsonValue(1)).value(QStringLiteral("error")).toString();
    if (refusal.contains(QLatin1String("not available"))) {
      GTEST_SKIP() << "this build's running line takes no jobs";
    }
    probe->Signal(SIGTERM);
    ASSERT_EQ(0, probe->Finish());
  }
  const QString onPort = FilePath("port.json");
  HostProcess direct(Port() + QStringList{QStringLiteral("--backup"), onPort}, 60000);
  ASSERT_EQ(0, direct.Finish()) << direct.Errors().toStdString();
  const auto line = StartLine();
  const QString throughSocket = FilePath("socket.json");
  HostProcess client(
      QStringList{QStringLiteral("--via"), socket, QStringLiteral("--backup"), throughSocket},
      120000);
  ASSERT_EQ(0, client.Finish()) << client.Errors().toStdString();
  const auto withoutTime = [](QByteArray bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const QByteArray& text) { return text.startsWith("  \"written\": "); }),
        lines.end());
    return lines;
  };
  EXPECT_EQ(withoutTime(Contents(onPort)), withoutTime(Contents(throughSocket)));
  const auto viaWithFile = [&](const char* action, QStringList more = {}) {
    HostProcess run(
        QStringList{QStringLiteral("--via"), socket, QLatin1String(action), throughSocket} + more,
        120000);
    const int exitCode = run.Finish();
    return Ran{exitCode, run.Output(), run.Errors()};
  };
  const Ran diff = viaWithFile("--diff");
  EXPECT_EQ(0, diff.exitCode) << diff.err.toStdString();

  // A restore through the socket writes what differs, and its audit lines say who asked.
  Control("set F07=100");
  const Ran dryRun = viaWithFile("--restore", {QStringLiteral("--dry-run")});
  EXPECT_EQ(1, dryRun.exitCode) << dryRun.err.toStdString();
  EXPECT_TRUE(dryRun.out.contains(QLatin1String("F07"))) << dryRun.out.toStdString();
  EXPECT_EQ(100, Image("F07"));
  const Ran restored = viaWithFile("--restore");
  EXPECT_EQ(0, restored.exitCode) << restored.err.toStdString();
  EXPECT_EQ(60, Image("F07"));
  line->Signal(SIGTERM);
  EXPECT_EQ(0, line->Finish());
  const QList<QByteArray> records = Contents(audit).trimmed().split('\n');
  ASSERT_FALSE(records.isEmpty());
  const QJsonObject record = QJsonDocument::fromJson(records.last()).object();
  EXPECT_EQ(QStringLiteral("F07"), record.value(QStringLiteral("code")).toString());
  EXPECT_EQ(QStringLiteral("control"), record.value(QStringLiteral("source")).toString());
  EXPECT_EQ(ThisUser(), record.value(QStringLiteral("user")).toString());
}

// The jobs through the real socket and the real client, with a desk of jobs that the test plays
// and a thread in the poller's place that takes the server's turns: what the client writes, prints
// and sends is checked whatever the running line's jobs do.
class PlayedJobs : public JobDesk {
 public:
  ~PlayedJobs() override {
    for (std::thread& job : running) job.join();
  }
  Begun Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) override {
    std::lock_guard<std::mutex> hold(lock);
    orders.append(order);
    watchers.append(watcher);
    *jobId = static_cast<qint32>(orders.size());
    if (endAtOnce) {
      running.emplace_back([watcher, end = end] {
        watcher->Progress(JobProgress{QStringLiteral("backup"), 175, 350, QStringLiteral("0:09")});
        watcher->Ended(end);
      });
    }
    changed.notify_all();
    return Begun::Started;
  }
  void Cancel(qint32 jobId) override {
    std::lock_guard<std::mutex> hold(lock);
    cancelled.append(jobId);
    JobEnd stopped;
    stopped.cancelled = true;
    stopped.exitCode = 1;
    stopped.err = QStringLiteral("frenic-poll: cancelled: F00-F12 read, nothing written\n");
    watchers.value(jobId - 1)->Ended(stopped);
    changed.notify_all();
  }
  // Waits within the bound until `holds`.
  bool WaitFor(const std::function<bool()>& holds) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), holds);
  }

  std::mutex lock;
  std::condition_variable changed;
  bool endAtOnce = true;
  JobEnd end;
  QList<JobOrder> orders;
  QList<std::shared_ptr<JobWatcher>> watchers;
  QList<qint32> cancelled;
  std::vector<std::thread> running;
};

class ControlJobs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    socket = directory.filePath(QStringLiteral("control"));
    QString error;
    server = ControlServer::Start(
        ControlServerSetup{socket, {1, 2}, QStringLiteral("/dev/ttyUSB0"), &jobs}, &error);
    ASSERT_NE(nullptr, server) << error.toStdString();
    counts.stations[1].station = 1;
    counts.stations[2].station = 2;
    turns = std::thread([this] {
      while (!stopping.load()) {
        server->Tick(0, line, counts);
        server->TakeReads();
        server->TakeWrites();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void TearDown() override {
    stopping.store(true);
    if (turns.joinable()) turns.join();
    if (server) server->Stop();
  }
  int Via(ViaSettings settings, bool progress = false) {
    settings.socketPath = socket;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int exitCode = RunVia(settings, outStream, errStream, progress, interrupts);
    outStream.flush();
    errStream.flush();
    return exitCode;
  }

  QTemporaryDir directory;
  QString socket;
  PlayedJobs jobs;
  std::unique_ptr<ControlServer> server;
  LineState line;
  RunSummary counts;
  std::atomic<bool> stopping{false};
  std::thread turns;
  std::atomic<int> interrupts{0};
  QString out;
  QString err;
};

ParameterFile TwoStations() {
  ParameterFile file;
  file.tool = QStringLiteral("frenic-poll 0.1.0");
  file.written = QStringLiteral("2027-01-05T04:00:00Z");
  file.port = QStringLiteral("/dev/ttyUSB0");
  file.baud = 9600;
  file.framing = QStringLiteral("8E1");
  file.mode = QStringLiteral("ascii");
  for (qint32 station : {1, 2}) {
    SavedInverter inverter;
    inverter.station = station;
    inverter.codes = {MakeSavedCode({0, 3}, 60), MakeSavedCode({0, 7}, 60 + station)};
    inverter.absent = {{0, 19}};
    file.inverters.append(inverter);
  }
  return file;
}

// The backup file the client writes is the job's, byte for byte; the job's results go to its
// standard output, and its progress is the bar a port run draws.
TEST_F(ControlJobs, ABackupWritesTheJobsFileAndDrawsItsProgress) {
  jobs.end.out =
      QStringLiteral("station 1: 2 codes saved; not on this model (NAK 78), left out: F19\n");
  jobs.end.backup = WriteParameterFile(TwoStations());
  ViaSettings settings;
  settings.commissioning.action = CommissioningAction::Backup;
  settings.commissioning.file = directory.filePath(QStringLiteral("backup.json"));
  settings.commissioning.singleRead = true;
  ASSERT_EQ(0, Via(settings, /*progress=*/true)) << err.toStdString();
  EXPECT_EQ(jobs.end.backup, Contents(settings.commissioning.file));
  EXPECT_EQ(jobs.end.out, out);
  EXPECT_TRUE(
      err.contains(QLatin1String("\rbackup  [###############...............]  175/350 "
                                 "codes  0:09 left\x1b[K")))
      << err.toStdString();
  EXPECT_TRUE(err.endsWith(QLatin1String("\r\x1b[K")));  // the bar taken away at the end
  ASSERT_EQ(1, jobs.orders.size());
  EXPECT_EQ((QList<qint32>{1, 2}), jobs.orders[0].stations);  // every station of the line
  EXPECT_TRUE(jobs.orders[0].singleRead);
  EXPECT_EQ(ThisUser(), jobs.orders[0].askedBy);
}

// A diff sends the file checked and compact, with the stations asked for only; a file the
// checks refuse is said as on a port, and nothing is sent.
TEST_F(ControlJobs, ADiffSendsOnlyTheStationsAskedForAndARefusedFileNothing) {
  const QString path = directory.filePath(QStringLiteral("two.json"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WriteParameterFile(TwoStations()));
  }
  jobs.end.exitCode = 1;
  jobs.end.out = QStringLiteral("station 2: 1 of 2 codes differ from the file\n");
  ViaSettings settings;
  settings.stations = {2};
  settings.commissioning.action = CommissioningAction::Diff;
  settings.commissioning.file = path;
  EXPECT_EQ(1, Via(settings));
  EXPECT_EQ(jobs.end.out, out);
  ASSERT_EQ(1, jobs.orders.size());
  const JobOrder order = jobs.orders[0];
  EXPECT_EQ(JobAction::Diff, order.action);
  EXPECT_EQ(QList<qint32>{2}, order.stations);
  EXPECT_EQ(path, order.fileName);
  ParameterFile sent;
  QString error;
  ASSERT_TRUE(ParseParameterFile(order.fileBytes, &sent, &error)) << error.toStdString();
  ASSERT_EQ(1, sent.inverters.size());
  EXPECT_EQ(2, sent.inverters[0].station);
  EXPECT_EQ(62, sent.inverters[0].codes[1].raw);

  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"format": 1, "inverters": [{"station": 1, "codes": [
        {"group": "F", "number": 7, "raw": 70000}]}]})");
  }
  err.clear();
  EXPECT_EQ(2, Via(settings));
  EXPECT_TRUE(err.contains(path + QStringLiteral(" is refused, nothing was sent: ")))
      << err.toStdString();
  EXPECT_EQ(1, jobs.orders.size());
}

// Ctrl-C in the client cancels the job, which says what it did; a client that hangs up
// mid-backup cancels its job too.
TEST_F(ControlJobs, CtrlCOrAHangUpCancelsTheJob) {
  jobs.endAtOnce = false;
  ViaSettings settings;
  settings.commissioning.action = CommissioningAction::Backup;
  settings.commissioning.file = directory.filePath(QStringLiteral("backup.json"));
  int exitCode = -1;
  std::thread client([&] { exitCode = Via(settings); });
  EXPECT_TRUE(jobs.WaitFor([this] { return !jobs.orders.isEmpty(); }));
  interrupts.store(1);
  client.join();
  EXPECT_EQ(1, exitCode);
  EXPECT_EQ(QList<qint32>{1}, jobs.cancelled);
  EXPECT_TRUE(err.contains(QLatin1String("cancelled: F00-F12 read"))) << err.toStdString();

  {
    ControlConnection connection;
    QString error;
    ASSERT_TRUE(connection.Connect(socket, &error)) << error.toStdString();
    connection.Send("{\"verb\":\"backup\",\"id\":1,\"station\":2}\n");
    EXPECT_TRUE(jobs.WaitFor([this] { return jobs.orders.size() == 2; }));
  }  // hung up mid-backup
  EXPECT_TRUE(jobs.WaitFor([this] { return jobs.cancelled.size() == 2; }));
  EXPECT_EQ(2, jobs.cancelled.value(1));
}

}  // namespace
}  // namespace host
