/*
 * Takes the JSON request lines of control-socket peers, checks them, and turns them into queued
 * reads and writes, jobs or status answers. A request is checked in full before anything is queued
 * or begun, so a refusal leaves no state behind. Reads and writes wait in two lists until the
 * poller takes them, while an entry under the same number in a shared map stays until the matching
 * end event is answered. Jobs go to the job desk at once and answer through a watcher on their own
 * thread. Nothing here locks: the caller must serialize the calls, and only a job's ended flag is
 * shared with another thread.
 */
#include "control/control_desk.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "codes/code_catalogue.h"
#include "codes/code_values.h"
#include "codes/function_codes.h"
#include "control/control_answers.h"

namespace host {
namespace {

// The list serves both the check of a request's verb and the text of the refusals. A verb added
// here also needs its members in MembersOf and a branch in Request, whose last branch hands what
// is left over to BeginJob.
const QStringList& Verbs() {
  static const QStringList kVerbs = {QStringLiteral("read"),   QStringLiteral("write"),
                                     QStringLiteral("status"), QStringLiteral("cancel"),
                                     QStringLiteral("backup"), QStringLiteral("diff"),
                                     QStringLiteral("restore")};
  return kVerbs;
}

// The members each verb takes beside "verb" and "id": a misspelt one is refused, not ignored.
QStringList MembersOf(const QString& verb) {
  if (verb == QLatin1String("read"))
    return {QStringLiteral("station"), QStringLiteral("stations"), QStringLiteral("codes")};
  if (verb == QLatin1String("write")) {
    return {QStringLiteral("station"), QStringLiteral("code"), QStringLiteral("value"),
            QStringLiteral("raw")};
  }
  if (verb == QLatin1String("cancel")) return {QStringLiteral("target")};
  if (verb == QLatin1String("backup")) {
    return {QStringLiteral("station"), QStringLiteral("stations"), QStringLiteral("single_read")};
  }
  if (verb == QLatin1String("diff") || verb == QLatin1String("restore")) {
    QStringList members = {QStringLiteral("station"), QStringLiteral("stations"),
                           QStringLiteral("single_read"), QStringLiteral("file"),
                           QStringLiteral("file_name")};
    // A restore takes all that a diff takes and two switches more, so the shared list is built
    // first and extended.
    if (verb == QLatin1String("restore")) {
      members << QStringLiteral("dry_run") << QStringLiteral("force");
    }
    return members;
  }
  // Status ends here with an empty list, which Request words as "id" alone.
  return {};
}

// A whole number that a double holds exactly, or false.
bool WholeNumber(const QJsonValue& value, qint64* number) {
  // A number sent as a text, such as "12", is refused too: only a JSON number passes.
  if (!value.isDouble()) return false;
  const double given = value.toDouble();
  // The bound lies below 2^53 (about 9.007e15), up to which a double holds each whole number
  // exactly, so the cast loses nothing. Written as a negated "less than", it also refuses a NaN,
  // for which a comparison is false. For example 3.0 gives 3 and -2 gives -2, while 3.5 differs
  // from its floor 3 and is refused.
  if (!(std::abs(given) < 1e15) || given != std::floor(given)) return false;
  *number = static_cast<qint64>(given);
  return true;
}

// A member that must be true or false when given.
bool Switch(const QJsonObject& request, const char* name, bool* on, QString* error) {
  const QJsonValue value = request.value(QLatin1String(name));
  // An absent member is no error and leaves *on as the caller set it, so the default stays that of
  // the JobOrder field. A JSON null is not undefined and is refused below as no true or false.
  if (value.isUndefined()) return true;
  if (!value.isBool()) {
    *error = QStringLiteral("\"%1\" is %2: give true or false")
                 .arg(QLatin1String(name), JsonText(value));
    return false;
  }
  *on = value.toBool();
  return true;
}

// The job's watcher: its progress and end as answers to the peer that asked, from the job's
// own thread. It keeps nothing of the desk but how to answer.
class AnswerWatcher : public JobWatcher {
 public:
  // The send function is copied and the flag shared, so the watcher holds no pointer to the desk
  // or to its Job entry, and can go on answering after that entry has been removed.
  AnswerWatcher(std::function<void(qint32, const QByteArray&)> toSend, qint32 peer,
                QByteArray requestId, std::shared_ptr<std::atomic<bool>> ended)
      : send(std::move(toSend)), serial(peer), id(std::move(requestId)), over(std::move(ended)) {}

  void Progress(const JobProgress& progress) override {
    send(serial, ProgressAnswer(id, progress));
  }
  // The end is sent before the flag is set. Once the desk sees the flag, it takes the job as over:
  // Cancel passes it by and BeginJob drops its entry, so by then the end has been given to send.
  void Ended(const JobEnd& end) override {
    send(serial, JobEndAnswer(id, end));
    over->store(true);
  }

 private:
  const std::function<void(qint32, const QByteArray&)> send;
  const qint32 serial;
  const QByteArray id;
  // Shared with the desk's Job entry. It is atomic because it is set on the job's thread and read
  // by the desk on its caller's thread.
  const std::shared_ptr<std::atomic<bool>> over;
};

}  // namespace

ControlDesk::ControlDesk(ControlDeskSetup deskSetup) : setup(std::move(deskSetup)) {}

void ControlDesk::Answer(qint32 serial, const QByteArray& id, QJsonObject answer,
                         const QByteArray& rawMember, const QByteArray& rawValue) {
  setup.send(serial, AnswerLine(id, std::move(answer), rawMember, rawValue));
}

void ControlDesk::Refuse(qint32 serial, const QByteArray& id, const QString& why) {
  setup.send(serial, ErrorAnswer(id, why));
}

// The refusal carries no id, since the skipped line was never parsed and its id is unknown.
void ControlDesk::TooLong(const ControlPeer& peer) {
  Refuse(peer.serial, QByteArray(),
         QStringLiteral("a request longer than %1 bytes is not read: its line was skipped; send "
                        "one JSON object a line, at most %1 bytes (a parameter file: one "
                        "station a request)")
             .arg(kControlRequestLimit));
}

// Checks run from the outside in: JSON, object, id, verb, member names, then the verb's own
// method. The id comes before the verb so that the later refusals can carry it, and the member
// names come before the dispatch so that the methods may take it that no foreign member is there.
void ControlDesk::Request(const ControlPeer& peer, const QByteArray& line) {
  if (line.trimmed().isEmpty()) return;  // an empty line asks for nothing
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    Refuse(peer.serial, QByteArray(),
           QStringLiteral("not JSON (%1 at byte %2): a request is one JSON object a line")
               .arg(parseError.errorString())
               .arg(parseError.offset));
    return;
  }
  if (!document.isObject()) {
    Refuse(peer.serial, QByteArray(),
           QStringLiteral("a request is one JSON object a line, {\"verb\": ..., \"id\": ...}, "
                          "not an array"));
    return;
  }
  const QJsonObject request = document.object();
  // Stays empty when the request gives no id, and for a refusal of the id itself.
  QByteArray id;
  if (request.contains(QLatin1String("id"))) {
    const QJsonValue given = request.value(QLatin1String("id"));
    // Only whether the conversion succeeds counts; the number itself is not used. An id of 7
    // passes and 7.5 does not, nor does null, a list or a text of 65 characters.
    qint64 number = 0;
    if (!(given.isString() && given.toString().size() <= kControlIdLimit) &&
        !WholeNumber(given, &number)) {
      Refuse(peer.serial, QByteArray(),
             QStringLiteral("\"id\" is %1: give a text of up to %2 characters or a whole number")
                 .arg(JsonText(given).left(80))
                 .arg(kControlIdLimit));
      return;
    }
    // Kept as JSON text rather than as a value, so that texts and numbers share one type here and
    // Cancel can compare its target with plain equality.
    id = JsonText(given).toUtf8();
  }
  const QJsonValue verbValue = request.value(QLatin1String("verb"));
  const QString verbs = Verbs().join(QStringLiteral(", "));
  if (!verbValue.isString()) {
    Refuse(peer.serial, id, QStringLiteral("no \"verb\" as a text: give one of %1").arg(verbs));
    return;
  }
  const QString verb = verbValue.toString();
  if (!Verbs().contains(verb)) {
    Refuse(peer.serial, id,
           QStringLiteral("'%1' is not a verb: give one of %2").arg(verb.left(40), verbs));
    return;
  }
  const QStringList members = MembersOf(verb);
  for (auto member = request.begin(); member != request.end(); ++member) {
    const QString key = member.key();
    if (key == QLatin1String("verb") || key == QLatin1String("id") || members.contains(key)) {
      continue;
    }
    Refuse(peer.serial, id,
           QStringLiteral("'%1' is not a member of a %2 request: it takes %3")
               .arg(key.left(40), verb,
                    members.isEmpty()
                        ? QStringLiteral("\"id\" alone")
                        : QStringLiteral("\"id\", ") + members.join(QStringLiteral(", "))));
    return;
  }
  if (verb == QLatin1String("read")) {
    Read(peer, id, request);
  } else if (verb == QLatin1String("write")) {
    Write(peer, id, request);
  } else if (verb == QLatin1String("status")) {
    // Statuses have no entry in the map of open requests, so they are counted apart, against the
    // same limit per peer. Without this a peer could grow the list without end between two turns
    // of the poller.
    const auto waiting = std::count_if(
        statusAsked.begin(), statusAsked.end(),
        [&peer](const QPair<qint32, QByteArray>& asked) { return asked.first == peer.serial; });
    if (waiting >= kControlOpenLimit) {
      Refuse(peer.serial, id, QStringLiteral("busy: the statuses asked for are not answered yet"));
      return;
    }
    // Only noted here: the answer needs the line's state, which AnswerStatus is given on the
    // poller's thread.
    statusAsked.append({peer.serial, id});
  } else if (verb == QLatin1String("cancel")) {
    Cancel(peer, id, request);
  } else {
    BeginJob(peer, id, verb, request);
  }
}

// Finds the stations in three steps: the request's own "station" or "stations", else all of the
// line's when allWhenNone is set, else the line's only one. A write on a line of one station may
// thus leave the station out, while on a line polling 1 and 12 it must name it. On false, *error
// holds the reason and *stations must not be used.
bool ControlDesk::StationsOf(const QJsonObject& request, bool allWhenNone, QList<qint32>* stations,
                             QString* error) const {
  const QString polled = StationNumbers(setup.stations);
  QJsonArray given;
  if (request.contains(QLatin1String("station")) && request.contains(QLatin1String("stations"))) {
    *error = QStringLiteral("\"station\" and \"stations\" both given: give one");
    return false;
  }
  if (request.contains(QLatin1String("station"))) {
    // A single station is put in a list of one, so both spellings go through the same checks
    // below.
    given.append(request.value(QLatin1String("station")));
  } else if (request.contains(QLatin1String("stations"))) {
    if (!request.value(QLatin1String("stations")).isArray()) {
      *error = QStringLiteral("\"stations\" is %1: give a list of stations, e.g. [1, 12]")
                   .arg(JsonText(request.value(QLatin1String("stations"))).left(80));
      return false;
    }
    given = request.value(QLatin1String("stations")).toArray();
  } else if (allWhenNone) {
    *stations = setup.stations;
    return true;
  } else if (setup.stations.size() == 1) {
    *stations = setup.stations;
    return true;
  } else {
    *error = QStringLiteral("no \"station\": this line polls stations %1; name one").arg(polled);
    return false;
  }
  stations->clear();
  // The list is filled as it is checked, which also finds repeats: in [1, 12, 1] the second 1 is
  // already in it and the request is refused, instead of asking the same station twice.
  for (const QJsonValue& value : std::as_const(given)) {
    qint64 station = 0;
    if (!WholeNumber(value, &station) || !setup.stations.contains(static_cast<qint32>(station)) ||
        stations->contains(static_cast<qint32>(station))) {
      *error = QStringLiteral("%1 is not a station of this line, or is given twice: it polls %2")
                   .arg(JsonText(value).left(40), polled);
      return false;
    }
    stations->append(static_cast<qint32>(station));
  }
  // Reached by "stations": [], which is refused rather than taken as all stations, since only
  // leaving the member out means that.
  if (stations->isEmpty()) {
    *error = QStringLiteral("no station given: this line polls %1").arg(polled);
    return false;
  }
  return true;
}

// Counts a peer's entries whether they still wait here or were taken by the poller already. A read
// counts once for each word at each station, a write once however many words it has; jobs and
// statuses are not counted.
int ControlDesk::OpenOf(qint32 serial) const {
  int count = 0;
  for (const auto& entry : open) {
    if (entry.second.serial == serial) ++count;
  }
  return count;
}

// Splits the request into one queued read for each word of each code at each station. The words
// are answered one by one as they end, and a closing answer with the counts follows the last. All
// codes are checked first, so one bad code refuses the whole request.
void ControlDesk::Read(const ControlPeer& peer, const QByteArray& id, const QJsonObject& request) {
  QString error;
  QList<qint32> stations;
  if (!StationsOf(request, /*allWhenNone=*/true, &stations, &error)) {
    Refuse(peer.serial, id, error);
    return;
  }
  const QJsonValue codesValue = request.value(QLatin1String("codes"));
  if (!codesValue.isArray() || codesValue.toArray().isEmpty()) {
    Refuse(peer.serial, id,
           QStringLiteral("no \"codes\": give the codes to read as a list, e.g. [\"M09\", "
                          "\"F07:2\"]"));
    return;
  }
  QList<CodeRef> codes;
  qint64 words = 0;
  for (const QJsonValue& value : codesValue.toArray()) {
    CodeRef code;
    if (!value.isString()) {
      Refuse(peer.serial, id,
             QStringLiteral("%1 is not a code: give it as a text, e.g. \"M09\"")
                 .arg(JsonText(value).left(40)));
      return;
    }
    if (!ParseCode(value.toString(), &code, &error) ||
        !CheckKnownCode(code, value.toString(), &error)) {
      Refuse(peer.serial, id, error);
      return;
    }
    codes.append(code);
    words += code.words;
  }
  // The cost is known before anything is queued: three one-word codes at two stations are 6 words.
  // With 58 open that makes 64 and is taken; with 59 it makes 65 and is refused whole.
  words *= stations.size();
  if (words + OpenOf(peer.serial) > kControlOpenLimit) {
    Refuse(peer.serial, id,
           QStringLiteral("busy: %1 words to read, with %2 open, is more than the %3 a "
                          "connection may have open; ask for fewer, or when some have ended")
               .arg(words)
               .arg(OpenOf(peer.serial))
               .arg(kControlOpenLimit));
    return;
  }
  // With nextNumber at 5, F07:2 at stations 1 and 12 takes the numbers 5 to 8 for its four words,
  // and all four entries point to request 5. Numbers start at 1, so no read request has the key 0,
  // which writes carry as their request.
  const qint32 requestNumber = nextNumber;  // the first word's number names the request
  ReadRequest& asked = readRequests[requestNumber];
  asked.serial = peer.serial;
  asked.id = id;
  for (qint32 station : stations) {
    for (const CodeRef& code : std::as_const(codes)) {
      for (qint32 word = 0; word < code.words; ++word) {
        OutsideRead read;
        read.id = nextNumber++;
        read.station = station;
        read.area = code.area;
        read.number = code.number + word;
        read.source = RequestSource::Control;
        read.askedBy = peer.user;
        reads.append(read);
        // Entered when queued, not when handed over, so that the limit, Cancel and Gone see reads
        // that still wait. The read and its entry must be added together, because the lists are
        // matched to peers only through this map.
        open[read.id] = Open{peer.serial, id, true, requestNumber};
        // Ended counts this down to find the request's last word.
        ++asked.open;
      }
    }
  }
}

// Takes the new content in one of two forms: "value" goes through the parser of --write, "raw" is
// checked word by word here. Either way one write is queued, answered by a single end.
void ControlDesk::Write(const ControlPeer& peer, const QByteArray& id, const QJsonObject& request) {
  QString error;
  QList<qint32> stations;
  if (!StationsOf(request, /*allWhenNone=*/false, &stations, &error)) {
    Refuse(peer.serial, id, error);
    return;
  }
  // Needed although StationsOf passed: "stations": [1, 12] is valid there, but a write has a
  // single end to report.
  if (stations.size() != 1) {
    Refuse(peer.serial, id, QStringLiteral("a write goes to one \"station\": give one"));
    return;
  }
  const QJsonValue codeValue = request.value(QLatin1String("code"));
  if (!codeValue.isString()) {
    Refuse(peer.serial, id, QStringLiteral("no \"code\": give the code to write, e.g. \"S05\""));
    return;
  }
  const QString codeText = codeValue.toString().left(40);
  CodeRef code;
  if (!ParseCode(codeText, &code, &error) || !CheckKnownCode(code, codeText, &error)) {
    Refuse(peer.serial, id, error);
    return;
  }
  const bool valueGiven = request.contains(QLatin1String("value"));
  // The two flags are equal when both members are given and also when neither is, so one test
  // refuses both cases.
  if (valueGiven == request.contains(QLatin1String("raw"))) {
    Refuse(peer.serial, id,
           QStringLiteral("give either \"value\" (as --write takes it: \"30.5\", \"30.5 Hz\", "
                          "\"FWD+X1\") or \"raw\" (the word)"));
    return;
  }
  WriteRequest write;
  if (valueGiven) {
    const QJsonValue value = request.value(QLatin1String("value"));
    // A JSON number is taken by its text, so 30.5 may be sent with or without quotes. Other kinds,
    // such as true or a list, are refused below.
    const QString text = value.isString() ? value.toString() : JsonText(value);
    if (!(value.isString() || value.isDouble()) || text.size() > 200) {
      Refuse(peer.serial, id,
             QStringLiteral("\"value\" is %1: give the value as --write takes it, e.g. \"30.5\"")
                 .arg(JsonText(value).left(80)));
      return;
    }
    // A raw word goes as "raw", held to the code's range, as MQTT's /set holds it.
    if (text.contains(QLatin1String("raw:"), Qt::CaseInsensitive)) {
      Refuse(peer.serial, id,
             QStringLiteral("'%1': a raw word goes as \"raw\": N here, held to the range of %2")
                 .arg(text, CodeName(code.area, code.number)));
      return;
    }
    // Joined into the form CODE=VALUE that --write takes, for example S05=30.5. The code is spelt
    // anew from its area and number, so a word count given with "code" does not get into it.
    if (!ParseWrite(CodeName(code.area, code.number) + QLatin1Char('=') + text, &write, &error)) {
      Refuse(peer.serial, id, error);
      return;
    }
  } else {
    // A word, or the words from the code on (F07 and F08), each held to its own code's range.
    const QJsonValue value = request.value(QLatin1String("raw"));
    // A lone word becomes a list of one, so that a single loop checks both forms.
    const QJsonArray given = value.isArray() ? value.toArray() : QJsonArray{value};
    if (given.isEmpty() || given.size() > 16) {
      Refuse(peer.serial, id, QStringLiteral("\"raw\" is a word, or a list of 1 to 16 words"));
      return;
    }
    // The length comes from the words given, not from "code". The wider span is then checked
    // again, since the check above covered the code only as it was written.
    write.code = CodeRef{code.area, code.number, static_cast<qint32>(given.size())};
    if (!CheckKnownCode(write.code, codeText, &error)) {
      Refuse(peer.serial, id, error);
      return;
    }
    // Word i belongs to the code i places further on: F07 with [100, 50] puts 100 to F07 and 50 to
    // F08, each checked against its own code. One bad word refuses the whole write.
    for (qsizetype i = 0; i < given.size(); ++i) {
      const qint32 number = code.number + static_cast<qint32>(i);
      qint64 raw = 0;
      qint32 low = 0;
      qint32 high = 0;
      WritableWords(code.area, number, &low, &high);
      const WritableRange* range = WritableRangeOf(code.area, number);
      const CodeInfo* info = FindCode(code.area, number);
      // Only a code the catalogue marks as not writable is refused here; one it does not list, or
      // marks otherwise, is left to the range check.
      const bool readOnly = info != nullptr && info->writable == Fact::No;
      const bool whole = WholeNumber(given.at(i), &raw);
      // Finds bits outside the code's mask; a mask of 0 means there is none to check. With bits
      // 0x0003, a raw 2 leaves nothing over and passes, while 4 leaves 4 and is refused. A
      // negative number is kept out because its sign extension would set the high bits of the
      // 64-bit value; low and high judge it instead.
      const bool badBits = whole && range != nullptr && range->bits != 0 && raw >= 0 &&
                           (static_cast<quint64>(raw) & ~static_cast<quint64>(range->bits)) != 0;
      if (!whole || raw < low || raw > high || badBits || readOnly) {
        Refuse(peer.serial, id,
               QStringLiteral("\"raw\" %1 is not a word %2 may take: %3")
                   .arg(JsonText(given.at(i)).left(40), CodeName(code.area, number),
                        readOnly ? QStringLiteral("it is read-only")
                                 : QStringLiteral("give %1 to %2").arg(low).arg(high)));
        return;
      }
      // Where the range allows negative numbers this stores their 16-bit two's complement: -1
      // becomes 0xFFFF.
      write.words.append(static_cast<quint16>(raw & 0xFFFF));
    }
  }
  // A write adds one entry, so at 63 open it is still taken and at 64 refused.
  if (OpenOf(peer.serial) >= kControlOpenLimit) {
    Refuse(peer.serial, id,
           QStringLiteral("busy: %1 requests of this connection are open; ask again when some "
                          "have ended")
               .arg(kControlOpenLimit));
    return;
  }
  OutsideWrite outside;
  outside.id = nextNumber++;
  outside.station = stations.first();
  outside.write = write;
  // The station comes from the request's own member, so it is set on the write here, whichever
  // form built it.
  outside.write.station = outside.station;
  outside.source = RequestSource::Control;
  outside.askedBy = peer.user;
  writes.append(outside);
  open[outside.id] = Open{peer.serial, id, false, 0};
}

// Looks for the target in the order of what can still be stopped: a running job, then requests not
// yet taken by the poller, then those already taken, which can only be refused. Only this peer's
// own requests match, so two connections may use the same ids.
void ControlDesk::Cancel(const ControlPeer& peer, const QByteArray& id,
                         const QJsonObject& request) {
  const QJsonValue targetValue = request.value(QLatin1String("target"));
  if (targetValue.isUndefined()) {
    Refuse(peer.serial, id, QStringLiteral("no \"target\": give the id of the request to cancel"));
    return;
  }
  // Made into text just as Request made the id, so the same JSON value gives the same bytes.
  const QByteArray target = JsonText(targetValue).toUtf8();
  for (const Job& job : std::as_const(jobs)) {
    // Ended jobs stay listed until the peer goes or the next job is begun, so they must be passed
    // by here.
    if (job.serial != peer.serial || job.id != target || job.ended->load()) continue;
    setup.jobs->Cancel(job.jobId);
    QJsonObject answer;
    answer.insert(QStringLiteral("event"), QStringLiteral("cancelled"));
    answer.insert(QStringLiteral("target"), targetValue);
    Answer(peer.serial, id, answer);
    return;  // the job's own end follows, saying what it did so far
  }
  // Not handed to the queue yet: it leaves here, and ends as cancelled.
  bool dropped = false;
  const auto drop = [&](auto& list) {
    // Runs backwards so that removing an entry does not shift those still to be visited. All words
    // of a read are dropped in one pass.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
      const auto found = open.find(list.at(i).id);
      if (found == open.end() || found->second.serial != peer.serial ||
          found->second.id != target) {
        continue;
      }
      // Must come before open.erase, which invalidates found. For a write the number is 0, which
      // no read request has, so nothing is erased.
      readRequests.erase(found->second.request);
      open.erase(found);
      list.removeAt(i);
      dropped = true;
    }
  };
  drop(writes);
  drop(reads);
  if (dropped) {
    // Two answers go out: the cancelled request gets its end under its own id, then the cancel
    // request is answered under its id.
    QJsonObject ended;
    ended.insert(QStringLiteral("event"), QStringLiteral("end"));
    ended.insert(QStringLiteral("result"), QStringLiteral("cancelled"));
    Answer(peer.serial, target, ended);
    QJsonObject answer;
    answer.insert(QStringLiteral("event"), QStringLiteral("cancelled"));
    answer.insert(QStringLiteral("target"), targetValue);
    Answer(peer.serial, id, answer);
    return;
  }
  // Entries still in the map after the drop were taken by the poller. They stay, so that Ended can
  // answer them.
  for (const auto& entry : open) {
    if (entry.second.serial != peer.serial || entry.second.id != target) continue;
    Refuse(peer.serial, id,
           QStringLiteral("%1 is on its way to the line already: it ends as it ends, and is "
                          "answered")
               .arg(QString::fromUtf8(target)));
    return;
  }
  Refuse(peer.serial, id,
         QStringLiteral("no open request or job of this connection has the id %1")
             .arg(QString::fromUtf8(target).left(80)));
}

// Builds the order, hands it to the job desk and answers whether it was taken. Progress and end
// come later through the watcher, under the same id.
void ControlDesk::BeginJob(const ControlPeer& peer, const QByteArray& id, const QString& verb,
                           const QJsonObject& request) {
  if (setup.jobs == nullptr) {
    Refuse(peer.serial, id,
           QStringLiteral("%1 is not available on this line: the running program takes no jobs")
               .arg(verb));
    return;
  }
  JobOrder order;
  order.action = verb == QLatin1String("backup") ? JobAction::Backup
                 : verb == QLatin1String("diff") ? JobAction::Diff
                                                 : JobAction::Restore;
  QString error;
  if (!StationsOf(request, /*allWhenNone=*/true, &order.stations, &error) ||
      !Switch(request, "single_read", &order.singleRead, &error) ||
      !Switch(request, "dry_run", &order.dryRun, &error) ||
      !Switch(request, "force", &order.force, &error)) {
    Refuse(peer.serial, id, error);
    return;
  }
  if (order.action != JobAction::Backup) {
    const QJsonValue file = request.value(QLatin1String("file"));
    if (!file.isObject()) {
      Refuse(peer.serial, id,
             QStringLiteral("no \"file\": give the parameter file's JSON object as it is"));
      return;
    }
    // Written out again from the parsed object, so these are not the peer's own bytes: spacing is
    // gone and the keys come in QJsonObject's order.
    order.fileBytes = QJsonDocument(file.toObject()).toJson(QJsonDocument::Compact);
    const QJsonValue name = request.value(QLatin1String("file_name"));
    if (!name.isUndefined() && (!name.isString() || name.toString().size() > 256)) {
      Refuse(peer.serial, id,
             QStringLiteral("\"file_name\" is not a text of up to 256 characters"));
      return;
    }
    // An absent name gives an empty text, as toString does for an undefined value.
    order.fileName = name.toString();
  }
  order.source = RequestSource::Control;
  order.askedBy = peer.user;
  // Jobs that have ended leave the list, so that a connection kept for months does not fill it.
  jobs.erase(
      std::remove_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.ended->load(); }),
      jobs.end());
  // Held by both the watcher and the Job entry, as either may go first: the entry is removed when
  // the peer hangs up, even if the job still runs.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto watcher = std::make_shared<AnswerWatcher>(setup.send, peer.serial, id, ended);
  qint32 jobId = 0;
  // Only a started job gets an entry; after the two refusals there is nothing for Cancel or Gone
  // to find.
  switch (setup.jobs->Begin(std::move(order), watcher, &jobId)) {
    case JobDesk::Begun::Started: {
      jobs.append(Job{peer.serial, id, jobId, ended});
      QJsonObject answer;
      answer.insert(QStringLiteral("event"), QStringLiteral("accepted"));
      answer.insert(QStringLiteral("job"), jobId);
      Answer(peer.serial, id, answer);
      return;
    }
    case JobDesk::Begun::Busy:
      Refuse(peer.serial, id,
             QStringLiteral("busy: a job of one of these stations runs; ask again when it has "
                            "ended"));
      return;
    case JobDesk::Begun::Stopping:
      Refuse(peer.serial, id, QStringLiteral("the line is stopping: it takes no more jobs"));
      return;
  }
}

// The order matters. Running jobs are cancelled while their entries still hold the job numbers,
// and the waiting reads and writes are removed while the map can still tell whose they are. Were
// the map cleared first, they would match no peer and still go to the line.
void ControlDesk::Gone(qint32 serial) {
  for (const Job& job : std::as_const(jobs)) {
    if (job.serial == serial && !job.ended->load()) setup.jobs->Cancel(job.jobId);
  }
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                            [serial](const Job& job) { return job.serial == serial; }),
             jobs.end());
  const auto mine = [this, serial](qint32 number) {
    const auto found = open.find(number);
    return found != open.end() && found->second.serial == serial;
  };
  writes.erase(std::remove_if(writes.begin(), writes.end(),
                              [&](const OutsideWrite& write) { return mine(write.id); }),
               writes.end());
  reads.erase(std::remove_if(reads.begin(), reads.end(),
                             [&](const OutsideRead& read) { return mine(read.id); }),
              reads.end());
  // What was handed over ends unanswered.
  for (auto entry = open.begin(); entry != open.end();) {
    entry = entry->second.serial == serial ? open.erase(entry) : std::next(entry);
  }
  for (auto entry = readRequests.begin(); entry != readRequests.end();) {
    entry = entry->second.serial == serial ? readRequests.erase(entry) : std::next(entry);
  }
  statusAsked.erase(std::remove_if(statusAsked.begin(), statusAsked.end(),
                                   [serial](const QPair<qint32, QByteArray>& asked) {
                                     return asked.first == serial;
                                   }),
                    statusAsked.end());
}

// Swapping empties the list, so each write is handed over once. The entries in the map stay, which
// keeps the writes counted as open until their ends come; from here on Cancel can no longer drop
// them.
QList<OutsideWrite> ControlDesk::TakeWrites() {
  QList<OutsideWrite> taken;
  taken.swap(writes);
  return taken;
}

QList<OutsideRead> ControlDesk::TakeReads() {
  QList<OutsideRead> taken;
  taken.swap(reads);
  return taken;
}

// Matches an end to its peer by number. The source is tested first because the number means
// something here only for requests this desk made, and 0 is never given out.
void ControlDesk::Ended(const Event& event) {
  if (event.source != RequestSource::Control || event.writeId == 0) return;
  const auto found = open.find(event.writeId);
  if (found == open.end()) return;  // its peer hung up
  // Copied, since the entry is erased before the answer is made.
  const Open asked = found->second;
  open.erase(found);
  if (!asked.read) {
    Answer(asked.serial, asked.id, WriteEndAnswer(event));
    return;
  }
  const auto request = readRequests.find(asked.request);
  if (request == readRequests.end()) return;
  // A value without a raw word counts as failed.
  const bool good = event.kind == EventKind::OnceValue && event.hasRaw;
  Answer(asked.serial, asked.id, ReadWordAnswer(event));
  ReadRequest& counts = request->second;
  ++(good ? counts.values : counts.failed);
  // The closing answer follows the word's own, so it is the last for its request. Four words of
  // which one failed end with values 3 and failed 1.
  if (--counts.open > 0) return;
  QJsonObject end;
  end.insert(QStringLiteral("event"), QStringLiteral("end"));
  end.insert(QStringLiteral("values"), counts.values);
  end.insert(QStringLiteral("failed"), counts.failed);
  Answer(counts.serial, counts.id, end);
  // Comes last because counts refers into this entry.
  readRequests.erase(request);
}

// The status is built once and sent to each peer that asked, under its own id. With nobody waiting
// it returns before building anything, so it may be called at each turn.
void ControlDesk::AnswerStatus(qint64 nowMs, const LineState& line, const RunSummary& counts) {
  if (statusAsked.isEmpty()) return;
  const QJsonObject status = StatusAnswer(nowMs, setup.port, setup.pid, line, counts);
  for (const auto& asked : std::as_const(statusAsked)) Answer(asked.first, asked.second, status);
  statusAsked.clear();
}

}  // namespace host
