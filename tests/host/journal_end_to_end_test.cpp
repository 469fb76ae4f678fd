// frenic-poll as systemd runs it, its output on the journal's stream: JOURNAL_STREAM names that
// stream, and the program then writes entries with fields in place of lines. A JOURNAL_STREAM
// that names another file (inherited by a shell started from a service, then redirected) leaves
// the output as it is. The run is the simulator's, with a write and a final write refused (NAK
// 76), so that there are lines of the run, an error and the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

#include "host_process.h"

namespace host {
namespace {

constexpr int kBoundMs = 20000;
const char kJournalSocket[] = "/run/systemd/journal/socket";

QStringList RefusedWritesRun() {
  return QString::fromLatin1(
             "--simulate --sim-no-link --write S05=30 --final-write S06=0 --final-timeout 1 "
             "--count 2 M09")
      .split(QLatin1Char(' '));
}

struct PollRun {
  int exitCode = -1;
  QString output;  // stdout, and stderr too when the run shared one stream
  QString errors;
  qint64 pid = 0;
};

// How the run's JOURNAL_STREAM is set.
enum class JournalStream {
  Unset,
  Given,        // to the value given
  OfItsStderr,  // naming the run's own stderr, which is its stdout too, as systemd sets it
};

PollRun RunPoll(JournalStream stream, const QByteArray& value = QByteArray()) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("JOURNAL_STREAM"));
  QProcess process;
  EndsWithTheTest(&process);
  const QStringList arguments =
      QStringList{QStringLiteral("--driver"), QStringLiteral(FRENIC_MODULE_PATH)} +
      RefusedWritesRun();
  if (stream == JournalStream::OfItsStderr) {
    // The pipe's device and inode are known once it is the child's: the shell asks them of its
    // own stderr, then becomes frenic-poll.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("export JOURNAL_STREAM=\"$(stat -L -c %d:%i /proc/self/fd/2)\"; "
                                   "exec \"$0\" \"$@\""),
                    QStringLiteral(FRENIC_POLL_PATH)} +
        arguments);
  } else {
    if (stream == JournalStream::Given) {
      environment.insert(QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(value));
    }
    process.setProgram(QStringLiteral(FRENIC_POLL_PATH));
    process.setArguments(arguments);
  }
  process.setProcessEnvironment(environment);
  PollRun run;
  process.start();
  if (!process.waitForStarted(kBoundMs)) return run;
  run.pid = process.processId();
  if (process.waitForFinished(kBoundMs) && process.exitStatus() == QProcess::NormalExit) {
    run.exitCode = process.exitCode();
  }
  run.output = QString::fromUtf8(process.readAllStandardOutput());
  run.errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// The text with what differs from run to run (times, counts, the simulator's path) made alike.
QString Alike(QString text) {
  text.replace(QRegularExpression(QStringLiteral("/frenic-poll-[A-Za-z0-9]+/")),
               QStringLiteral("/frenic-poll-X/"));
  text.replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("#"));
  return text;
}

TEST(JournalEndToEnd, AJournalStreamNamingAnotherFileLeavesTheOutputAsItIs) {
  const PollRun unset = RunPoll(JournalStream::Unset);
  ASSERT_EQ(4, unset.exitCode) << unset.errors.toStdString();
  EXPECT_TRUE(unset.output.contains(QLatin1String("  S06 <- 0 refused by the inverter")))
      << unset.output.toStdString();
  EXPECT_TRUE(unset.errors.startsWith(QLatin1String("frenic-poll: error: the final write S06")))
      << unset.errors.toStdString();
  EXPECT_FALSE(QRegularExpression(QStringLiteral("(^|\\n)<\\d>"))
                   .match(unset.output + unset.errors)
                   .hasMatch());

  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  struct stat named {};
  ASSERT_EQ(0, fstat(file.handle(), &named));
  struct StreamCase {
    const char* name;
    QByteArray value;
  };
  const StreamCase cases[] = {
      {"another file", QByteArray::number(static_cast<quint64>(named.st_dev)) + ':' +
                           QByteArray::number(static_cast<quint64>(named.st_ino))},
      {"not two numbers", "journal"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PollRun run = RunPoll(JournalStream::Given, c.value);
    EXPECT_EQ(4, run.exitCode) << run.errors.toStdString();
    EXPECT_EQ(Alike(unset.output).toStdString(), Alike(run.output).toStdString());
    EXPECT_EQ(Alike(unset.errors).toStdString(), Alike(run.errors).toStdString());
  }
}

// Without a journal to take the entries (no journald here), nothing is lost: the lines go to the
// journal's stream, each marked with its priority as the stream reads it.
TEST(JournalEndToEnd, OnTheJournalsStreamWithNoJournalEachLineIsMarked) {
  if (QFileInfo::exists(QLatin1String(kJournalSocket))) {
    GTEST_SKIP() << "a journal listens at " << kJournalSocket << ": the entries go to it";
  }
  const PollRun run = RunPoll(JournalStream::OfItsStderr);
  ASSERT_EQ(4, run.exitCode) << run.output.toStdString();
  QStringList lines = run.output.split(QLatin1Char('\n'));
  ASSERT_EQ(QString(), lines.takeLast()) << run.output.toStdString();  // ended by a line's end
  const QRegularExpression marked(QStringLiteral("^<[346]>"));
  for (const QString& line : lines) {
    EXPECT_TRUE(marked.match(line).hasMatch()) << line.toStdString();
  }
  EXPECT_TRUE(run.output.contains(
      QRegularExpression(QStringLiteral("\\n<6>\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  S06 <- 0 refused"))))
      << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(
      QLatin1String("\n<3>frenic-poll: error: the final write S06 <- 0 was refused")))
      << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QLatin1String("\n<6>Summary: 3 requests")));
  EXPECT_TRUE(run.output.contains(QLatin1String("\n<6>  status codes: ")));
}

// A message as journalctl's JSON has it: a string, or its bytes as numbers when it held some
// that journalctl does not print.
QString JournalText(const QJsonValue& value) {
  if (!value.isArray()) return value.toString();
  QByteArray bytes;
  for (const QJsonValue& byte : value.toArray()) bytes += static_cast<char>(byte.toInt());
  return QString::fromUtf8(bytes);
}

// With a journal: the entries, read back with journalctl, carry their fields.
TEST(JournalEndToEnd, OnTheJournalsStreamTheEntriesCarryTheirFields) {
  const QString journalctl = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
  if (!QFileInfo::exists(QLatin1String(kJournalSocket)) || journalctl.isEmpty()) {
    GTEST_SKIP() << "no journal here (" << kJournalSocket << ", journalctl)";
  }
  const PollRun run = RunPoll(JournalStream::OfItsStderr);
  ASSERT_EQ(4, run.exitCode) << run.output.toStdString();
  EXPECT_EQ(QString(), run.output);  // every line went to the journal

  QList<QJsonObject> entries;
  QString complaint;
  QElapsedTimer clock;
  clock.start();
  const auto summaryIn = [](const QList<QJsonObject>& read) {
    for (const QJsonObject& entry : read) {
      if (JournalText(entry.value(QStringLiteral("MESSAGE"))).startsWith(QLatin1String("Summary:")))
        return true;
    }
    return false;
  };
  while (!summaryIn(entries) && clock.elapsed() < kBoundMs) {
    QProcess reader;
    reader.start(journalctl,
                 {QStringLiteral("--no-pager"), QStringLiteral("-q"), QStringLiteral("-o"),
                  QStringLiteral("json"), QStringLiteral("_PID=%1").arg(run.pid),
                  QStringLiteral("SYSLOG_IDENTIFIER=frenic-poll")});
    reader.waitForFinished(kBoundMs);
    complaint = QString::fromUtf8(reader.readAllStandardError());
    entries.clear();
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
      const QJsonDocument document = QJsonDocument::fromJson(line);
      if (document.isObject()) entries << document.object();
    }
    if (!summaryIn(entries)) QThread::msleep(100);  // journald writes it a moment later
  }
  if (!summaryIn(entries) && complaint.contains(QLatin1String("permission"))) {
    GTEST_SKIP() << "the journal cannot be read here: " << complaint.toStdString();
  }
  ASSERT_TRUE(summaryIn(entries)) << complaint.toStdString();

  const auto field = [](const QJsonObject& entry, const char* name) {
    return JournalText(entry.value(QLatin1String(name)));
  };
  bool refusedWrite = false;
  bool finalWriteError = false;
  for (const QJsonObject& entry : entries) {
    const QString message = field(entry, "MESSAGE");
    SCOPED_TRACE(message.toStdString());
    if (message.startsWith(QLatin1String("S06 <- 0 refused"))) {
      refusedWrite = true;
      EXPECT_EQ(QStringLiteral("6"), field(entry, "PRIORITY"));
      EXPECT_EQ(QStringLiteral("1"), field(entry, "STATION"));
      EXPECT_EQ(QStringLiteral("S06"), field(entry, "CODE"));
      EXPECT_EQ(QStringLiteral("76"), field(entry, "NAK"));
    }
    if (message.startsWith(QLatin1String("error: the final write S06"))) {
      finalWriteError = true;
      EXPECT_EQ(QStringLiteral("3"), field(entry, "PRIORITY"));
    }
    if (message.startsWith(QLatin1String("Summary:"))) {
      EXPECT_TRUE(message.contains(QLatin1String("\n  status codes: ")));  // one entry
    }
  }
  EXPECT_TRUE(refusedWrite);
  EXPECT_TRUE(finalWriteError);
}

}  // namespace
}  // namespace host
