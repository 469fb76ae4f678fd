// Host threads against the communication cycle.
//
// One communication thread plays the host's serial side: it takes each frame from
// ComCommunication, answers it as an inverter would (mostly well; sometimes with a damaged check
// sum, no reply, a reply of the wrong length, a reply to another function code, or a NAK, which
// either refuses the request or may go away when it is sent again) and
// hands the reply to DataCom. Meanwhile host threads read and write the register store, queue
// writes and one-shot reads, rebuild the read list and change the settings a host may change.
//
// Every value the simulated inverter reports is derived from the function code it answers, and
// every value a host writes from the word it goes to, so a word that nobody could have put in the
// store shows at once. Areas 0..4 are only ever read from the inverter, areas 5..8 only ever
// written by the host. The runs are bounded by counts, never by time.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/com_info_access.h"
#include "cycle/status_code.h"
#include "support/driver_probe.h"
#include "support/replies.h"

#if defined(__SANITIZE_THREAD__)
// Qt Core is not built with the thread sanitizer: its implicitly shared strings and byte arrays
// count references with atomics in code the sanitizer cannot see, then free the memory from inside
// the library, which reads as a race with the last release the sanitizer did see. The driver's
// queues share such values between threads by design. The library's allocator calls are hidden
// from the sanitizer, so the Qt code in this binary's own headers (the reference counts, the
// lists, the mutexes, which Qt annotates) and everything of the driver stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so\n"
         "called_from_lib:libQt5Core.so\n";
}
#endif

namespace {

constexpr qint32 kFirstWriteArea = 5;  // areas 0..4 are read from the inverter, 5..8 written
constexpr qint32 kAreaCount = 9;
constexpr qint32 kAreaWords = 1000;
constexpr qint32 kCodes = 100;  // function codes 00..99: the words a frame can name
constexpr qint32 kStation = 1;
constexpr qint32 kTag = 7;
constexpr qint32 kBlockSize = 4;
constexpr qint32 kRetryLimit = 3;
constexpr qint32 kCallbackContext = 0x5A5A;
constexpr qsizetype kQueueLimit = 1024;
constexpr int kHostThreads = 4;
constexpr char kGroupLetters[kAreaCount + 1] = "FECPHAoSM";

// The magnitude the simulated inverter reports for function code `number` (0..99) of `area`.
// Never below 0x4000, so neither a NAK's error code nor a damaged digit passes for it.
quint16 ReadMagnitude(qint32 area, qint32 number) {
  return static_cast<quint16>(0x4000 + (area + 1) * 0x100 + number);
}

// Odd function codes are reported negative, as sign plus magnitude.
bool ReadNegative(qint32 number) { return number % 2 == 1; }

// The one value other than 0 that word `address` (0..99) of a read area can hold: the
// inverter's value for that function code. Words past 99 name no code; they stay 0.
quint16 ReadWord(qint32 area, qint32 address) {
  const quint16 magnitude = ReadMagnitude(area, address);
  return ReadNegative(address) ? static_cast<quint16>(0x10000 - magnitude) : magnitude;
}

// A value a host writes to word `address` of write area `area`; a host picks one of three
// generations. Bit 15 and bit 12 are always clear, and the word's place is coded in the value.
constexpr int kGenerations = 3;
quint16 WriteWord(qint32 area, qint32 address, int generation) {
  return static_cast<quint16>(((generation + 1) << 13) | ((area - kFirstWriteArea) << 10) |
                              address);
}

bool IsWriteWord(qint32 area, qint32 address, quint16 word) {
  for (int generation = 0; generation < kGenerations; ++generation) {
    if (word == WriteWord(area, address, generation)) return true;
  }
  return false;
}

// True when someone could have put `word` at that place of the store.
bool WordIsPossible(qint32 area, qint32 address, quint16 word) {
  if (word == 0) return true;
  if (area < kFirstWriteArea) return address < kCodes && word == ReadWord(area, address);
  return IsWriteWord(area, address, word);
}

quint16 WordAt(const QByteArray& bytes, qsizetype i) {
  return static_cast<quint16>(static_cast<quint8>(bytes.at(2 * i)) |
                              (static_cast<quint8>(bytes.at(2 * i + 1)) << 8));
}

QByteArray WriteData(qint32 area, qint32 address, qint32 count, int generation) {
  QByteArray data;
  for (qint32 i = 0; i < count; ++i) {
    const quint16 word = WriteWord(area, address + i, generation);
    data.append(static_cast<char>(word & 0xFF));
    data.append(static_cast<char>(word >> 8));
  }
  return data;
}

std::string Place(qint32 area, qint32 address) {
  return "area " + std::to_string(area) + " word " + std::to_string(address);
}

// What went wrong, from any thread: a count and the first few descriptions.
class Findings {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    if (examples.size() < 12) examples.push_back(what);
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  std::string Examples() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const std::string& what : examples) all += "\n  " + what;
    return all;
  }

 private:
  std::mutex mutex;
  int count = 0;
  std::vector<std::string> examples;
};

// The one-shot completion callback's record. The callback runs on the communication thread,
// inside DataCom, so only that thread touches it.
struct CallbackCall {
  qint32 context = 0;
  qint32 originId = 0;
  qint32 requestId = 0;
  qint32 result = 0;
};
struct CallbackLog {
  std::vector<CallbackCall> calls;  // during the DataCom call under way
  qint64 total = 0;
  std::set<std::pair<qint32, qint32>> groups;  // (originId, requestId) of every call
};
CallbackLog* theCallbackLog = nullptr;  // set before any thread starts

void RecordCallback(qint32 context, qint32 originId, qint32 requestId, qint32 result) {
  CallbackLog& log = *theCallbackLog;
  log.calls.push_back({context, originId, requestId, result});
  ++log.total;
}

// A request as it goes on the wire, read with the test's own code.
struct WireRequest {
  bool packed = false;
  bool write = false;
  qint32 station = -1;
  qint32 area = -1;
  qint32 number = -1;  // two digits in an ASCII frame (-1 for "--"), the address in a packed one
  qint32 count = 0;    // packed frames only
  QList<quint16> words;
};

int DecimalDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int UpperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An ASCII request: SOH st st ENQ cmd grp n n ' ' d d d d ETX ck ck.
bool ParseAscii(const QByteArray& f, WireRequest& out, std::string& why) {
  if (f.size() != 16 || f.at(0) != '\x01' || f.at(3) != '\x05' || f.at(8) != ' ' ||
      f.at(13) != '\x03') {
    why = "ASCII request with a broken layout";
    return false;
  }
  unsigned sum = 0;
  for (int i = 1; i <= 13; ++i) sum += static_cast<quint8>(f.at(i));
  char check[3];
  std::snprintf(check, sizeof check, "%02X", sum & 0xFFu);
  if (f.at(14) != check[0] || f.at(15) != check[1]) {
    why = "ASCII request with wrong check digits";
    return false;
  }
  if (f.at(4) != 'R' && f.at(4) != 'W') {
    why = "ASCII request with an unknown command";
    return false;
  }
  out.write = f.at(4) == 'W';
  const char* letter = f.at(5) != '\0' ? std::strchr(kGroupLetters, f.at(5)) : nullptr;
  // "--" stands for a station or a number without two digits: no device takes it.
  const auto twoDigits = [&f](int pos) {
    if (f.at(pos) == '-' && f.at(pos + 1) == '-') return -1;
    const int tens = DecimalDigit(f.at(pos)), units = DecimalDigit(f.at(pos + 1));
    return tens < 0 || units < 0 ? -2 : 10 * tens + units;
  };
  const int station = twoDigits(1);
  const int number = twoDigits(6);
  if (letter == nullptr || station < -1 || number < -1) {
    why = "ASCII request with a bad group, station or number";
    return false;
  }
  out.area = static_cast<qint32>(letter - kGroupLetters);
  out.station = station;
  out.number = number;
  quint32 word = 0;
  for (int i = 9; i <= 12; ++i) {
    const int digit = UpperHexDigit(f.at(i));
    if (digit < 0) {
      why = "ASCII request with a bad data digit";
      return false;
    }
    word = (word << 4) | static_cast<quint32>(digit);
  }
  if (!out.write && word != 0) {
    why = "ASCII read request with data other than 0000";
    return false;
  }
  if (out.write) out.words.append(static_cast<quint16>(word));
  return true;
}

quint32 BigEndian(const QByteArray& f, int first, int bytes) {
  quint32 value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<quint8>(f.at(first + i));
  return value;
}

// A packed request: length, originId, access, tag, station, area(2), address(4), count(2),
// aux1(4), aux2(4), a write's data bytes, check byte.
bool ParsePacked(const QByteArray& f, WireRequest& out, std::string& why) {
  out.packed = true;
  if (f.size() < 22 || static_cast<quint8>(f.at(0)) != (f.size() & 0xFF)) {
    why = "packed request with a wrong length byte";
    return false;
  }
  unsigned sum = 0;
  for (qsizetype i = 0; i + 1 < f.size(); ++i) sum += static_cast<quint8>(f.at(i));
  if (static_cast<quint8>(f.at(f.size() - 1)) != (sum & 0xFFu)) {
    why = "packed request with a wrong check byte";
    return false;
  }
  const quint8 access = static_cast<quint8>(f.at(2));
  if (access > 1 || (access == 0 && f.size() != 22) || (access == 1 && f.size() % 2 != 0)) {
    why = "packed request whose access does not fit its length";
    return false;
  }
  out.write = access == 1;
  out.station = static_cast<quint8>(f.at(4));
  out.area = static_cast<qint32>(BigEndian(f, 5, 2));
  out.number = static_cast<qint32>(BigEndian(f, 7, 4));
  out.count = static_cast<qint32>(BigEndian(f, 11, 2));
  if (out.write) {
    const QByteArray data = f.mid(21, f.size() - 22);
    for (qsizetype i = 0; i < data.size() / 2; ++i) out.words.append(WordAt(data, i));
  }
  return true;
}

enum class Answer { Good, GoodLongerLength, BadCheck, NoReply, WrongLength, Nak, Stray };

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::Good:
      return "good";
    case Answer::GoodLongerLength:
      return "good, longer length given";
    case Answer::BadCheck:
      return "bad check sum";
    case Answer::NoReply:
      return "no reply";
    case Answer::WrongLength:
      return "wrong length";
    case Answer::Nak:
      return "NAK";
    case Answer::Stray:
      return "reply to another function code";
  }
  return "?";
}

bool IsGoodAnswer(Answer answer) {
  return answer == Answer::Good || answer == Answer::GoodLongerLength;
}

// The status the host reads for a reply that failed and was not repeated.
qint32 GiveUpStatus(Answer answer, qint32 originId) {
  using cycle::ReplyKind;
  switch (answer) {
    case Answer::NoReply:
      return cycle::StatusCode(ReplyKind::NoReply, originId);
    case Answer::WrongLength:
      return cycle::StatusCode(ReplyKind::WrongLength, originId);
    default:
      return cycle::StatusCode(ReplyKind::BadReply, originId);
  }
}

QByteArray WithNumber(QByteArray request, qint32 number) {
  request[6] = static_cast<char>('0' + number / 10);
  request[7] = static_cast<char>('0' + number % 10);
  return request;
}

enum class Queue { Read, Write, OnceRead };

Queue QueueOf(const VarInfo& var) {
  if (var.access == 1) return Queue::Write;
  return var.originId == 0 && var.requestId == -1 ? Queue::Read : Queue::OnceRead;
}

// Counts the read-list rebuilds that host threads start and finish, so that the communication
// thread can tell whether one overlapped its request.
struct RebuildCounter {
  std::atomic<qint64> started{0};
  std::atomic<qint64> finished{0};
};

// The serial side: asks for a frame, answers it, hands the answer to DataCom and checks what the
// driver made of it.
class Line {
 public:
  Line(FRENIC5000G11S_P11S& driverObject, ComInfo& settings, Findings& findingsSink,
       CallbackLog& callbackLog, RebuildCounter& rebuildCounter, quint32 seed)
      : subject(driverObject),
        probe(driverObject),
        info(settings),
        findings(findingsSink),
        callbacks(callbackLog),
        rebuilds(rebuildCounter),
        random(seed) {}

  // One round: false when the driver had nothing to send.
  bool Serve(bool onlyGood) {
    // A request may take several rounds; a rebuild counts from the round of its first frame.
    if (probe.FrameList().isEmpty()) rebuildsDoneAtRequestStart = rebuilds.finished.load();
    const ComFrame* frame = subject.ComCommunication();
    if (frame == nullptr) return false;
    const ComFrame sent = *frame;  // DataCom may drop the frame
    ++requests;

    WireRequest request;
    std::string why;
    const bool parsed = sent.frame.size() == 16 && sent.frame.at(0) == '\x01'
                            ? ParseAscii(sent.frame, request, why)
                            : ParsePacked(sent.frame, request, why);
    if (!parsed) {
      findings.Add(why);
    } else {
      CheckCarriesEntry(sent, request);
    }

    // A frame this side cannot read goes unanswered, as on a real line.
    // Nor does a frame that names no station or code of a device (digits "--", or a packed
    // read past code 99, whose reply could not name it).
    const bool answerable = parsed && request.station >= 0 && request.station < kCodes &&
                            request.number >= 0 && (request.write || request.number < kCodes);
    const Answer answer = !answerable ? Answer::NoReply
                          : onlyGood  ? Answer::Good
                                      : PickAnswer(request);
    QByteArray reply = parsed ? MakeReply(sent, request, answer) : QByteArray();
    qint32 length = static_cast<qint32>(reply.size());
    if (answer == Answer::GoodLongerLength) length += 7;  // the driver counts only what is there

    const VarInfo& var = sent.var;
    const bool storesRead = var.access == 0 && var.area >= 0 && var.area < kFirstWriteArea &&
                            var.address >= 0 && var.address < kAreaWords;
    const quint16 before = storesRead ? StoredWord(var.area, var.address) : 0;

    callbacks.calls.clear();
    const bool passNull = answer == Answer::NoReply && requests % 2 == 0;
    const VarInfo* result = subject.DataCom(passNull ? nullptr : &reply, length);
    if (result == nullptr) {
      findings.Add("DataCom gave no result record");
      return true;
    }
    const qint32 status = result->status;
    const bool finished = status != cycle::kStatusRepeating && probe.FrameList().isEmpty();
    const std::string what = std::string(" (") + AnswerName(answer) + " to " +
                             (request.packed ? "a packed " : "an ASCII ") +
                             (var.access == 1 ? "write of " : "read of ") +
                             Place(var.area, var.address) + ")";

    // The status code. Failed replies of one request count up to the retry limit; the one past
    // it gives the request up, and a request that completes starts the count again.
    if (IsGoodAnswer(answer)) {
      if (status != cycle::kStatusGood) {
        findings.Add("status " + std::to_string(status) + " for a good reply" + what);
      }
      if (finished) failuresSinceGiveUp = 0;
    } else {
      // A refusal ends its request at once; other failures are repeated up to the limit.
      const bool givesUp = Refuses(answer, request) || ++failuresSinceGiveUp > kRetryLimit;
      if (givesUp) failuresSinceGiveUp = 0;
      const qint32 expected =
          givesUp ? GiveUpStatus(answer, var.originId) : cycle::kStatusRepeating;
      if (status != expected) {
        findings.Add("status " + std::to_string(status) + " for a failed reply, expected " +
                     std::to_string(expected) + what);
      }
    }
    if (base::Load(info.retryCount) != failuresSinceGiveUp) {
      findings.Add("retryCount " + std::to_string(base::Load(info.retryCount)) + ", expected " +
                   std::to_string(failuresSinceGiveUp) + what);
      failuresSinceGiveUp = base::Load(info.retryCount);
    }

    // The frame list: a repeated frame is the same frame; a request goes on with its own frames.
    if (status == cycle::kStatusRepeating) {
      if (probe.FrameList().isEmpty() || probe.FrameList().constFirst().frame != sent.frame) {
        findings.Add("a repeated request lost its frame" + what);
      }
    } else if (!probe.FrameList().isEmpty()) {
      const VarInfo next = probe.FrameList().constFirst().var;
      if (!IsGoodAnswer(answer) || next.originId != var.originId ||
          next.requestId != var.requestId || next.area != var.area || next.address != var.address ||
          QueueOf(var) != Queue::Write) {
        findings.Add("the next frame in flight does not continue the request" + what);
      }
    }

    // A finished or given-up request reports its own entry, unless a rebuild replaced the read
    // list under it.
    const bool rebuildOverlapped = rebuilds.started.load() != rebuildsDoneAtRequestStart;
    if (finished && !(QueueOf(var) == Queue::Read && rebuildOverlapped)) {
      if (result->originId != var.originId || result->requestId != var.requestId ||
          result->area != var.area || result->address != var.address ||
          result->station != var.station || result->access != var.access) {
        findings.Add("the result record names another entry than the request answered" + what +
                     ": got origin " + std::to_string(result->originId) + " request " +
                     std::to_string(result->requestId) + " " +
                     Place(result->area, result->address));
      }
      if (!result->data.isEmpty()) findings.Add("the result record carries data" + what);
    }

    // The store: a good read shows the inverter's value, anything else leaves the word alone.
    if (storesRead) {
      const quint16 after = StoredWord(var.area, var.address);
      const quint16 expected = IsGoodAnswer(answer) ? ReadWord(var.area, var.address) : before;
      if (after != expected) {
        findings.Add("word holds " + std::to_string(after) + ", expected " +
                     std::to_string(expected) + what);
      }
    }

    CheckCallback(var, status, finished, what);
    return true;
  }

  qint64 Requests() const { return requests; }

 private:
  // Stretches of few failures, in which the queues can fill up to their limits, take turns with
  // stretches of many, in which requests are repeated and given up often.
  Answer PickAnswer(const WireRequest& request) {
    const bool quiet = requests / 1500 % 2 == 0;
    const int roll = std::uniform_int_distribution<int>(0, 999)(random);
    if (roll >= (quiet ? 10 : 200)) return roll % 20 == 0 ? Answer::GoodLongerLength : Answer::Good;
    switch (roll % 5) {
      case 0:
        return Answer::BadCheck;
      case 1:
        return Answer::NoReply;
      case 2:
        return Answer::WrongLength;
      case 3:
        return Answer::Nak;
      // A packed read is not echoed, so a stray reply there would be taken; answer it damaged.
      default:
        return request.packed ? Answer::BadCheck : Answer::Stray;
    }
  }

  // The error code of this round's NAK: 71 to 79 in turn.
  quint8 NakCode() const { return static_cast<quint8>(0x47 + requests % 9); }

  // True when the answer is the inverter's refusal of a request it understood (NAK 75 to 80). The
  // packed write's NAK is a single byte without a code.
  bool Refuses(Answer answer, const WireRequest& request) const {
    return answer == Answer::Nak && !(request.packed && request.write) && NakCode() >= 75 &&
           NakCode() <= 80;
  }

  QByteArray MakeReply(const ComFrame& sent, const WireRequest& request, Answer answer) {
    if (answer == Answer::NoReply) return QByteArray();
    if (request.packed && request.write) {
      switch (answer) {
        case Answer::BadCheck:
          return QByteArray(1, '\x07');
        case Answer::WrongLength:
          return QByteArray(2, '\x06');
        case Answer::Nak:
          return QByteArray(1, '\x15');
        default:
          return QByteArray(1, '\x06');
      }
    }
    const qint32 number = request.number;  // 0..99: only such frames are answered
    const qint32 strayNumber = (number + 1) % kCodes;
    QByteArray good;
    QByteArray stray;
    if (request.packed) {
      const char letter = kGroupLetters[request.area];
      good = testing_replies::AckReply(request.station, 'R', letter, number,
                                       ReadMagnitude(request.area, number), ReadNegative(number));
    } else if (request.write) {
      good = testing_replies::AckFor(sent.frame, request.words.value(0));
      stray = testing_replies::AckFor(WithNumber(sent.frame, strayNumber), request.words.value(0));
    } else {
      good = testing_replies::AckFor(sent.frame, ReadMagnitude(request.area, number),
                                     ReadNegative(number));
      stray = testing_replies::AckFor(WithNumber(sent.frame, strayNumber),
                                      ReadMagnitude(request.area, strayNumber),
                                      ReadNegative(strayNumber));
    }
    switch (answer) {
      case Answer::BadCheck:
        good[11] =
            good.at(11) == '0' ? '1' : '0';  // a data digit, the check digits left as they are
        return good;
      case Answer::WrongLength:
        if (requests % 2 == 0) return good.left(good.size() - 1);
        return good + '\x03';
      case Answer::Nak:
        return testing_replies::NakFor(good, NakCode());
      case Answer::Stray:
        return stray;
      default:
        return good;
    }
  }

  // The frame carries its queue entry: the entry's group, station and function code, and for a
  // write words that the entry holds and that a host could have written there.
  void CheckCarriesEntry(const ComFrame& sent, const WireRequest& request) {
    const VarInfo& var = sent.var;
    const std::string where = " in the frame for " + Place(var.area, var.address);
    if (request.write != (var.access == 1)) findings.Add("wrong command" + where);
    if (request.area != var.area) findings.Add("wrong group" + where);
    const qint32 stationDigits = var.station >= 0 && var.station < kCodes ? var.station : -1;
    if (request.station != (request.packed ? var.station & 0xFF : stationDigits)) {
      findings.Add("wrong station" + where);
    }
    if (var.access == 1 && var.area < kFirstWriteArea)
      findings.Add("a write to a read area" + where);
    if (var.access == 0 && var.area >= kFirstWriteArea)
      findings.Add("a read of a write area" + where);
    if (var.access == 1 && var.data.size() != 2 * static_cast<qsizetype>(var.count)) {
      findings.Add("a write entry whose data does not fit its count" + where);
      return;
    }
    if (request.packed) {
      if (request.number != var.address || request.count != (var.count & 0xFFFF)) {
        findings.Add("wrong address or count" + where);
      }
      if (request.write && request.words.size() != var.count)
        findings.Add("wrong data size" + where);
      for (qsizetype i = 0; request.write && i < request.words.size() && i < var.count; ++i) {
        if (request.words.at(i) != WordAt(var.data, i) ||
            !IsWriteWord(var.area, var.address + static_cast<qint32>(i), request.words.at(i))) {
          findings.Add("a word the host never wrote" + where);
        }
      }
      return;
    }
    const auto digitsOf = [](qint32 address) { return address < kCodes ? address : -1; };
    if (!request.write) {
      if (request.number != digitsOf(var.address)) findings.Add("wrong function code" + where);
      return;
    }
    for (qint32 i = 0; i < var.count; ++i) {
      if (digitsOf(var.address + i) != request.number) continue;
      if (request.number < 0) return;  // one of the words past code 99: which one, "--" hides
      if (request.words.value(0) != WordAt(var.data, i) ||
          !IsWriteWord(var.area, var.address + i, request.words.value(0))) {
        findings.Add("a word the host never wrote" + where);
      }
      return;
    }
    findings.Add("a function code outside the write" + where);
  }

  // Each one-shot group hears one callback: 1 from its last block done well, 2 from a block
  // given up or from the purge after any give-up (the given-up group first).
  void CheckCallback(const VarInfo& var, qint32 status, bool finished, const std::string& what) {
    if (finished && !cycle::IsGood(status) && QueueOf(var) == Queue::OnceRead &&
        (callbacks.calls.empty() || callbacks.calls.front().originId != var.originId ||
         callbacks.calls.front().requestId != var.requestId)) {
      findings.Add("a given-up one-shot group was not told" + what);
    }
    if (callbacks.calls.empty()) return;
    if (!finished) {
      findings.Add("a callback while a request goes on" + what);
      return;
    }
    const bool good = cycle::IsGood(status);
    if (good && (callbacks.calls.size() > 1 || QueueOf(var) != Queue::OnceRead)) {
      findings.Add("a callback for a request that is not a finished one-shot read" + what);
    }
    for (size_t i = 0; i < callbacks.calls.size(); ++i) {
      const CallbackCall& call = callbacks.calls[i];
      if (call.context != kCallbackContext) findings.Add("callback with a wrong context" + what);
      // Writes number their requests apart from one-shot reads: only a one-shot read has a group.
      const bool ownGroup = QueueOf(var) == Queue::OnceRead && call.originId == var.originId &&
                            call.requestId == var.requestId;
      if (good && !ownGroup) {
        findings.Add("a callback for another group than the one finished" + what);
      }
      if (!good && ownGroup && i != 0) findings.Add("the given-up group is not told first" + what);
      const qint32 expected = good ? 1 : 2;
      if (call.result != expected) {
        findings.Add("callback result " + std::to_string(call.result) + " after status " +
                     std::to_string(status) + what);
      }
      if (!callbacks.groups.insert({call.originId, call.requestId}).second) {
        findings.Add("a second callback for one group" + what);
      }
    }
  }

  quint16 StoredWord(qint32 area, qint32 address) {
    QByteArray out;
    subject.GetRegisterData(area, QString::number(address), &out, 1);
    return out.size() == 2 ? WordAt(out, 0) : 0xFFFF;
  }

  FRENIC5000G11S_P11S& subject;
  DriverProbe probe;
  ComInfo& info;
  Findings& findings;
  CallbackLog& callbacks;
  RebuildCounter& rebuilds;
  std::mt19937 random;
  qint64 requests = 0;
  qint64 rebuildsDoneAtRequestStart = 0;
  qint32 failuresSinceGiveUp = 0;  // the driver's retryCount as this side counts it
};

// What each run changes.
struct StressCase {
  const char* name;
  qint32 mode;    // ComInfo.mode at the start
  bool flipMode;  // a host thread switches between ASCII and packed frames
  quint32 seed;
};

void PrintTo(const StressCase& row, std::ostream* out) { *out << row.name; }

const StressCase kCases[] = {
    {"Ascii", 0, false, 11},
    {"Packed", 1, false, 23},
    // Frames already built keep their form; a request built after the change takes the new one.
    {"ModeChanges", 0, true, 37},
};

constexpr int kHostIterations = 20000;
constexpr qint64 kLeastRounds = 20000;   // the line goes on at least this far
constexpr qint64 kMostRounds = 2000000;  // and never further, however slow the hosts are

// What one host thread does, op by op, with its own generator.
class Host {
 public:
  Host(FRENIC5000G11S_P11S& driverObject, ComInfo& settings, Findings& findingsSink,
       RebuildCounter& rebuildCounter, const StressCase& stressCase, int index)
      : subject(driverObject),
        probe(driverObject),
        info(settings),
        findings(findingsSink),
        rebuilds(rebuildCounter),
        row(stressCase),
        originId(index + 1),
        random(stressCase.seed * 100 + static_cast<quint32>(index)) {}

  void Run() {
    for (int iteration = 0; iteration < kHostIterations; ++iteration) {
      if (originId == 1 && iteration % 16 == 0) {
        base::Store(info.writeTarget, base::Load(info.writeTarget) == 2 ? 0 : 2);
      }
      if (row.flipMode && originId == 2 && iteration % 8 == 0) {
        base::Store(info.mode, base::Load(info.mode) == 0 ? 1 : 0);
      }
      const int op = Between(0, 99);
      if (op < 25) {
        ReadStore();
      } else if (op < 45) {
        SetWords();
      } else if (op < 65) {
        QueueWrite();
      } else if (op < 90) {
        QueueOnceRead();
      } else if (op < 93) {
        RebuildReadList();
      } else {
        CheckQueueLengths();
      }
    }
  }

  qint32 OnceReadsIssued() const { return onceReadRequests; }
  qsizetype LongestWriteQueue() const { return longestWriteQueue; }
  qsizetype LongestOnceReadQueue() const { return longestOnceReadQueue; }

 private:
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  void ReadStore() {
    const qint32 area = Between(0, kAreaCount);  // 9 is no area: nothing comes back
    const qint32 address = Between(0, kAreaWords - 1);
    const qint32 count = Between(1, 100);
    QByteArray out;
    if (subject.GetRegisterData(area, QString::number(address), &out, count) != 1) {
      findings.Add("GetRegisterData refused a valid address");
    }
    const qint32 available = area < kAreaCount ? std::min(count, kAreaWords - address) : 0;
    if (out.size() != 2 * available) {
      findings.Add("GetRegisterData gave " + std::to_string(out.size()) + " bytes for " +
                   std::to_string(count) + " words from " + Place(area, address));
      return;
    }
    for (qint32 i = 0; i < available; ++i) {
      const quint16 word = WordAt(out, i);
      if (!WordIsPossible(area, address + i, word)) {
        findings.Add("a word nobody could have put there: " + std::to_string(word) + " at " +
                     Place(area, address + i));
      }
    }
  }

  void SetWords() {
    const qint32 area = Between(kFirstWriteArea, kAreaCount - 1);
    const qint32 count = Between(1, 3 * kBlockSize);
    const qint32 address = Between(0, kCodes - count);
    const QByteArray data = WriteData(area, address, count, Between(0, kGenerations - 1));
    const QString text =
        Between(0, 3) == 0 ? " " + QString::number(address) + " " : QString::number(address);
    const qint32 queued = subject.SetRegisterData(QStringLiteral("set"), area, text, kStation,
                                                  &data, count, originId, ++setRequests);
    NoteWriteQueue(queued);
  }

  void QueueWrite() {
    VarInfo var;
    var.originId = originId;
    var.requestId = ++writeRequests;
    var.access = 1;
    var.mode = base::Load(info.mode);
    var.tag = kTag;
    var.label = QStringLiteral("write");
    var.area = Between(kFirstWriteArea, kAreaCount - 1);
    // Few places and three counts, so that new writes often replace queued ones.
    const qint32 counts[] = {1, 4, 8};
    var.count = counts[Between(0, 2)];
    var.address = 8 * Between(0, kCodes / 8 - 1);
    var.addressText = QString::number(var.address);
    var.station = kStation;
    var.data = WriteData(var.area, var.address, var.count, Between(0, kGenerations - 1));
    NoteWriteQueue(subject.AddListWriteVar(&var, 0));
  }

  void QueueOnceRead() {
    const qint32 count = Between(1, 10);
    const qint32 address = Between(0, kCodes - count);
    VarInfo var;
    var.originId = originId;
    var.requestId = ++onceReadRequests;
    var.access = 0;
    var.mode = base::Load(info.mode);
    var.tag = kTag;
    var.label = QStringLiteral("once");
    var.addressText =
        Between(0, 3) == 0 ? "  " + QString::number(address) : QString::number(address);
    var.area = Between(0, kFirstWriteArea - 1);
    var.station = 99;  // replaced by the default station: the settings are single-station
    var.count = count;
    var.aux1 = -1;
    const qint32 length = subject.AddListOnceReadVar(&var, 0);
    if (length < 1 || length > kQueueLimit) {
      findings.Add("one-shot queue length " + std::to_string(length) + " after an add");
    }
    longestOnceReadQueue = std::max<qsizetype>(longestOnceReadQueue, length);
    // The converting form leaves the last block's fields in the record.
    const qint32 lastOffset = (count - 1) / kBlockSize * kBlockSize;
    if (var.station != kStation || var.aux1 != 0 || var.aux2 != 0 ||
        var.address != address + lastOffset || var.count != count - lastOffset) {
      findings.Add("the converting add left wrong fields for " + std::to_string(count) +
                   " words from " + Place(var.area, address));
    }
  }

  void RebuildReadList() {
    std::vector<HostVar> vars(static_cast<size_t>(Between(0, 3)));
    QList<HostVar*> list;
    qint32 words = 0;
    for (HostVar& var : vars) {
      var = HostVar{};
      var.area = static_cast<quint8>(Between(0, kFirstWriteArea - 1));
      var.wordCount = Between(1, 20);
      var.addressText = QString::number(Between(0, kCodes - var.wordCount));
      var.label = QStringLiteral("cyclic");
      words += var.wordCount;
      list.append(&var);
      if (Between(0, 4) == 0) list.append(nullptr);  // a hole in the host's list is skipped
    }
    rebuilds.started.fetch_add(1);
    const qint32 length = subject.ReCreatReadVarList(&list);
    rebuilds.finished.fetch_add(1);
    if (length != words) {
      findings.Add("the rebuilt read list has " + std::to_string(length) + " entries for " +
                   std::to_string(words) + " words");
    }
  }

  void CheckQueueLengths() {
    const DriverProbe::QueueLengths lengths = probe.LockedQueueLengths();
    if (lengths.write > kQueueLimit || lengths.onceRead > kQueueLimit) {
      findings.Add("a queue past its limit: " + std::to_string(lengths.write) + " writes, " +
                   std::to_string(lengths.onceRead) + " one-shot reads");
    }
  }

  void NoteWriteQueue(qint32 length) {
    if (length > kQueueLimit) findings.Add("write queue length " + std::to_string(length));
    longestWriteQueue = std::max<qsizetype>(longestWriteQueue, length);
  }

  FRENIC5000G11S_P11S& subject;
  DriverProbe probe;
  ComInfo& info;
  Findings& findings;
  RebuildCounter& rebuilds;
  const StressCase& row;
  const qint32 originId;
  std::mt19937 random;
  qint32 setRequests = 0;
  qint32 writeRequests = 0;
  qint32 onceReadRequests = 0;
  qsizetype longestWriteQueue = 0;
  qsizetype longestOnceReadQueue = 0;
};

// Every queued entry is whole: its fields are ones a host gave or the rebuild made.
void CheckQueueEntries(DriverProbe& probe, Findings& findings) {
  if (probe.WriteVarList().size() > kQueueLimit) findings.Add("write queue past its limit");
  if (probe.OnceReadVarList().size() > kQueueLimit) findings.Add("one-shot queue past its limit");
  for (const VarInfo& var : probe.WriteVarList()) {
    bool whole = var.access == 1 && var.area >= kFirstWriteArea && var.area < kAreaCount &&
                 var.station == kStation &&
                 var.data.size() == 2 * static_cast<qsizetype>(var.count);
    for (qint32 i = 0; whole && i < var.count; ++i) {
      whole = IsWriteWord(var.area, var.address + i, WordAt(var.data, i));
    }
    if (!whole) findings.Add("a broken write entry for " + Place(var.area, var.address));
  }
  for (const VarInfo& var : probe.OnceReadVarList()) {
    if (var.access != 0 || var.area < 0 || var.area >= kFirstWriteArea || var.count < 1 ||
        var.count > kBlockSize || var.station != kStation || var.originId < 1 ||
        var.originId > kHostThreads) {
      findings.Add("a broken one-shot entry for " + Place(var.area, var.address));
    }
  }
  for (const VarInfo& var : probe.ReadVarList()) {
    if (var.access != 0 || var.area < 0 || var.area >= kFirstWriteArea || var.count != 1 ||
        var.originId != 0 || var.requestId != -1 || var.address < 0 || var.address >= kAreaWords) {
      findings.Add("a broken read-list entry for " + Place(var.area, var.address));
    }
  }
}

void CheckWholeStore(DriverProbe& probe, Findings& findings) {
  for (qint32 area = 0; area < kAreaCount; ++area) {
    for (qint32 address = 0; address < kAreaWords; ++address) {
      const quint16 word = static_cast<quint16>(probe.Word(area, address));
      if (!WordIsPossible(area, address, word)) {
        findings.Add("the store ends with " + std::to_string(word) + " at " + Place(area, address));
      }
    }
  }
}

class CycleStress : public testing::TestWithParam<StressCase> {};

TEST_P(CycleStress, HostThreadsAgainstTheCycle) {
  const StressCase& row = GetParam();
  FRENIC5000G11S_P11S subject;
  DriverProbe probe(subject);
  ComInfo info{};
  info.blockSize = kBlockSize;
  info.defaultStation = kStation;
  info.retryLimit = kRetryLimit;
  info.mode = row.mode;
  info.tag = kTag;
  info.writeTarget = 2;
  info.callbackContext = kCallbackContext;
  subject.SetComInfo(&info);
  CallbackLog callbacks;
  theCallbackLog = &callbacks;
  subject.RegistCallBackFuncIntf(RecordCallback, 0);

  std::vector<HostVar> firstVars(3);
  QList<HostVar*> firstList;
  for (size_t i = 0; i < firstVars.size(); ++i) {
    firstVars[i] = HostVar{};
    firstVars[i].area = static_cast<quint8>(i);
    // The first crosses code 99: its words from 100 on name no code and are never answered.
    firstVars[i].addressText = QString::number(95 + 100 * static_cast<int>(i));
    firstVars[i].wordCount = 10;
    firstList.append(&firstVars[i]);
  }
  ASSERT_EQ(30, subject.ReCreatReadVarList(&firstList));

  Findings findings;
  RebuildCounter rebuilds;
  Line line(subject, info, findings, callbacks, rebuilds, row.seed);
  std::vector<Host> hosts;
  hosts.reserve(kHostThreads);
  for (int i = 0; i < kHostThreads; ++i)
    hosts.emplace_back(subject, info, findings, rebuilds, row, i);

  std::latch start(kHostThreads + 1);
  std::atomic<int> hostsRunning{kHostThreads};
  std::thread communication([&] {
    start.arrive_and_wait();
    // Rounds, not requests, bound the loop: the rebuilt read list may well be empty.
    for (qint64 round = 0; (hostsRunning.load() > 0 || round < kLeastRounds) && round < kMostRounds;
         ++round) {
      if (!line.Serve(/*onlyGood=*/false)) std::this_thread::yield();
    }
  });
  std::vector<std::thread> hostThreads;
  for (Host& host : hosts) {
    hostThreads.emplace_back([&start, &hostsRunning, &host] {
      start.arrive_and_wait();
      host.Run();
      hostsRunning.fetch_sub(1);
    });
  }
  for (std::thread& thread : hostThreads) thread.join();
  communication.join();

  CheckQueueEntries(probe, findings);
  CheckWholeStore(probe, findings);
  for (const auto& [originId, requestId] : callbacks.groups) {
    if (originId < 1 || originId > kHostThreads ||
        requestId > hosts[static_cast<size_t>(originId - 1)].OnceReadsIssued() || requestId < 1) {
      findings.Add("a callback for a group nobody queued: origin " + std::to_string(originId) +
                   " request " + std::to_string(requestId));
    }
  }

  // Quiet end: the hosts are gone, every reply is good. The queues empty, and a new read list
  // goes round with every word the inverter's value.
  if (row.flipMode) base::Store(info.mode, row.mode);
  qint64 rounds = 0;
  while ((!probe.WriteVarList().isEmpty() || !probe.OnceReadVarList().isEmpty() ||
          !probe.FrameList().isEmpty()) &&
         rounds < 40 * kQueueLimit) {
    line.Serve(/*onlyGood=*/true);
    ++rounds;
  }
  EXPECT_TRUE(probe.WriteVarList().isEmpty() && probe.OnceReadVarList().isEmpty())
      << "the queues did not empty in " << rounds << " good rounds";
  std::vector<HostVar> lastVars(kFirstWriteArea);
  QList<HostVar*> lastList;
  for (qint32 area = 0; area < kFirstWriteArea; ++area) {
    lastVars[static_cast<size_t>(area)] = HostVar{};
    lastVars[static_cast<size_t>(area)].area = static_cast<quint8>(area);
    lastVars[static_cast<size_t>(area)].addressText = QString::number(5 + 10 * area);
    lastVars[static_cast<size_t>(area)].wordCount = 20;
    lastList.append(&lastVars[static_cast<size_t>(area)]);
  }
  const qint32 listLength = subject.ReCreatReadVarList(&lastList);
  ASSERT_EQ(20 * kFirstWriteArea, listLength);
  for (qint32 i = 0; i <= listLength; ++i) line.Serve(/*onlyGood=*/true);
  for (qint32 area = 0; area < kFirstWriteArea; ++area) {
    for (qint32 address = 5 + 10 * area; address < 25 + 10 * area; ++address) {
      EXPECT_EQ(ReadWord(area, address), static_cast<quint16>(probe.Word(area, address)))
          << Place(area, address) << " after a good round of the read list";
    }
  }
  EXPECT_EQ(1, base::Load(info.cycleDone)) << "a good round of the read list sets cycleDone";
  CheckWholeStore(probe, findings);

  qsizetype longestWrites = 0;
  qsizetype longestOnceReads = 0;
  for (const Host& host : hosts) {
    longestWrites = std::max(longestWrites, host.LongestWriteQueue());
    longestOnceReads = std::max(longestOnceReads, host.LongestOnceReadQueue());
  }
  RecordProperty("requests", static_cast<int>(line.Requests()));
  RecordProperty("callbacks", static_cast<int>(callbacks.total));
  RecordProperty("longestWriteQueue", static_cast<int>(longestWrites));
  RecordProperty("longestOnceReadQueue", static_cast<int>(longestOnceReads));
  std::printf(
      "[ stress   ] %s: %lld requests, %lld callbacks, longest queues %lld writes, "
      "%lld one-shot reads\n",
      row.name, static_cast<long long>(line.Requests()), static_cast<long long>(callbacks.total),
      static_cast<long long>(longestWrites), static_cast<long long>(longestOnceReads));
  theCallbackLog = nullptr;
  EXPECT_EQ(0, findings.Count()) << findings.Examples();
}

INSTANTIATE_TEST_SUITE_P(Modes, CycleStress, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StressCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
