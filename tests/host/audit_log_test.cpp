// The audit file's lines: each a JSON object whatever its texts hold, with the values of the
// code in its unit, by its word and as people read it; a file is appended to, never rewritten,
// and what is not a regular file is refused.
#include "cycle/audit_log.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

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

}  // namespace
}  // namespace host
