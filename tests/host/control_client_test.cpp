// What frenic-poll --via makes of the line's answers, and how it finds who holds a port: a backup
// that came through the socket becomes the very file a port run writes, and the lock file's name
// is the one Qt's serial port gives the port. No socket here.
#include "control/control_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>

#include "commissioning/parameter_file.h"
#include "control/control_answers.h"
#include "control/control_server.h"
#include "link/port_holder.h"

namespace host {
namespace {

// A file as a backup writes it: names, scaled values and units, an absent code and a failed one,
// a station of its own, a port name that JSON must escape.
ParameterFile Backup() {
  ParameterFile file;
  file.tool = QStringLiteral("frenic-poll 0.1.0");
  file.written = QStringLiteral("2027-01-05T04:00:00Z");
  file.port = QStringLiteral("/dev/serial/by-id/usb-\"line\"-port0");
  file.baud = 19200;
  file.framing = QStringLiteral("8E1");
  file.mode = QStringLiteral("ascii");
  SavedInverter inverter;
  inverter.station = 12;
  inverter.complete = false;
  inverter.codes = {MakeSavedCode({0, 3}, 60), MakeSavedCode({0, 7}, 100),
                    MakeSavedCode({4, 30}, 0x04CE), MakeSavedCode({6, 1}, 65535)};
  inverter.absent = {{0, 19}, {6, 2}};
  inverter.failed = {{{0, 8}, QStringLiteral("reads disagree: 0x003C, 0x103C, 0x803C")}};
  file.inverters = {inverter};
  return file;
}

// The backup's bytes go through the job's end answer, one line, and back to a file: byte for
// byte the file the job wrote, so that a backup through the socket is one made on the port.
TEST(ViaBackup, AJobsBackupBecomesTheFileItWas) {
  const QByteArray written = WriteParameterFile(Backup());
  JobEnd end;
  end.backup = written;
  const QByteArray line = JobEndAnswer("\"job1\"", end);
  ASSERT_EQ(-1, line.indexOf('\n'));
  const QJsonObject answer = QJsonDocument::fromJson(line).object();
  ParameterFile file;
  QString error;
  ASSERT_TRUE(BackupFromAnswer(answer.value(QStringLiteral("backup")).toObject(), &file, &error))
      << error.toStdString();
  EXPECT_EQ(written, WriteParameterFile(file));
}

TEST(ViaBackup, ABackupTheFilesReaderRefusesIsSaid) {
  ParameterFile file;
  QString error;
  EXPECT_FALSE(BackupFromAnswer(QJsonObject{{QStringLiteral("format"), 2}}, &file, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(PortHolder, TheLockFileIsNamedAsQtsSerialPortNamesIt) {
  struct NameCase {
    const char* port;
    QStringList names;
  };
  const NameCase cases[] = {
      {"/dev/ttyUSB0", {"LCK..ttyUSB0", "LCK.._dev_ttyUSB0"}},
      {"/dev/serial/by-id/usb-x", {"LCK..serial_by-id_usb-x", "LCK.._dev_serial_by-id_usb-x"}},
      {"/tmp/line/inverter", {"LCK.._tmp_line_inverter"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(c.names, PortLockNames(QLatin1String(c.port)));
  }
}

// The holder is the running process the lock names; a lock left by one that ended, or one that
// is not a number, names none.
TEST(PortHolder, OnlyARunningHolderIsNamed) {
  QTemporaryDir locks;
  ASSERT_TRUE(locks.isValid());
  const auto lockWith = [&locks](const QByteArray& text) {
    QFile lock(QDir(locks.path()).filePath(QStringLiteral("LCK..ttyUSB7")));
    EXPECT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(text);
  };
  lockWith(QByteArray::number(static_cast<qint64>(getpid())) + "\nfrenic-poll\nhost\n");
  const PortHolder running = FindPortHolder(QStringLiteral("/dev/ttyUSB7"), {locks.path()});
  EXPECT_EQ(getpid(), running.pid);
  EXPECT_FALSE(running.program.isEmpty());
  lockWith("2147483647\nfrenic-poll\nhost\n");  // no such process
  EXPECT_EQ(0, FindPortHolder(QStringLiteral("/dev/ttyUSB7"), {locks.path()}).pid);
  lockWith("pid\n");
  EXPECT_EQ(0, FindPortHolder(QStringLiteral("/dev/ttyUSB7"), {locks.path()}).pid);
  // A lock older than the process of its number: made by one that ended, whose number was
  // taken again.
  lockWith(QByteArray::number(static_cast<qint64>(getpid())) + "\n");
  QFile lock(QDir(locks.path()).filePath(QStringLiteral("LCK..ttyUSB7")));
  ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
  ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addDays(-400),
                               QFileDevice::FileModificationTime));
  lock.close();
  EXPECT_EQ(0, FindPortHolder(QStringLiteral("/dev/ttyUSB7"), {locks.path()}).pid);
}

// --control wins; under the unit the socket is in its runtime directory (the first, where
// systemd gives several); neither: no socket.
TEST(ControlSocketPath, FromTheOptionElseTheUnitsRuntimeDirectory) {
  struct PathCase {
    const char* given;
    const char* runtime;
    const char* path;
  };
  const PathCase cases[] = {
      {"/tmp/line/control", "/run/frenic/line1", "/tmp/line/control"},
      {"", "/run/frenic/line1", "/run/frenic/line1/control"},
      {"", "/run/frenic/line1:/run/other", "/run/frenic/line1/control"},
      {"", "", ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " | " + c.runtime);
    EXPECT_EQ(QLatin1String(c.path),
              ControlSocketPath(QLatin1String(c.given), QLatin1String(c.runtime)));
  }
}

// Beside the socket's mode: root, the line's own user and its group's members are served; a
// member only by a group beside its main one is a member too.
TEST(ControlPeer, RootTheUserAndTheGroupMayAsk) {
  struct PeerCase {
    const char* name;
    uid_t uid;
    gid_t gid;
    QList<gid_t> groups;
    bool served;
  };
  const PeerCase cases[] = {
      {"root", 0, 0, {}, true},
      {"the line's user", 990, 100, {}, true},
      {"the line's group", 1000, 990, {}, true},
      {"in the group beside its own", 1000, 1000, {20, 990}, true},
      {"anyone else", 1000, 1000, {20, 27}, false},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.served, PeerMayAsk(c.uid, c.gid, c.groups, /*ownUid=*/990, /*ownGid=*/990));
  }
}

}  // namespace
}  // namespace host
