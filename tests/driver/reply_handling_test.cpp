/*
 * Runs the inverter driver through whole exchanges and checks what a reply, good or failed, does
 * to status, queues, stored words, counters and callbacks. A Rig queues entries, Send takes the
 * next frame, a reply is built from that frame, and Answer hands it to DataCom, whose result
 * carries the status. The tests then look inside through DriverProbe, the settings record and the
 * recorded callbacks. That record of callbacks is shared by the tests and emptied when a Rig is
 * built, so a case needs its own Rig before it checks callbacks.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "support/driver_probe.h"
#include "support/replies.h"
#include "support/records.h"

namespace {

using testing_records::Bytes;
using testing_records::WordData;
using testing_records::ReadEntry;
using testing_records::GoodReplyTo;

using testing_replies::AckFor;
using testing_replies::AckReply;
using testing_replies::FixCheckDigits;
using testing_replies::NakFor;
using testing_replies::WithByte;

// Builds one block of a one-shot read in area 8. Blocks with the same originId and requestId form
// one group, so tests make a three-block group by repeating both ids with addresses such as 10, 11
// and 12.
VarInfo OnceEntry(qint32 originId, qint32 requestId, qint32 address, qint32 station = 1) {
  VarInfo entry = ReadEntry(station, 8, address);
  entry.originId = originId;
  entry.requestId = requestId;
  return entry;
}

// Builds a write entry, access 1. The count is in words and is given apart from the data, so a
// caller must keep the two in step: WordData({1, 2, 3}) goes with count 3, which ASCII mode sends
// as three frames.
VarInfo WriteEntry(qint32 station, qint32 area, qint32 address, const QByteArray& data,
                   qint32 count) {
  VarInfo entry;
  entry.access = 1;
  entry.station = station;
  entry.area = area;
  entry.address = address;
  entry.count = count;
  entry.data = data;
  return entry;
}

// The same reply with a wrong (but upper-case) low check digit.
QByteArray WithBadCheck(QByteArray reply) {
  // Byte 15 is the last of the 16-byte reply. A '0' there becomes '1' and anything else becomes
  // '0', so the digit differs from the right one whatever the reply was.
  reply[15] = reply.at(15) == '0' ? '1' : '0';
  return reply;
}

// Nak: the device's error reply to a request garbled on the way (format error, 74), which a
// repeat may cure. Refused: its error reply to a request it understood and refused (write
// refused, 79), which a repeat gets again.
enum class Outcome { Good, BadCheck, Nak, Refused, NoReply, WrongLength };

// The NAK with `code` that the inverter sends in place of the good reply to the frame: the
// fields of an ASCII request, or of the ASCII read of a packed read's entry, echoed.
QByteArray NakTo(const ComFrame& frame, quint8 code) { return NakFor(GoodReplyTo(frame), code); }

// Keeps the length apart from the bytes because DataCom takes both. An empty array with length 0
// stands for a line that stayed silent.
struct Received {
  QByteArray bytes;
  qint32 length;
};

// Builds the reply from the frame itself, so the fields that the driver compares with its request
// match and the chosen outcome is the one thing wrong. The value is the data word of the good
// reply; the two error replies carry a code in its place.
Received ReplyFor(const ComFrame& frame, Outcome outcome, quint16 value = 0x0BB8) {
  const QByteArray good = GoodReplyTo(frame, value);
  switch (outcome) {
    case Outcome::Good:
      return {good, static_cast<qint32>(good.size())};
    case Outcome::BadCheck:
      return {WithBadCheck(good), 16};
    case Outcome::Nak:
      return {NakTo(frame, 0x4A), 16};
    case Outcome::Refused:
      return {NakTo(frame, 0x4F), 16};
    case Outcome::NoReply:
      return {QByteArray(), 0};
    case Outcome::WrongLength:
      // One byte short of the 16 that an ASCII reply has, which the driver reports as a wrong
      // length (71 for originId 0) and not as a bad check (11).
      return {good.left(15), 15};
  }
  // The cases above return for each enumerator, so this is reached just for a value outside the
  // enum.
  return {QByteArray(), 0};
}

// One call of the one-shot callback. In the expectations below, result 1 means that the group
// finished with a good reply and 2 that it failed. The defaulted comparison lets whole vectors of
// calls be compared, order included.
struct CallbackCall {
  qint32 context;
  qint32 originId;
  qint32 requestId;
  qint32 result;
  bool operator==(const CallbackCall&) const = default;
};

// GoogleTest finds this printer through the argument's namespace, so it must stay in the same
// namespace as CallbackCall; otherwise a failed comparison prints raw bytes.
void PrintTo(const CallbackCall& call, std::ostream* out) {
  *out << "{context " << call.context << ", origin " << call.originId << ", request "
       << call.requestId << ", result " << call.result << "}";
}

// Global because the driver is given a plain function pointer, which can't carry a Rig with it.
std::vector<CallbackCall> callbackCalls;

// Notes the calls in the order in which they arrive, which the purge tests compare with the queue
// order.
void RecordCallback(qint32 context, qint32 originId, qint32 requestId, qint32 result) {
  callbackCalls.push_back({context, originId, requestId, result});
}

// Arbitrary but not 0, so that a context the driver failed to pass on would show up in the
// recorded calls.
constexpr qint32 kContext = 55;
constexpr qint32 kCallbackUser = 77;  // stored by the driver, never passed

// One driver with its settings record: ASCII mode, station 1, no retries, the recorder as
// callback.
struct Rig {
  // Must stay ahead of probe, which is initialised from it: members are built in the order of
  // declaration.
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  DriverProbe probe{driver};

  Rig() {
    // Drops the calls of the case before. Building a second Rig part-way through a case would lose
    // the calls already recorded.
    callbackCalls.clear();
    info.defaultStation = 1;
    info.callbackContext = kContext;
    // The driver works on this very record and not on a snapshot: tests change retryLimit, mode or
    // tag after this point and read retryCount, framesDone and cycleDone back from it.
    driver.SetComInfo(&info);
    driver.RegistCallBackFuncIntf(&RecordCallback, kCallbackUser);
  }

  void AddRead(const VarInfo& entry) { driver.AddListReadVar(&entry); }
  void AddOnceRead(VarInfo entry) { driver.AddListOnceReadVar(&entry, /*plainAppend=*/1); }
  void AddWrite(const VarInfo& entry) { driver.AddListWriteVar(&entry, /*plainAppend=*/1); }
  // Puts a word straight into the local store, with no frame sent. Station 1 also serves for tests
  // that read from station 12 or 3, as they find the preset word by area and address alone. The
  // usual 0x7777 is a marker: if it is still there after a reply, nothing was stored.
  void Preset(qint32 area, qint32 address, quint16 value) {
    driver.WriteLocalRegister(WriteEntry(1, area, address, WordData({value}), 1));
  }

  // Called again while a frame is unanswered or being repeated, this gives the same bytes again
  // and does not move on to the next entry.
  const ComFrame* Send() { return driver.ComCommunication(); }
  VarInfo* Answer(const QByteArray& reply) {
    return driver.DataCom(&reply, static_cast<qint32>(reply.size()));
  }
  // Passes the recorded length as it is, where the overload above takes it from the array.
  VarInfo* Answer(const Received& reply) { return driver.DataCom(&reply.bytes, reply.length); }
  // Sends the next frame and answers it; the status the host reads, or -1 when nothing was sent.
  qint32 Exchange(Outcome outcome, quint16 value = 0x0BB8) {
    const ComFrame* frame = Send();
    // Not a driver status. It lets a test tell an idle line from status 0, which means that the
    // request will be repeated.
    if (frame == nullptr) return -1;
    // DataCom returns null for a frame in flight when the driver has no settings record, so
    // Exchange needs a record to be set.
    return Answer(ReplyFor(*frame, outcome, value))->status;
  }
};

// --- Status codes --------------------------------------------------------------------------

constexpr qint32 kOrigins[] = {0, 11, 12, -1};

// One outcome under one of the two handlers. The driver picks the handler by comparing the entry's
// tag with the tag in the settings record.
struct StatusCase {
  const char* name;
  Outcome outcome;
  bool sameTag;
  qint32 codes[4];  // by kOrigins
};

// A failure code is a base plus x: 10 for a failed check or error reply, 40 for no reply, 70 for a
// wrong length, and 100 more under the other-tag handler. x is originId + 1 for originId 0 and 11,
// and 1 for 12 and -1. So a silent line gives 40 + 12 = 52 for originId 11, and 41 for 12. Good
// replies give 1 or 100 without x.
const StatusCase kStatusCases[] = {
    {"good, same tag", Outcome::Good, true, {1, 1, 1, 1}},
    {"bad check, same tag", Outcome::BadCheck, true, {11, 22, 11, 11}},
    {"error reply, same tag", Outcome::Nak, true, {11, 22, 11, 11}},
    {"refusal, same tag", Outcome::Refused, true, {11, 22, 11, 11}},
    {"no reply, same tag", Outcome::NoReply, true, {41, 52, 41, 41}},
    {"15 bytes, same tag", Outcome::WrongLength, true, {71, 82, 71, 71}},
    {"good, other tag", Outcome::Good, false, {100, 100, 100, 100}},
    {"bad check, other tag", Outcome::BadCheck, false, {111, 122, 111, 111}},
    {"error reply, other tag", Outcome::Nak, false, {111, 122, 111, 111}},
    {"refusal, other tag", Outcome::Refused, false, {111, 122, 111, 111}},
    {"no reply, other tag", Outcome::NoReply, false, {141, 152, 141, 141}},
    {"15 bytes, other tag", Outcome::WrongLength, false, {171, 182, 171, 171}},
};

// Crosses the twelve outcomes with the four origins, each on a fresh Rig. With retryLimit 0 a
// failure is final at the first reply, so the status read is the failure code and not the 0 of a
// repeat.
TEST(ReplyStatus, CodeByOutcomeHandlerAndOrigin) {
  for (const StatusCase& c : kStatusCases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << c.name << ", originId " << kOrigins[i]);
      Rig rig;
      rig.info.tag = 3;  // not 0, so a handler choice made against 0 shows
      // Raised beforehand so that a failed reply can be seen to take it back to 0.
      rig.info.cycleDone = 1;
      VarInfo entry = ReadEntry(12, 8, 9);
      entry.originId = kOrigins[i];
      entry.tag = c.sameTag ? 3 : 0;
      rig.AddRead(entry);
      rig.Preset(8, 9, 0x7777);

      // An idle call gives the address of the driver's one result variable. The checks after the
      // exchange read through this old pointer, which works because the driver refills the same
      // object.
      const VarInfo* result = rig.driver.DataCom(nullptr, 0);  // nothing in flight yet
      const qint32 status = rig.Exchange(c.outcome, 0x0BB8);
      EXPECT_EQ(c.codes[i], status);
      EXPECT_EQ(result, &rig.probe.ResultVar());
      EXPECT_EQ(kOrigins[i], result->originId);
      EXPECT_TRUE(rig.probe.FrameList().isEmpty());
      if (c.outcome == Outcome::Good) {
        EXPECT_EQ(0x0BB8, rig.probe.Word(8, 9));
        EXPECT_EQ(0, rig.probe.LastFailed());
        EXPECT_EQ(0, rig.info.retryCount);
      } else {
        EXPECT_EQ(0x7777, rig.probe.Word(8, 9));  // a failed reply stores nothing
        EXPECT_EQ(1, rig.probe.LastFailed());
        EXPECT_EQ(0, rig.info.cycleDone);
        EXPECT_EQ(0, rig.info.retryCount);  // given up at once: retryLimit 0
      }
    }
  }
}

// Access 2 is neither the read nor the write of the other tests. Even a good reply then fails the
// check, with 11 or 111, and its value is not stored.
TEST(ReplyStatus, AccessOtherThanReadOrWriteFailsTheCheck) {
  for (const bool sameTag : {true, false}) {
    SCOPED_TRACE(sameTag ? "same tag" : "other tag");
    Rig rig;
    VarInfo entry = ReadEntry(1, 0, 3);
    entry.access = 2;
    entry.tag = sameTag ? 0 : 1;
    rig.AddRead(entry);
    EXPECT_EQ(sameTag ? 11 : 111, rig.Exchange(Outcome::Good));
    EXPECT_EQ(0, rig.probe.Word(0, 3));
  }
}

// One write and the status wanted for each of its frames, under the other-tag handler.
struct OtherTagCase {
  const char* name;
  qint32 aux1;
  qint32 words;               // of an ASCII write: frames of one request
  std::vector<qint32> codes;  // one per frame
};

TEST(ReplyStatus, OtherTagGoodCodeByAux1AndFramesDone) {
  // With aux1 -1 the other-tag handler reports 1 unless framesDone was 1 before the reply.
  const OtherTagCase cases[] = {
      {"aux1 0, one frame", 0, 1, {100}},
      {"aux1 0, three frames", 0, 3, {100, 100, 100}},
      {"aux1 -1, one frame", -1, 1, {1}},
      {"aux1 -1, three frames", -1, 3, {1, 100, 1}},
  };
  for (const OtherTagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.tag = 2;
    QByteArray data;
    // Appends the words 0x100, 0x101 and so on, so the data length keeps step with c.words.
    for (qint32 i = 0; i < c.words; ++i) data += WordData({static_cast<quint16>(0x100 + i)});
    VarInfo entry = WriteEntry(1, 7, 20, data, c.words);
    entry.aux1 = c.aux1;
    rig.AddWrite(entry);
    // Traced for aux1 -1 and three frames: framesDone is 0, 1 and 2 before the replies, so the
    // codes are 1, 100 and 1. The 0x9999 in the replies is there to be noticed if a write's reply
    // were stored.
    for (qint32 code : c.codes) EXPECT_EQ(code, rig.Exchange(Outcome::Good, 0x9999));
    EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
    EXPECT_EQ(0x100, rig.probe.Word(7, 20));  // nothing is stored from a write's reply
  }
}

// --- Repeats and give-up -------------------------------------------------------------------

struct FailureCase {
  const char* name;
  Outcome outcome;
  qint32 code;  // for originId 0, same tag
};

// Refused is left out on purpose: an error reply of that kind ends the request at the first reply
// whatever the retry limit, so it doesn't fit the loop below.
const FailureCase kFailures[] = {
    {"bad check", Outcome::BadCheck, 11},
    {"error reply", Outcome::Nak, 11},
    {"no reply", Outcome::NoReply, 41},
    {"15 bytes", Outcome::WrongLength, 71},
};

// With retryLimit 3 the first three failures give status 0 and raise retryCount to 1, 2 and 3; the
// fourth gives the failure code and sets the count back to 0. With limit 0 the loop is skipped and
// the first failure is final.
TEST(ReplyRepeat, RepeatsUpToTheRetryLimitThenGivesUp) {
  for (const qint32 limit : {0, 1, 3}) {
    for (const FailureCase& c : kFailures) {
      SCOPED_TRACE(testing::Message() << c.name << ", retryLimit " << limit);
      Rig rig;
      rig.info.retryLimit = limit;
      rig.AddRead(ReadEntry(1, 0, 1));
      rig.AddRead(ReadEntry(1, 0, 2));
      // Kept to compare with the repeats. This Send gets no answer, so the Send that follows must
      // hand out the same frame again.
      const QByteArray sent = rig.Send()->frame;

      for (qint32 repeat = 1; repeat <= limit; ++repeat) {
        const ComFrame* frame = rig.Send();
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(sent, frame->frame);
        EXPECT_EQ(0, rig.Answer(ReplyFor(*frame, c.outcome))->status);
        EXPECT_EQ(repeat, rig.info.retryCount);
        EXPECT_EQ(1, rig.probe.FrameList().size());
        // A repeated request keeps its place; if it rotated here, the repeat and the list would no
        // longer be about the same entry.
        EXPECT_EQ(1, rig.probe.ReadVarList().first().address);  // still at the head
      }
      // The request is still in flight after the permitted repeats, so the last try is sent with
      // the same bytes too.
      const ComFrame* last = rig.Send();
      ASSERT_NE(nullptr, last);
      EXPECT_EQ(sent, last->frame);
      EXPECT_EQ(c.code, rig.Answer(ReplyFor(*last, c.outcome))->status);
      EXPECT_EQ(0, rig.info.retryCount);
      EXPECT_TRUE(rig.probe.FrameList().isEmpty());
      // The result names the entry that was given up, although the head of the read list has
      // already moved on to address 2.
      EXPECT_EQ(1, rig.probe.ResultVar().address);
      EXPECT_EQ(2, rig.probe.ReadVarList().first().address);  // moved to the end
      EXPECT_EQ(1, rig.probe.ReadVarList().last().address);
    }
  }
}

// The failure mark and the retry count are both raised by the silent line and both cleared by the
// good reply to the repeat, and the value comes from that second reply.
TEST(ReplyRepeat, GoodReplyAfterARepeatFinishesTheRequest) {
  Rig rig;
  rig.info.retryLimit = 1;
  rig.AddRead(ReadEntry(1, 0, 4));
  EXPECT_EQ(0, rig.Exchange(Outcome::NoReply));
  EXPECT_EQ(1, rig.probe.LastFailed());
  EXPECT_EQ(1, rig.info.retryCount);
  EXPECT_EQ(1, rig.Exchange(Outcome::Good, 0x0042));
  EXPECT_EQ(0, rig.probe.LastFailed());
  EXPECT_EQ(0x0042, rig.probe.Word(0, 4));
  EXPECT_EQ(0, rig.info.retryCount);  // the count is the request's: the next starts afresh
}

// Replies to successive requests of the read list: 'G' good, 'F' failed. The retry count is the
// failed replies of the request in flight, so a noisy line gives up only a request that fails
// more than retryLimit times in a row.
struct RetrySequenceCase {
  // The reply string and the statuses run in parallel, one character to one status.
  const char* name;
  qint32 retryLimit;
  const char* replies;
  std::vector<qint32> statuses;  // one per reply
  qint32 retryCountAfter;
};

// Traced for "FFFG" with limit 2: two failures give 0 and 0, the third exceeds the limit and gives
// 11, and the good reply then belongs to the next entry and gives 1. In "GFF" with limit 3 the
// last request is still in flight, so the count stays at 2.
TEST(ReplyRepeat, RetryCountIsPerRequest) {
  const RetrySequenceCase cases[] = {
      // One failed reply on each of three requests with good replies between: none given up.
      {"one failure on each of three requests", 2, "FGFGFG", {0, 1, 0, 1, 0, 1}, 0},
      {"two failures, then good, twice", 2, "FFGFFG", {0, 0, 1, 0, 0, 1}, 0},
      {"three failures in a row give up", 2, "FFFG", {0, 0, 11, 1}, 0},
      {"a repeat left over is not counted for the next", 1, "FGFG", {0, 1, 0, 1}, 0},
      {"retryLimit 0 gives up on the first failure", 0, "GFG", {1, 11, 1}, 0},
      {"failures in flight", 3, "GFF", {1, 0, 0}, 2},
  };
  for (const RetrySequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.retryLimit = c.retryLimit;
    // Three entries, so that successive finished requests are different ones and a count carried
    // over from one to the next would be seen.
    for (qint32 address = 1; address <= 3; ++address) rig.AddRead(ReadEntry(1, 0, address));
    std::vector<qint32> statuses;
    for (const char* reply = c.replies; *reply != '\0'; ++reply) {
      statuses.push_back(rig.Exchange(*reply == 'G' ? Outcome::Good : Outcome::BadCheck));
    }
    EXPECT_EQ(c.statuses, statuses);
    EXPECT_EQ(c.retryCountAfter, rig.info.retryCount);
  }
}

TEST(ReplyRepeat, WritesQueuedBehindANoisyLineAreNotLost) {
  // One damaged reply in ten must not give up a request, and so must not empty the write queue
  // (a stop command was lost that way).
  Rig rig;
  rig.info.retryLimit = 2;
  for (qint32 address = 1; address <= 4; ++address) rig.AddRead(ReadEntry(1, 8, address));
  for (int exchange = 0; exchange < 40; ++exchange) {
    // S06 = 0, a stop command, queued so that the line's third failure falls on it.
    if (exchange == 23) rig.AddWrite(WriteEntry(1, 7, 6, WordData({0}), 1));
    // Exchanges 3, 13, 23 and 33 are damaged. The write queued at 23 goes out in that same
    // exchange, is damaged, and is repeated at 24. Were failures added up across requests, the
    // third one would exceed the limit of 2 and give up the write.
    const qint32 status = rig.Exchange(exchange % 10 == 3 ? Outcome::BadCheck : Outcome::Good);
    ASSERT_TRUE(status == 0 || status == 1) << "exchange " << exchange << ": " << status;
  }
  EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());  // the stop went out and was answered
}

// --- Purge on give-up ----------------------------------------------------------------------

enum class Served { ReadList, OneShot, Write };

// What is being served when the line falls silent, and the calls expected from the purge. The code
// follows the served entry's originId: 4 gives 40 + 4 + 1 = 45, the others 41.
struct PurgeCase {
  const char* name;
  Served served;
  qint32 code;  // no reply, by the served entry's originId
  std::vector<CallbackCall> calls;
};

// With multiStation 0 a request given up for want of a reply takes the queued writes and one-shot
// reads with it. Each one-shot group dropped that way is told result 2, so its requester isn't
// left waiting.
TEST(ReplyPurge, GiveUpEmptiesTheQueuesWithOneStation) {
  const PurgeCase cases[] = {
      {"read-list request", Served::ReadList, 41, {{kContext, 5, 1, 2}, {kContext, 6, 1, 2}}},
      // The given-up group hears first, then each purged group, in queue order.
      {"one-shot request",
       Served::OneShot,
       45,
       {{kContext, 4, 9, 2}, {kContext, 5, 1, 2}, {kContext, 6, 1, 2}}},
      {"write request", Served::Write, 41, {{kContext, 5, 1, 2}, {kContext, 6, 1, 2}}},
  };
  for (const PurgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    switch (c.served) {
      case Served::ReadList:
        rig.AddRead(ReadEntry(1, 0, 1));
        break;
      case Served::OneShot:
        rig.AddOnceRead(OnceEntry(4, 9, 1));
        break;
      case Served::Write:
        rig.AddWrite(WriteEntry(1, 7, 1, WordData({1}), 1));
        break;
    }
    // The served entry must be in flight before the rest is queued; otherwise one of the later
    // entries could be sent in its place and the case would test something else.
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    // The host queues more while the request is in flight.
    rig.AddWrite(WriteEntry(1, 7, 2, WordData({2}), 1));
    rig.AddWrite(WriteEntry(1, 7, 3, WordData({3}), 1));
    rig.AddOnceRead(OnceEntry(5, 1, 2));
    rig.AddOnceRead(OnceEntry(6, 1, 3));

    EXPECT_EQ(c.code, rig.Answer(ReplyFor(*frame, Outcome::NoReply))->status);
    EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
    EXPECT_TRUE(rig.probe.OnceReadVarList().isEmpty());
    EXPECT_EQ(c.calls, callbackCalls);
  }
}

// With multiStation set, the purge goes by the failed station. Station 2 fails here, so the queued
// entries of stations 1 and 3 have to survive it in their old order.
TEST(ReplyPurge, GiveUpRemovesOnlyTheFailedStationWithSeveralStations) {
  // The purged groups of the failed station are told, in queue order.
  const std::vector<CallbackCall> told = {{kContext, 4, 1, 2}, {kContext, 4, 3, 2}};
  const PurgeCase cases[] = {
      {"read-list request", Served::ReadList, 41, told},
      {"write request", Served::Write, 41, told},
  };
  for (const PurgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.multiStation = 1;
    if (c.served == Served::ReadList) {
      rig.AddRead(ReadEntry(2, 0, 1));
    } else {
      rig.AddWrite(WriteEntry(2, 7, 9, WordData({9}), 1));
    }
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    // Station 2 stands both between and after the others, so a purge that stopped at its first
    // match, or skipped the neighbour of a removed entry, would leave one behind.
    for (qint32 station : {1, 2, 3, 2}) {
      rig.AddWrite(WriteEntry(station, 7, 10 * station, WordData({1}), 1));
    }
    // Requests 1 and 3 are for station 2 and are told that they failed; request 2 is for station
    // 1, stays queued and hears nothing yet.
    rig.AddOnceRead(OnceEntry(4, 1, 1, /*station=*/2));
    rig.AddOnceRead(OnceEntry(4, 2, 2, /*station=*/1));
    rig.AddOnceRead(OnceEntry(4, 3, 3, /*station=*/2));

    EXPECT_EQ(c.code, rig.Answer(ReplyFor(*frame, Outcome::NoReply))->status);
    EXPECT_EQ(2, rig.probe.ResultVar().station);
    ASSERT_EQ(2, rig.probe.WriteVarList().size());
    EXPECT_EQ(1, rig.probe.WriteVarList().at(0).station);
    EXPECT_EQ(3, rig.probe.WriteVarList().at(1).station);
    ASSERT_EQ(1, rig.probe.OnceReadVarList().size());
    EXPECT_EQ(1, rig.probe.OnceReadVarList().first().station);
    EXPECT_EQ(c.calls, callbackCalls);
  }
}

// The counterpart of the two tests above: the same kind of entries is queued during the exchange,
// and a good reply must leave both queues as they are.
TEST(ReplyPurge, GoodReplyPurgesNothing) {
  Rig rig;
  rig.AddRead(ReadEntry(1, 0, 1));
  const ComFrame* frame = rig.Send();
  ASSERT_NE(nullptr, frame);
  rig.AddWrite(WriteEntry(1, 7, 2, WordData({2}), 1));
  rig.AddOnceRead(OnceEntry(5, 1, 2));
  EXPECT_EQ(1, rig.Answer(GoodReplyTo(*frame))->status);
  EXPECT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(1, rig.probe.OnceReadVarList().size());
}

// --- The one-shot callback -----------------------------------------------------------------

struct GroupCase {
  // The outer vector has one item for each block and the inner one that block's replies, so
  // {NoReply, Good} is a block that needed one repeat.
  const char* name;
  std::vector<std::vector<Outcome>> blocks;  // the replies to each block of the group
  qint32 result;
};

// The callback waits for the last block of the group, repeats included. In the last case, two
// silent replies exceed the retry limit of 1 on the third block, and the one call then carries
// result 2.
TEST(ReplyCallback, OncePerGroupWithTheLastBlocksResult) {
  const GroupCase cases[] = {
      {"all good", {{Outcome::Good}, {Outcome::Good}, {Outcome::Good}}, 1},
      {"first repeated, then good",
       {{Outcome::NoReply, Outcome::Good}, {Outcome::Good}, {Outcome::Good}},
       1},
      {"last repeated, then good",
       {{Outcome::Good}, {Outcome::Good}, {Outcome::BadCheck, Outcome::Good}},
       1},
      {"last given up",
       {{Outcome::Good}, {Outcome::Good}, {Outcome::NoReply, Outcome::NoReply}},
       2},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.retryLimit = 1;
    for (qint32 block = 0; block < 3; ++block) rig.AddOnceRead(OnceEntry(4, 9, 10 + block));

    for (size_t block = 0; block < c.blocks.size(); ++block) {
      for (Outcome outcome : c.blocks[block]) rig.Exchange(outcome);
      // Checked after each block but the last, as a call for every block would otherwise pass for
      // the right number only at the end.
      if (block + 1 < c.blocks.size()) {
        EXPECT_TRUE(callbackCalls.empty()) << "after block " << block;
      }
    }
    EXPECT_EQ(std::vector<CallbackCall>({{kContext, 4, 9, c.result}}), callbackCalls);
    EXPECT_TRUE(rig.probe.OnceReadVarList().isEmpty());
  }
}

// A group is found by both ids and not by its place in the queue. After the first block of (4, 9)
// its other block is still fourth in line, so the calls come in the order (4, 10), (5, 9), (4, 9).
TEST(ReplyCallback, GroupIsOriginAndRequestWhereverItsBlocksStand) {
  Rig rig;
  rig.AddOnceRead(OnceEntry(4, 9, 1));
  rig.AddOnceRead(OnceEntry(4, 10, 2));  // same origin, other request
  rig.AddOnceRead(OnceEntry(5, 9, 3));   // same request number, other origin
  rig.AddOnceRead(OnceEntry(4, 9, 4));

  rig.Exchange(Outcome::Good);
  EXPECT_TRUE(callbackCalls.empty());  // a block of its group is still queued
  rig.Exchange(Outcome::Good);
  rig.Exchange(Outcome::Good);
  rig.Exchange(Outcome::Good);
  EXPECT_EQ(
      std::vector<CallbackCall>({{kContext, 4, 10, 1}, {kContext, 5, 9, 1}, {kContext, 4, 9, 1}}),
      callbackCalls);
}

// The record has tag 1 and the entry tag 0, so the other-tag handler finishes the block. It leaves
// the queue after a good reply and after a failure alike, with no call.
TEST(ReplyCallback, NoneForTheOtherTagHandler) {
  for (const Outcome outcome : {Outcome::Good, Outcome::NoReply}) {
    SCOPED_TRACE(outcome == Outcome::Good ? "good" : "given up");
    Rig rig;
    rig.info.tag = 1;
    rig.AddOnceRead(OnceEntry(4, 9, 1));  // tag 0
    rig.Exchange(outcome);
    EXPECT_TRUE(rig.probe.OnceReadVarList().isEmpty());
    EXPECT_TRUE(callbackCalls.empty());
  }
}

// How one-shot groups end: each with exactly one callback, whatever happens to its blocks.
struct GroupEndingCase {
  const char* name;
  qint32 multiStation;
  // A plain function pointer, so the lambdas in the table can't capture and must reach the driver
  // through the Rig they are given.
  void (*run)(Rig& rig);
  std::vector<CallbackCall> calls;
  qsizetype blocksLeft;
};

// Here a failure can hit a block anywhere in its group. The requester must be told once: neither a
// second time when the remaining blocks go, nor not at all when its group is purged without having
// been served.
TEST(ReplyCallback, EveryGroupEndsWithOneCallback) {
  const GroupEndingCase cases[] = {
      {"last block good",
       0,
       [](Rig& rig) {
         for (qint32 block = 0; block < 3; ++block) rig.AddOnceRead(OnceEntry(4, 9, 10 + block));
         for (int i = 0; i < 3; ++i) rig.Exchange(Outcome::Good);
       },
       {{kContext, 4, 9, 1}},
       0},
      {"middle block given up: told at once, the rest leaves without a second",
       0,
       [](Rig& rig) {
         for (qint32 block = 0; block < 3; ++block) rig.AddOnceRead(OnceEntry(4, 9, 10 + block));
         rig.Exchange(Outcome::Good);
         // originId 4 gives 40 + 4 + 1 = 45. The group's third block goes in the same step, which
         // is why the next Exchange finds nothing to send.
         EXPECT_EQ(45, rig.Exchange(Outcome::NoReply));
         EXPECT_EQ(-1, rig.Exchange(Outcome::Good));  // nothing left to send
       },
       {{kContext, 4, 9, 2}},
       0},
      {"first block given up, then the purged groups in queue order",
       0,
       [](Rig& rig) {
         rig.AddOnceRead(OnceEntry(4, 9, 10));
         rig.AddOnceRead(OnceEntry(5, 1, 20));
         rig.AddOnceRead(OnceEntry(4, 9, 11));
         rig.AddOnceRead(OnceEntry(6, 1, 30));
         rig.AddOnceRead(OnceEntry(5, 1, 21));
         rig.Exchange(Outcome::NoReply);
       },
       {{kContext, 4, 9, 2}, {kContext, 5, 1, 2}, {kContext, 6, 1, 2}},
       0},
      {"several stations: only the failed station's groups are purged",
       1,
       [](Rig& rig) {
         rig.AddOnceRead(OnceEntry(4, 9, 10, /*station=*/2));
         rig.AddOnceRead(OnceEntry(5, 1, 20, /*station=*/1));
         rig.AddOnceRead(OnceEntry(6, 1, 30, /*station=*/2));
         rig.Exchange(Outcome::NoReply);
         // Station 2 failed, so its served group and the purged group (6, 1) are gone, and the one
         // block left belongs to station 1.
         EXPECT_EQ(1, rig.probe.OnceReadVarList().size());
         rig.Exchange(Outcome::Good);  // the other station's group completes
       },
       {{kContext, 4, 9, 2}, {kContext, 6, 1, 2}, {kContext, 5, 1, 1}},
       0},
      {"several stations: a group told it failed leaves whole",
       1,
       [](Rig& rig) {
         rig.AddRead(ReadEntry(2, 0, 1));
         const ComFrame* frame = rig.Send();
         // Queued after the read of station 2 is in flight. The group then has one block at the
         // failed station and one at station 1.
         rig.AddOnceRead(OnceEntry(5, 1, 20, /*station=*/2));
         // This block goes too, although its station did not fail: the group has already been told
         // result 2, and serving the block later would bring a second call.
         rig.AddOnceRead(OnceEntry(5, 1, 21, /*station=*/1));
         rig.Answer(ReplyFor(*frame, Outcome::NoReply));
       },
       {{kContext, 5, 1, 2}},
       0},
      {"a group of another tag hears nothing, as from the other-tag handler",
       0,
       [](Rig& rig) {
         rig.AddRead(ReadEntry(1, 0, 1));
         const ComFrame* frame = rig.Send();
         VarInfo otherTag = OnceEntry(5, 1, 20);
         // The record's tag is 0, so the purge drops this block without a call, while the tag 0
         // group behind it is told.
         otherTag.tag = 1;
         rig.AddOnceRead(otherTag);
         rig.AddOnceRead(OnceEntry(6, 1, 30));
         rig.Answer(ReplyFor(*frame, Outcome::NoReply));
       },
       {{kContext, 6, 1, 2}},
       0},
  };
  for (const GroupEndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.multiStation = c.multiStation;
    c.run(rig);
    EXPECT_EQ(c.calls, callbackCalls);
    EXPECT_EQ(c.blocksLeft, rig.probe.OnceReadVarList().size());
  }
}

// Both entries carry ids that would name a one-shot group, so it is the queue they come from, and
// not their ids, that keeps the callback quiet.
TEST(ReplyCallback, NoneForWritesAndTheReadList) {
  Rig rig;
  VarInfo write = WriteEntry(1, 7, 1, WordData({1}), 1);
  write.originId = 4;
  write.requestId = 9;
  rig.AddWrite(write);
  VarInfo read = ReadEntry(1, 0, 1);
  read.originId = 4;
  read.requestId = 9;
  rig.AddRead(read);
  // The write goes first and the read-list entry second, which is why the queue number checked
  // afterwards is 0, the read list's.
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(0, rig.probe.CurrentQueue());
  EXPECT_TRUE(callbackCalls.empty());
}

// A null callback must be passed over and not called; the block leaves its queue and the status is
// 1 as usual.
TEST(ReplyCallback, WithoutARegisteredCallbackTheBlockStillFinishes) {
  Rig rig;
  rig.driver.RegistCallBackFuncIntf(nullptr, 0);
  rig.AddOnceRead(OnceEntry(4, 9, 1));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_TRUE(rig.probe.OnceReadVarList().isEmpty());
  EXPECT_TRUE(callbackCalls.empty());
}

// --- cycleDone -----------------------------------------------------------------------------

TEST(ReplyCycleDone, RisesAfterOneMoreGoodRequestThanTheReadListHolds) {
  // cycleDone rises on good request number size + 1. With four entries the count goes 1, 2, 3, 4
  // with the flag still 0, and the fifth good request raises the flag and sets the count back to
  // 0.
  for (const qint32 size : {0, 1, 4}) {
    SCOPED_TRACE(testing::Message() << size << " read-list entries");
    Rig rig;
    rig.info.cycleDone = 0;
    for (qint32 i = 0; i < size; ++i) rig.AddRead(ReadEntry(1, 0, i));
    // An empty read list gives nothing to send, so a one-shot read supplies the single good
    // request that completes the cycle.
    if (size == 0) rig.AddOnceRead(OnceEntry(1, 1, 1));

    for (qint32 request = 1; request <= size; ++request) {
      ASSERT_EQ(1, rig.Exchange(Outcome::Good));
      EXPECT_EQ(0, rig.info.cycleDone) << "request " << request;
      EXPECT_EQ(request, rig.probe.GoodRequests());
    }
    ASSERT_EQ(1, rig.Exchange(Outcome::Good));
    EXPECT_EQ(1, rig.info.cycleDone);
    EXPECT_EQ(0, rig.probe.GoodRequests());
  }
}

// Two entries need three good requests in a row. The failure comes after two, so the count falls
// to 0 and three more are needed, the repeat of the failed request being the first of them.
TEST(ReplyCycleDone, FailedReplyStartsTheCountAgain) {
  Rig rig;
  rig.info.retryLimit = 5;
  rig.AddRead(ReadEntry(1, 0, 1));
  rig.AddRead(ReadEntry(1, 0, 2));
  rig.Exchange(Outcome::Good);
  rig.Exchange(Outcome::Good);
  ASSERT_EQ(2, rig.probe.GoodRequests());
  // Status 0: the request is repeated and not given up, and even so the count starts again.
  EXPECT_EQ(0, rig.Exchange(Outcome::BadCheck));
  EXPECT_EQ(0, rig.probe.GoodRequests());
  rig.Exchange(Outcome::Good);  // the repeat
  rig.Exchange(Outcome::Good);
  EXPECT_EQ(0, rig.info.cycleDone);
  rig.Exchange(Outcome::Good);
  EXPECT_EQ(1, rig.info.cycleDone);
}

// Three situations in which a good reply must leave the count alone. Two of them use an empty read
// list, where a single counted request would raise the flag at once.
TEST(ReplyCycleDone, NotCountedForOtherTagOrWhileDoneOrBeforeTheLastFrame) {
  {
    SCOPED_TRACE("other-tag handler");
    Rig rig;
    rig.info.tag = 1;
    rig.AddOnceRead(OnceEntry(1, 1, 1));  // tag 0, empty read list
    EXPECT_EQ(100, rig.Exchange(Outcome::Good));
    EXPECT_EQ(0, rig.info.cycleDone);
    EXPECT_EQ(0, rig.probe.GoodRequests());
  }
  {
    SCOPED_TRACE("cycle already done");
    Rig rig;
    rig.info.cycleDone = 1;
    rig.AddRead(ReadEntry(1, 0, 1));
    rig.AddRead(ReadEntry(1, 0, 2));
    rig.Exchange(Outcome::Good);
    EXPECT_EQ(0, rig.probe.GoodRequests());
  }
  {
    SCOPED_TRACE("request of two frames");
    Rig rig;
    // Two words make two ASCII frames. The first good reply gives status 1 but does not finish the
    // request, so it isn't counted; the second finishes it and raises the flag.
    rig.AddWrite(WriteEntry(1, 7, 1, WordData({1, 2}), 2));  // empty read list
    EXPECT_EQ(1, rig.Exchange(Outcome::Good));
    EXPECT_EQ(0, rig.info.cycleDone);
    EXPECT_EQ(0, rig.probe.GoodRequests());
    EXPECT_EQ(1, rig.Exchange(Outcome::Good));
    EXPECT_EQ(1, rig.info.cycleDone);
  }
}

// --- Finishing a request -------------------------------------------------------------------

TEST(ReplyFinish, ReadListIsServedInRotation) {
  // Five turns over three entries go once round and then two further. The reply value changes with
  // the turn, 0x10 up to 0x50, so the stored words show which turn served an entry last: address 1
  // in the fourth turn, 0x40, and address 3 in the third, 0x30.
  Rig rig;
  for (qint32 address = 1; address <= 3; ++address) rig.AddRead(ReadEntry(1, 0, address));
  std::vector<qint32> served;
  for (int turn = 0; turn < 5; ++turn) {
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    served.push_back(frame->var.address);
    rig.Answer(GoodReplyTo(*frame, static_cast<quint16>(0x10 * (turn + 1))));
  }
  EXPECT_EQ(std::vector<qint32>({1, 2, 3, 1, 2}), served);
  ASSERT_EQ(3, rig.probe.ReadVarList().size());
  // The probe's list begins with the entry to be served next, so after serving 1, 2, 3, 1, 2 it
  // reads 3, 1, 2.
  EXPECT_EQ(3, rig.probe.ReadVarList().at(0).address);
  EXPECT_EQ(1, rig.probe.ReadVarList().at(1).address);
  EXPECT_EQ(2, rig.probe.ReadVarList().at(2).address);
  EXPECT_EQ(0x40, rig.probe.Word(0, 1));
  EXPECT_EQ(0x50, rig.probe.Word(0, 2));
  EXPECT_EQ(0x30, rig.probe.Word(0, 3));
}

// The read list is served from a cursor and never moves: an entry added part-way through a round
// still comes after every entry that was there, the served ones included, as at the end of a
// list that turns.
TEST(ReplyFinish, EntryAddedPartWayThroughARoundIsServedLast) {
  Rig rig;
  for (qint32 address = 1; address <= 3; ++address) rig.AddRead(ReadEntry(1, 0, address));
  std::vector<qint32> served;
  // The ASSERT inside returns from the lambda and not from the test, so after a null frame the
  // checks below still run on a shorter served list.
  const auto serve = [&rig, &served](int requests) {
    for (int i = 0; i < requests; ++i) {
      const ComFrame* frame = rig.Send();
      ASSERT_NE(nullptr, frame);
      served.push_back(frame->var.address);
      EXPECT_EQ(1, rig.Answer(GoodReplyTo(*frame, 0x0100))->status);
    }
  };
  serve(1);
  const VarInfo added = ReadEntry(1, 0, 4);
  // The driver returns the number of entries in the list after the append.
  EXPECT_EQ(4, rig.driver.AddListReadVar(&added));
  std::vector<qint32> order;
  for (const VarInfo& entry : rig.probe.ReadVarList()) order.push_back(entry.address);
  EXPECT_EQ(std::vector<qint32>({2, 3, 1, 4}), order);
  serve(6);
  // Entry 1 was served before the fourth was added. The rest of that round is 2 and 3, then 1
  // again, and 4 comes after it.
  EXPECT_EQ(std::vector<qint32>({1, 2, 3, 1, 4, 2, 3}), served);
}

// The next request is built into the storage of the last one: a host that keeps a copy of a sent
// frame (for its trace, say) must still hold the bytes it sent.
TEST(ReplyFinish, AKeptCopyOfASentFrameKeepsItsBytes) {
  for (const qint32 mode : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Rig rig;
    rig.info.mode = mode;
    rig.AddRead(ReadEntry(1, 0, 1));
    rig.AddRead(ReadEntry(1, 0, 2));
    const ComFrame* first = rig.Send();
    ASSERT_NE(nullptr, first);
    // QByteArray copies share their storage until one of them is written through a method that
    // detaches. This copy therefore keeps its bytes only if the driver detaches or takes new
    // storage before it builds the next frame.
    const QByteArray kept = first->frame;
    const QByteArray asSent(kept.constData(), kept.size());  // a deep copy
    EXPECT_EQ(1, rig.Answer(GoodReplyTo(*first, 0x0100))->status);
    const ComFrame* second = rig.Send();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, second->var.address);
    // Makes sure that the two frames really differ; with equal bytes the check below would pass
    // even if the storage had been overwritten.
    EXPECT_NE(asSent, second->frame);
    EXPECT_EQ(asSent, kept);
  }
}

// Fills the descriptive fields with distinct values, so a field missing from the copy, or two
// fields swapped, shows. The data is the exception: it is left empty in the result.
TEST(ReplyFinish, ResultIsACopyOfTheFinishedEntryWithoutData) {
  Rig rig;
  rig.info.tag = 4;
  rig.info.retryLimit = 1;
  VarInfo entry = WriteEntry(12, 7, 1, WordData({0x0FA0}), 1);
  entry.originId = 3;
  entry.requestId = 8;
  entry.mode = 0;
  entry.tag = 4;
  entry.label = QStringLiteral("frequency");
  entry.addressText = QStringLiteral("1");
  entry.aux2 = 6;
  rig.AddWrite(entry);

  // This points to the driver's result variable, so it can be watched while the request is
  // repeated: the status becomes 0 but the ids and the label stay those of a variable not yet
  // filled.
  const VarInfo* repeating = rig.driver.DataCom(nullptr, 0);
  ASSERT_EQ(1, repeating->status);  // nothing in flight yet
  EXPECT_EQ(0, rig.Exchange(Outcome::NoReply));
  EXPECT_EQ(0, repeating->originId);  // a repeat finishes nothing
  EXPECT_TRUE(repeating->label.isEmpty());

  // The repeat is sent and answered in one step. Just now is the entry finished and copied into
  // the result.
  const VarInfo* result = rig.Answer(GoodReplyTo(*rig.Send()));
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1, result->status);
  EXPECT_EQ(3, result->originId);
  EXPECT_EQ(8, result->requestId);
  EXPECT_EQ(1, result->access);
  EXPECT_EQ(4, result->tag);
  EXPECT_EQ(QStringLiteral("frequency"), result->label);
  EXPECT_EQ(QStringLiteral("1"), result->addressText);
  EXPECT_EQ(7, result->area);
  EXPECT_EQ(1, result->address);
  EXPECT_EQ(12, result->station);
  EXPECT_EQ(1, result->count);
  EXPECT_EQ(6, result->aux2);
  EXPECT_TRUE(result->data.isEmpty());

  // With nothing in flight the host reads 1 and the last finished variable.
  const VarInfo* idle = rig.driver.DataCom(nullptr, 0);
  EXPECT_EQ(result, idle);
  EXPECT_EQ(1, idle->status);
  EXPECT_EQ(3, idle->originId);
  EXPECT_EQ(QStringLiteral("frequency"), idle->label);
}

// A well-formed reply arrives although no frame was sent. It must not be stored or counted, since
// there is no request to tell which word it belongs to.
TEST(ReplyFinish, NothingInFlightGivesStatusOne) {
  Rig rig;
  const QByteArray reply = AckReply(1, 'R', 'F', 3, 0x0042);
  const VarInfo* result = rig.Answer(reply);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1, result->status);
  EXPECT_EQ(0, result->originId);
  EXPECT_EQ(0, result->address);
  EXPECT_EQ(0, result->station);
  EXPECT_EQ(0, rig.probe.Word(0, 3));
  EXPECT_EQ(0, rig.info.framesDone);
}

// The two halves differ: with nothing in flight the driver can answer without a record, but a
// reply to a frame can't be judged without the tag, limits and counters that the record holds.
TEST(ReplyFinish, WithoutASettingsRecord) {
  {
    SCOPED_TRACE("nothing in flight");
    FRENIC5000G11S_P11S driver;
    const VarInfo* result = driver.DataCom(nullptr, 0);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(1, result->status);
  }
  {
    SCOPED_TRACE("a frame in flight");
    Rig rig;
    rig.AddRead(ReadEntry(1, 0, 3));
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    const QByteArray reply = GoodReplyTo(*frame, 0x0042);
    rig.driver.SetComInfo(nullptr);
    // Null and not a failure status. The reply isn't consumed, so the same bytes give status 1
    // once a record is set again.
    EXPECT_EQ(nullptr, rig.Answer(reply));
    EXPECT_EQ(1, rig.probe.FrameList().size());  // the frame waits for a settings record
    EXPECT_EQ(0, rig.probe.Word(0, 3));
    rig.driver.SetComInfo(&rig.info);
    EXPECT_EQ(1, rig.Answer(reply)->status);
    EXPECT_EQ(0x0042, rig.probe.Word(0, 3));
  }
}

// --- Error replies -------------------------------------------------------------------------

struct NakFillCase {
  // The code of an error reply fills the last two of the four data digits; the two places before
  // it can come as spaces or as zeros, and both must be read alike.
  const char* name;
  const char* fill;  // positions 9-10
};
const NakFillCase kNakFills[] = {{"spaces before the code", "  "}, {"zeros before the code", "00"}};

// An error reply has the shape of a good one, with its code where the data would be. Storing it
// would put 0x4A or 0x4F into M09 as if it were a reading, so the marker 0x7777 must survive both
// the repeat and the give-up.
TEST(ReplyError, ErrorReplyIsRepeatedAndItsCodeNeverStored) {
  for (const quint8 code : {0x4A, 0x4F}) {  // format error: repeated; write refused: final
    for (const NakFillCase& c : kNakFills) {
      SCOPED_TRACE(testing::Message() << c.name << ", error " << int(code));
      Rig rig;
      rig.info.retryLimit = 1;
      rig.AddRead(ReadEntry(12, 8, 9));
      rig.Preset(8, 9, 0x7777);
      const ComFrame* frame = rig.Send();
      ASSERT_NE(nullptr, frame);
      QByteArray nak = NakFor(frame->frame, code);
      nak[9] = c.fill[0];
      nak[10] = c.fill[1];
      // The fill bytes are part of what the check digits cover. Without new digits the reply would
      // fail as a damaged one and its code would not be tested.
      FixCheckDigits(nak);

      // Just the format error takes this extra round: with retryLimit 1 its first reply is
      // repeated with status 0 and the second ends the request. The refusal goes straight to 11
      // below.
      if (code == 0x4A) {
        EXPECT_EQ(0, rig.Answer(nak)->status);
        EXPECT_EQ(0x7777, rig.probe.Word(8, 9));
        EXPECT_EQ(1, rig.probe.FrameList().size());
      }
      EXPECT_EQ(11, rig.Answer(nak)->status);
      EXPECT_EQ(0x7777, rig.probe.Word(8, 9));
      EXPECT_TRUE(rig.probe.FrameList().isEmpty());
    }
  }
}

TEST(ReplyError, WriteRefusedByTheDeviceLeavesTheQueueAtOnce) {
  // The manual's replies to a write of S01 = 0x0FA0 at station 12: link priority error, 76.
  const QByteArray nakSpaces = Bytes({0x01, 0x31, 0x32, 0x15, 0x57, 0x53, 0x30, 0x31, 0x20, 0x20,
                                      0x20, 0x34, 0x43, 0x03, 0x35, 0x44});
  // Read by position: SOH, station "12", NAK, 'W', 'S', "01", a space for the polarity, two fill
  // characters, the code "4C" (76), ETX and the check digits. The digits are the low byte of the
  // sum from the station to ETX: 0x25D gives "5D" with spaces, and two zeros in their place add
  // 0x20, which gives "7D".
  const QByteArray nakZeros = Bytes({0x01, 0x31, 0x32, 0x15, 0x57, 0x53, 0x30, 0x31, 0x20, 0x30,
                                     0x30, 0x34, 0x43, 0x03, 0x37, 0x44});
  for (const QByteArray& nak : {nakSpaces, nakZeros}) {
    SCOPED_TRACE(testing_records::Hex(nak));
    Rig rig;
    rig.info.retryLimit = 2;
    rig.AddWrite(WriteEntry(12, 7, 1, WordData({0x0FA0}), 1));
    rig.AddWrite(WriteEntry(12, 7, 6, WordData({0x0001}), 1));  // S06: run forward
    ASSERT_NE(nullptr, rig.Send());
    // The limit of 2 isn't used: the first error reply already ends the write. The run command
    // behind it must stay queued and be the next frame.
    EXPECT_EQ(11, rig.Answer(nak)->status);
    EXPECT_EQ(1, rig.probe.ResultVar().address);
    EXPECT_EQ(0, rig.info.retryCount);
    ASSERT_EQ(1, rig.probe.WriteVarList().size());  // the refused write is done with
    const ComFrame* next = rig.Send();
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(6, next->var.address);
    EXPECT_EQ(1, rig.Answer(GoodReplyTo(*next))->status);
    EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
  }
}

// --- Refusals ------------------------------------------------------------------------------

// A NAK that the inverter sends for a request it understood and refused ends that request at
// once: sent again, the request would be refused again, and the line and the station are fine,
// so nothing else queued is dropped. The NAKs a repeat may cure are repeated as any failed
// reply.
struct NakCodeCase {
  // An error code and its name for the trace; the two tables below sort the codes by what the
  // driver does with them.
  const char* name;
  quint8 code;
};

// Codes 75 to 80 end a request at the first reply.
const NakCodeCase kRefusals[] = {
    {"75 no such command", 0x4B},       {"76 link priority", 0x4C}, {"77 no writing right", 0x4D},
    {"78 no such function code", 0x4E}, {"79 write refused", 0x4F}, {"80 data out of range", 0x50},
};

// Codes on both sides of the refusals, 74 below and 81 and 82 above, so an error in either bound
// of the range would fail a test.
const NakCodeCase kRepeatedNaks[] = {
    {"74 format error: garbled on the way", 0x4A},
    {"81 busy with an earlier write", 0x51},
    {"82, no code of these models", 0x52},
};

// Served entry at station 2, and, queued while it is in flight, writes and one-shot groups of
// station 2 and of station 3: what a purge would drop, by multiStation.
struct RefusalRig : Rig {
  // Gives the served write and the served one-shot group a failure code of their own, 10 + 3 + 1 =
  // 14, unlike the 11 of an entry with originId 0.
  static constexpr qint32 kServedOrigin = 3;

  // Sends the entry to be judged before it queues the others, so that they wait behind a request
  // in flight. Returns null, with nothing more queued, when no frame came out; callers assert on
  // that.
  const ComFrame* ServeAndQueueBehind(Served served) {
    // Both reads are present in each variant. In the read-list variant the first is the one
    // served; in the others they show that the list did not turn.
    AddRead(ReadEntry(2, 8, 9));   // M09
    AddRead(ReadEntry(3, 8, 11));  // M11
    switch (served) {
      case Served::ReadList:
        break;
      case Served::OneShot:
        for (qint32 block = 0; block < 3; ++block) {
          AddOnceRead(OnceEntry(kServedOrigin, 9, 20 + block, /*station=*/2));
        }
        break;
      case Served::Write: {
        VarInfo write = WriteEntry(2, 7, 1, WordData({0x0FA0}), 1);
        write.originId = kServedOrigin;
        AddWrite(write);
        break;
      }
    }
    const ComFrame* frame = Send();
    if (frame == nullptr) return nullptr;
    // One write and one group for each of the two stations: addresses 2 and 40 belong to the
    // served station 2, 3 and 50 to station 3. A list of addresses is then enough to tell who was
    // dropped.
    AddWrite(WriteEntry(2, 7, 2, WordData({2}), 1));
    AddWrite(WriteEntry(3, 7, 3, WordData({3}), 1));
    AddOnceRead(OnceEntry(5, 1, 40, /*station=*/2));
    AddOnceRead(OnceEntry(6, 1, 50, /*station=*/3));
    return frame;
  }

  // The addresses are unique within a queue here, so this and its two siblings show both what is
  // left and in which order.
  std::vector<qint32> WriteAddresses() const {
    std::vector<qint32> addresses;
    for (const VarInfo& entry : probe.WriteVarList()) addresses.push_back(entry.address);
    return addresses;
  }
  std::vector<qint32> OnceReadAddresses() const {
    std::vector<qint32> addresses;
    for (const VarInfo& entry : probe.OnceReadVarList()) addresses.push_back(entry.address);
    return addresses;
  }
  std::vector<qint32> ReadAddresses() const {
    std::vector<qint32> addresses;
    for (const VarInfo& entry : probe.ReadVarList()) addresses.push_back(entry.address);
    return addresses;
  }
};

const char* ServedName(Served served) {
  switch (served) {
    case Served::ReadList:
      return "read-list entry";
    case Served::OneShot:
      return "one-shot block";
    case Served::Write:
      return "write";
  }
  return "?";
}

// Crosses code, queue, handler and station setting, because the refusal must behave alike in all
// of them. The retry limit of 3 and the raised cycleDone are set so that a repeat, or a flag left
// standing, would show.
TEST(ReplyRefusal, EndsTheRequestAtOnceAndKeepsTheQueues) {
  for (const NakCodeCase& c : kRefusals) {
    for (const Served served : {Served::ReadList, Served::OneShot, Served::Write}) {
      for (const bool sameTag : {true, false}) {
        for (const qint32 multiStation : {0, 1}) {
          SCOPED_TRACE(testing::Message() << c.name << ", " << ServedName(served)
                                          << (sameTag ? ", same tag" : ", other tag")
                                          << ", multiStation " << multiStation);
          RefusalRig rig;
          rig.info.retryLimit = 3;
          rig.info.multiStation = multiStation;
          // The queued entries keep tag 0, so tag 1 in the record sends them to the other-tag
          // handler.
          rig.info.tag = sameTag ? 0 : 1;
          rig.info.cycleDone = 1;
          const ComFrame* frame = rig.ServeAndQueueBehind(served);
          ASSERT_NE(nullptr, frame);
          // Copied before the answer: the reply finishes the request, and the frame behind this
          // pointer is then no longer the one that was sent.
          const VarInfo servedEntry = frame->var;

          const qint32 x = servedEntry.originId + 1;
          // For the one-shot and write variants originId 3 gives x = 4, so the status is 14, or
          // 114 under the other-tag handler.
          EXPECT_EQ((sameTag ? 10 : 110) + x, rig.Answer(NakTo(*frame, c.code))->status);
          EXPECT_EQ(0, rig.info.retryCount);
          EXPECT_TRUE(rig.probe.FrameList().isEmpty());  // not sent again
          EXPECT_EQ(servedEntry.address, rig.probe.ResultVar().address);
          EXPECT_EQ(servedEntry.station, rig.probe.ResultVar().station);
          EXPECT_EQ(1, rig.probe.LastFailed());  // a failed request all the same
          EXPECT_EQ(0, rig.info.cycleDone);

          // Nothing is purged, of either station; the served entry alone is done with.
          EXPECT_EQ(std::vector<qint32>({2, 3}), rig.WriteAddresses());
          // When a one-shot block is refused, its two fellow blocks 21 and 22 leave with it, under
          // both handlers. The groups of the other requesters stay.
          EXPECT_EQ(std::vector<qint32>({40, 50}), rig.OnceReadAddresses());
          // A refused read-list entry isn't removed but moves behind the other one, so 9, 11
          // becomes 11, 9 and the entry is asked for again in a later round.
          EXPECT_EQ(served == Served::ReadList ? std::vector<qint32>({11, 9})
                                               : std::vector<qint32>({9, 11}),
                    rig.ReadAddresses());
          if (served == Served::OneShot && sameTag) {
            EXPECT_EQ(std::vector<CallbackCall>({{kContext, RefusalRig::kServedOrigin, 9, 2}}),
                      callbackCalls);
          } else {
            EXPECT_TRUE(callbackCalls.empty());
          }

          // The next frame is the next entry's: the first write queued behind.
          const ComFrame* next = rig.Send();
          ASSERT_NE(nullptr, next);
          EXPECT_EQ(1, next->var.access);
          EXPECT_EQ(2, next->var.address);
          EXPECT_EQ(sameTag ? 1 : 100, rig.Answer(GoodReplyTo(*next))->status);
          EXPECT_EQ(std::vector<qint32>({3}), rig.WriteAddresses());
          // Finishing a write adds no call, so the count is still that of the refusal alone.
          EXPECT_EQ(served == Served::OneShot && sameTag ? 1u : 0u, callbackCalls.size());
        }
      }
    }
  }
}

// The same setups with the codes that a repeat may cure: the first NAK is repeated with status 0
// under either handler, the second exceeds the limit of 1, and then the queues are purged as after
// any other failure.
TEST(ReplyRefusal, OtherNaksAreRepeatedThenGivenUpAndPurged) {
  for (const NakCodeCase& c : kRepeatedNaks) {
    for (const Served served : {Served::ReadList, Served::OneShot, Served::Write}) {
      for (const bool sameTag : {true, false}) {
        for (const qint32 multiStation : {0, 1}) {
          SCOPED_TRACE(testing::Message() << c.name << ", " << ServedName(served)
                                          << (sameTag ? ", same tag" : ", other tag")
                                          << ", multiStation " << multiStation);
          RefusalRig rig;
          rig.info.retryLimit = 1;
          rig.info.multiStation = multiStation;
          rig.info.tag = sameTag ? 0 : 1;
          const ComFrame* frame = rig.ServeAndQueueBehind(served);
          ASSERT_NE(nullptr, frame);
          // Taken before the answer, so the repeated frame can be compared with the bytes sent the
          // first time.
          const QByteArray sent = frame->frame;
          const VarInfo servedEntry = frame->var;

          EXPECT_EQ(0, rig.Answer(NakTo(*frame, c.code))->status);
          EXPECT_EQ(1, rig.info.retryCount);
          // The served entry stays at its head while it is repeated.
          EXPECT_EQ(served == Served::Write ? std::vector<qint32>({1, 2, 3})
                                            : std::vector<qint32>({2, 3}),
                    rig.WriteAddresses());
          EXPECT_EQ(served == Served::OneShot ? std::vector<qint32>({20, 21, 22, 40, 50})
                                              : std::vector<qint32>({40, 50}),
                    rig.OnceReadAddresses());
          EXPECT_EQ(std::vector<qint32>({9, 11}), rig.ReadAddresses());
          EXPECT_TRUE(callbackCalls.empty());
          const ComFrame* again = rig.Send();
          ASSERT_NE(nullptr, again);
          EXPECT_EQ(sent, again->frame);

          const qint32 x = servedEntry.originId + 1;
          EXPECT_EQ((sameTag ? 10 : 110) + x, rig.Answer(NakTo(*again, c.code))->status);
          EXPECT_EQ(0, rig.info.retryCount);
          // With one station both queues are emptied. With several, station 2 loses its entries,
          // the rest of the served group included, and station 3 keeps write 3 and one-shot block
          // 50.
          if (multiStation == 0) {
            EXPECT_TRUE(rig.WriteAddresses().empty());
            EXPECT_TRUE(rig.OnceReadAddresses().empty());
          } else {
            EXPECT_EQ(std::vector<qint32>({3}), rig.WriteAddresses());
            EXPECT_EQ(std::vector<qint32>({50}), rig.OnceReadAddresses());
          }
        }
      }
    }
  }
}

// A refusal may come after ordinary failures of the same request. The two repeats already counted
// must not be charged to the next entry, or it would be given up too early.
TEST(ReplyRefusal, SetsTheRetryCountBackAfterRepeats) {
  Rig rig;
  rig.info.retryLimit = 3;
  rig.AddRead(ReadEntry(1, 0, 1));
  rig.AddRead(ReadEntry(1, 0, 2));
  EXPECT_EQ(0, rig.Exchange(Outcome::NoReply));
  EXPECT_EQ(0, rig.Exchange(Outcome::Nak));
  EXPECT_EQ(2, rig.info.retryCount);
  EXPECT_EQ(11, rig.Exchange(Outcome::Refused));
  EXPECT_EQ(0, rig.info.retryCount);
  EXPECT_EQ(1, rig.probe.ResultVar().address);
  // The next request has the whole retry limit: three failures are repeated, the fourth ends it.
  for (qint32 repeat = 1; repeat <= 3; ++repeat) {
    EXPECT_EQ(0, rig.Exchange(Outcome::BadCheck));
    EXPECT_EQ(repeat, rig.info.retryCount);
  }
  EXPECT_EQ(11, rig.Exchange(Outcome::BadCheck));
  EXPECT_EQ(2, rig.probe.ResultVar().address);
}

// The write has three frames. The first is confirmed, the second refused, and the third must not
// go out, as the request has ended. The other write and the one-shot read stay queued, unlike
// after a give-up.
TEST(ReplyRefusal, AsciiWriteRefusedPartWayDropsItsOtherFrames) {
  Rig rig;
  rig.info.retryLimit = 2;
  VarInfo entry = WriteEntry(1, 0, 10, WordData({1, 2, 3}), 3);  // F10, F11, F12
  entry.originId = 2;
  rig.AddWrite(entry);
  rig.AddWrite(WriteEntry(1, 0, 20, WordData({4}), 1));
  rig.AddOnceRead(OnceEntry(4, 9, 1));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  // 10 + originId 2 + 1 = 13, the same code that a failed check gives.
  EXPECT_EQ(13, rig.Exchange(Outcome::Refused));  // F11 refused: F12 is not sent
  EXPECT_TRUE(rig.probe.FrameList().isEmpty());
  ASSERT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(1, rig.probe.OnceReadVarList().size());
  EXPECT_TRUE(callbackCalls.empty());
  const ComFrame* next = rig.Send();
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(20, next->var.address);
  // Positions 6 and 7 carry the number in ASCII. "20" shows that the frame belongs to the next
  // write, where a leftover frame of the refused one would carry "12".
  EXPECT_EQ('2', next->frame.at(6));
  EXPECT_EQ('0', next->frame.at(7));
}

// A packed read is answered with an ASCII reply, so its error reply has a code as well. 0x4E is
// 78, a refusal: the entry is finished at once despite the limit of 2, and the write queued
// meanwhile stays.
TEST(ReplyRefusal, PackedReadIsRefusedLikeAnAsciiOne) {
  Rig rig;
  rig.info.mode = 1;
  rig.info.retryLimit = 2;
  rig.AddRead(ReadEntry(3, 4, 30));  // H30
  rig.AddRead(ReadEntry(3, 4, 31));
  const ComFrame* frame = rig.Send();
  ASSERT_NE(nullptr, frame);
  rig.AddWrite(WriteEntry(3, 7, 5, WordData({500}), 1));
  EXPECT_EQ(11, rig.Answer(NakFor(AckReply(3, 'R', 'H', 30, 0), 0x4E))->status);
  EXPECT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(31, rig.probe.ReadVarList().first().address);
}

TEST(ReplyRefusal, PackedWritesOneByteNakIsRepeated) {
  // The packed write's NAK is a single byte with no code: nothing says the write was understood.
  Rig rig;
  // The first NAK is repeated under the limit of 1 and the second ends the write with 11. Without
  // a code the driver can't take it for a refusal, so the retry limit decides.
  rig.info.mode = 1;
  rig.info.retryLimit = 1;
  rig.AddWrite(WriteEntry(1, 7, 1, WordData({0x0FA0}), 1));
  ASSERT_NE(nullptr, rig.Send());
  EXPECT_EQ(0, rig.Answer(QByteArray(1, '\x15'))->status);
  EXPECT_EQ(1, rig.probe.FrameList().size());
  EXPECT_EQ(11, rig.Answer(QByteArray(1, '\x15'))->status);
}

struct RefusedGroupCase {
  // The replies stop at the refusal, as the group's remaining blocks are no longer sent.
  const char* name;
  std::vector<Outcome> replies;  // to the group's blocks, in order, until one is refused
};

// The refused group leaves whole, whether the refused block was its first, its last or one already
// repeated, and is told result 2 once. The group (5, 1) behind it is then served and hears result
// 1.
TEST(ReplyRefusal, RefusedBlockTellsItsGroupOnce) {
  const RefusedGroupCase cases[] = {
      {"first block refused", {Outcome::Refused}},
      {"middle block refused", {Outcome::Good, Outcome::Refused}},
      {"last block refused", {Outcome::Good, Outcome::Good, Outcome::Refused}},
      {"refused after a repeat", {Outcome::Good, Outcome::NoReply, Outcome::Refused}},
  };
  for (const RefusedGroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.retryLimit = 2;
    for (qint32 block = 0; block < 3; ++block) rig.AddOnceRead(OnceEntry(4, 9, 10 + block));
    rig.AddOnceRead(OnceEntry(5, 1, 20));
    for (const Outcome outcome : c.replies) rig.Exchange(outcome);
    EXPECT_EQ(std::vector<CallbackCall>({{kContext, 4, 9, 2}}), callbackCalls);
    ASSERT_EQ(1, rig.probe.OnceReadVarList().size());  // the group left whole, the other stays
    EXPECT_EQ(20, rig.probe.OnceReadVarList().first().address);
    EXPECT_EQ(1, rig.Exchange(Outcome::Good));
    EXPECT_EQ(std::vector<CallbackCall>({{kContext, 4, 9, 2}, {kContext, 5, 1, 1}}), callbackCalls);
  }
}

// --- Stored values -------------------------------------------------------------------------

struct ValueCase {
  // A reply made from the request actually sent, and the signed word that the store must hold
  // afterwards.
  const char* name;
  QByteArray (*reply)(const QByteArray& request);
  qint16 stored;
};

// Lower-cases the four data digits at 9 to 12, so "0BB8" becomes "0bb8". The cast to unsigned char
// is needed because std::tolower is undefined for negative char values other than EOF.
QByteArray LowerCaseDigits(QByteArray reply) {
  for (int i = 9; i <= 12; ++i)
    reply[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(reply.at(i))));
  // The letters have changed and so has the sum over them; the digits must be made anew or the
  // reply would fail for its check and not for its case.
  FixCheckDigits(reply);
  return reply;
}

// The polarity comes as a character of its own, so a value is negated when it is stored: 0x0BB8
// with a minus becomes -3000, a minus with 0 stays 0, and 0x8000 with a minus just fits as -32768.
const ValueCase kValues[] = {
    {"positive", [](const QByteArray& r) { return AckFor(r, 0x0BB8); }, 3000},
    // The manual's reply to a read of M09 at station 12: 30.00 Hz.
    {"manual's reply",
     [](const QByteArray&) {
       return Bytes({0x01, 0x31, 0x32, 0x06, 0x52, 0x4D, 0x30, 0x39, 0x20, 0x30, 0x42, 0x42, 0x38,
                     0x03, 0x38, 0x30});
     },
     3000},
    // Sign and magnitude on the wire, two's complement in the store.
    {"negative", [](const QByteArray& r) { return AckFor(r, 0x0BB8, true); }, -3000},
    {"negative zero", [](const QByteArray& r) { return AckFor(r, 0, true); }, 0},
    {"negative one", [](const QByteArray& r) { return AckFor(r, 1, true); }, -1},
    {"largest magnitude", [](const QByteArray& r) { return AckFor(r, 0x8000, true); }, -32768},
    {"lower-case digits", [](const QByteArray& r) { return LowerCaseDigits(AckFor(r, 0x0BB8)); },
     3000},
    {"lower-case negative",
     [](const QByteArray& r) { return LowerCaseDigits(AckFor(r, 0x0BB8, true)); }, -3000},
};

// Station 12 and M09 are chosen to match the fixed reply in the table, which names them in its own
// bytes and would fail the check for another request.
TEST(ReplyValue, StoredWordByReply) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddRead(ReadEntry(12, 8, 9));  // M09, output frequency
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(1, rig.Answer(c.reply(frame->frame))->status);
    EXPECT_EQ(c.stored, rig.probe.Word(8, 9));
  }
}

// The request is packed but the reply is the ASCII one, so the sign has to be handled in the same
// way as for an ASCII read.
TEST(ReplyValue, NegativeReadingAlsoFromThePackedRead) {
  Rig rig;
  rig.info.mode = 1;
  rig.AddRead(ReadEntry(12, 8, 9));
  ASSERT_NE(nullptr, rig.Send());
  EXPECT_EQ(1, rig.Answer(AckReply(12, 'R', 'M', 9, 0x0BB8, true))->status);
  EXPECT_EQ(-3000, rig.probe.Word(8, 9));
}

// --- ASCII-mode writes ---------------------------------------------------------------------

TEST(ReplyAsciiWrite, GoodReplyToEveryFrameFinishesTheEntry) {
  // A second write waits behind the three-frame one, so finishing too early would show as the
  // wrong entry leaving the queue.
  Rig rig;
  VarInfo entry = WriteEntry(1, 7, 10, WordData({1, 2, 3}), 3);
  entry.originId = 2;
  rig.AddWrite(entry);
  rig.AddWrite(WriteEntry(1, 7, 20, WordData({4}), 1));

  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const ComFrame* sent = rig.Send();
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ('1', sent->frame.at(6));
    // The frames write the numbers 10, 11 and 12, so the units digit follows the loop.
    EXPECT_EQ('0' + frame, sent->frame.at(7));
    EXPECT_EQ(1, rig.Answer(AckFor(sent->frame, 0x9999))->status);
    // framesDone grows with each good reply while framesExpected stays at 3. Status 1 alone
    // doesn't tell the host that the write is finished.
    EXPECT_EQ(frame + 1, rig.info.framesDone);
    EXPECT_EQ(3, rig.info.framesExpected);
    if (frame < 2) {
      EXPECT_EQ(2, rig.probe.WriteVarList().size());  // the entry waits for its last frame
      // The three frames count as one turn of the write queue; the turn count moves to 2 when the
      // next write is sent.
      EXPECT_EQ(1, rig.probe.WriteTurns());
    }
  }
  ASSERT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(20, rig.probe.WriteVarList().first().address);
  EXPECT_EQ(2, rig.probe.ResultVar().originId);
  EXPECT_EQ(10, rig.probe.ResultVar().address);
  // The store holds what was written; the replies' undefined data is not stored.
  EXPECT_EQ(1, rig.probe.Word(7, 10));
  EXPECT_EQ(2, rig.probe.Word(7, 11));
  EXPECT_EQ(3, rig.probe.Word(7, 12));

  const ComFrame* next = rig.Send();
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(20, next->var.address);
  EXPECT_EQ(2, rig.probe.WriteTurns());
}

// The first word has been confirmed, so a failure of the second frame must bring back that frame
// and not the first. The units digit '1' in the repeat stands for number 11.
TEST(ReplyAsciiWrite, FailedFrameIsRepeatedNotTheWholeWrite) {
  Rig rig;
  rig.info.retryLimit = 2;
  rig.AddWrite(WriteEntry(1, 7, 10, WordData({1, 2}), 2));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  const ComFrame* second = rig.Send();
  ASSERT_NE(nullptr, second);
  const QByteArray sent = second->frame;
  EXPECT_EQ(0, rig.Answer(ReplyFor(*second, Outcome::NoReply))->status);
  // A failed reply leaves the count of finished frames as it was, and a repeat goes on from there.
  EXPECT_EQ(1, rig.info.framesDone);

  const ComFrame* repeated = rig.Send();
  ASSERT_NE(nullptr, repeated);
  EXPECT_EQ(sent, repeated->frame);
  EXPECT_EQ('1', repeated->frame.at(7));
  EXPECT_EQ(1, rig.Answer(GoodReplyTo(*repeated))->status);
  EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
}

// The counterpart of the refused write: a damaged reply with retryLimit 0 gives the write up, and
// its remaining frames, the other write and the one-shot read all go.
TEST(ReplyAsciiWrite, GiveUpDropsTheRestOfTheWriteAndPurges) {
  Rig rig;
  VarInfo entry = WriteEntry(1, 7, 10, WordData({1, 2, 3}), 3);
  entry.originId = 2;
  rig.AddWrite(entry);
  rig.AddWrite(WriteEntry(1, 7, 20, WordData({4}), 1));
  rig.AddOnceRead(OnceEntry(4, 9, 1));

  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(13, rig.Exchange(Outcome::BadCheck));  // 10 + originId + 1
  EXPECT_TRUE(rig.probe.FrameList().isEmpty());
  EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
  EXPECT_TRUE(rig.probe.OnceReadVarList().isEmpty());
  EXPECT_EQ(10, rig.probe.ResultVar().address);
  EXPECT_EQ(std::vector<CallbackCall>({{kContext, 4, 9, 2}}), callbackCalls);  // purged, told
  // The frames and both queues are empty and no read list was set up, so there is nothing to send.
  EXPECT_EQ(nullptr, rig.Send());
}

// The frames left, not the host's counters, say whether a request goes on: a host that hands
// over another record between two frames must not make the driver finish the next write.
TEST(ReplyAsciiWrite, NewSettingsRecordBetweenFramesFinishesNothingEarly) {
  Rig rig;
  rig.AddWrite(WriteEntry(1, 7, 10, WordData({1, 2, 3}), 3));
  rig.AddWrite(WriteEntry(1, 7, 20, WordData({4}), 1));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  // A copy with both frame counters at 0, handed over after one of three frames. Judged by these
  // counters the request would look finished after the next reply. From here on the driver updates
  // this copy and no longer rig.info.
  ComInfo fresh = rig.info;
  fresh.framesExpected = 0;
  fresh.framesDone = 0;
  rig.driver.SetComInfo(&fresh);
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(2, rig.probe.WriteVarList().size());  // the first write still has a frame to go
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  ASSERT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(20, rig.probe.WriteVarList().first().address);
  EXPECT_EQ(10, rig.probe.ResultVar().address);
}

// The write and the read share F05. The write stores 7; the later reads must keep bringing 0x0042,
// and a 7 coming back would mean that the finished write was taken from the queue again.
TEST(ReplyAsciiWrite, FinishedWriteIsNotAppliedAgain) {
  Rig rig;
  rig.AddWrite(WriteEntry(1, 0, 5, WordData({7}), 1));
  rig.AddRead(ReadEntry(1, 0, 5));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(7, rig.probe.Word(0, 5));
  // Seven turns in a row must come from the read list, number 0, in case a finished write came up
  // again only after several requests.
  for (int turn = 0; turn < 7; ++turn) {
    SCOPED_TRACE(testing::Message() << "turn " << turn);
    EXPECT_EQ(1, rig.Exchange(Outcome::Good, 0x0042));
    EXPECT_EQ(0, rig.probe.CurrentQueue());
    EXPECT_EQ(0x0042, rig.probe.Word(0, 5));
  }
}

// --- Packed frames -------------------------------------------------------------------------

struct PackedWriteCase {
  // One reply and the codes it gives under the two handlers.
  const char* name;
  QByteArray reply;
  qint32 sameTagCode;
  qint32 otherTagCode;
};

// A packed write expects a single byte. ACK is good, another single byte fails the check (11), two
// bytes are a wrong length (71) even if both are ACK, and nothing at all is no reply (41).
TEST(ReplyPacked, WriteIsJudgedByItsOneByteReply) {
  const PackedWriteCase cases[] = {
      {"ACK", QByteArray(1, '\x06'), 1, 100},        {"NAK", QByteArray(1, '\x15'), 11, 111},
      {"zero byte", QByteArray(1, '\x00'), 11, 111}, {"letter", QByteArray(1, 'A'), 11, 111},
      {"two ACKs", QByteArray(2, '\x06'), 71, 171},  {"nothing", QByteArray(), 41, 141},
  };
  for (const PackedWriteCase& c : cases) {
    for (const bool sameTag : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (sameTag ? ", same tag" : ", other tag"));
      Rig rig;
      rig.info.mode = 1;
      rig.info.tag = sameTag ? 0 : 1;
      rig.AddWrite(WriteEntry(1, 7, 1, WordData({0x0FA0}), 1));
      rig.AddWrite(WriteEntry(1, 7, 2, WordData({0x0FA1}), 1));
      ASSERT_NE(nullptr, rig.Send());
      const qint32 code = sameTag ? c.sameTagCode : c.otherTagCode;
      EXPECT_EQ(code, rig.Answer(c.reply)->status);
      // 1 and 100 are the good codes of the two handlers. The second write then stays queued;
      // after a failure it is purged along with the first, as retryLimit is 0 and there is one
      // station.
      if (code == 1 || code == 100) {
        ASSERT_EQ(1, rig.probe.WriteVarList().size());  // this entry done, the next waits
        EXPECT_EQ(2, rig.probe.WriteVarList().first().address);
        EXPECT_EQ(0, rig.probe.LastFailed());
      } else {
        EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());  // given up and purged
        EXPECT_EQ(1, rig.probe.LastFailed());
      }
      EXPECT_TRUE(rig.probe.FrameList().isEmpty());
    }
  }
}

// An ASCII write given up part-way leaves framesExpected above framesDone; a packed write,
// which leaves both as they are, must still finish on its one good reply and go out once.
TEST(ReplyPacked, WriteAfterAnAsciiWriteGivenUpPartWayGoesOutOnce) {
  // Sets up the leftover state on purpose: four frames expected, one done, then silence. The
  // asserts on the two counters make sure that the packed write below really meets it.
  Rig rig;
  rig.AddWrite(WriteEntry(1, 5, 10, WordData({1, 2, 3, 4}), 4));
  EXPECT_EQ(1, rig.Exchange(Outcome::Good));
  EXPECT_EQ(41, rig.Exchange(Outcome::NoReply));  // given up after one of four frames
  ASSERT_EQ(4, rig.info.framesExpected);
  ASSERT_EQ(1, rig.info.framesDone);

  // Switching the mode in the record is enough to have the next entry sent packed; the driver is
  // not set up again.
  rig.info.mode = 1;
  VarInfo packed = WriteEntry(1, 6, 20, WordData({0x0FA0}), 1);
  packed.originId = 4;
  packed.requestId = 2;
  rig.AddWrite(packed);
  ASSERT_NE(nullptr, rig.Send());
  const VarInfo* result = rig.Answer(QByteArray(1, '\x06'));
  EXPECT_EQ(1, result->status);
  EXPECT_EQ(4, result->originId);
  EXPECT_EQ(2, result->requestId);
  EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
  EXPECT_EQ(nullptr, rig.Send());  // nothing is sent again
}

// The reply to a packed read of H30 at station 3, the status, and the word left in the store: 500
// when it is good, the marker 0x7777 when it is not.
struct PackedReadCase {
  const char* name;
  QByteArray reply;
  qint32 code;
  qint16 stored;
};

TEST(ReplyPacked, ReadIsAnsweredWithSixteenBytes) {
  QByteArray longReply = AckReply(3, 'R', 'H', 30, 0x01F4);
  // Six more bytes make 22, as long as the packed request itself, which the frame's length below
  // confirms. The check digits are renewed so that the length is what the reply fails for.
  longReply.append(6, '0');
  FixCheckDigits(longReply);
  const PackedReadCase cases[] = {
      {"good", AckReply(3, 'R', 'H', 30, 0x01F4), 1, 500},
      // The reply must name what the ASCII read of the same entry would: station 3, H30.
      {"another station and code", AckReply(7, 'R', 'F', 1, 0x01F4), 11, 0x7777},
      {"bad check", WithBadCheck(AckReply(3, 'R', 'H', 30, 0x01F4)), 11, 0x7777},
      {"error reply", NakFor(AckReply(3, 'R', 'H', 30, 0), 0x4E), 11, 0x7777},
      {"22 bytes", longReply, 71, 0x7777},
      {"ACK byte", QByteArray(1, '\x06'), 71, 0x7777},
  };
  for (const PackedReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.mode = 1;
    rig.AddRead(ReadEntry(3, 4, 30));
    rig.Preset(4, 30, 0x7777);
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(22, frame->frameLength);
    EXPECT_EQ(c.code, rig.Answer(c.reply)->status);
    EXPECT_EQ(c.stored, rig.probe.Word(4, 30));
    EXPECT_TRUE(rig.probe.FrameList().isEmpty());
  }
}

// --- Reply length and bounds ---------------------------------------------------------------

struct LengthCase {
  // Separates the size of the array from the length passed along, which can disagree in both
  // directions.
  const char* name;
  int replyBytes;  // of a good 16-byte reply, padded with '0' past 16; -1 for no array
  qint32 length;
  qint32 code;
};

// The smaller of the array's size and the given length counts, and a negative length counts as 0.
// So 16 bytes with length 40 are a good reply, 15 bytes with length 16 are a wrong length (71),
// and an empty array with length 16 is no reply (41), as is a null pointer.
TEST(ReplyLength, LengthIsCutToTheReplyAndNeverBelowZero) {
  const LengthCase cases[] = {
      {"length past the reply's end", 16, 40, 1},
      {"length within a longer buffer", 20, 16, 1},
      {"short reply with the full length", 15, 16, 71},
      {"length short of the reply", 16, 15, 71},
      {"negative length", 16, -5, 41},
      {"empty reply with a length", 0, 16, 41},
      {"no reply array", -1, 16, 41},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddRead(ReadEntry(1, 0, 3));
    rig.Preset(0, 3, 0x7777);
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    QByteArray reply = AckFor(frame->frame, 0x01F4);
    if (c.replyBytes >= 0) {
      // Pads with '0' or cuts to the wanted size. The padding in the 20-byte case lies past the
      // length of 16 and must not be looked at.
      reply = reply.leftJustified(c.replyBytes, '0', /*truncate=*/true);
    }
    const VarInfo* result = rig.driver.DataCom(c.replyBytes < 0 ? nullptr : &reply, c.length);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(c.code, result->status);
    EXPECT_EQ(c.code == 1 ? 500 : 0x7777, rig.probe.Word(0, 3));
  }
}

// An entry whose word lies outside the nine areas of 1000 words.
struct BoundsCase {
  const char* name;
  qint32 area;
  qint32 address;
};

// The reply itself is good, so the request finishes with status 1 and the list turns; just the
// store is left alone. A failure status here would have the driver repeat a request that can't be
// cured.
TEST(ReplyLength, WordOutsideTheAreasIsSkippedAndTheRequestCompletes) {
  const BoundsCase cases[] = {
      {"first word past the area", 0, 1000},  // would be word 0 of area 1
      {"far past the area", 4, 5000},        {"before the area", 1, -1},  // would be word 999 of
                                                                          // area 0
      {"last area, past its end", 8, 1000},  {"no such area", 9, 3},     {"negative area", -1, 3},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddRead(ReadEntry(1, c.area, c.address));
    rig.AddRead(ReadEntry(1, 2, 2));
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    // 0x5A5A isn't 0, so a word written to a wrong place stands out in the sweep over the whole
    // store.
    EXPECT_EQ(1, rig.Answer(AckFor(frame->frame, 0x5A5A))->status);
    EXPECT_EQ(c.address, rig.probe.ResultVar().address);
    EXPECT_EQ(2, rig.probe.ReadVarList().first().address);  // rotated: the request completed
    // Looks at the whole store and not just at the addressed word, because an address past the end
    // of one area would land in its neighbour.
    for (qint32 area = 0; area < 9; ++area) {
      for (qint32 address = 0; address < 1000; ++address) {
        ASSERT_EQ(0, rig.probe.Word(area, address)) << "area " << area << " word " << address;
      }
    }
  }
}

// --- Stale replies -------------------------------------------------------------------------

struct StaleCase {
  const char* name;
  int position;
  char replacement;
};

// Changes one echoed field at a time and renews the check digits, so the reply is intact but
// answers a different request. It must be turned down for that field alone.
TEST(ReplyStale, ReplyToAnotherRequestFailsTheCheck) {
  // The request reads M09 at station 12: "12", 'R', 'M', "09" at 1-2, 4, 5, 6-7.
  const StaleCase cases[] = {
      {"station tens", 1, '2'}, {"station units", 2, '3'}, {"command", 4, 'W'},
      {"group", 5, 'F'},        {"number tens", 6, '1'},   {"number units", 7, '1'},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddRead(ReadEntry(12, 8, 9));
    rig.Preset(8, 9, 0x7777);
    const ComFrame* frame = rig.Send();
    ASSERT_NE(nullptr, frame);
    QByteArray reply = AckFor(frame->frame, 0x0BB8);
    // Guards the table: if the replacement equalled the byte already there, the reply would be
    // good and the case would test nothing.
    ASSERT_NE(c.replacement, reply.at(c.position));
    reply[c.position] = c.replacement;
    FixCheckDigits(reply);
    EXPECT_EQ(11, rig.Answer(reply)->status);
    EXPECT_EQ(0x7777, rig.probe.Word(8, 9));
  }
}

// The reply to M09 comes a second time while M11 is in flight. Its number "09" does not match
// "11", so it counts as a failed reply and the request is repeated.
TEST(ReplyStale, LateReplyToTheLastRequestIsNotStoredAsThisOne) {
  Rig rig;
  rig.info.retryLimit = 1;
  rig.AddRead(ReadEntry(12, 8, 9));   // M09
  rig.AddRead(ReadEntry(12, 8, 11));  // M11
  const ComFrame* first = rig.Send();
  ASSERT_NE(nullptr, first);
  const QByteArray firstReply = AckFor(first->frame, 0x0BB8);
  EXPECT_EQ(1, rig.Answer(firstReply)->status);

  const ComFrame* second = rig.Send();
  ASSERT_NE(nullptr, second);
  // Status 0 and not 11, since the limit of 1 leaves room for a repeat; the right reply can still
  // finish the request.
  EXPECT_EQ(0, rig.Answer(firstReply)->status);  // the earlier reply, arriving late
  EXPECT_EQ(0, rig.probe.Word(8, 11));
  EXPECT_EQ(0x0BB8, rig.probe.Word(8, 9));
  EXPECT_EQ(1, rig.Answer(AckFor(second->frame, 0x1388))->status);
  EXPECT_EQ(0x1388, rig.probe.Word(8, 11));
}

// --- Only the inverter's answer is good -----------------------------------------------------

enum class Answered { AsciiRead, PackedRead, AsciiWrite };

// The reply function gets the request as sent and the good reply to it, so a case can echo the
// first or spoil one byte of the second.
struct StrictCase {
  const char* name;
  Answered served;
  bool anyLength;  // the host edited the frame to take any length
  QByteArray (*reply)(const QByteArray& request, const QByteArray& good);
  bool good;
};

// Most cases spoil one position of the good reply: SOH at 0, ACK at 3, the polarity at 8, the
// digits at 9 to 12, ETX at 13. The digits tried include ':', '?', 'G' and 'g', which lie next to
// or near the ranges of the hex digits and would slip through a loose conversion.
const StrictCase kStrictCases[] = {
    {"good ASCII read", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& good) { return good; }, true},
    {"good packed read", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& good) { return good; }, true},
    {"good ASCII write", Answered::AsciiWrite, false,
     [](const QByteArray&, const QByteArray& good) { return good; }, true},
    // A 2-wire adapter hearing itself: ENQ at 3 and "0000" as data.
    {"echo of the read request", Answered::AsciiRead, false,
     [](const QByteArray& request, const QByteArray&) { return request; }, false},
    {"echo of the write request", Answered::AsciiWrite, false,
     [](const QByteArray& request, const QByteArray&) { return request; }, false},
    {"'X' at 3", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 3, 'X'); }, false},
    {"NAK at 3", Answered::AsciiRead, false,
     [](const QByteArray& request, const QByteArray&) { return NakFor(request, 0x4E); }, false},
    {"no SOH", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 0, '\x02'); }, false},
    {"no ETX", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 13, ' '); }, false},
    {"a byte after ETX, any length", Answered::AsciiRead, true,
     [](const QByteArray&, const QByteArray& g) {
       QByteArray longer = g;
       // Moves the check digits one place on, so ETX is no longer directly before them. The length
       // is freed for this case, otherwise the reply would fail for its 17 bytes and the position
       // of ETX would not be tested.
       longer.insert(14, '0');
       FixCheckDigits(longer);
       return longer;
     },
     false},
    {"polarity 'X'", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 8, 'X'); }, false},
    {"polarity '0'", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 8, '0'); }, false},
    {"digit 'G' at 9", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 9, 'G'); }, false},
    {"digit ':' at 10", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 10, ':'); }, false},
    {"digit 'g' at 11", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 11, 'g'); }, false},
    {"digit 0xB8 at 12", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 12, '\xB8'); }, false},
    {"digit '?' at 12", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 12, '?'); }, false},
    {"digit 'G', packed read", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 10, 'G'); }, false},
    {"'X' at 3, packed read", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 3, 'X'); }, false},
    // A late reply, for the code asked before: never the value of the code in flight.
    {"packed read answered for F03", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray&) { return AckReply(12, 'R', 'F', 3, 0x05AA); }, false},
    {"packed read answered by station 13", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 2, '3'); }, false},
    {"packed read answered for a write", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 4, 'W'); }, false},
    {"packed read answered for M08", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 7, '8'); }, false},
    {"packed read answered for S09", Answered::PackedRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 5, 'S'); }, false},
    {"ASCII read answered for M19", Answered::AsciiRead, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 6, '1'); }, false},
    {"write answered by 'X' at 3", Answered::AsciiWrite, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 3, 'X'); }, false},
    {"write answered without ETX", Answered::AsciiWrite, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 13, '0'); }, false},
    // The data of a write's reply is undefined and not stored: its digits are not looked at.
    {"write answered with 'G' in its data", Answered::AsciiWrite, false,
     [](const QByteArray&, const QByteArray& g) { return WithByte(g, 10, 'G'); }, true},
};

// Runs each reply under both handlers with retryLimit 0, so a reply that isn't accepted ends the
// request at once with 11 or 111.
TEST(ReplyStrict, OnlyTheInvertersAnswerIsGood) {
  for (const StrictCase& c : kStrictCases) {
    for (const bool sameTag : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (sameTag ? ", same tag" : ", other tag"));
      Rig rig;
      rig.info.tag = sameTag ? 0 : 1;
      rig.info.mode = c.served == Answered::PackedRead ? 1 : 0;
      if (c.served == Answered::AsciiWrite) {
        rig.AddWrite(WriteEntry(12, 7, 1, WordData({0x0FA0}), 1));  // S01
      } else {
        rig.AddRead(ReadEntry(12, 8, 9));  // M09
      }
      rig.Preset(8, 9, 0x7777);
      // Called directly because Send returns a const frame and one case has to edit it before the
      // reply comes.
      ComFrame* frame = rig.driver.ComCommunication();
      ASSERT_NE(nullptr, frame);
      // With -1 the driver takes a reply of any length for this frame, and the content alone
      // decides.
      if (c.anyLength) frame->replyLength = -1;
      // The reply to a packed read is spelled out, as it is the ASCII reply for station 12 and
      // M09; for the ASCII requests the fields are taken from the frame that was sent.
      const QByteArray good = c.served == Answered::PackedRead ? AckReply(12, 'R', 'M', 9, 0x0BB8)
                                                               : AckFor(frame->frame, 0x0BB8);
      const QByteArray reply = c.reply(frame->frame, good);
      const qint32 status = rig.Answer(reply)->status;
      if (c.good) {
        EXPECT_EQ(sameTag ? 1 : 100, status);
        // A write's reply isn't stored, so M09 is compared for the reads alone.
        if (c.served != Answered::AsciiWrite) {
          EXPECT_EQ(0x0BB8, rig.probe.Word(8, 9));
        }
        EXPECT_EQ(0, rig.probe.LastFailed());
      } else {
        EXPECT_EQ(sameTag ? 11 : 111, status);    // the check's kind, given up at once
        EXPECT_EQ(0x7777, rig.probe.Word(8, 9));  // nothing stored
        EXPECT_EQ(1, rig.probe.LastFailed());
        if (c.served == Answered::AsciiWrite) {
          EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());  // finished as failed, not confirmed
        }
      }
    }
  }
}

// An adapter that echoes gives back the request itself. The first echo is repeated like another
// failed reply and the second is final, with the marker kept in both steps.
TEST(ReplyStrict, RepeatedWhileWithinTheRetryLimit) {
  Rig rig;
  rig.info.retryLimit = 1;
  rig.AddRead(ReadEntry(12, 8, 9));
  rig.Preset(8, 9, 0x7777);
  const ComFrame* frame = rig.Send();
  ASSERT_NE(nullptr, frame);
  const QByteArray echo = frame->frame;
  EXPECT_EQ(0, rig.Answer(echo)->status);
  EXPECT_EQ(0x7777, rig.probe.Word(8, 9));
  EXPECT_EQ(11, rig.Answer(echo)->status);
  EXPECT_EQ(0x7777, rig.probe.Word(8, 9));
}

// The replies carry 50, 1450 and 3000, so the store shows which one was taken. F03 is silent once
// and then answered, and a second F03 reply arrives while M09 is in flight.
TEST(ReplyStrict, LatePackedReplyForThePreviousCodeIsNotStored) {
  Rig rig;
  rig.info.mode = 1;
  rig.info.retryLimit = 1;
  rig.AddRead(ReadEntry(12, 0, 3));  // F03
  rig.AddRead(ReadEntry(12, 8, 9));  // M09
  ASSERT_NE(nullptr, rig.Send());
  EXPECT_EQ(0, rig.Answer(QByteArray())->status);  // F03's reply is late
  EXPECT_EQ(1, rig.Answer(AckReply(12, 'R', 'F', 3, 50))->status);
  ASSERT_NE(nullptr, rig.Send());                                     // M09 in flight
  // 1450 must go neither into M09, whose request it doesn't answer, nor into F03, which keeps its
  // 50. The M09 request stays in flight and takes its own reply next.
  EXPECT_EQ(0, rig.Answer(AckReply(12, 'R', 'F', 3, 1450))->status);  // F03's again, late
  EXPECT_EQ(0, rig.probe.Word(8, 9));
  EXPECT_EQ(1, rig.Answer(AckReply(12, 'R', 'M', 9, 3000))->status);
  EXPECT_EQ(3000, rig.probe.Word(8, 9));
  EXPECT_EQ(50, rig.probe.Word(0, 3));
}

}  // namespace
