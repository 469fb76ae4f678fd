// frenic-poll's lines in systemd's journal, against a fake of sd_journal_sendv: the fields each
// kind of line carries, the summary as one entry, the streams the journal does not read left as
// they were, a journal that refuses an entry, and the journal chosen by JOURNAL_STREAM.
#include "service/journal_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArrayList>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTextStream>
#include <algorithm>

#include "cycle/run_summary.h"
#include "output/poll_report.h"

namespace host {
namespace {

// The journal as sd_journal_sendv would fill it: each entry its fields, "NAME=value", in the
// order they were given.
struct FakeJournal {
  QList<QByteArrayList> entries;
  bool refuses = false;  // as when its socket is not there
  JournalWriter writer{[this](const struct iovec* fields, int count) {
    if (refuses) return -2;  // -ENOENT
    QByteArrayList entry;
    for (int i = 0; i < count; ++i) {
      entry << QByteArray(static_cast<const char*>(fields[i].iov_base),
                          static_cast<qsizetype>(fields[i].iov_len));
    }
    entries << entry;
    return 0;
  }};
};

// An entry's fields but its MESSAGE, sorted: what it is about, whatever the text says.
QByteArrayList FieldsBesideTheMessage(const QByteArrayList& entry) {
  QByteArrayList fields;
  for (const QByteArray& field : entry) {
    if (!field.startsWith("MESSAGE=")) fields << field;
  }
  std::sort(fields.begin(), fields.end());
  return fields;
}

QString MessageOf(const QByteArrayList& entry) {
  for (const QByteArray& field : entry) {
    if (field.startsWith("MESSAGE=")) return QString::fromUtf8(field.mid(8));
  }
  return QString();
}

// A report whose streams are kept in strings, and whose journal listens on both, or on one.
struct JournalReport {
  explicit JournalReport(OutputFormat format = OutputFormat::Lines, bool outToJournal = true,
                         bool errToJournal = true, bool terminal = false)
      : outStream(&out), errStream(&err), report(format, false, terminal, outStream, errStream) {
    report.LogInto(outToJournal ? &journal.writer : nullptr,
                   errToJournal ? &journal.writer : nullptr);
  }
  FakeJournal journal;
  QString out;
  QString err;
  QTextStream outStream;
  QTextStream errStream;
  PollReport report;
};

Event About(EventKind kind, qint32 station, qint32 area, qint32 number) {
  Event event;
  event.kind = kind;
  event.station = station;
  event.area = area;
  event.number = number;
  return event;
}

QByteArrayList Fields(std::initializer_list<const char*> about) {
  QByteArrayList fields{"SYSLOG_IDENTIFIER=frenic-poll"};
  for (const char* field : about) fields << field;
  std::sort(fields.begin(), fields.end());
  return fields;
}

TEST(JournalEntries, EachKindOfLineCarriesWhatItIsAbout) {
  struct EntryCase {
    const char* name;
    Event event;
    QByteArrayList fields;  // but MESSAGE
    const char* says;       // in MESSAGE
  };
  Event refused = About(EventKind::GiveUp, 3, 8, 11);
  refused.status = 13;
  refused.nak = 74;
  refused.detail = QStringLiteral("NAK 74: error of the link");
  Event timedOut = About(EventKind::GiveUp, 3, 8, 11);
  timedOut.status = 41;
  timedOut.detail = QStringLiteral("no reply");
  Event outsideWrite = About(EventKind::WriteDone, 2, 7, 5);
  outsideWrite.isWrite = true;
  outsideWrite.words = {3000};
  outsideWrite.status = 1;
  outsideWrite.writeId = 12;
  Event commandLineWrite = About(EventKind::WriteFailed, 2, 7, 5);
  commandLineWrite.isWrite = true;
  commandLineWrite.words = {3000};
  commandLineWrite.status = 13;
  commandLineWrite.nak = 76;
  commandLineWrite.writeOutcome = WriteOutcome::Refused;
  Event outsideRefused = commandLineWrite;
  outsideRefused.writeId = 7;
  Event value = About(EventKind::Value, 1, 8, 9);  // a number: the report's fast path
  value.hasRaw = true;
  value.raw = 0x0BB8;
  value.status = 1;
  Event runCommand = About(EventKind::Value, 1, 7, 6);  // a word shown as names
  runCommand.hasRaw = true;
  runCommand.raw = 1;
  runCommand.status = 1;
  Event once = About(EventKind::OnceFailed, 4, 6, 1);
  once.detail = QStringLiteral("no reply");
  Event away = About(EventKind::StationAway, 20, -1, -1);
  away.detail = QStringLiteral("station 20 does not answer");
  Event lost = About(EventKind::PortLost, 0, -1, -1);
  lost.detail = QStringLiteral("/dev/ttyUSB0: gone");
  Event finalError = About(EventKind::Warning, 1, 7, 6);
  finalError.nak = 76;
  finalError.detail = QStringLiteral("error: the final write S06 <- 0 was refused");
  Event warning = About(EventKind::Warning, 0, -1, -1);
  warning.detail = QStringLiteral("periods ask for 80.0 requests/s");
  const EntryCase cases[] = {
      {"giveUpRefused", refused, Fields({"PRIORITY=6", "STATION=3", "CODE=M11", "NAK=74"}),
       "M11 given up: status 13"},
      {"giveUpTimedOut", timedOut, Fields({"PRIORITY=6", "STATION=3", "CODE=M11"}),
       "M11 given up: status 41"},
      {"writeFromOutside", outsideWrite,
       Fields({"PRIORITY=6", "STATION=2", "CODE=S05", "WRITE_ID=12"}), "S05 <- 3000 written"},
      {"writeOfTheCommandLine", commandLineWrite,
       Fields({"PRIORITY=6", "STATION=2", "CODE=S05", "NAK=76"}),
       "S05 <- 3000 refused by the inverter"},
      {"writeFromOutsideRefused", outsideRefused,
       Fields({"PRIORITY=6", "STATION=2", "CODE=S05", "NAK=76", "WRITE_ID=7"}), "S05 <- 3000"},
      {"value", value, Fields({"PRIORITY=6", "STATION=1", "CODE=M09"}),
       "M09 output frequency = 30.00 Hz (0x0BB8)"},
      {"valueShownAsNames", runCommand, Fields({"PRIORITY=6", "STATION=1", "CODE=S06"}), "S06"},
      {"lowerCaseGroup", once, Fields({"PRIORITY=6", "STATION=4", "CODE=o01"}),
       "o01 (once) NOT read"},
      {"stationAway", away, Fields({"PRIORITY=6", "STATION=20"}), "station 20 does not answer"},
      {"portLost", lost, Fields({"PRIORITY=6"}), "port lost: /dev/ttyUSB0: gone"},
      {"errorOfTheCycle", finalError, Fields({"PRIORITY=3", "STATION=1", "CODE=S06", "NAK=76"}),
       "error: the final write S06 <- 0 was refused"},
      {"warningOfTheCycle", warning, Fields({"PRIORITY=4"}), "periods ask for 80.0"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    JournalReport journaled;
    journaled.report.Emit(c.event);
    ASSERT_EQ(1, journaled.journal.entries.size());
    const QByteArrayList& entry = journaled.journal.entries.first();
    EXPECT_EQ(c.fields, FieldsBesideTheMessage(entry));
    const QString message = MessageOf(entry);
    EXPECT_TRUE(message.contains(QLatin1String(c.says))) << message.toStdString();
    // The journal has the time and the program's name of its own; the text neither.
    EXPECT_FALSE(
        message.contains(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d|^frenic-poll"))))
        << message.toStdString();
    EXPECT_FALSE(message.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(QString(), journaled.out);
    EXPECT_EQ(QString(), journaled.err);
  }
}

TEST(JournalEntries, WarningsAndTheHeadlineAboutNoEventCarryTheirPriorityAlone) {
  JournalReport journaled;
  journaled.report.Start(QStringLiteral("frenic-poll: /dev/ttyUSB0 at 9600 bit/s"));
  journaled.report.Warn(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"));
  journaled.report.Warn(QStringLiteral("error: /etc/frenic/line1.toml read again is refused"));
  ASSERT_EQ(3, journaled.journal.entries.size());
  const QByteArrayList priorities[] = {Fields({"PRIORITY=6"}), Fields({"PRIORITY=4"}),
                                       Fields({"PRIORITY=3"})};
  const char* const messages[] = {"frenic-poll: /dev/ttyUSB0 at 9600 bit/s",
                                  "metrics on http://127.0.0.1:9464/metrics",
                                  "error: /etc/frenic/line1.toml read again is refused"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(priorities[i], FieldsBesideTheMessage(journaled.journal.entries[i]));
    EXPECT_EQ(QLatin1String(messages[i]), MessageOf(journaled.journal.entries[i]));
  }
}

RunSummary SomeRun() {
  RunSummary summary;
  summary.requests = 3;
  summary.good = 1;
  summary.givenUp = 2;
  summary.refused = 2;
  summary.statusCounts = {{1, 1}, {13, 2}};
  summary.roundTrips.Add(38.0);
  summary.elapsedMs = 140;
  summary.writesFailed = 2;
  summary.finalUnconfirmed = 1;
  return summary;
}

TEST(JournalEntries, TheSummaryIsOneEntryWithAllItsLines) {
  const RunSummary summary = SomeRun();
  const QString text = SummaryText(summary);
  ASSERT_GT(text.count(QLatin1Char('\n')), 2);  // several lines, to be kept together
  // Lines have it on stdout, CSV on stderr.
  for (const OutputFormat format : {OutputFormat::Lines, OutputFormat::Csv}) {
    SCOPED_TRACE(static_cast<int>(format));
    JournalReport journaled(format);
    journaled.report.Finish(summary, {});
    ASSERT_EQ(1, journaled.journal.entries.size());
    const QByteArrayList& entry = journaled.journal.entries.first();
    EXPECT_EQ(text.chopped(1), MessageOf(entry));
    EXPECT_EQ(Fields({"PRIORITY=6"}), FieldsBesideTheMessage(entry));
    EXPECT_EQ(QString(), journaled.err);
  }
}

// A stream the journal does not read keeps its bytes as they were: stdout piped to a file while
// stderr goes to the journal, or the other way round.
TEST(JournalStreams, OnlyTheStreamTheJournalReadsGoesToIt) {
  Event giveUp = About(EventKind::GiveUp, 3, 8, 11);
  giveUp.status = 41;
  giveUp.detail = QStringLiteral("no reply");
  const QRegularExpression giveUpLine(QStringLiteral(
      "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  M11 given up: status 41 no reply \\(cyclic read\\); no "
      "reply\\n$"));
  {
    SCOPED_TRACE("stderr to the journal");
    JournalReport journaled(OutputFormat::Lines, /*outToJournal=*/false, /*errToJournal=*/true);
    journaled.report.Emit(giveUp);
    journaled.report.Warn(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"));
    EXPECT_TRUE(giveUpLine.match(journaled.out).hasMatch()) << journaled.out.toStdString();
    EXPECT_EQ(QString(), journaled.err);
    ASSERT_EQ(1, journaled.journal.entries.size());
    EXPECT_EQ(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"),
              MessageOf(journaled.journal.entries.first()));
  }
  {
    SCOPED_TRACE("stdout to the journal");
    JournalReport journaled(OutputFormat::Lines, /*outToJournal=*/true, /*errToJournal=*/false);
    journaled.report.Emit(giveUp);
    journaled.report.Warn(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"));
    EXPECT_EQ(QString(), journaled.out);
    EXPECT_EQ(QStringLiteral("frenic-poll: metrics on http://127.0.0.1:9464/metrics\n"),
              journaled.err);
    ASSERT_EQ(1, journaled.journal.entries.size());
    EXPECT_TRUE(MessageOf(journaled.journal.entries.first()).startsWith(QLatin1String("M11")));
  }
}

// JSON and CSV records are for programs that read them whole: they stay on stdout as records,
// the journal or not.
TEST(JournalStreams, RecordsStayOnTheirStream) {
  for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::Json}) {
    SCOPED_TRACE(static_cast<int>(format));
    JournalReport journaled(format);
    Event value = About(EventKind::Value, 1, 8, 9);
    value.hasRaw = true;
    value.raw = 3000;
    journaled.report.Emit(value);
    EXPECT_TRUE(journaled.out.contains(QLatin1String("M09"))) << journaled.out.toStdString();
    EXPECT_TRUE(journaled.journal.entries.isEmpty());
  }
}

// The journal's socket gone (journald restarting), the lines are not lost: they go to the
// journal's stream after all, each marked with its priority as the stream reads it.
TEST(JournalStreams, AJournalThatRefusesLeavesEachLineMarkedOnItsStream) {
  JournalReport journaled;
  journaled.journal.refuses = true;
  journaled.report.Start(QStringLiteral("headline"));
  Event value = About(EventKind::Value, 1, 8, 9);
  value.hasRaw = true;
  value.raw = 0x0BB8;
  journaled.report.Emit(value);
  journaled.report.Warn(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"));
  journaled.report.Warn(QStringLiteral("error: the final write S06 <- 0 was refused"));
  journaled.report.Finish(SomeRun(), {});
  EXPECT_TRUE(journaled.journal.entries.isEmpty());
  EXPECT_EQ(QStringLiteral("<4>frenic-poll: metrics on http://127.0.0.1:9464/metrics\n"
                           "<3>frenic-poll: error: the final write S06 <- 0 was refused\n"),
            journaled.err);
  const QStringList lines = journaled.out.split(QLatin1Char('\n'));
  ASSERT_GT(lines.size(), 4);
  EXPECT_EQ(QStringLiteral("<6>headline"), lines[0]);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^<6>\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  M09 output frequency = "
                                        "30.00 Hz \\(0x0BB8\\)$"))
          .match(lines[1])
          .hasMatch())
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith(QLatin1String("<6>Summary: 3 requests")));
  EXPECT_EQ(QString(), lines.last());  // ended with its line's end, and no mark after it
  for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    EXPECT_TRUE(lines[i].startsWith(QLatin1String("<6>")));  // every line of the summary
  }
}

// Under the live table a warning waits for the end, so as not to throw the redrawing out; the
// journal is off the screen and takes it at once.
TEST(JournalStreams, AWarningUnderTheLiveTableGoesToTheJournalAtOnce) {
  JournalReport journaled(OutputFormat::Table, /*outToJournal=*/false, /*errToJournal=*/true,
                          /*terminal=*/true);
  journaled.report.SetWindow(40, 120);
  journaled.report.Start(QStringLiteral("headline"));
  journaled.report.Tick(0, {}, RunSummary(), /*force=*/true);
  journaled.report.Warn(QStringLiteral("metrics on http://127.0.0.1:9464/metrics"));
  ASSERT_EQ(1, journaled.journal.entries.size());
  journaled.report.Finish(RunSummary(), {});
  EXPECT_EQ(1, journaled.journal.entries.size());  // not a second time at the end
  EXPECT_EQ(QString(), journaled.err);
}

// JOURNAL_STREAM names the stream the service manager connected to its journal; a program's
// stream is the journal's only when its device and inode are the ones named.
class JournalStreamTest : public testing::Test {
 protected:
  JournalStreamTest() {
    hadStream = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    oldStream = qgetenv("JOURNAL_STREAM");
  }
  ~JournalStreamTest() override {
    if (hadStream) {
      qputenv("JOURNAL_STREAM", oldStream);
    } else {
      qunsetenv("JOURNAL_STREAM");
    }
  }
  static QByteArray Named(int fd) {
    struct stat file {};
    EXPECT_EQ(0, fstat(fd, &file));
    return QByteArray::number(static_cast<quint64>(file.st_dev)) + ':' +
           QByteArray::number(static_cast<quint64>(file.st_ino));
  }
  bool hadStream = false;
  QByteArray oldStream;
};

TEST_F(JournalStreamTest, TheJournalIsChosenWhenJournalStreamNamesTheStream) {
  // The journal's stream is a socket; a file stands for where output goes otherwise.
  int sockets[2] = {-1, -1};
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  const int stream = sockets[0];
  const QByteArray named = Named(stream);
  const qsizetype colon = named.indexOf(':');
  struct StreamCase {
    const char* name;
    bool set;
    QByteArray value;
    bool journal;
  };
  const StreamCase cases[] = {
      {"names it", true, named, true},
      {"unset", false, QByteArray(), false},
      {"empty", true, QByteArray(), false},
      {"the other end", true, Named(sockets[1]), false},
      {"another file", true, Named(file.handle()), false},  // a redirection inside a service
      {"same inode, another device", true,
       QByteArray::number(named.left(colon).toULongLong() + 1) + named.mid(colon), false},
      {"no colon", true, named.left(colon) + named.mid(colon + 1), false},
      {"a third number", true, named + ":1", false},
      {"a sign", true, '+' + named, false},
      {"a space", true, ' ' + named, false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) {
      qputenv("JOURNAL_STREAM", c.value);
    } else {
      qunsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(c.journal, JournalListensOn(stream));
  }
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
}  // namespace host
