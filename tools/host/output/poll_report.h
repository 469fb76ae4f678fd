// What frenic-poll shows while it polls: a live table on a terminal, one line per change
// otherwise, or one CSV or JSON record per event for logging; the frames with --trace; and the
// summary at the end.
#ifndef FRENIC_HOST_POLL_REPORT_H
#define FRENIC_HOST_POLL_REPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtCore/QtGlobal>

#include "cycle/events.h"
#include "cycle/line_state.h"
#include "cycle/log_output.h"
#include "cycle/run_summary.h"
#include "output/output_format.h"

namespace host {

// The history as a sparkline, lowest to highest of the window: block characters, or ASCII
// when `unicode` is false. Empty for no history.
QString Sparkline(const QList<double>& history, bool unicode);
// Whether the terminal takes Unicode: the locale's character set (LC_ALL, LC_CTYPE, LANG).
bool LocaleIsUtf8();
// Whether the environment asks for plain output on a terminal: TERM=dumb or NO_COLOR set.
bool PlainOutputAsked(const QString& term, bool noColorSet);
// From a signal handler: the terminal's size changed; the table is redrawn to it.
void NoteWindowChanged();
// What a stream gets for people: `text` as it is (whole lines), or, when `journal` is given
// (the journal listens on the stream), `entry` as one entry of it. Should the journal not take
// it, the text goes to the stream after all, each line marked with the entry's priority as the
// journal reads a stream ("<4>frenic-poll: ...").
void Tell(QTextStream& stream, LogOutput* journal, const LogLine& entry, const QString& text);

class PollReport : public EventSink {
 public:
  // `terminal`: stdout is a terminal (the automatic format is then the table).
  PollReport(OutputFormat format, bool trace, bool terminal, QTextStream& out, QTextStream& err);

  // The format in use after the automatic choice ("table" falls back to lines with --trace).
  OutputFormat Format() const { return format; }

  // Under a service manager whose journal listens on stdout, stderr or both: what would go to
  // such a stream goes to its journal instead, one entry a line (the summary one entry), at its
  // priority (info for the lines, a warning, an error for a text that starts with "error") and
  // with the fields of its event (log_output.h). Null for a stream the journal does not read,
  // which then carries its text as it is. The records of CSV and JSON and the trace stay on
  // their stream.
  void LogInto(LogOutput* outJournal, LogOutput* errJournal) {
    outLog = outJournal;
    errLog = errJournal;
  }
  // With several stations every code is shown with its station ("12:M09").
  void ShowStations(bool several) {
    showStations = several;
    codeTexts.clear();  // their lines name the station now, or no longer
  }
  // Changes by default; with Every a steady value is a line or record at each read too.
  void SetLogMode(LogMode mode) { logMode = mode; }
  void Start(const QString& headline);
  // Every event; a cyclic Value only when it changed or answers again (or at every read, with
  // LogMode::Every), and in the table as a row.
  void Emit(const Event& event) override;
  bool TakesSteadyValues() const override { return logMode == LogMode::Every; }
  void Trace(const TraceRecord& record) override;
  // The terminal's size; by default read from standard output, and again after a change.
  void SetWindow(int rows, int columns);
  // Redraws the table, at most a few times a second; no-op in the other formats.
  void Tick(qint64 nowMs, const QList<WordRow>& rows, const RunSummary& counts, bool force);
  bool TakesTicks() const override { return format == OutputFormat::Table; }
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override {
    if (format == OutputFormat::Table) Tick(nowMs, line.Rows(), counts, false);  // twice a request
  }
  void Finish(const RunSummary& summary, const QList<WordRow>& rows);
  // A warning or error on stderr, whatever the format.
  void Warn(const QString& text) { Warn(text, LogLine()); }

 private:
  void Warn(const QString& text, LogLine about);  // with the fields of what it is about
  void Line(const QString& text);                 // a text line to stdout (lines format)
  void EventLine(const Event& event);             // an event's line in the lines format
  void Record(const Event& event);                // CSV or JSON
  void ValueLine(const Event& event);             // a value in the lines format
  // UTF-8 bytes to stdout, as `out` would write their text.
  void WriteOut(const QByteArray& bytes);
  // The time, and the local time's offset from UTC then.
  qint64 NowMs(int* offsetSeconds);

  // What a record or line of a code of a station says of it whatever its value, made once.
  struct CodeTexts {
    bool number = false;  // a number in its unit; the rest is shown by FormatValue each time
    bool isSigned = false;
    qint32 multiplier = 1;
    int decimals = 0;
    QByteArray jsonCode;   // "M09", quoted
    QByteArray jsonUnit;   // "Hz", quoted; empty for none
    QByteArray lineNamed;  // "  M09 output frequency = " (with the station when several)
    QByteArray lineUnit;   // " Hz"; empty for none
  };
  const CodeTexts& TextsOf(qint32 station, qint32 area, qint32 number);
  QString EventText(const Event& event) const;
  QString TableText(qint64 nowMs, const QList<WordRow>& rows, const RunSummary& counts) const;
  // The codes as rows and the stations as columns.
  QStringList StationColumnsText(qint64 nowMs, const QList<WordRow>& rows,
                                 const QList<qint32>& stations) const;

  OutputFormat format;
  bool trace;
  LogOutput* outLog = nullptr;  // the journal, when it listens on stdout
  LogOutput* errLog = nullptr;  // the journal, when it listens on stderr
  QTextStream& out;
  QTextStream& err;
  QString headline;
  bool showStations = false;
  LogMode logMode = LogMode::Changes;
  qint64 lastDrawMs = -1;
  int drawnLines = 0;
  void ReadWindow();
  int width = 0;   // of the terminal, for the table; 0 when not known
  int height = 0;  // likewise
  bool unicode = false;
  QHash<quint64, CodeTexts> codeTexts;  // by station, area and number
  QByteArray written;                   // the latest record or line, its memory reused
  qint64 offsetMinute = -1;             // the minute localOffset was asked for
  int localOffset = 0;                  // seconds east of UTC
  QStringList recent;        // the table's latest messages, in the order they happened
  QStringList heldWarnings;  // warnings while the table was live, for stderr at the end
};

// The wall clock as the table and the lines show it: "hh:mm:ss.zzz".
QString WallClock();
// A time as CSV and JSON carry it: ISO 8601 with the date, milliseconds and the offset from UTC,
// "2026-03-14T12:00:00.100+01:00".
QString IsoTime(const QDateTime& at);

// Pure helpers, shown by the table and the lines format.
QString WordText(qint32 area, qint32 number, quint16 raw);  // "30.00 Hz (0x0BB8)"
QString AgeText(qint64 ageMs);                              // "0.4 s", "-"

}  // namespace host

#endif  // FRENIC_HOST_POLL_REPORT_H
