#include "host_process.h"

#include <fcntl.h>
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
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  for (const QString& entry :
       descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const int descriptor = entry.toInt();
    if (descriptor <= 2) continue;
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0) fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

void EndsWithTheTest(QProcess* process) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
  (void)process;
#endif
}

HostProcess::HostProcess(const QStringList& arguments, int waitBoundMs,
                         const QProcessEnvironment& environment)
    : boundMs(waitBoundMs) {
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
      Take();
      return holds(records);
    }
    Take(20);
  }
  return true;
}

void HostProcess::Signal(int number) { kill(static_cast<pid_t>(process.processId()), number); }

int HostProcess::Finish() {
  if (!process.waitForFinished(boundMs)) return -1;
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
