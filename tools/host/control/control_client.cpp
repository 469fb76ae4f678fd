/*
 * Does a run's work through the control socket of the program that holds the line, rather than on
 * the port itself. RunVia hands over to ViaRun::Run, which connects, fetches the line's status to
 * learn its stations, checks the ones asked for against it, and then prints the status, runs one
 * commissioning job, or sends the writes and after them the reads. Requests and answers are JSON
 * lines on one ControlConnection: Take cuts them out of the byte stream, and Await hands each
 * answer to a callback that picks its own by "id". Write and read answers are turned back into
 * Events for PollReport. HeldPortAdvice stands apart: it asks the listening control sockets for
 * their status to find the one whose process holds a port.
 */
#include "control/control_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <cstring>

#include "codes/exit_codes.h"
#include "commissioning/parameter_file.h"
#include "control/control_answers.h"
#include "control/control_desk.h"
#include "link/port_holder.h"
#include "output/poll_report.h"

namespace host {
namespace {

constexpr int kTurnMs = 100;           // how often a wait looks at Ctrl-C
constexpr int kFirstAnswerMs = 10000;  // the status at the start: the line answers at its turn
// The shortest time between two drawings of the bar; the first drawing and the one at done ==
// total do not wait for it.
constexpr int kProgressRedrawMs = 200;

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A whole number of an answer (QJsonValue::toInteger is Qt 6's only).
qint64 Int64(const QJsonValue& value, qint64 otherwise = 0) {
  // JSON numbers are held as doubles here, so whole numbers are exact up to 2^53; a fraction is
  // cut off. A member that is missing, null or a string gives `otherwise`, which lets a caller
  // tell "not there" from 0, as with -1 for took_ms.
  return value.isDouble() ? static_cast<qint64>(value.toDouble()) : otherwise;
}

// The bar on a terminal, drawn as the commissioning steps draw theirs on a port:
// "backup  [#####.....]  123/350 codes  0:12 left".
class Bar {
 public:
  Bar(QTextStream& stream, bool shown) : err(stream), enabled(shown) { clock.start(); }
  ~Bar() { Clear(); }
  void Draw(const QJsonObject& progress) {
    const qint64 done = Int64(progress.value(QStringLiteral("done")));
    const qint64 total = Int64(progress.value(QStringLiteral("total")));
    // A total of 0 or less also stops here, which keeps the division for `filled` from dividing by
    // zero.
    if (!enabled || total <= 0) return;
    // The first drawing passes because drawnAtMs is still -1, and the last because done has
    // reached total, so a short job still shows a full bar. In between, an answer that comes less
    // than 200 ms after the last drawing is passed over.
    if (done < total && drawnAtMs >= 0 && clock.elapsed() - drawnAtMs < kProgressRedrawMs) return;
    drawnAtMs = clock.elapsed();
    constexpr int kWidth = 30;
    // The bound keeps both repeat counts between 0 and 30 even when `done` is negative or beyond
    // `total`. 123 of 350 gives 30 * 123 / 350 = 10 marks and 20 dots, rounded down, so the bar is
    // full only at the end.
    const int filled = static_cast<int>(kWidth * qBound<qint64>(0, done, total) / total);
    // The carriage return goes back over the old bar and the escape sequence at the end erases
    // what a longer one left to the right; no newline is written, so the bar stays on one line.
    err << '\r' << progress.value(QStringLiteral("phase")).toString() << "  ["
        << QString(filled, QLatin1Char('#')) << QString(kWidth - filled, QLatin1Char('.')) << "]  "
        << done << '/' << total << " codes  "
        << progress.value(QStringLiteral("time_left")).toString() << " left\x1b[K";
    err.flush();
    drawn = true;
  }
  void Clear() {
    // Does nothing when no bar stands on the terminal, so the destructor may call it again, and a
    // run without a bar writes no escape sequences.
    if (!drawn) return;
    err << "\r\x1b[K";
    err.flush();
    drawn = false;
  }

 private:
  QTextStream& err;
  bool enabled;
  QElapsedTimer clock;
  qint64 drawnAtMs = -1;
  bool drawn = false;
};

// The newline ends the request. Compact JSON escapes line breaks inside strings, so it is the only
// one in the line, and its bytes count in the size that Job holds against the request limit.
QByteArray Line(QJsonObject request) {
  return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// The word count is added only above one: a code M09 of one word is "M09", of two words "M09:2".
QString CodeText(const CodeRef& code) {
  return CodeName(code.area, code.number) +
         (code.words > 1 ? QStringLiteral(":%1").arg(code.words) : QString());
}

// A code as the answers name it ("M09", "o01").
bool CodeOf(const QJsonObject& answer, qint32* area, qint32* number) {
  CodeRef code;
  QString error;
  // On text that does not parse, area and number are left as they were; WriteEvent and ReadEvent
  // do not look at the result, so their event then keeps its initial ones.
  if (!ParseCode(answer.value(QStringLiteral("code")).toString(), &code, &error)) return false;
  *area = code.area;
  *number = code.number;
  return true;
}

// Compares with WriteOutcomeName itself, so the names stand in one place only. An outcome added to
// the enum must be added to this list too, or its name ends up in the fallback.
WriteOutcome OutcomeNamed(const QString& name) {
  for (WriteOutcome outcome :
       {WriteOutcome::Written, WriteOutcome::Refused, WriteOutcome::GivenUp, WriteOutcome::Dropped,
        WriteOutcome::NotConfirmed, WriteOutcome::Superseded, WriteOutcome::Busy,
        WriteOutcome::Expired}) {
    if (WriteOutcomeName(outcome) == name) return outcome;
  }
  // An unknown or missing name counts as given up, so that it is reported as a failure and not
  // taken for a written value.
  return WriteOutcome::GivenUp;
}

// The write's end as the report takes it, so that its line is the one a port run prints.
Event WriteEvent(const QJsonObject& answer) {
  Event event;
  event.writeOutcome = OutcomeNamed(answer.value(QStringLiteral("result")).toString());
  // Only "written" makes a WriteDone; Writes takes its exit code from this kind, so each other
  // outcome counts as a failure.
  event.kind =
      event.writeOutcome == WriteOutcome::Written ? EventKind::WriteDone : EventKind::WriteFailed;
  event.station = answer.value(QStringLiteral("station")).toInt();
  CodeOf(answer, &event.area, &event.number);
  event.isWrite = true;
  event.cyclic = false;
  for (const QJsonValue& word : answer.value(QStringLiteral("words")).toArray()) {
    event.words.append(static_cast<quint16>(word.toInt()));
  }
  // Missing members get marks that cannot be taken for a real zero: -1 for the status and the time
  // taken.
  event.status = answer.value(QStringLiteral("status")).toInt(-1);
  event.nak = answer.value(QStringLiteral("nak")).toInt(0);
  event.detail = answer.value(QStringLiteral("detail")).toString();
  event.tookMs = Int64(answer.value(QStringLiteral("took_ms")), -1);
  const QJsonValue before = answer.value(QStringLiteral("before"));
  // Whether there was a value before is told by the member being an object, not by its number:
  // without it the raw word below comes out as 0, which is also a possible reading. The same goes
  // for read_back.
  event.hasBefore = before.isObject();
  event.before = static_cast<quint16>(before.toObject().value(QStringLiteral("raw")).toInt());
  const QJsonValue readBack = answer.value(QStringLiteral("read_back"));
  event.hasReadBack = readBack.isObject();
  event.readBack = static_cast<quint16>(readBack.toObject().value(QStringLiteral("raw")).toInt());
  event.readBackOf = answer.value(QStringLiteral("read_back_of")).toInt(0);
  event.source = RequestSource::Control;
  return event;
}

// One word read once, as a port run's -1 shows it: a value of the pass, or a give-up.
Event ReadEvent(const QJsonObject& answer) {
  Event event;
  // Anything but "value" becomes a give-up, so the caller has to take out "error" and "end" first,
  // as Reads does.
  const bool good = answer.value(QStringLiteral("event")).toString() == QLatin1String("value");
  event.kind = good ? EventKind::Value : EventKind::GiveUp;
  event.station = answer.value(QStringLiteral("station")).toInt();
  CodeOf(answer, &event.area, &event.number);
  event.cyclic = true;
  event.status = answer.value(QStringLiteral("status")).toInt(-1);
  event.hasRaw = good;
  event.raw = static_cast<quint16>(answer.value(QStringLiteral("raw")).toInt());
  event.changed = true;
  event.detail = answer.value(QStringLiteral("detail")).toString();
  return event;
}

// What the client asks, and the answers it waits for.
class ViaRun {
 public:
  ViaRun(const ViaSettings& given, QTextStream& outStream, QTextStream& errStream, bool bar,
         const std::atomic<int>& stops)
      : settings(given), out(outStream), err(errStream), progress(bar), interrupts(stops) {}

  int Run();

 private:
  int Fail(const QString& text, int exitCode) {
    err << "frenic-poll: " << text << '\n';
    err.flush();
    return exitCode;
  }
  // Waits for answers until `done` says so; false when the server went, or Ctrl-C twice.
  bool Await(const std::function<bool(const QJsonObject&)>& take,
             const std::function<void()>& onInterrupt);
  int Status();
  int Writes();
  int Reads();
  int Job();
  int OneJob(QJsonObject request, QSaveFile* backupFile, ParameterFile* backups);
  QString StatusText(const QJsonObject& status) const;

  // The settings, both streams and the interrupt counter are held by reference and must outlive
  // this object; in RunVia they belong to the caller.
  const ViaSettings& settings;
  QTextStream& out;
  QTextStream& err;
  const bool progress;
  const std::atomic<int>& interrupts;
  ControlConnection connection;
  QJsonObject lineStatus;  // the line's status at the start
  QList<qint32> stations;  // the stations asked for
  // Kept from one Await to the next, so that one Ctrl-C calls a handler once only. Job reads it as
  // well, to start no further station after an interrupt.
  int interruptsSeen = 0;
  // Shared by writes and jobs, so that no two of their ids on this connection are the same.
  qint32 nextId = 1;
};

bool ViaRun::Await(const std::function<bool(const QJsonObject&)>& take,
                   const std::function<void()>& onInterrupt) {
  while (true) {
    // Looked at before each Take, so at most about kTurnMs passes before a Ctrl-C is acted on
    // while the line is quiet. Writes and Reads give no handler: there the first Ctrl-C is only
    // counted and the second ends the wait.
    const int asked = interrupts.load();
    if (asked != interruptsSeen) {
      interruptsSeen = asked;
      if (asked >= 2) return false;  // the hang-up cancels what is left
      if (onInterrupt) onInterrupt();
    }
    QJsonObject answer;
    switch (connection.Take(kTurnMs, &answer)) {
      case ControlConnection::Next::Closed:
        err << "frenic-poll: " << settings.socketPath << ": the line's program hung up\n";
        err.flush();
        return false;
      case ControlConnection::Next::Waiting:
        // Inside the switch, `continue` belongs to the outer loop: it goes back to the interrupt
        // check and does not fall into the next case.
        continue;
      case ControlConnection::Next::Got:
        // `take` gets every answer on the connection, also those with other ids, and must return
        // false for what is not its own; true ends the wait.
        if (take(answer)) return true;
        continue;
    }
  }
}

int ViaRun::Run() {
  QString error;
  // An exit code of its own for a line that cannot be reached, used again below when no status
  // comes.
  if (!connection.Connect(settings.socketPath, &error)) return Fail(error, kExitNoLine);
  // The line's stations and port first: the requests name its stations.
  connection.Send(Line({{QStringLiteral("verb"), QStringLiteral("status")},
                        {QStringLiteral("id"), QStringLiteral("start")}}));
  QElapsedTimer waited;
  waited.start();
  // An empty object stands for "no status yet", so answers with another event are passed over
  // until the status arrives. A single Ctrl-C is enough to leave here, since nothing has been
  // asked of the inverters yet.
  while (lineStatus.isEmpty()) {
    QJsonObject answer;
    const ControlConnection::Next next = connection.Take(kTurnMs, &answer);
    if (next == ControlConnection::Next::Closed || waited.elapsed() > kFirstAnswerMs ||
        interrupts.load() > 0) {
      return Fail(
          QStringLiteral("--via %1: no status from the line's program").arg(settings.socketPath),
          kExitNoLine);
    }
    if (next == ControlConnection::Next::Got &&
        answer.value(QStringLiteral("event")).toString() == QLatin1String("status")) {
      lineStatus = answer;
    }
  }
  QList<qint32> lineStations;
  for (const QJsonValue& station : lineStatus.value(QStringLiteral("stations")).toArray()) {
    lineStations.append(station.toObject().value(QStringLiteral("station")).toInt());
  }
  // Without -a the run takes the line's own stations, in the order the status lists them.
  stations = settings.stations.isEmpty() ? lineStations : settings.stations;
  // One unknown station refuses the whole run before anything is sent for it: with -a 1,5 on a
  // line that polls 1 and 2, station 1 is not served either.
  for (qint32 station : std::as_const(stations)) {
    if (lineStations.contains(station)) continue;
    return Fail(QStringLiteral("-a: station %1 is not polled by the line at %2: it polls %3")
                    .arg(station)
                    .arg(settings.socketPath, StationNumbers(lineStations)),
                kExitUsage);
  }
  // The order decides which wins when several are set: the status before a job, and a job before
  // writes and reads.
  if (settings.status) return Status();
  if (settings.commissioning.action != CommissioningAction::None) return Job();
  const int written = settings.writes.isEmpty() ? kExitAllGood : Writes();
  // A refused write request stops the run before the reads, while a write that merely failed on
  // the line does not.
  if (written == kExitUsage || settings.reads.isEmpty()) return written;
  // The higher number stands, so the numeric order of the exit codes matters here and wherever
  // else qMax joins two of them.
  return qMax(written, Reads());
}

QString ViaRun::StatusText(const QJsonObject& status) const {
  // Milliseconds to seconds with one decimal: 12345 gives "12.3".
  const auto seconds = [](const QJsonValue& ms) {
    return QString::number(static_cast<double>(Int64(ms)) / 1000.0, 'f', 1);
  };
  QString text = QStringLiteral(
                     "line %1 (frenic-poll pid %2), running %3 s: %4 requests, %5 "
                     "good, %6 given up (%7 refused, %8 timed out)\n")
                     .arg(status.value(QStringLiteral("port")).toString())
                     .arg(Int64(status.value(QStringLiteral("pid"))))
                     .arg(seconds(status.value(QStringLiteral("elapsed_ms"))))
                     .arg(Int64(status.value(QStringLiteral("requests"))))
                     .arg(Int64(status.value(QStringLiteral("good"))))
                     .arg(Int64(status.value(QStringLiteral("given_up"))))
                     .arg(Int64(status.value(QStringLiteral("refused"))))
                     .arg(Int64(status.value(QStringLiteral("timed_out"))));
  // The stations' times count from the same start as elapsed_ms, so their difference is an age: at
  // 60000 with a latest good reply at 57500 the text says 2.5 s ago. No clock of this process
  // comes into it.
  const qint64 now = Int64(status.value(QStringLiteral("elapsed_ms")));
  for (const QJsonValue& value : status.value(QStringLiteral("stations")).toArray()) {
    const QJsonObject station = value.toObject();
    const qint32 number = station.value(QStringLiteral("station")).toInt();
    if (!stations.contains(number)) continue;
    // Only a JSON null means "not away" or "no good reply yet". A member left out is undefined,
    // which isNull() does not accept, so the sender must write the null.
    const QJsonValue away = station.value(QStringLiteral("away_since_ms"));
    const QJsonValue latest = station.value(QStringLiteral("latest_good_ms"));
    text += QStringLiteral(
                "station %1: %2 requests, %3 good, %4 given up (%5 refused, %6 timed "
                "out); %7; %8\n")
                .arg(number)
                .arg(Int64(station.value(QStringLiteral("requests"))))
                .arg(Int64(station.value(QStringLiteral("good"))))
                .arg(Int64(station.value(QStringLiteral("given_up"))))
                .arg(Int64(station.value(QStringLiteral("refused"))))
                .arg(Int64(station.value(QStringLiteral("timed_out"))))
                .arg(away.isNull() ? QStringLiteral("answering")
                                   : QStringLiteral("away since %1 s").arg(seconds(away)))
                .arg(latest.isNull()
                         ? QStringLiteral("no good reply yet")
                         : QStringLiteral("latest good reply %1 s ago")
                               .arg(QString::number(
                                   static_cast<double>(now - Int64(latest)) / 1000.0, 'f', 1)));
  }
  return text;
}

int ViaRun::Status() {
  // Prints the status that Run already fetched; no second request is made.
  out << StatusText(lineStatus);
  out.flush();
  return kExitAllGood;
}

int ViaRun::Writes() {
  PollReport report(OutputFormat::Lines, false, false, out, err);
  report.ShowStations(stations.size() > 1);
  QStringList open;
  for (const WriteRequest& write : settings.writes) {
    // A write that names a station goes there alone; one without (0 or less) goes to each station
    // of the run, as a request of its own.
    const QList<qint32> to = write.station > 0 ? QList<qint32>{write.station} : stations;
    for (qint32 station : to) {
      QJsonArray words;
      for (quint16 word : write.words) words.append(word);
      const QString id = QStringLiteral("w%1").arg(nextId++);
      // All writes are sent before the first answer is read, so they can wait in the line's queue
      // together. Their ends may then come in any order, which is why `open` holds the ids and not
      // just a count.
      connection.Send(Line({{QStringLiteral("verb"), QStringLiteral("write")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("station"), station},
                            {QStringLiteral("code"), CodeName(write.code.area, write.code.number)},
                            {QStringLiteral("raw"), words}}));
      open << id;
    }
  }
  int exitCode = kExitAllGood;
  const bool ended = Await(
      [&](const QJsonObject& answer) {
        const QString id = answer.value(QStringLiteral("id")).toString();
        if (!open.contains(id)) return false;
        const QString kind = answer.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("error")) {
          err << "frenic-poll: " << answer.value(QStringLiteral("error")).toString() << '\n';
          err.flush();
          // A refused request sets the usage code directly; a write that failed on the line raises
          // the code only by qMax and so cannot lower it.
          exitCode = kExitUsage;
        } else if (kind == QLatin1String("end")) {
          const Event event = WriteEvent(answer);
          report.Emit(event);
          if (event.kind != EventKind::WriteDone) exitCode = qMax(exitCode, kExitSomeFailed);
        } else {
          // Other events for an open id leave it open: only "error" and "end" close a write.
          return false;
        }
        open.removeAll(id);
        // Ends the wait at the last open id. After writes w1 and w2, an end for w2 leaves w1 open
        // and the wait goes on.
        return open.isEmpty();
      },
      nullptr);
  out.flush();
  if (!ended)
    return Fail(QStringLiteral("%1 writes not answered").arg(open.size()), kExitSomeFailed);
  return exitCode;
}

int ViaRun::Reads() {
  PollReport report(OutputFormat::Lines, false, false, out, err);
  report.ShowStations(stations.size() > 1);
  QJsonArray codes;
  for (const CodeRef& code : settings.reads) codes.append(CodeText(code));
  QJsonArray asked;
  for (qint32 station : std::as_const(stations)) asked.append(station);
  // One request carries all codes for all stations. Its fixed id is enough because Run calls Reads
  // at most once on a connection.
  connection.Send(Line({{QStringLiteral("verb"), QStringLiteral("read")},
                        {QStringLiteral("id"), QStringLiteral("read")},
                        {QStringLiteral("stations"), asked},
                        {QStringLiteral("codes"), codes}}));
  int exitCode = kExitAllGood;
  const bool ended = Await(
      [&](const QJsonObject& answer) {
        if (answer.value(QStringLiteral("id")).toString() != QLatin1String("read")) return false;
        const QString kind = answer.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("error")) {
          err << "frenic-poll: " << answer.value(QStringLiteral("error")).toString() << '\n';
          exitCode = kExitUsage;
          return true;
        }
        if (kind == QLatin1String("end")) return true;
        const Event event = ReadEvent(answer);
        report.Emit(event);
        // Noted but not final: the remaining words still come, and only "end" or "error" finishes
        // the wait.
        if (event.kind != EventKind::Value) exitCode = kExitSomeFailed;
        return false;
      },
      nullptr);
  out.flush();
  err.flush();
  if (!ended) return Fail(QStringLiteral("the reads were not all answered"), kExitSomeFailed);
  return exitCode;
}

int ViaRun::Job() {
  const CommissioningSettings& asked = settings.commissioning;
  // Any action other than backup and diff is sent as a restore, so Run must keep None away from
  // here, and a new action needs a branch of its own.
  const QString verb = asked.action == CommissioningAction::Backup ? QStringLiteral("backup")
                       : asked.action == CommissioningAction::Diff ? QStringLiteral("diff")
                                                                   : QStringLiteral("restore");
  QJsonArray allStations;
  for (qint32 station : std::as_const(stations)) allStations.append(station);
  QJsonObject request{{QStringLiteral("verb"), verb}, {QStringLiteral("stations"), allStations}};
  if (asked.singleRead) request.insert(QStringLiteral("single_read"), true);
  if (asked.action == CommissioningAction::Backup) {
    // Opened before anything is read, as on a port; replaced only once the backup has ended.
    QSaveFile output(asked.file);
    if (!output.open(QIODevice::WriteOnly)) {
      return Fail(QStringLiteral("%1 cannot be written (%2): nothing was read")
                      .arg(asked.file, output.errorString()),
                  kExitUsage);
    }
    ParameterFile backups;
    const int exitCode = OneJob(request, &output, &backups);
    // Nothing to save: the QSaveFile goes out of scope without a commit, which drops its temporary
    // file and leaves an earlier backup at that path untouched. This is also the way out when the
    // backup in the answer was refused.
    if (backups.inverters.isEmpty()) return exitCode;
    output.write(WriteParameterFile(backups));
    if (!output.commit()) {
      return Fail(
          QStringLiteral("%1 could not be written (%2)").arg(asked.file, output.errorString()),
          kExitUsage);
    }
    // The job's own code is passed on although the file was written: a job that failed in part but
    // still sent a backup has it saved and reports the failure.
    return exitCode;
  }
  // The file checked as on a port before anything is sent, and sent with the stations asked for
  // only, compact: its raw words are what counts.
  QByteArray bytes;
  QString error;
  if (!ReadParameterBytes(asked.file, kParameterFileLimit, &bytes, &error)) {
    return Fail(error, kExitUsage);
  }
  ParameterFile file;
  if (!ParseParameterFile(bytes, &file, &error)) {
    return Fail(QStringLiteral("%1 is refused, nothing was sent: %2").arg(asked.file, error),
                kExitUsage);
  }
  QList<QPair<qint32, const SavedInverter*>> targets;
  // All stations are looked up before the first request, so a station the file has nothing for
  // stops the job while no inverter has been touched.
  for (qint32 station : std::as_const(stations)) {
    const SavedInverter* inverter = InverterFor(file, station, &error);
    if (inverter == nullptr) return Fail(error, kExitUsage);
    targets.append({station, inverter});
  }
  // Builds the file's JSON with only the given inverters. It starts from a copy, so the file's
  // other members go along and the pointers in `targets` stay good.
  const auto fileFor = [&file](const QList<const SavedInverter*>& inverters) {
    ParameterFile part = file;
    part.inverters.clear();
    for (const SavedInverter* inverter : inverters) {
      // Two targets may lead to the same saved inverter. It goes into the file once, while
      // "stations" in the request still names both.
      bool twice = false;
      for (const SavedInverter& kept : std::as_const(part.inverters)) {
        twice = twice || kept.station == inverter->station;
      }
      if (!twice) part.inverters.append(*inverter);
    }
    return QJsonDocument::fromJson(WriteParameterFile(part)).object();
  };
  request.insert(QStringLiteral("file_name"), asked.file);
  if (asked.action == CommissioningAction::Restore) {
    if (asked.dryRun) request.insert(QStringLiteral("dry_run"), true);
    if (asked.force) request.insert(QStringLiteral("force"), true);
  }
  QList<const SavedInverter*> all;
  for (const auto& target : std::as_const(targets)) all.append(target.second);
  QJsonObject whole = request;
  whole.insert(QStringLiteral("file"), fileFor(all));
  if (Line(whole).size() <= kControlRequestLimit) return OneJob(whole, nullptr, nullptr);
  // Too big for one request: a job a station.
  int exitCode = kExitAllGood;
  for (const auto& target : std::as_const(targets)) {
    // Starts from `request`, which has no "file" yet; inserting "stations" replaces the full list
    // with this one station.
    QJsonObject one = request;
    one.insert(QStringLiteral("stations"), QJsonArray{target.first});
    one.insert(QStringLiteral("file"), fileFor({target.second}));
    if (Line(one).size() > kControlRequestLimit) {
      return Fail(QStringLiteral("%1: station %2's settings are more than one request of %3 bytes "
                                 "carries: nothing more was sent")
                      .arg(asked.file)
                      .arg(target.first)
                      .arg(kControlRequestLimit),
                  kExitUsage);
    }
    // Job by job, each waited for to its end before the next is sent; the highest exit code of
    // them is kept.
    exitCode = qMax(exitCode, OneJob(one, nullptr, nullptr));
    // After a Ctrl-C the running job was asked to cancel, and the stations after it are not begun.
    if (interruptsSeen > 0) break;
  }
  return exitCode;
}

// Sends one job and waits for its end. A non-null `backupFile` says that a backup is wanted, which
// goes into `backups`; writing and committing the file stays with Job.
int ViaRun::OneJob(QJsonObject request, QSaveFile* backupFile, ParameterFile* backups) {
  const QString id = QStringLiteral("job%1").arg(nextId++);
  request.insert(QStringLiteral("id"), id);
  connection.Send(Line(request));
  Bar bar(err, progress);
  // Failure until an "end" says otherwise; an "end" without an exit_code counts as failed too.
  int exitCode = kExitSomeFailed;
  bool refused = false;
  const bool ended = Await(
      [&](const QJsonObject& answer) {
        // The cancel request has an id of its own, "cancel-job1" for "job1", so an answer to it is
        // passed over here and the wait goes on to the job's own "end" with what was done so far.
        if (answer.value(QStringLiteral("id")).toString() != id) return false;
        const QString kind = answer.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("progress")) {
          bar.Draw(answer);
          return false;
        }
        if (kind == QLatin1String("error")) {
          bar.Clear();
          err << "frenic-poll: " << answer.value(QStringLiteral("error")).toString() << '\n';
          refused = true;
          return true;
        }
        if (kind != QLatin1String("end")) return false;
        // The bar goes before the job's text is written, or the first line would be set behind it.
        bar.Clear();
        exitCode = answer.value(QStringLiteral("exit_code")).toInt(kExitSomeFailed);
        out << answer.value(QStringLiteral("out")).toString();
        err << answer.value(QStringLiteral("err")).toString();
        const QJsonValue backup = answer.value(QStringLiteral("backup"));
        if (backupFile != nullptr && backup.isObject()) {
          QString error;
          if (!BackupFromAnswer(backup.toObject(), backups, &error)) {
            err << "frenic-poll: the backup the line sent is refused: " << error << '\n';
            exitCode = kExitSomeFailed;
          }
        }
        return true;
      },
      [&] {
        // Ctrl-C: the job ends between two requests, and says what it did so far.
        connection.Send(Line({{QStringLiteral("verb"), QStringLiteral("cancel")},
                              {QStringLiteral("id"), QStringLiteral("cancel-") + id},
                              {QStringLiteral("target"), id}}));
      });
  out.flush();
  err.flush();
  if (refused) return kExitUsage;
  if (!ended) return kExitSomeFailed;
  return exitCode;
}

}  // namespace

bool BackupFromAnswer(const QJsonObject& backup, ParameterFile* file, QString* error) {
  ParameterFile saved;
  // Read into a local first, so that on a refusal the caller's file stays as it was; Job relies on
  // that to leave the old backup in place.
  if (!ParseParameterFile(QJsonDocument(backup).toJson(QJsonDocument::Compact), &saved, error)) {
    return false;
  }
  // The host's reading of each word, made as the backup made it: it is not read back.
  for (SavedInverter& inverter : saved.inverters) {
    for (SavedCode& code : inverter.codes) code = MakeSavedCode(code.key, code.raw);
  }
  *file = saved;
  return true;
}

ControlConnection::~ControlConnection() {
  // Closing is also how a run left early tells the other side, so the connection must live as long
  // as its answers are wanted.
  if (fd >= 0) close(fd);
}

bool ControlConnection::Connect(const QString& path, QString* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  // The path has to leave room for the terminating zero, which the zeroed address supplies. On
  // Linux sun_path has 108 bytes, so 107 is the longest name; it is measured in encoded bytes, not
  // characters.
  if (name.isEmpty() || name.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
    *error = QStringLiteral("--via %1: a socket's path has 1 to %2 bytes")
                 .arg(path)
                 .arg(sizeof(address.sun_path) - 1);
    return false;
  }
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When connect fails the socket stays in `fd`, and the destructor closes it.
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *error = QStringLiteral(
                 "--via %1: cannot reach the line's program (%2): is frenic-poll "
                 "running there with its control socket?")
                 .arg(path, SystemText(errno));
    return false;
  }
  return true;
}

bool ControlConnection::Send(const QByteArray& line) {
  qsizetype sent = 0;
  while (sent < line.size()) {
    // send may take only a part of the line, hence the loop from `sent` on. MSG_NOSIGNAL turns a
    // hung-up peer into an error return; without it SIGPIPE would by default end the process.
    const ssize_t written = send(fd, line.constData() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += written;
  }
  return true;
}

ControlConnection::Next ControlConnection::Take(int waitMs, QJsonObject* answer,
                                                QByteArray* rawLine) {
  while (true) {
    // What has already been read is looked at before waiting: one read can bring several lines,
    // and poll would not report those again. After `{"a":1}` with its newline and half of a second
    // line, the first is returned and the half stays in `pending`.
    const qsizetype end = pending.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      if (rawLine != nullptr) *rawLine = line;
      const QJsonDocument document = QJsonDocument::fromJson(line);
      // A line that is not a JSON object, an empty one included, is treated like a hang-up, since
      // the rest of the stream cannot be relied on; the line is still in *rawLine for a caller
      // that asked for it.
      if (!document.isObject()) return Next::Closed;
      *answer = document.object();
      return Next::Got;
    }
    pollfd watched{fd, POLLIN, 0};
    const int ready = poll(&watched, 1, waitMs);
    // A signal ends the wait early as Waiting, so that Await gets to look at the interrupt counter
    // at once.
    if (ready < 0 && errno == EINTR) return Next::Waiting;
    if (ready <= 0) return ready == 0 ? Next::Waiting : Next::Closed;
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return Next::Closed;
    pending.append(buffer, got);
    waitMs = 0;  // the rest of a line that came in part is read at once
  }
}

QString HeldPortAdvice(const QString& portPath) {
  const PortHolder holder = FindPortHolder(portPath);
  // No holder found, no advice. It also makes sure that the pid compared below is above 0.
  if (holder.pid <= 0) return QString();
  // The control sockets listening on this system (/proc/net/unix: a listening socket has the
  // flag 0x10000), each asked for its status, which names its process.
  QFile sockets(QStringLiteral("/proc/net/unix"));
  QStringList candidates;
  if (sockets.open(QIODevice::ReadOnly)) {
    sockets.readLine();  // the heading
    while (candidates.size() < 64) {
      const QByteArray line = sockets.readLine(4096);
      if (line.isEmpty()) break;
      // The columns are padded, so the spaces are folded first: the flags are then field 3 and the
      // path field 7. A socket without a name has only seven fields; value() gives a default
      // beyond the end, and the size test below skips the line.
      const QList<QByteArray> fields = line.simplified().split(' ');
      bool number = false;
      const quint32 flags = fields.value(3).toUInt(&number, 16);
      const QString path = QFile::decodeName(fields.value(7));
      if (fields.size() < 8 || !number || (flags & 0x10000) == 0 ||
          !path.endsWith(QLatin1String("/control"))) {
        continue;
      }
      candidates << path;
    }
  }
  // Each is given a second, all of them three: a message is not to wait for long.
  QElapsedTimer overall;
  overall.start();
  for (const QString& path : std::as_const(candidates)) {
    // Checked only between candidates: one begun after 2.9 s still gets its own second.
    if (overall.elapsed() > 3000) break;
    ControlConnection connection;
    QString error;
    if (!connection.Connect(path, &error)) continue;
    connection.Send(Line({{QStringLiteral("verb"), QStringLiteral("status")},
                          {QStringLiteral("id"), QStringLiteral("holder")}}));
    QJsonObject answer;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) {
      if (connection.Take(kTurnMs, &answer) == ControlConnection::Next::Closed) break;
      if (answer.value(QStringLiteral("event")).toString() == QLatin1String("status")) break;
    }
    // A candidate that gave no status leaves `answer` without a pid, which reads as 0 and cannot
    // match. Only the process that holds the port is recommended, not just any line that answers.
    if (Int64(answer.value(QStringLiteral("pid"))) == holder.pid) {
      return QStringLiteral("the port is held by %1 (pid %2): use --via %3")
          .arg(holder.program)
          .arg(holder.pid)
          .arg(path);
    }
  }
  // Reached when no socket answered with the holder's pid. If the holder is frenic-poll, the text
  // tells how to make its socket reachable; for another program there is only its name and pid.
  if (holder.program == QLatin1String("frenic-poll")) {
    return QStringLiteral(
               "the port is held by frenic-poll (pid %1), with no control socket this "
               "user may reach: give it --control PATH (the unit gives it "
               "$RUNTIME_DIRECTORY/control), or join its group")
        .arg(holder.pid);
  }
  return QStringLiteral("the port is held by %1 (pid %2)").arg(holder.program).arg(holder.pid);
}

int RunVia(const ViaSettings& settings, QTextStream& out, QTextStream& err, bool progress,
           const std::atomic<int>& interrupts) {
  // The run and its connection live in this call alone: returning closes the socket, which Await
  // counts on after a second Ctrl-C.
  ViaRun run(settings, out, err, progress, interrupts);
  return run.Run();
}

}  // namespace host
