// --check opens every file the run will open, as the run opens it, and writes nothing: the audit
// file for appending, a backup's target as one that can be replaced, a diff's or restore's file
// read and checked for each station, the driver module, the broker's authority; each fault with
// its path and reason, exit 2.
#include "app/start_check.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <atomic>
#include <functional>

#include "app/host_main.h"
#include "commissioning/parameter_file.h"

namespace host {
namespace {

class StartCheckTest : public testing::Test {
 protected:
  QString Path(const char* name) const { return directory.filePath(QLatin1String(name)); }
  QString Write(const char* name, const QByteArray& text) {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  }
  // The faults of a run of `options` on station 1 of a port, the module built here.
  QStringList Faults(HostOptions options) {
    ParsedOptions parsed;
    parsed.options = options;
    parsed.options.port = QStringLiteral("/dev/ttyUSB0");
    if (options.driverPath.isEmpty()) {
      parsed.options.driverPath = QStringLiteral(FRENIC_MODULE_PATH);
    }
    return StartFaults(parsed, QString(), QStringLiteral("host"), QString());
  }
  // A parameter file of the inverters at `stations`.
  QString Saved(const char* name, const QList<qint32>& stations) {
    ParameterFile file;
    file.tool = QStringLiteral("frenic-poll");
    file.written = QStringLiteral("2026-01-01T00:00:00Z");
    file.port = QStringLiteral("/dev/ttyUSB0");
    file.baud = 9600;
    file.framing = QStringLiteral("8E1");
    file.mode = QStringLiteral("ascii");
    for (qint32 station : stations) {
      SavedInverter inverter;
      inverter.station = station;
      inverter.codes.append(MakeSavedCode(CodeKey{0, 7}, 100));
      file.inverters.append(inverter);
    }
    return Write(name, WriteParameterFile(file));
  }

  QTemporaryDir directory;
};

struct FileCase {
  const char* name;
  const char* path;  // in the test's directory
  bool good;
  const char* reason;  // part of the reason when it is not
};

// The audit file is appended to: one that is there opens for it, one that is not needs a
// directory that takes it. Neither is written, and a missing one is not made by the check.
TEST_F(StartCheckTest, TheAuditFileOpensForAppendingAndIsNeitherWrittenNorMade) {
  Write("audit.jsonl", "{\"before\":1}\n");
  Write("plain", "x");
  ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("folder")));
  const FileCase cases[] = {
      {"there", "audit.jsonl", true, ""},
      {"notYetThere", "new.jsonl", true, ""},
      {"aDirectory", "folder", false, "not a regular file"},
      {"inAMissingDirectory", "missing/audit.jsonl", false, "does not exist"},
      {"underAFile", "plain/audit.jsonl", false, "is not a directory"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.path);
    QString reason;
    EXPECT_EQ(c.good, CheckAppendable(path, &reason)) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(Path("new.jsonl")));
  QFile kept(Path("audit.jsonl"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("{\"before\":1}\n"), kept.readAll());
}

// A backup replaces its file when it has ended, through a new file beside it: the directory
// must take one, and a file that is there must be a regular one.
TEST_F(StartCheckTest, ABackupsFileCanBeReplacedAndIsLeftAsItIs) {
  Write("old.json", "old");
  Write("plain", "x");
  ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("folder")));
  const FileCase cases[] = {
      {"there", "old.json", true, ""},
      {"notYetThere", "new.json", true, ""},
      {"aDirectory", "folder", false, "not a regular file"},
      {"inAMissingDirectory", "missing/drive.json", false, "does not exist"},
      {"underAFile", "plain/drive.json", false, "is not a directory"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    QString reason;
    EXPECT_EQ(c.good, CheckReplaceable(Path(c.path), &reason)) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(Path("new.json")));
  EXPECT_EQ(
      QStringList({QStringLiteral("folder"), QStringLiteral("old.json"), QStringLiteral("plain")}),
      QDir(directory.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

struct RunCase {
  const char* name;
  std::function<void(HostOptions&)> set;
  const char* fault;  // part of the one fault; "" for none
};

TEST_F(StartCheckTest, EachFileOfTheRunIsOpenedAsTheRunOpensIt) {
  const QString good = Saved("good.json", {1});
  const QString others = Saved("others.json", {3, 4});
  const QString garbage = Write("garbage.json", "{ not json");
  const QString audit = Path("missing/audit.jsonl");
  const QString backup = Path("missing/drive.json");
  const RunCase cases[] = {
      {"nothing to open", [](HostOptions&) {}, ""},
      {"audit", [&](HostOptions& o) { o.auditPath = audit; }, "--audit "},
      {"backup",
       [&](HostOptions& o) {
         o.commissioning.action = CommissioningAction::Backup;
         o.commissioning.file = backup;
       },
       "--backup "},
      {"diff of a good file",
       [&](HostOptions& o) {
         o.commissioning.action = CommissioningAction::Diff;
         o.commissioning.file = good;
       },
       ""},
      {"diff of no file",
       [&](HostOptions& o) {
         o.commissioning.action = CommissioningAction::Diff;
         o.commissioning.file = Path("none.json");
       },
       "none.json"},
      {"restore of a file that is refused",
       [&](HostOptions& o) {
         o.commissioning.action = CommissioningAction::Restore;
         o.commissioning.file = garbage;
       },
       "--restore "},
      {"restore of other stations' file",
       [&](HostOptions& o) {
         o.commissioning.action = CommissioningAction::Restore;
         o.commissioning.file = others;
       },
       "station 1"},
      {"a driver module that is not there",
       [&](HostOptions& o) { o.driverPath = Path("libnone.so"); }, "libnone.so"},
      {"the broker's authority",
       [&](HostOptions& o) {
         o.mqtt.enabled = true;
         o.mqtt.tls = true;
         o.mqtt.host = QStringLiteral("broker");
         o.mqtt.caFile = Path("none.pem");
       },
       "none.pem"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    c.set(options);
    const QStringList faults = Faults(options);
    if (*c.fault == '\0') {
      EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
      continue;
    }
    ASSERT_EQ(1, faults.size()) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(faults[0].contains(QLatin1String(c.fault))) << faults[0].toStdString();
  }
  EXPECT_TRUE(Faults([&] {
                HostOptions o;
                o.auditPath = audit;
                o.commissioning.action = CommissioningAction::Backup;
                o.commissioning.file = backup;
                return o;
              }())
                  .size() == 2);  // every fault at once
}

// frenic-poll --check itself: a configuration that checks good starts, one whose file cannot be
// opened is refused with the path and the reason, exit 2, and nothing is made.
TEST_F(StartCheckTest, TheCheckFailsWithThePathAndTheReason) {
  const auto check = [&](const QByteArray& config, QString* said) {
    const QString path = Write("line1.toml", config);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const std::atomic<int> interrupts{0};
    const int exitCode = RunHost({QStringLiteral("--config"), path, QStringLiteral("--check"),
                                  QStringLiteral("--driver"), QStringLiteral(FRENIC_MODULE_PATH)},
                                 QString(), outStream, errStream, false, interrupts);
    *said = out + err;
    return exitCode;
  };
  QString said;
  const QByteArray base = "port = \"/dev/ttyUSB0\"\nread = [\"M09\"]\n";
  EXPECT_EQ(kExitAllGood, check(base + "audit = \"" + Path("audit.jsonl").toUtf8() + "\"\n", &said))
      << said.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path("audit.jsonl")));
  // The fault at the option's place in the file, with the path and the reason.
  EXPECT_EQ(kExitUsage,
            check(base + "audit = \"" + Path("missing/audit.jsonl").toUtf8() + "\"\n", &said));
  EXPECT_TRUE(said.startsWith(QStringLiteral("frenic-poll: ") + Path("line1.toml") +
                              QStringLiteral(":3:9: audit: --audit ") +
                              Path("missing/audit.jsonl") + QStringLiteral(": ")))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QLatin1String("does not exist"))) << said.toStdString();
  EXPECT_EQ(kExitUsage, check(base + "[mqtt]\nurl = \"mqtts://broker\"\ncafile = \"" +
                                  Path("none.pem").toUtf8() + "\"\n",
                              &said));
  EXPECT_TRUE(said.startsWith(QStringLiteral("frenic-poll: ") + Path("line1.toml") +
                              QStringLiteral(":5:10: mqtt.cafile: --mqtt-cafile: '") +
                              Path("none.pem") + QStringLiteral("' cannot be read")))
      << said.toStdString();

  // A code the catalogue does not know is the check's fault too.
  EXPECT_EQ(kExitUsage, check("port = \"/dev/ttyUSB0\"\nread = [\"M99\"]\n", &said));
  EXPECT_TRUE(said.contains(QLatin1String(":2:9: read: 'M99' is not in the catalogue")))
      << said.toStdString();
}

}  // namespace
}  // namespace host
