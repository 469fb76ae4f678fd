/*
 * Runs a program as a child process and turns its output into JSON records, and drives an embedded
 * simulator through text commands, so that one test can hold both ends of the line. Output moves
 * only when Take runs: it drains the pipes into buffers and parses finished lines into the records
 * that WaitFor, Summary and Filter look at. Nothing runs in the background, so records are as
 * fresh as the last Take, WaitFor or Finish. In the fixture, StartSimulatorWith must come before
 * Control, Image, Requests and Port, which use the simulator or link it sets.
 */
#include "host_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <utility>

namespace host {
namespace {

// Descriptors of this process are not the host's: a child that held the simulator's end of the
// line open would keep the line from vanishing when the test hangs it up.
void KeepDescriptorsFromChildren() {
  // The entries are links to files, sockets, pipes and devices; QDir::System is what brings in
  // those that are not regular files.
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  for (const QString& entry :
       descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const int descriptor = entry.toInt();
    // Standard input, output and error stay as they are; a name that is no number converts to 0
    // and is passed over too.
    if (descriptor <= 2) continue;
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0) fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  // The port in `address` is still zero, which asks the kernel to pick a free one; getsockname
  // then reads back which. If either call fails the result is 0.
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

QByteArray HttpGet(int port, const QString& path) {
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<quint16>(port));
  // Five seconds bound each recv, not the whole reply.
  timeval timeout{5, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  QByteArray response;
  if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // With HTTP/1.0 and Connection: close the server marks the end of the reply by closing, so
    // reading until recv gives 0 needs no length header.
    const QByteArray request = "GET " + path.toUtf8() +
                               " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a SIGPIPE
    // that would end the test.
    if (::send(peer, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
        request.size()) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
        response.append(buffer, static_cast<qsizetype>(got));
      }
    }
  }
  close(peer);
  // In "HTTP/1.0 200 OK\r\n\r\nhi" the blank line is found at 15 and the body starts at 19. The
  // status is not looked at, so an error page gives its body as well.
  const qsizetype body = response.indexOf("\r\n\r\n");
  return body < 0 ? QByteArray() : response.mid(body + 4);
}

void EndsWithTheTest(QProcess* process) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Runs in the child between fork and exec, and the setting outlives exec; it must therefore be
  // installed before start().
  process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
  (void)process;
#endif
}

HostProcess::HostProcess(const QStringList& arguments, int waitBoundMs,
                         const QProcessEnvironment& environment)
    : boundMs(waitBoundMs) {
  // Has to precede start(), since the child inherits whatever is open and unmarked at that moment.
  KeepDescriptorsFromChildren();
  process.setProgram(QStringLiteral(FRENIC_POLL_PATH));
  EndsWithTheTest(&process);
  process.setProcessEnvironment(environment);
  process.setArguments(QStringList{QStringLiteral("--driver"), QStringLiteral(FRENIC_MODULE_PATH)} +
                       arguments);
  process.start();
  started = process.waitForStarted(boundMs);
}

HostProcess::~HostProcess() {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(boundMs);
  }
}

void HostProcess::Take(int waitMs) {
  if (waitMs > 0) process.waitForReadyRead(waitMs);
  output += process.readAllStandardOutput();
  errors += process.readAllStandardError();
  qsizetype end = 0;
  // Only lines closed by a newline are parsed: with `{"event":"a"}` and a newline followed by
  // `{"ev`, `end` is 13 and `parsed` becomes 14, and the tail waits for a later call to complete
  // it. A line that is no JSON object is skipped but stays in `output`.
  while ((end = output.indexOf('\n', parsed)) >= 0) {
    const QJsonDocument document = QJsonDocument::fromJson(output.mid(parsed, end - parsed));
    parsed = end + 1;
    if (document.isObject()) records << document.object();
  }
}

bool HostProcess::WaitFor(const std::function<bool(const QList<QJsonObject>&)>& holds) {
  QElapsedTimer clock;
  clock.start();
  while (!holds(records)) {
    if (clock.elapsed() > boundMs || process.state() == QProcess::NotRunning) {
      // The process may have written its last records just before it ended, so the pipes are read
      // once more before the final answer.
      Take();
      return holds(records);
    }
    // Short slices let the loop look at the clock and the process state even when no output comes.
    Take(20);
  }
  return true;
}

void HostProcess::Signal(int number) { kill(static_cast<pid_t>(process.processId()), number); }

int HostProcess::Finish() {
  if (!process.waitForFinished(boundMs)) return -1;
  // Collects what was written up to the end, so Summary and Records are complete after this
  // returns.
  Take();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QJsonObject HostProcess::Summary() const {
  const QList<QJsonObject> summaries = Records("summary");
  return summaries.isEmpty() ? QJsonObject() : summaries.last();
}

QList<QJsonObject> HostProcess::Filter(const QList<QJsonObject>& from, const char* event) {
  QList<QJsonObject> found;
  for (const QJsonObject& record : from) {
    if (record.value(QStringLiteral("event")).toString() == QLatin1String(event)) found << record;
  }
  return found;
}

void SimulatorTest::StartSimulatorWith(frenic_sim::SimulatorOptions options) {
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(directory.isValid());
  link = directory.filePath(QStringLiteral("inverter"));
  options.linkPath = link.toStdString();
  simulator = std::make_unique<frenic_sim::EmbeddedSimulator>(std::move(options));
  std::string error;
  ASSERT_TRUE(simulator->Start(&error)) << error;
}

std::string SimulatorTest::Control(const std::string& command) {
  std::string reply;
  EXPECT_TRUE(simulator->Control(command, &reply)) << command << ": " << reply;
  return reply;
}

int SimulatorTest::Image(const std::string& code) {
  const QString reply = QString::fromStdString(Control("get " + code));
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("\\(0x([0-9A-F]{4})\\)")).match(reply);
  EXPECT_TRUE(match.hasMatch()) << reply.toStdString();
  // The word comes back unsigned: 0xF448 gives 62536, not -3000. Without a match the test is
  // marked failed and the result is 0.
  return match.captured(1).toInt(nullptr, 16);
}

int SimulatorTest::Requests() {
  const QString status = QString::fromStdString(Control("status"));
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("requests (\\d+)")).match(status);
  EXPECT_TRUE(match.hasMatch()) << status.toStdString();
  return match.captured(1).toInt();
}

QString SimulatorTest::FilePath(const char* name) const {
  return directory.filePath(QLatin1String(name));
}

}  // namespace host
