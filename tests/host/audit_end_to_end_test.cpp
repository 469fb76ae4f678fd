// --audit of frenic-poll, the program, against the inverter simulator over a real pseudo-terminal
// pair, with the audit file on a small tmpfs: a disk full to the end of the run keeps no half
// line, the records it could not take are counted as lost, said with the system's reason, and
// the run exits 1 though every write went through; after a rotation's rename and SIGHUP the
// records go on to a new file at the path.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstring>

#include "embedded_simulator.h"
#include "host_process.h"
#include "small_disk.h"

namespace host {
namespace {

constexpr int kWaitMs = 15000;  // a bound for things that take well under a second

QStringList Args(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QByteArray Contents(const QString& path) {
  QFile in(path);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The codes of the records in a file; a line that is not a whole JSON object fails the test.
QStringList CodesIn(const QString& path) {
  QStringList codes;
  for (const QByteArray& line : Contents(path).split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonObject record = QJsonDocument::fromJson(line, &error).object();
    EXPECT_EQ(QJsonParseError::NoError, error.error) << line.toStdString();
    codes << record.value(QStringLiteral("code")).toString();
  }
  return codes;
}

class AuditEndToEnd : public SimulatorTest {
 protected:
  void SetUp() override {
    frenic_sim::SimulatorOptions options;
    options.stations = {1};
    StartSimulatorWith(std::move(options));
  }
};

// Every write goes through; none of its records fits. The earlier line leaves less than a
// record's room in its page, so the disk takes the start of the first record and no more.
TEST_F(AuditEndToEnd, AFullDiskToTheEndLosesTheRecordsSaysSoAndExitsOne) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot().toStdString();
  const QString audit = disk.FilePath("audit.jsonl");
  const QByteArray earlier = "{\"earlier\":\"" + QByteArray(4096 - 100 - 16, 'p') + "\"}\n";
  {
    QFile file(audit);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(earlier);
  }
  ASSERT_TRUE(disk.Fill());
  const QString restoreFile = FilePath("f07-f08.json");
  {
    QFile out(restoreFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"({"format": 1, "inverters": [{"station": 1, "codes": [
        {"group": "F", "number": 7, "raw": 120}, {"group": "F", "number": 8, "raw": 130}]}]})");
  }
  struct RunCase {
    const char* name;
    QStringList arguments;
    int lost;
  };
  const RunCase cases[] = {
      {"poll", Args("-f json --write S05=10 --write S05=20 --final-write S06=STOP -1 M09"), 3},
      {"restore", Args("--restore") + QStringList{restoreFile} + Args("--force"), 2},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess host(Port() + c.arguments + QStringList{QStringLiteral("--audit"), audit}, kWaitMs);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
    const QString errors = host.Errors();
    EXPECT_TRUE(errors.contains(QLatin1String(std::strerror(ENOSPC)))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("%1 records lost").arg(c.lost)))
        << errors.toStdString();
    EXPECT_EQ(earlier, Contents(audit));  // no half line after it
    if (QLatin1String(c.name) == QLatin1String("poll")) {
      EXPECT_EQ(c.lost, host.Summary().value(QStringLiteral("audit_records_lost")).toInt());
      EXPECT_EQ(2000, Image("S05"));
    } else {
      EXPECT_EQ(130, Image("F08"));
    }
  }
}

// A rotation renames the file and sends SIGHUP: the records from then on are in a new file at
// the path, those before in the renamed one, and nothing is lost.
TEST_F(AuditEndToEnd, AfterARotationsRenameAndSighupTheRecordsGoToANewFile) {
  const QString audit = FilePath("audit.jsonl");
  const QString rotated = audit + QStringLiteral(".1");
  HostProcess host(Port() + Args("-f json --write S05=30 --final-write S06=STOP M09 --audit") +
                       QStringList{audit},
                   kWaitMs);
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    return !HostProcess::Filter(records, "write_done").isEmpty();
  })) << host.Errors().toStdString();
  ASSERT_TRUE(QFile::rename(audit, rotated));
  host.Signal(SIGHUP);
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(audit) && waited.elapsed() < kWaitMs) host.Take(20);
  EXPECT_TRUE(QFileInfo::exists(audit));
  host.Signal(SIGTERM);
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(QStringList{QStringLiteral("S05")}, CodesIn(rotated));
  EXPECT_EQ(QStringList{QStringLiteral("S06")}, CodesIn(audit));
  EXPECT_FALSE(host.Errors().contains(QLatin1String("--audit"))) << host.Errors().toStdString();
}

}  // namespace
}  // namespace host
