// The audit file's lines: each a JSON object whatever its texts hold, with the values of the
// code in its unit, by its word and as people read it; a file is appended to, never rewritten,
// and what is not a regular file is refused. A disk that fills keeps no half line, and the
// records wait, within their bound, until it takes them again; a file moved away or removed is
// followed by one at the path; each failure is said once, with the system's reason.
#include "cycle/audit_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <thread>

#include "small_disk.h"

namespace host {
namespace {

constexpr qint32 kAreaS = 7;

AuditRecord Refused() {
  AuditRecord record;
  record.time = QDateTime(QDate(2027, 1, 3), QTime(19, 30, 0, 123), Qt::UTC);
  record.source = QStringLiteral("mqtt");
  record.station = 12;
  record.area = kAreaS;
  record.number = 5;
  record.hasBefore = true;
  record.before = 3000;
  record.asked = 4550;
  record.result = QStringLiteral("refused");
  record.nak = 76;
  record.tookMs = 41;
  record.reason = QStringLiteral("NAK 76: \"link\" priority\n\x01 error \u00b0");
  return record;
}

TEST(AuditJson, AWriteIsOneObjectWithEveryFact) {
  const QByteArray line = AuditJson(Refused());
  EXPECT_EQ(-1, line.indexOf('\n'));
  QJsonParseError error{};
  const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
  ASSERT_EQ(QJsonParseError::NoError, error.error) << line.toStdString();
  EXPECT_EQ(QStringLiteral("2027-01-03T19:30:00.123Z"), object.value(QStringLiteral("time")));
  EXPECT_EQ(QStringLiteral("mqtt"), object.value(QStringLiteral("source")));
  EXPECT_EQ(12, object.value(QStringLiteral("station")).toInt());
  EXPECT_EQ(QStringLiteral("S05"), object.value(QStringLiteral("code")));
  const QJsonObject before = object.value(QStringLiteral("before")).toObject();
  EXPECT_EQ(30.0, before.value(QStringLiteral("value")).toDouble());
  EXPECT_EQ(3000, before.value(QStringLiteral("raw")).toInt());
  EXPECT_EQ(QStringLiteral("30.00 Hz"), before.value(QStringLiteral("shown")));
  EXPECT_EQ(4550, object.value(QStringLiteral("asked")).toObject().value(QStringLiteral("raw")));
  EXPECT_TRUE(object.value(QStringLiteral("read_back")).isNull());
  EXPECT_EQ(QStringLiteral("refused"), object.value(QStringLiteral("result")));
  EXPECT_EQ(76, object.value(QStringLiteral("nak")).toInt());
  EXPECT_EQ(41, object.value(QStringLiteral("took_ms")).toInt());
  EXPECT_EQ(Refused().reason, object.value(QStringLiteral("reason")).toString());
  // The value exact as the code's step writes it, not as a double would.
  EXPECT_NE(-1, line.indexOf("\"value\":45.50,"));
}

// Who asked stands beside the source where it is known; where it is not, the line is as it
// always was, byte for byte, for the tools that read the file.
TEST(AuditJson, TheUserFollowsTheSourceOnlyWhereItIsKnown) {
  AuditRecord record = Refused();
  const QByteArray without = AuditJson(record);
  EXPECT_EQ(-1, without.indexOf("\"user\""));
  EXPECT_TRUE(
      without.startsWith("{\"time\":\"2027-01-03T19:30:00.123Z\",\"source\":\"mqtt\","
                         "\"station\":12,"))
      << without.toStdString();
  record.source = QStringLiteral("control");
  record.user = QStringLiteral("op\"erator");
  const QByteArray with = AuditJson(record);
  EXPECT_NE(-1, with.indexOf("\"source\":\"control\",\"user\":\"op\\\"erator\",\"station\":12,"))
      << with.toStdString();
}

TEST(AuditLog, AppendsToWhatIsThereAndRefusesWhatIsNotAFile) {
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
  {
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("{\"earlier\":true}\n");
  }
  AuditLog log;
  QString error;
  ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  log.Append(Refused());
  log.Append(Refused());
  EXPECT_EQ(2, log.LinesWritten());
  QFile in(path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = in.readAll().split('\n');
  ASSERT_EQ(4, lines.size());  // the last one empty, after the final line end
  EXPECT_EQ(QByteArray("{\"earlier\":true}"), lines[0]);
  EXPECT_EQ(AuditJson(Refused()), lines[1]);

  AuditLog notAFile;
  EXPECT_FALSE(notAFile.Open(directory.path(), &error));
  EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
}

// A record told apart from the others by the word it asked for.
AuditRecord Numbered(int n) {
  AuditRecord record = Refused();
  record.asked = static_cast<quint16>(n);
  return record;
}

// The lines of a file, each parsed; a line that is not a whole JSON object fails the test.
QList<QJsonObject> WholeLines(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = in.readAll();
  EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'))
      << "a line without its end: " << text.right(80).toStdString();
  QList<QJsonObject> objects;
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(QJsonParseError::NoError, error.error)
        << "not a whole record: " << line.toStdString();
    objects << document.object();
  }
  return objects;
}

// The words asked for, record by record: which records are in a file, in what order.
QList<int> AskedIn(const QString& path) {
  QList<int> asked;
  for (const QJsonObject& line : WholeLines(path)) {
    asked << line.value(QStringLiteral("asked")).toObject().value(QStringLiteral("raw")).toInt();
  }
  return asked;
}

QList<int> Range(int from, int to) {
  QList<int> numbers;
  for (int n = from; n <= to; ++n) numbers << n;
  return numbers;
}

int Said(const QStringList& warnings, const char* text) {
  return static_cast<int>(std::count_if(warnings.begin(), warnings.end(), [text](const QString& w) {
    return w.contains(QLatin1String(text));
  }));
}

// The audit file on a disk that takes a given number of bytes more, then fails as a full one:
// the system's write in front of the file, so a line can be cut short where the disk ends.
class AuditOnAFillingDisk : public testing::Test {
 protected:
  void SetUp() override {
    log.SetWriteCall([this](int descriptor, const char* data, qint64 size) -> qint64 {
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      const qint64 took =
          ::write(descriptor, data, static_cast<size_t>(room < 0 ? size : std::min(size, room)));
      if (took > 0 && room > 0) room -= took;
      return took;
    });
    QString error;
    ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  }

  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
  QStringList warnings;
  AuditLog log{[this](const QString& text) { warnings << text; }};
  qint64 room = -1;  // bytes the disk takes yet; -1: as many as come
  const qint64 lineSize = AuditJson(Numbered(1)).size() + 1;
};

TEST_F(AuditOnAFillingDisk, RecordsWaitWholeAndAreWrittenInOrderWhenThereIsRoom) {
  room = lineSize + 10;  // the first line and a bit of the second
  for (int n = 1; n <= 3; ++n) log.Append(Numbered(n));
  EXPECT_EQ(QList<int>{1}, AskedIn(path));  // the second's start cut off again
  EXPECT_EQ(lineSize, QFileInfo(path).size());
  EXPECT_EQ(2, log.RecordsWaiting());
  ASSERT_EQ(1, warnings.size());
  EXPECT_TRUE(warnings[0].contains(QLatin1String(std::strerror(ENOSPC))))
      << warnings[0].toStdString();

  room = -1;  // a filler removed
  log.Append(Numbered(4));
  EXPECT_EQ(Range(1, 4), AskedIn(path));
  EXPECT_EQ(4, log.LinesWritten());
  EXPECT_EQ(0, log.RecordsWaiting());
  EXPECT_EQ(0, log.RecordsLost());
  ASSERT_EQ(2, warnings.size());
  EXPECT_TRUE(warnings[1].contains(QLatin1String("written again: 2 records that waited are in it")))
      << warnings[1].toStdString();
}

TEST_F(AuditOnAFillingDisk, ATurnWritesWhatWaitsAtMostOnceASecond) {
  room = 0;
  log.Append(Numbered(1));
  room = -1;
  log.Tick(/*nowMs=*/0);  // the first turn looks at once
  EXPECT_EQ(QList<int>{1}, AskedIn(path));

  room = 0;
  log.Append(Numbered(2));
  room = -1;
  log.Tick(/*nowMs=*/999);
  EXPECT_EQ(1, log.RecordsWaiting());  // a turn is no syscall's worth every 20 ms
  log.Tick(/*nowMs=*/1000);
  EXPECT_EQ(Range(1, 2), AskedIn(path));
}

TEST_F(AuditOnAFillingDisk, EachSpellOfFailureIsSaidOnceAndSoIsItsEnd) {
  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    room = 0;
    for (int n = 1; n <= 5; ++n) log.Append(Numbered(n));
    room = -1;
    log.Tick(/*nowMs=*/spell * AuditLog::kLookEveryMs);
  }
  EXPECT_EQ(2, Said(warnings, "cannot be written (")) << warnings.join('\n').toStdString();
  EXPECT_EQ(2, Said(warnings, "written again: 5 records that waited are in it"));
  EXPECT_EQ(4, warnings.size());
  EXPECT_EQ(10, AskedIn(path).size());
}

// A job's restore appends from its own thread while the run appends too: every line whole, and
// what the log has to say told on the thread that made it, at its next turn.
TEST_F(AuditOnAFillingDisk, AnotherThreadAppendsAndItsTroubleIsToldOnTheRunsThread) {
  room = 0;
  std::thread([this] { log.Append(Numbered(1)); }).join();
  EXPECT_TRUE(warnings.isEmpty()) << "not told on the job's thread";
  room = -1;
  log.Tick(/*nowMs=*/0);
  EXPECT_EQ(1, Said(warnings, "cannot be written ("));
  EXPECT_EQ(1, Said(warnings, "written again: 1 record that waited"));

  constexpr int kEach = 200;
  std::thread job([this] {
    for (int n = 0; n < kEach; ++n) log.Append(Numbered(1000 + n));
  });
  for (int n = 0; n < kEach; ++n) {
    log.Append(Numbered(2000 + n));
    log.Tick(/*nowMs=*/AuditLog::kLookEveryMs * (n + 1));
  }
  job.join();
  QList<int> asked = AskedIn(path);
  EXPECT_EQ(1 + 2 * kEach, asked.size()) << "every line whole";
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(Range(1000, 1000 + kEach - 1), asked.mid(1, kEach));
  EXPECT_EQ(2 * kEach + 1, log.LinesWritten());
}

// Beyond the bound a record is lost and counted; those that waited first stay, in order, so the
// file is whole up to one gap. Each bound holds on its own: many short lines, or a few long ones.
TEST_F(AuditOnAFillingDisk, BeyondTheBoundRecordsAreLostCountedAndSaid) {
  struct BoundCase {
    const char* name;
    int reasonBytes;
  };
  const BoundCase cases[] = {{"records", 0}, {"bytes", 4000}};
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir here;
    const QString file = here.filePath(QStringLiteral("audit.jsonl"));
    QStringList said;
    AuditLog full([&said](const QString& text) { said << text; });
    full.SetWriteCall([](int, const char*, qint64) -> qint64 {
      errno = ENOSPC;
      return -1;
    });
    QString error;
    ASSERT_TRUE(full.Open(file, &error)) << error.toStdString();
    AuditRecord record = Refused();
    record.reason = QString(c.reasonBytes, QLatin1Char('r'));
    const qint64 line = AuditJson(record).size() + 1;
    const qint64 fit =
        std::min<qint64>(AuditLog::kMaxWaitingRecords, AuditLog::kMaxWaitingBytes / line);
    for (qint64 n = 0; n < fit + 7; ++n) full.Append(record);
    EXPECT_EQ(fit, full.RecordsWaiting());
    EXPECT_EQ(7, full.RecordsLost());
    EXPECT_EQ(1, Said(said, "as many as may")) << said.join('\n').toStdString();

    full.SetWriteCall([](int descriptor, const char* data, qint64 size) -> qint64 {
      return ::write(descriptor, data, static_cast<size_t>(size));
    });
    full.Finish();
    EXPECT_EQ(fit, WholeLines(file).size());
    EXPECT_EQ(7, full.RecordsLost());
    EXPECT_EQ(
        1, Said(said, "7 records lost, not in it: 7 beyond what may wait (1024 records or 1 MiB)"))
        << said.join('\n').toStdString();
  }
}

TEST_F(AuditOnAFillingDisk, WhatStillWaitsAtTheEndIsLostAndSaidWithTheReason) {
  log.Append(Numbered(1));
  room = 0;
  for (int n = 2; n <= 4; ++n) log.Append(Numbered(n));
  log.Finish();
  EXPECT_EQ(QList<int>{1}, AskedIn(path));
  EXPECT_EQ(3, log.RecordsLost());
  EXPECT_EQ(0, log.RecordsWaiting());
  ASSERT_FALSE(warnings.isEmpty());
  EXPECT_TRUE(warnings.last().contains(
      QStringLiteral("3 records lost, not in it: 3 still waiting at the end (%1)")
          .arg(QLatin1String(std::strerror(ENOSPC)))))
      << warnings.last().toStdString();
}

// The file at the path is the one written to: a rotation's rename or a removal is seen at the
// next record, and that record and those after it go to a file at the path, said.
TEST(AuditFileAtThePath, MovedAwayOrRemovedTheNextRecordGoesToAFileAtThePath) {
  struct PathCase {
    const char* name;
    bool moved;      // renamed away (kept), or removed
    bool madeAgain;  // a new file put at the path, as a rotation may make it
    const char* said;
  };
  const PathCase cases[] = {
      {"movedAway", true, false, "was moved away: a new one is made at the path"},
      {"movedAndMadeAgain", true, true, "was moved away: the one now at the path is written to"},
      {"removed", false, false, "was removed: a new one is made at the path"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
    const QString moved = path + QStringLiteral(".1");
    QStringList said;
    AuditLog log([&said](const QString& text) { said << text; });
    QString error;
    ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
    log.Append(Numbered(1));
    ASSERT_TRUE(c.moved ? QFile::rename(path, moved) : QFile::remove(path));
    if (c.madeAgain) {
      QFile made(path);
      ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    log.Append(Numbered(2));
    log.Append(Numbered(3));
    EXPECT_EQ(Range(2, 3), AskedIn(path));
    if (c.moved) {
      EXPECT_EQ(QList<int>{1}, AskedIn(moved));
    }
    EXPECT_EQ(1, Said(said, c.said)) << said.join('\n').toStdString();
    EXPECT_EQ(3, log.LinesWritten());
  }
}

TEST(AuditFileAtThePath, ATurnSeesARemovalWithoutARecord) {
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
  AuditLog log;
  QString error;
  ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  ASSERT_TRUE(QFile::remove(path));
  log.Tick(/*nowMs=*/0);
  EXPECT_TRUE(QFileInfo::exists(path));
}

// SIGHUP after a rotation: the path opened at once, before any record, and quietly.
TEST(AuditFileAtThePath, ReopenOpensThePathAgain) {
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
  QStringList said;
  AuditLog log([&said](const QString& text) { said << text; });
  QString error;
  ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  log.Append(Numbered(1));
  ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".1")));
  log.Reopen();
  EXPECT_TRUE(QFileInfo::exists(path));
  log.Append(Numbered(2));
  EXPECT_EQ(QList<int>{2}, AskedIn(path));
  EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
}

// A file that others may write to lets them change the record: said at the start, with its mode.
// One the host makes is its owner's to write, readable by the group at most.
TEST(AuditFileMode, AFileOthersMayWriteToIsSaid) {
  struct ModeCase {
    const char* name;
    mode_t mode;
    bool said;
  };
  const ModeCase cases[] = {{"everyone", 0666, true},
                            {"group", 0660, true},
                            {"ownerAndGroupReading", 0640, false},
                            {"owner", 0600, false}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
    {
      QFile earlier(path);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), c.mode));
    QStringList said;
    AuditLog log([&said](const QString& text) { said << text; });
    QString error;
    ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
    const QString mode = QStringLiteral("(mode 0%1)").arg(QString::number(c.mode, 8));
    EXPECT_EQ(c.said ? 1 : 0, Said(said, mode.toLatin1().constData()))
        << said.join('\n').toStdString();
    EXPECT_EQ(static_cast<int>(said.size()), c.said ? 1 : 0);
  }

  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("audit.jsonl"));
  AuditLog log;
  QString error;
  ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  struct stat made {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &made));
  EXPECT_EQ(0u, made.st_mode & 0137u) << std::oct << (made.st_mode & 0777u);
}

// A real disk that fills: tmpfs cuts a write short at the end of its last page, and the records
// wait until a filler is removed.
class AuditOnASmallDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot().toStdString();
  }
  SmallDisk disk;
};

TEST_F(AuditOnASmallDisk, AFullDiskKeepsNoHalfLineAndTheRecordsWaitForRoom) {
  const QString path = disk.FilePath("audit.jsonl");
  {
    // An earlier line that leaves less than a record's room in its page.
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    const QByteArray pad(4096 - 100 - 16, 'p');
    earlier.write("{\"earlier\":\"" + pad + "\"}\n");
  }
  ASSERT_TRUE(disk.Fill());
  QStringList said;
  AuditLog log([&said](const QString& text) { said << text; });
  QString error;
  ASSERT_TRUE(log.Open(path, &error)) << error.toStdString();
  for (int n = 1; n <= 3; ++n) log.Append(Numbered(n));
  EXPECT_EQ(0, log.LinesWritten());
  EXPECT_EQ(1, WholeLines(path).size());
  EXPECT_EQ(1, Said(said, std::strerror(ENOSPC))) << said.join('\n').toStdString();

  disk.Free();
  log.Append(Numbered(4));
  log.Finish();
  const QList<QJsonObject> lines = WholeLines(path);
  ASSERT_EQ(5, lines.size());
  EXPECT_EQ(Range(1, 4), AskedIn(path).mid(1));
  EXPECT_EQ(0, log.RecordsLost());
}

}  // namespace
}  // namespace host
