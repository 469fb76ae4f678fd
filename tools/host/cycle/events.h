// What the cycle tells its outlets, as one stream: the table, lines, CSV and JSON report, the
// MQTT gateway and whatever comes next each implement EventSink and get the same events. An
// event is made once, from the request step's structured outcome; its `detail` is text for
// people, and no outlet reads an outcome out of it.
#ifndef FRENIC_HOST_CYCLE_EVENTS_H
#define FRENIC_HOST_CYCLE_EVENTS_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

class LineState;
struct RunSummary;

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
  bool stale = false;      // its station does not answer: the value is as it was last read
  QList<double> history;   // its latest values, oldest first, for the trend column
  qint64 periodMs = 0;     // read at a period of its own (M09@0.5s); 0: in the read list's turn
  qint64 ageFromMs = 0;    // its latest good read, or before the first when the row was made
  qint64 worstAgeMs = 0;   // the longest time from ageFromMs to the good read after it

  bool Is(qint32 ofStation, qint32 ofArea, qint32 ofNumber, bool ofCyclic) const {
    return station == ofStation && area == ofArea && number == ofNumber && cyclic == ofCyclic;
  }
};

// The row's age at its worst by `nowMs`: the longest time between two good reads of it (or
// from the start to the first), the time since the latest one included.
inline qint64 WorstAge(const WordRow& row, qint64 nowMs) {
  return qMax(row.worstAgeMs, nowMs - row.ageFromMs);
}

// How many values the trend column shows.
constexpr int kTrendLength = 10;
// Adds a value read to the row's history, keeping the latest kTrendLength.
void AddToHistory(WordRow& row, double value);

// How a write ended.
enum class WriteOutcome {
  Written,       // every block answered well
  Refused,       // the inverter answered with a NAK: it did not carry it out
  GivenUp,       // no good reply within the retries, or the driver did not take it
  Dropped,       // the driver emptied its queue after another request was given up: not sent
  NotConfirmed,  // the run, or the time for the final writes, ended before a good reply
  Superseded,    // a newer write for the same station and code took its place in the driver's
                 // queue before it was sent: not sent, the newer one goes out in its place
  Busy,          // asked for from outside while the ledger held kOpenWriteLimit open writes:
                 // not queued
  Expired,       // asked for from outside, and too old to be carried out when its turn came:
                 // not sent
};

// Who asked for a request from outside the read plan.
enum class RequestSource { CommandLine, FinalWrite, Mqtt, Restore, Control };
// "command line", "final write", "mqtt", "restore", "control": as the audit file names them.
QString RequestSourceName(RequestSource source);

// "written", "refused", "given up", "dropped", "not confirmed", "superseded", "busy", "expired".
QString WriteOutcomeName(WriteOutcome outcome);

enum class EventKind {
  Value,   // a word read well, every read; `changed` when it differs from the last one
  Repeat,  // a failed reply; the driver sends the frame again
  GiveUp,  // a request given up, with its failure code
  WriteDone,
  WriteFailed,  // with the way it ended in `writeOutcome`
  OnceValue,
  OnceFailed,
  PortLost,
  PortReopened,
  EchoMismatch,
  StationAway,  // a station of several does not answer: its codes leave the pass, it is probed
  StationBack,  // it answers again: its codes are back in the pass
  Note,         // anything else worth a line: the stop, a code that does not exist
  Warning,      // for stderr, whatever the format
};

struct Event {
  EventKind kind = EventKind::Note;
  qint64 atMs = 0;     // from the start of the run
  qint32 station = 0;  // the station it is about, when there is one
  qint32 area = -1;    // the code it is about, when there is one
  qint32 number = -1;
  bool isWrite = false;  // about a write request
  bool cyclic = true;    // a read of the read list, not a one-shot read
  bool hasRaw = false;
  quint16 raw = 0;
  bool changed = true;          // a Value that differs from the word's last one
  bool answeringAgain = false;  // a Value after the word's requests had failed
  QList<quint16> words;         // a write's words
  qint32 status = -1;           // the driver's status code, when there is one
  int nak = 0;                  // the inverter's error code when it answered NAK, else 0
  WriteOutcome writeOutcome = WriteOutcome::Written;  // WriteDone and WriteFailed
  // A write or one-shot read asked for by an outlet: its number there; 0 for the command line's.
  qint32 writeId = 0;
  RequestSource source = RequestSource::CommandLine;  // write and one-shot events: who asked
  QString askedBy;                                    // and who that was, when it is known
  // WriteDone: the word read back was a later write's, which went out before the read: its
  // writeId (-1 for the command line's); 0: the read back is this write's own.
  qint32 readBackOf = 0;
  // A Superseded write: the newer write that took its place, its number as writeId is (0 for the
  // command line's), and its words.
  qint32 supersededBy = 0;
  QList<quint16> newerWords;
  // Write events: a --final-write; the value the host had last read of the code when the write
  // was asked for; the word read back after it was written (WriteDone: one read of its first
  // word); the milliseconds from being asked for to its end.
  bool finalWrite = false;
  bool hasBefore = false;
  quint16 before = 0;
  bool hasReadBack = false;
  quint16 readBack = 0;
  qint64 tookMs = -1;
  QString detail;  // the host's account for people: "no reply", "NAK 78: ...", a warning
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

// An outlet of the cycle. The poller calls it from its own thread, between requests; a sink that
// talks to something slow keeps that work off this thread and only queues here.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(const Event& event) = 0;
  // Whether the sink takes the Value of a read-list word that neither changed nor answers again
  // (`changed` and `answeringAgain` both false). A sink that shows changes only says no, and the
  // poller then makes no event for such a read while no sink takes it: most reads are steady.
  // Asked when a run starts: the answer holds for the whole run.
  virtual bool TakesSteadyValues() const { return true; }
  // With --trace: each exchange.
  virtual void Trace(const TraceRecord&) {}
  // Each turn of the run loop (about every 20 ms at least): the line as it is now (each word and
  // station, cycle/line_state.h) and the counts.
  // Only for a sink that takes them, which is asked when a run starts.
  virtual bool TakesTicks() const { return true; }
  virtual void Tick(qint64 /*nowMs*/, const LineState& /*line*/, const RunSummary& /*counts*/) {}
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_EVENTS_H
