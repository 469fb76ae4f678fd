/*
 * Appends one JSON line per write event to an audit file and keeps records in memory while the
 * file cannot be written. AuditSink turns events into records; Append queues each line and
 * WriteWaiting writes the queue oldest first. LookAtPath notices a file moved or removed under its
 * path and OpenPath opens the one to use. One mutex guards the state, and the helpers that touch
 * it expect it held. Messages gather in `said` and are told by TellSaid after the lock is
 * released. Finish must come last, to write or count what still waits.
 */
#include "cycle/audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <cstring>

#include "codes/code_catalogue.h"
#include "codes/function_codes.h"
#include "codes/json_writer.h"

namespace host {
namespace {

// {"value":45.50,"raw":4550,"shown":"45.50 Hz"}: the number in the code's unit (the word itself,
// signed where the code is, when it has no scale), the word, and the value as people read it.
void WriteValue(JsonWriter& json, qint32 area, qint32 number, quint16 word) {
  const ShownValue shown = FormatValue(area, number, word);
  json.BeginObject();
  json.Key(QLatin1String("value"));
  // Written as raw text because it is already a formatted number: 45.50 keeps its last zero and
  // gets no quotes.
  json.Raw(ValueNumber(area, number, word).toLatin1());
  json.Key(QLatin1String("raw"));
  json.Integer(word);
  json.Key(QLatin1String("shown"));
  json.String(shown.unit.isEmpty() ? shown.value : shown.value + ' ' + shown.unit);
  json.EndObject();
}

// The system's words for an errno: "No space left on device".
QString SystemReason(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// The default for writeCall, with the meaning of write(2): bytes taken, or a negative result with
// errno set. WriteWhole relies on both, so a call given to SetWriteCall must keep to them.
qint64 SystemWrite(int descriptor, const char* data, qint64 size) {
  return ::write(descriptor, data, static_cast<size_t>(size));
}

QString Records(qint64 count) {
  return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
}

}  // namespace

// Gives one object without a line end; Append adds it. Keys with nothing to say are left out, but
// "before" and "read_back" are there in each record, null where the value is not known.
QByteArray AuditJson(const AuditRecord& record) {
  QByteArray line;
  JsonWriter json(line);
  json.BeginObject();
  json.Key(QLatin1String("time"));
  // The Z is plain text in the format, so it is true only because of toUTC before it.
  json.String(record.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
  json.Key(QLatin1String("source"));
  json.String(record.source);
  if (!record.user.isEmpty()) {
    json.Key(QLatin1String("user"));
    json.String(record.user);
  }
  json.Key(QLatin1String("station"));
  json.Integer(record.station);
  json.Key(QLatin1String("code"));
  json.String(CodeName(record.area, record.number));
  const CodeInfo* code = FindCode(record.area, record.number);
  if (code != nullptr && !code->name.isEmpty()) {
    json.Key(QLatin1String("name"));
    json.String(code->name);
  }
  json.Key(QLatin1String("before"));
  if (record.hasBefore) {
    WriteValue(json, record.area, record.number, record.before);
  } else {
    json.Null();
  }
  json.Key(QLatin1String("asked"));
  WriteValue(json, record.area, record.number, record.asked);
  // "asked" holds the first word only; this count tells that the write covered more.
  if (record.words > 1) {
    json.Key(QLatin1String("words"));
    json.Integer(record.words);
  }
  json.Key(QLatin1String("read_back"));
  if (record.hasReadBack) {
    WriteValue(json, record.area, record.number, record.readBack);
  } else {
    json.Null();
  }
  json.Key(QLatin1String("result"));
  json.String(record.result);
  if (record.nak != 0) {
    json.Key(QLatin1String("nak"));
    json.Integer(record.nak);
  }
  // Zero is a real duration and is written; a negative value means there is none to tell.
  if (record.tookMs >= 0) {
    json.Key(QLatin1String("took_ms"));
    json.Integer(record.tookMs);
  }
  if (!record.reason.isEmpty()) {
    json.Key(QLatin1String("reason"));
    json.String(record.reason);
  }
  json.EndObject();
  return line;
}

AuditLog::AuditLog(std::function<void(const QString&)> warnWith)
    : warn(std::move(warnWith)), writeCall(SystemWrite) {}

// Closes the file and nothing more: records still waiting are not written or reported here, so
// Finish has to be called before.
AuditLog::~AuditLog() {
  if (descriptor >= 0) ::close(descriptor);
}

qint64 AuditLog::LinesWritten() const {
  const std::lock_guard<std::mutex> held(lock);
  return written;
}

qint64 AuditLog::RecordsWaiting() const {
  const std::lock_guard<std::mutex> held(lock);
  return waiting.size();
}

qint64 AuditLog::RecordsLost() const {
  const std::lock_guard<std::mutex> held(lock);
  // The two counts never share a record: lostFull has those Keep turned away, lostAtEnd those
  // still waiting when FinishLocked cleared the queue.
  return lostFull + lostAtEnd;
}

void AuditLog::SetWriteCall(WriteCall call) {
  const std::lock_guard<std::mutex> held(lock);
  writeCall = std::move(call);
}

void AuditLog::TellSaid() {
  // Only the owner thread calls `warn`. Text from an Append on another thread stays in `said`
  // until the owner comes by, at the latest with its next Tick.
  if (std::this_thread::get_id() != owner) return;
  QStringList texts;
  {
    const std::lock_guard<std::mutex> held(lock);
    // Swapped out under the lock and told without it: a callback that asked for RecordsWaiting,
    // say, would otherwise block on the mutex its own thread holds.
    texts.swap(said);
  }
  if (!warn) return;
  for (const QString& text : texts) warn(text);
}

bool AuditLog::Open(const QString& file, QString* error) {
  const bool opened = [&] {
    const std::lock_guard<std::mutex> held(lock);
    return OpenLocked(file, error);
  }();
  TellSaid();
  return opened;
}

bool AuditLog::OpenLocked(const QString& file, QString* error) {
  path = file;
  encodedPath = QFile::encodeName(file);
  // Looked at before it is opened: opening a pipe to write to would wait for a reader.
  struct stat info {};
  // A failed stat is no error here: the file may not exist yet, and OpenPath makes it or gives the
  // reason.
  if (::stat(encodedPath.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = QStringLiteral("--audit %1: not a regular file").arg(path);
    return false;
  }
  QString reason;
  if (!OpenPath(&reason)) {
    *error = QStringLiteral("--audit %1: cannot be opened to append to (%2)").arg(path, reason);
    return false;
  }
  return true;
}

bool AuditLog::OpenPath(QString* reason, bool* made) {
  // Made here, or there already: only a file made here gets this mode.
  bool madeHere = true;
  // O_EXCL makes the open fail where a file exists, which is how `madeHere` is known. The umask
  // may narrow 0640 further.
  int opened =
      ::open(encodedPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (opened < 0 && errno == EEXIST) {
    madeHere = false;
    // O_NONBLOCK covers a pipe put at the path after OpenLocked looked: the open fails at once
    // instead of waiting for a reader.
    opened = ::open(encodedPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  }
  if (opened < 0) {
    *reason = SystemReason(errno);
    return false;
  }
  struct stat info {};
  // Asked of the descriptor and not of the path, so the answer is about the file really opened,
  // even if the path has changed since.
  if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(opened);
    *reason = QStringLiteral("not a regular file");
    return false;
  }
  // The old file is closed only once the new one has passed its checks, so a failed Reopen can go
  // on with the old one.
  if (descriptor >= 0) ::close(descriptor);
  descriptor = opened;
  device = info.st_dev;
  inode = info.st_ino;
  if (made != nullptr) *made = madeHere;
  // A file of mode 0664 gets the warning, one of 0640 does not. It is only a warning: the file is
  // used all the same.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Say(QStringLiteral("warning: --audit %1: its group or others may write to it (mode 0%2), "
                       "and so change what it records; chmod go-w %1 keeps that to its owner")
            .arg(path,
                 QString::number(info.st_mode & 0777, 8).rightJustified(3, QLatin1Char('0'))));
  }
  return true;
}

void AuditLog::LookAtPath() {
  if (descriptor < 0) return;
  struct stat atPath {};
  if (::stat(encodedPath.constData(), &atPath) == 0) {
    // Same device and inode: the path still leads to the open file. This is the usual case and
    // costs one stat.
    if (atPath.st_dev == device && atPath.st_ino == inode) return;
  } else if (errno != ENOENT) {
    return;  // the path cannot be looked at now: the file open is still the best guess
  }
  struct stat ours {};
  // A link count of 0 means no name is left, so the file was removed; otherwise it lives on under
  // another name, as after a log rotation.
  const QString what = ::fstat(descriptor, &ours) == 0 && ours.st_nlink == 0
                           ? QStringLiteral("was removed")
                           : QStringLiteral("was moved away");
  ::close(descriptor);
  // Must be -1 before OpenPath, which would close the old number a second time. If the open fails,
  // it also makes WriteWaiting try the path again.
  descriptor = -1;
  QString reason;
  bool made = false;
  if (!OpenPath(&reason, &made)) {
    Failed(QStringLiteral("the file %1, and the path cannot be opened: %2").arg(what, reason));
    return;
  }
  Say(QStringLiteral("--audit %1: the file written to %2: %3")
          .arg(path, what,
               made ? QStringLiteral("a new one is made at the path")
                    : QStringLiteral("the one now at the path is written to")));
}

bool AuditLog::WriteWhole(const QByteArray& line, QString* reason) {
  // After a half line that could not be cut off, a line end goes first, so that the damage stays
  // in that one line and this record starts on its own.
  const QByteArray bytes = brokenTail ? '\n' + line : line;
  qint64 done = 0;
  while (done < bytes.size()) {
    const qint64 took = writeCall(descriptor, bytes.constData() + done, bytes.size() - done);
    if (took > 0) {
      done += took;
      continue;
    }
    // A write that takes 0 bytes sets no errno; it is treated as EIO so that the loop cannot spin.
    const int number = took < 0 ? errno : EIO;
    if (number == EINTR) continue;
    *reason = SystemReason(number);
    if (done > 0) {
      // Part of the line went out: cut back to where it began, so that no half line stays.
      const off_t end = ::lseek(descriptor, 0, SEEK_CUR);
      // After an append the offset is at the end of what was written. A line begun at 1000 with
      // 120 bytes out ends at 1120, and 1120 - 120 cuts back to 1000. A failed lseek gives -1,
      // which is below `done` and counts as not cut.
      if (end < done || ::ftruncate(descriptor, end - done) != 0) {
        brokenTail = true;
        *reason += QStringLiteral("; part of a line is left in the file");
      }
    }
    return false;
  }
  brokenTail = false;
  return true;
}

// True when nothing is left waiting. A record leaves the queue only after its whole line went out,
// and the first failure stops the loop, so no later record overtakes an earlier one.
bool AuditLog::WriteWaiting() {
  QString reason;
  if (descriptor < 0 && !OpenPath(&reason)) {
    Failed(QStringLiteral("cannot be opened again: ") + reason);
    return false;
  }
  while (!waiting.isEmpty()) {
    if (!WriteWhole(waiting.first(), &reason)) {
      Failed(reason);
      return false;
    }
    waitingBytes -= waiting.first().size();
    waiting.removeFirst();
    ++written;
    if (failing) ++writtenLate;
  }
  // Reaching this point ends a spell of failure: it is told once, with the records written late
  // and those lost, and the spell's counts start again from zero.
  if (failing) {
    Say(QStringLiteral("--audit %1: written again: %2 that waited %3 in it%4")
            .arg(path, Records(writtenLate),
                 writtenLate == 1 ? QLatin1String("is") : QLatin1String("are"),
                 lostInSpell > 0 ? QStringLiteral(", %1 lost").arg(Records(lostInSpell))
                                 : QString()));
    failing = false;
    writtenLate = 0;
    lostInSpell = 0;
  }
  return true;
}

void AuditLog::Keep(const QByteArray& line) {
  // Either bound turns the new record away, and the older ones keep their place. A line that
  // brings the bytes exactly to the bound still fits.
  if (waiting.size() >= kMaxWaitingRecords || waitingBytes + line.size() > kMaxWaitingBytes) {
    if (lostInSpell == 0) {
      Say(QStringLiteral("error: --audit %1: %2 wait to be written, as many as may (%3): the "
                         "records from now on are lost until it can be written again")
              .arg(path, Records(waiting.size()), failure));
    }
    ++lostFull;
    ++lostInSpell;
    return;
  }
  waiting.append(line);
  waitingBytes += line.size();
}

void AuditLog::Failed(const QString& reason) {
  // The newest reason is kept for later messages, but the error is told only when the spell
  // begins, not at each retry.
  failure = reason;
  if (failing) return;
  failing = true;
  Say(QStringLiteral("error: --audit %1: cannot be written (%2): the records wait until it can "
                     "be, %3 of them or %4 MiB at the most")
          .arg(path, reason, QString::number(kMaxWaitingRecords),
               QString::number(kMaxWaitingBytes / (1024 * 1024))));
}

void AuditLog::Say(const QString& text) { said << text; }

void AuditLog::Append(const AuditRecord& record) {
  const QByteArray line = AuditJson(record) + '\n';
  {
    const std::lock_guard<std::mutex> held(lock);
    LookAtPath();
    // If the older records could not be written, the new one only joins them: a second try at once
    // would most likely fail the same way.
    const bool clear = WriteWaiting();  // what waits goes first: the file keeps the order
    Keep(line);
    if (clear) WriteWaiting();
  }
  TellSaid();
}

void AuditLog::Tick(qint64 nowMs) {
  {
    const std::lock_guard<std::mutex> held(lock);
    // `looked` makes the first call act whatever nowMs is. Later calls keep to the interval, so a
    // quiet line still finds a moved file and retries what waits.
    if (!looked || nowMs - lastLookMs >= kLookEveryMs) {
      looked = true;
      lastLookMs = nowMs;
      LookAtPath();
      WriteWaiting();
    }
  }
  TellSaid();  // what another thread's append had to say, too
}

void AuditLog::Reopen() {
  {
    const std::lock_guard<std::mutex> held(lock);
    QString reason;
    // On failure OpenPath leaves the descriptor as it was, so WriteWaiting below is worth calling
    // in either case.
    if (!OpenPath(&reason)) {
      Say(QStringLiteral("error: --audit %1: cannot be opened again (%2): written on to the "
                         "file open")
              .arg(path, reason));
    }
    WriteWaiting();
  }
  TellSaid();
}

void AuditLog::Finish() {
  {
    const std::lock_guard<std::mutex> held(lock);
    FinishLocked();
  }
  TellSaid();
}

void AuditLog::FinishLocked() {
  LookAtPath();
  WriteWaiting();
  // Counted before the queue is cleared, after one last try to write. With 3 still waiting and 5
  // turned away earlier, the message says 8 records are lost and gives both parts.
  lostAtEnd += waiting.size();
  const qsizetype atEnd = waiting.size();
  waiting.clear();
  waitingBytes = 0;
  if (lostFull + lostAtEnd == 0) return;
  QStringList parts;
  if (atEnd > 0) {
    parts
        << QStringLiteral("%1 still waiting at the end (%2)").arg(QString::number(atEnd), failure);
  }
  if (lostFull > 0) {
    parts << QStringLiteral("%1 beyond what may wait (%2 records or %3 MiB)")
                 .arg(QString::number(lostFull), QString::number(kMaxWaitingRecords),
                      QString::number(kMaxWaitingBytes / (1024 * 1024)));
  }
  Say(QStringLiteral("error: --audit %1: %2 lost, not in it: %3")
          .arg(path, Records(lostFull + lostAtEnd), parts.join(QStringLiteral(", "))));
}

void AuditSink::Emit(const Event& event) {
  if (event.kind != EventKind::WriteDone && event.kind != EventKind::WriteFailed) return;
  AuditRecord record;
  record.time = clock();
  record.source = RequestSourceName(event.source);
  record.user = event.askedBy;
  record.station = event.station;
  record.area = event.area;
  record.number = event.number;
  record.hasBefore = event.hasBefore;
  record.before = event.before;
  // value(0) gives 0 for an empty list, where an index would be out of range.
  record.asked = event.words.value(0);
  record.words = event.words.size();
  record.hasReadBack = event.hasReadBack;
  record.readBack = event.readBack;
  record.result = WriteOutcomeName(event.writeOutcome);
  // The code is passed on only for a refused write; with another outcome 0 keeps "nak" out of the
  // line.
  record.nak = event.writeOutcome == WriteOutcome::Refused ? event.nak : 0;
  record.tookMs = event.tookMs;
  record.reason = event.detail;
  log.Append(record);
}

void AuditSink::Tick(qint64 nowMs, const LineState&, const RunSummary&) { log.Tick(nowMs); }

}  // namespace host
