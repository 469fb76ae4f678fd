// What frenic-poll prints: one line per change, CSV and JSON records, the trace of a frame, and
// the table on a terminal.
#include "output/poll_report.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

namespace host {
namespace {

// A report whose output is kept in strings.
struct Captured {
  explicit Captured(OutputFormat format, bool trace = false, bool terminal = false)
      : outStream(&out), errStream(&err), report(format, trace, terminal, outStream, errStream) {}
  QString out;
  QString err;
  QTextStream outStream;
  QTextStream errStream;
  PollReport report;
};

Event ValueEvent(qint32 area, qint32 number, quint16 raw) {
  Event event;
  event.kind = EventKind::Value;
  event.area = area;
  event.number = number;
  event.hasRaw = true;
  event.raw = raw;
  event.status = 1;
  return event;
}

Event GiveUpEvent() {
  Event event;
  event.kind = EventKind::GiveUp;
  event.area = 8;
  event.number = 11;
  event.status = 41;
  event.detail = QStringLiteral("no reply");
  return event;
}

TEST(PollReport, AutomaticFormatIsTheTableOnATerminalOnly) {
  EXPECT_EQ(OutputFormat::Table, Captured(OutputFormat::Automatic, false, true).report.Format());
  EXPECT_EQ(OutputFormat::Lines, Captured(OutputFormat::Automatic, false, false).report.Format());
  // Frames scroll: with --trace the table gives way to lines.
  EXPECT_EQ(OutputFormat::Lines, Captured(OutputFormat::Table, true, true).report.Format());
}

TEST(PollReport, LinesSayWhatChangedAndWhy) {
  struct LineCase {
    const char* name;
    Event event;
    const char* says;
  };
  Event write;
  write.kind = EventKind::WriteFailed;
  write.area = 7;
  write.number = 5;
  write.words = {3000};
  write.status = 13;
  write.nak = 76;
  write.writeOutcome = WriteOutcome::Refused;
  write.detail = QStringLiteral("NAK 76: link priority error");
  // The reply of a write lost on the way back: the inverter may well have carried it out.
  Event unconfirmed = write;
  unconfirmed.status = 43;
  unconfirmed.nak = 0;
  unconfirmed.writeOutcome = WriteOutcome::GivenUp;
  unconfirmed.detail = QStringLiteral("no reply");
  Event dropped = write;
  dropped.status = -1;
  dropped.nak = 0;
  dropped.writeOutcome = WriteOutcome::Dropped;
  dropped.detail = QStringLiteral("dropped: the driver empties its queues");
  Event repeat = GiveUpEvent();
  repeat.kind = EventKind::Repeat;
  repeat.status = 0;
  const LineCase cases[] = {
      {"value", ValueEvent(8, 9, 0x0BB8), "M09 output frequency = 30.00 Hz (0x0BB8)"},
      {"negative", ValueEvent(8, 9, 0xF448), "M09 output frequency = -30.00 Hz (0xF448)"},
      {"giveUp", GiveUpEvent(), "M11 given up: status 41 no reply (cyclic read); no reply"},
      {"writeRefused", write,
       "S05 <- 3000 refused by the inverter: status 13 bad reply (write); NAK 76: link "
       "priority error"},
      {"writeUnconfirmed", unconfirmed,
       "S05 <- 3000 not confirmed (the inverter may have applied it; read it back): status 43 "
       "no reply (write); no reply"},
      {"writeDropped", dropped, "S05 <- 3000 not sent; dropped: the driver empties"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Captured captured(OutputFormat::Lines);
    captured.report.Emit(c.event);
    EXPECT_TRUE(captured.out.contains(QLatin1String(c.says))) << captured.out.toStdString();
    EXPECT_TRUE(captured.out.endsWith(QLatin1Char('\n')));
  }
  // A repeat is no change: it shows in the counts and the trace only.
  Captured captured(OutputFormat::Lines);
  captured.report.Emit(repeat);
  EXPECT_TRUE(captured.out.isEmpty()) << captured.out.toStdString();
}

TEST(PollReport, CsvHasAHeaderAndOneRowPerEvent) {
  Captured captured(OutputFormat::Csv);
  captured.report.Start(QStringLiteral("headline"));
  captured.report.Emit(ValueEvent(8, 9, 3000));
  Event note;
  note.detail = QStringLiteral("stopping: 1, 2, \"3\"");
  captured.report.Emit(note);
  // RFC 4180: records end in CR LF.
  EXPECT_TRUE(captured.out.endsWith(QLatin1String("\r\n")));
  const QStringList lines = captured.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(3, lines.size()) << captured.out.toStdString();
  EXPECT_EQ(QStringLiteral("time,elapsed_s,event,station,code,raw,value,unit,status,detail"),
            lines[0]);
  EXPECT_TRUE(lines[1].endsWith(QLatin1String(",value,,M09,3000,30.00,Hz,1,")))
      << lines[1].toStdString();
  // A field with commas or quotes is quoted, its quotes doubled.
  EXPECT_TRUE(lines[2].endsWith(QLatin1String(",note,,,,,,,\"stopping: 1, 2, \"\"3\"\"\"")))
      << lines[2].toStdString();
  EXPECT_TRUE(captured.err.contains(QLatin1String("headline")));  // not in the CSV
  // The time with its date and milliseconds: 2026-03-14T12:00:00.100+01:00.
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral(
                      "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z),"))
                  .match(lines[1])
                  .hasMatch())
      << lines[1].toStdString();
}

TEST(PollReport, JsonIsOneObjectPerLine) {
  Captured captured(OutputFormat::Json);
  captured.report.Emit(ValueEvent(8, 9, 0xF448));
  captured.report.Emit(GiveUpEvent());
  const QStringList lines = captured.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(2, lines.size());
  const QJsonObject value = QJsonDocument::fromJson(lines[0].toUtf8()).object();
  EXPECT_EQ(QStringLiteral("value"), value.value(QStringLiteral("event")).toString());
  EXPECT_EQ(QStringLiteral("M09"), value.value(QStringLiteral("code")).toString());
  EXPECT_EQ(0xF448, value.value(QStringLiteral("raw")).toInt());
  // Numbers, not text: the scaled value and the raw word.
  EXPECT_TRUE(value.value(QStringLiteral("value")).isDouble());
  EXPECT_DOUBLE_EQ(-30.0, value.value(QStringLiteral("value")).toDouble());
  EXPECT_TRUE(value.value(QStringLiteral("time")).toString().contains(QLatin1Char('T')));
  EXPECT_EQ(QStringLiteral("Hz"), value.value(QStringLiteral("unit")).toString());
  const QJsonObject giveUp = QJsonDocument::fromJson(lines[1].toUtf8()).object();
  EXPECT_EQ(41, giveUp.value(QStringLiteral("status")).toInt());
  EXPECT_EQ(QStringLiteral("no reply"), giveUp.value(QStringLiteral("detail")).toString());
}

// Five reads of M09 as the poller tells them: the first, the same word again, the same word
// once more after failed requests, a new word, and a one-shot read of the word.
QList<Event> FiveReadsOfM09() {
  Event first = ValueEvent(8, 9, 3000);
  Event steady = first;
  steady.changed = false;
  Event again = steady;
  again.answeringAgain = true;
  again.detail = QStringLiteral("answering again");
  Event changed = ValueEvent(8, 9, 3100);
  Event once = changed;
  once.cyclic = false;
  once.changed = false;
  return {first, steady, again, changed, once};
}

// The lines, records or objects a report printed (no header: the report was not started).
qsizetype Rows(OutputFormat format, const QString& out) {
  const QStringList rows =
      out.split(format == OutputFormat::Csv ? QStringLiteral("\r\n") : QStringLiteral("\n"),
                Qt::SkipEmptyParts);
  return rows.size();
}

// How a row of the format carries the raw word.
QString RawMark(OutputFormat format, quint16 raw) {
  switch (format) {
    case OutputFormat::Csv:
      return QStringLiteral(",%1,").arg(raw);
    case OutputFormat::Json:
      return QStringLiteral("\"raw\":%1,").arg(raw);
    default:
      return QStringLiteral("(0x") +
             QStringLiteral("%1").arg(raw, 4, 16, QLatin1Char('0')).toUpper() + QLatin1Char(')');
  }
}

TEST(PollReport, LogModeSaysWhetherASteadyValueIsARow) {
  struct LogCase {
    const char* name;
    OutputFormat format;
    LogMode log;
    qsizetype rows;  // of the five reads
  };
  const LogCase cases[] = {
      // A steady word leaves no row, unless it answers again after failures.
      {"linesChanges", OutputFormat::Lines, LogMode::Changes, 3},
      {"csvChanges", OutputFormat::Csv, LogMode::Changes, 3},
      {"jsonChanges", OutputFormat::Json, LogMode::Changes, 3},
      // Every read of the pass is a row; the one-shot read's word is told by its group's end.
      {"linesEvery", OutputFormat::Lines, LogMode::Every, 4},
      {"csvEvery", OutputFormat::Csv, LogMode::Every, 4},
      {"jsonEvery", OutputFormat::Json, LogMode::Every, 4},
      // The table shows values in its rows, redrawn; nothing is printed per read.
      {"tableChanges", OutputFormat::Table, LogMode::Changes, 0},
      {"tableEvery", OutputFormat::Table, LogMode::Every, 0},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Captured captured(c.format, /*trace=*/false, /*terminal=*/c.format == OutputFormat::Table);
    captured.report.SetLogMode(c.log);
    for (const Event& read : FiveReadsOfM09()) captured.report.Emit(read);
    EXPECT_EQ(c.rows, Rows(c.format, captured.out)) << captured.out.toStdString();
    // The poller makes no event of a steady read for a sink that takes none: what the report
    // says it takes must be what it prints, or rows would go missing or be made for nothing.
    EXPECT_EQ(c.log == LogMode::Every, captured.report.TakesSteadyValues());
    if (!captured.report.TakesSteadyValues()) {
      Captured without(c.format, /*trace=*/false, /*terminal=*/c.format == OutputFormat::Table);
      without.report.SetLogMode(c.log);
      for (const Event& read : FiveReadsOfM09()) {
        const bool steady =
            read.kind == EventKind::Value && read.cyclic && !read.changed && !read.answeringAgain;
        if (!steady) without.report.Emit(read);
      }
      EXPECT_EQ(Rows(c.format, captured.out), Rows(c.format, without.out))
          << without.out.toStdString();
    }
    // Each row is the word as it was read then: all but the last are the steady one.
    if (c.rows > 0) {
      EXPECT_EQ(c.rows - 1, captured.out.count(RawMark(c.format, 3000)))
          << captured.out.toStdString();
      EXPECT_EQ(1, captured.out.count(RawMark(c.format, 3100))) << captured.out.toStdString();
    }
  }
}

TEST(PollReport, TraceShowsBothFramesDecodedWithTheRoundTrip) {
  Captured captured(OutputFormat::Lines, /*trace=*/true);
  TraceRecord record;
  record.sentClock = QStringLiteral("12:00:00.000");
  record.request = QByteArray::fromHex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
  record.reply = QByteArray::fromHex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30");
  record.complete = true;
  record.roundTripUs = 36400;
  record.status = 1;
  captured.report.Trace(record);
  const QStringList lines = captured.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(2, lines.size()) << captured.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QLatin1String("12:00:00.000 -> 01 31 32 05")));
  EXPECT_TRUE(lines[0].contains(QLatin1String("st 12 ENQ R M09")));
  EXPECT_TRUE(lines[1].contains(QLatin1String("st 12 ACK R M09 data 0BB8 = 3000 sum good")));
  EXPECT_TRUE(lines[1].contains(QLatin1String("36.4 ms")));
  EXPECT_TRUE(lines[1].contains(QLatin1String("status 1 good")));

  Captured silent(OutputFormat::Lines, /*trace=*/true);
  record.reply.clear();
  record.complete = false;
  record.timeoutMs = 500;
  record.status = 0;
  silent.report.Trace(record);
  EXPECT_TRUE(silent.out.contains(QLatin1String("nothing within 500 ms")))
      << silent.out.toStdString();
  EXPECT_TRUE(silent.out.contains(QLatin1String("status 0 repeating")));

  Captured untraced(OutputFormat::Lines, /*trace=*/false);
  untraced.report.Trace(record);
  EXPECT_TRUE(untraced.out.isEmpty());
}

TEST(PollReport, TableShowsEachCyclicWordWithValueRawAgeAndStatus) {
  Captured captured(OutputFormat::Table, false, true);
  captured.report.Start(QStringLiteral("headline"));
  QList<WordRow> rows{WordRow(), WordRow()};
  rows[0].area = 8;
  rows[0].number = 9;
  rows[0].hasValue = true;
  rows[0].raw = 0x0BB8;
  rows[0].lastGoodMs = 1000;
  rows[0].ageFromMs = 1000;
  rows[0].worstAgeMs = 700;
  rows[0].lastStatus = 1;
  rows[1].area = 8;
  rows[1].number = 11;
  rows[1].lastStatus = 41;  // never read well
  captured.report.Emit(GiveUpEvent());
  captured.report.Tick(1500, rows, RunSummary(), /*force=*/true);
  EXPECT_TRUE(captured.out.contains(QLatin1String("output frequency")))
      << captured.out.toStdString();
  EXPECT_TRUE(captured.out.contains(QLatin1String("30.00"))) << captured.out.toStdString();
  EXPECT_TRUE(captured.out.contains(QLatin1String("0x0BB8")));
  EXPECT_TRUE(captured.out.contains(QLatin1String("0.5 s")));  // age
  EXPECT_TRUE(captured.out.contains(QLatin1String("worst")));
  EXPECT_TRUE(captured.out.contains(QLatin1String("0.7 s")));  // its worst, between two reads
  EXPECT_TRUE(captured.out.contains(QLatin1String("1.5 s")));  // never read: since the start
  EXPECT_TRUE(captured.out.contains(QLatin1String("41 no reply")));
  EXPECT_TRUE(captured.out.contains(QLatin1String("given up")));  // the message under the table

  // A redraw goes back over the table instead of scrolling.
  const qsizetype drawn = captured.out.size();
  captured.report.Tick(1600, rows, RunSummary(), /*force=*/true);
  EXPECT_TRUE(captured.out.mid(drawn).startsWith(QLatin1String("\r\x1b[")));
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(PollReportTerminal, SparklineShowsARampAndASpike) {
  struct SparkCase {
    const char* name;
    QList<double> history;
    bool unicode;
    const char* expected;
  };
  const SparkCase cases[] = {
      {"none", {}, true, ""},
      {"ramp", {0, 1, 2, 3, 4, 5, 6, 7}, true, "\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588"},
      {"spike", {5, 5, 90, 5}, true, "\u2581\u2581\u2588\u2581"},
      {"flatSitsInTheMiddle", {3, 3, 3}, true, "\u2585\u2585\u2585"},
      {"asciiUnderLangC", {0, 7, 0}, false, "_#_"},
  };
  for (const SparkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromUtf8(c.expected), Sparkline(c.history, c.unicode));
  }
  WordRow row;
  for (int i = 0; i < 3 * kTrendLength; ++i) AddToHistory(row, i);
  ASSERT_EQ(kTrendLength, row.history.size());  // the latest only
  EXPECT_EQ(3 * kTrendLength - 1, row.history.last());
}

TEST(PollReportTerminal, PlainOutputForDumbTerminalsAndNoColor) {
  EXPECT_TRUE(PlainOutputAsked(QStringLiteral("dumb"), false));
  EXPECT_TRUE(PlainOutputAsked(QStringLiteral("xterm-256color"), true));
  EXPECT_FALSE(PlainOutputAsked(QStringLiteral("xterm-256color"), false));
  EXPECT_FALSE(PlainOutputAsked(QString(), false));
}

TEST(PollReportTerminal, ATableTallerThanTheWindowIsClipped) {
  Captured captured(OutputFormat::Table, false, true);
  captured.report.SetWindow(/*rows=*/8, /*columns=*/60);
  captured.report.Start(
      QStringLiteral("a banner far longer than the window is wide, so that it "
                     "would wrap if it were not cut to the width"));
  QList<WordRow> rows;
  for (int number = 1; number <= 12; ++number) {
    WordRow row;
    row.area = 0;
    row.number = number;
    rows << row;
  }
  captured.report.Tick(0, rows, RunSummary(), /*force=*/true);
  captured.report.Tick(1000, rows, RunSummary(), /*force=*/true);
  const QStringList drawn = captured.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Banner, counts, a gap, the heading and 12 rows: 16 lines, of which 6 and "... 10 more" fit
  // the 7 lines above the cursor.
  EXPECT_TRUE(captured.out.contains(QLatin1String("\x1b[7A"))) << captured.out.toStdString();
  EXPECT_TRUE(captured.out.contains(QLatin1String("... 10 more")));
  for (const QString& line : drawn) EXPECT_LE(line.size(), 60 + 12) << line.toStdString();
  EXPECT_EQ(2, captured.out.count(QLatin1String("a banner")));  // once a drawing, not above it
}

TEST(PollReportTerminal, SeveralStationsAreColumnsWhenTheWindowIsWideEnough) {
  QList<WordRow> rows;
  for (qint32 station : {1, 12}) {
    for (qint32 number : {9, 11}) {
      WordRow row;
      row.station = station;
      row.area = 8;
      row.number = number;
      row.hasValue = station == 1;
      row.raw = 3000;
      row.lastStatus = station == 1 ? 1 : 41;  // station 12 does not answer
      rows << row;
    }
  }
  Captured wide(OutputFormat::Table, false, true);
  wide.report.ShowStations(true);
  wide.report.SetWindow(24, 100);
  wide.report.Tick(0, rows, RunSummary(), /*force=*/true);
  EXPECT_TRUE(wide.out.contains(QLatin1String("st 1 "))) << wide.out.toStdString();
  EXPECT_TRUE(wide.out.contains(QLatin1String("st 12"))) << wide.out.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("M09 +output frequency +30.00 Hz +no answer"))
                  .match(wide.out)
                  .hasMatch())
      << wide.out.toStdString();

  // Too narrow for a column each: a row per station and code.
  Captured narrow(OutputFormat::Table, false, true);
  narrow.report.ShowStations(true);
  narrow.report.SetWindow(24, 50);
  narrow.report.Tick(0, rows, RunSummary(), /*force=*/true);
  EXPECT_FALSE(narrow.out.contains(QLatin1String("st 12"))) << narrow.out.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n\\r12 +M11")).match(narrow.out).hasMatch())
      << narrow.out.toStdString();
}

}  // namespace
}  // namespace host
