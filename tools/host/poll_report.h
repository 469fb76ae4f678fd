// What frenic-poll shows while it polls: a live table on a terminal, one line per change
// otherwise, or one CSV or JSON record per event for logging; the frames with --trace; and the
// summary at the end.
#ifndef FRENIC_HOST_POLL_REPORT_H
#define FRENIC_HOST_POLL_REPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtCore/QtGlobal>

#include "host_options.h"
#include "run_summary.h"

namespace host {

// One word the host reads, with what it last learnt of it.
struct WordRow {
  qint32 station = 1;
  qint32 area = 0;
  qint32 number = 0;
  bool cyclic = true;  // in the read list; else read once
  bool hasValue = false;
  quint16 raw = 0;
  qint64 lastGoodMs = -1;  // when the value was last read well, from the start of the run
  qint32 lastStatus = -1;  // the latest status code of its requests; -1 before any
  qint64 failures = 0;     // its requests given up
  QList<double> history;   // its latest values, oldest first, for the trend column
};

// How many values the trend column shows.
constexpr int kTrendLength = 10;
// Adds a value read to the row's history, keeping the latest kTrendLength.
void AddToHistory(WordRow& row, double value);
// The history as a sparkline, lowest to highest of the window: block characters, or ASCII
// when `unicode` is false. Empty for no history.
QString Sparkline(const QList<double>& history, bool unicode);
// Whether the terminal takes Unicode: the locale's character set (LC_ALL, LC_CTYPE, LANG).
bool LocaleIsUtf8();
// Whether the environment asks for plain output on a terminal: TERM=dumb or NO_COLOR set.
bool PlainOutputAsked(const QString& term, bool noColorSet);
// From a signal handler: the terminal's size changed; the table is redrawn to it.
void NoteWindowChanged();

enum class EventKind {
  Value,   // a word read well, with a value that differs from the last one shown
  Repeat,  // a failed reply; the driver sends the frame again
  GiveUp,  // a request given up, with its failure code
  WriteDone,
  WriteFailed,  // given up, or dropped from the driver's queue
  OnceValue,
  OnceFailed,
  PortLost,
  PortReopened,
  EchoMismatch,
  Note,  // anything else worth a line: a warning, the stop
};

struct Event {
  EventKind kind = EventKind::Note;
  qint64 atMs = 0;     // from the start of the run
  qint32 station = 0;  // the station it is about, when there is one
  qint32 area = -1;    // the code it is about, when there is one
  qint32 number = -1;
  bool hasRaw = false;
  quint16 raw = 0;
  QList<quint16> words;  // a write's words
  qint32 status = -1;    // the driver's status code, when there is one
  QString detail;        // the host's own account: "no reply", "NAK 78: ...", a warning
};

// One exchange as --trace shows it.
struct TraceRecord {
  qint64 atUs = 0;    // when the request went out, from the start of the run
  QString sentClock;  // and by the wall clock ("hh:mm:ss.zzz")
  QDateTime sentAt;   // the same, with its date, for CSV and JSON
  QByteArray request;
  QByteArray echo;  // with --echo: what came back as the echo
  QByteArray reply;
  int expectedLength = 16;
  qint64 roundTripUs = 0;
  bool complete = false;
  int timeoutMs = 0;
  qint32 status = -1;  // what the driver made of it
};

class PollReport {
 public:
  // `terminal`: stdout is a terminal (the automatic format is then the table).
  PollReport(OutputFormat format, bool trace, bool terminal, QTextStream& out, QTextStream& err);

  // The format in use after the automatic choice ("table" falls back to lines with --trace).
  OutputFormat Format() const { return format; }

  // With several stations every code is shown with its station ("12:M09").
  void ShowStations(bool several) { showStations = several; }
  void Start(const QString& headline);
  void Emit(const Event& event);
  void Trace(const TraceRecord& record);
  // The terminal's size; by default read from standard output, and again after a change.
  void SetWindow(int rows, int columns);
  // Redraws the table, at most a few times a second; no-op in the other formats.
  void Tick(qint64 nowMs, const QList<WordRow>& rows, const RunSummary& counts, bool force);
  void Finish(const RunSummary& summary, const QList<WordRow>& rows);
  // A warning or error on stderr, whatever the format.
  void Warn(const QString& text);

 private:
  void Line(const QString& text);   // a text line to stdout (lines format, trace)
  void Record(const Event& event);  // CSV or JSON
  QString EventText(const Event& event) const;
  QString TableText(qint64 nowMs, const QList<WordRow>& rows, const RunSummary& counts) const;
  // The codes as rows and the stations as columns.
  QStringList StationColumnsText(const QList<WordRow>& rows, const QList<qint32>& stations) const;

  OutputFormat format;
  bool trace;
  QTextStream& out;
  QTextStream& err;
  QString headline;
  bool showStations = false;
  qint64 lastDrawMs = -1;
  int drawnLines = 0;
  void ReadWindow();
  int width = 0;   // of the terminal, for the table; 0 when not known
  int height = 0;  // likewise
  bool unicode = false;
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
