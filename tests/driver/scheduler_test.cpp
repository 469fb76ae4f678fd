/*
 * Drives the driver by hand, frame by frame, and checks which queue is served next and which bytes
 * go out. A test fills the write, one-shot and read queues, asks ComCommunication for a frame and
 * feeds a prepared reply to DataCom, while a DriverProbe shows the turn counts, the frame list and
 * the word store. A frame stays in the frame list until its reply has been taken, so a second
 * ComCommunication without an answer gives the same frame and starts no new turn. Settings such as
 * mode and retryLimit sit in a ComInfo that the tests change between calls.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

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

// Fields not set here, such as label and originId, keep their start values. Nothing ties data to
// count, and some tests below pass a pair that disagrees.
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

// One driver with its settings record: ASCII mode, station 1, no retries.
struct Rig {
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  // Declared after driver because its initializer uses driver, and members are built in the order
  // of declaration.
  DriverProbe probe{driver};

  Rig() {
    info.defaultStation = 1;
    // The driver keeps this address and reads the record on later calls, so a test may still set
    // info.mode or info.retryLimit after construction.
    driver.SetComInfo(&info);
  }

  void AddRead(const VarInfo& entry) { driver.AddListReadVar(&entry); }
  // Takes a copy because AddListOnceReadVar wants a record that it may change. With plainAppend 1
  // the entry is queued as it stands and is not split into blocks.
  void AddOnceRead(VarInfo entry) { driver.AddListOnceReadVar(&entry, /*plainAppend=*/1); }
  // The plain form makes no search for an older write to the same words, so the queue holds as
  // many writes as were added.
  void AddWrite(const VarInfo& entry) { driver.AddListWriteVar(&entry, /*plainAppend=*/1); }

  VarInfo* Answer(const QByteArray& reply) {
    return driver.DataCom(&reply, static_cast<qint32>(reply.size()));
  }

  // Serves one turn and answers every frame of its request well. Gives the queue served
  // (W write, O one-shot read, R read list) or '-' for a turn that returned nothing.
  char ServeTurn() {
    const ComFrame* frame = driver.ComCommunication();
    if (frame == nullptr) return '-';
    // The probe gives 0 for the read list, 1 for the write queue and 2 for the one-shot queue,
    // which is the index into this string. The start value 100 does not get here, since a turn
    // that gives a frame has set the queue.
    const char letter = "RWO"[probe.CurrentQueue()];
    while (frame != nullptr && !probe.FrameList().isEmpty()) {
      // The reply is built from the frame before DataCom takes that frame off the list, and the
      // old pointer is not used afterwards.
      Answer(GoodReplyTo(*frame));
      // An ASCII write has one frame per word, and they go out one after the other here. The list
      // is checked first because ComCommunication on an empty list would start the next turn
      // inside this one.
      frame = probe.FrameList().isEmpty() ? nullptr : driver.ComCommunication();
    }
    return letter;
  }
};

std::string ServeTurns(Rig& rig, int turns) {
  std::string served;
  // An idle turn adds '-' and the loop goes on, so the string has one character per turn and shows
  // where an idle turn fell.
  for (int i = 0; i < turns; ++i) served += rig.ServeTurn();
  return served;
}

// --- Nothing to send -----------------------------------------------------------------------

TEST(SchedulerIdle, AllQueuesEmptyGivesNullAndMarksTheCycleDone) {
  Rig rig;
  // Cleared first, so that the 1 expected below has to come from the idle turn.
  rig.info.cycleDone = 0;
  EXPECT_EQ(nullptr, rig.driver.ComCommunication());
  EXPECT_EQ(1, rig.info.cycleDone);
  EXPECT_EQ(0, rig.probe.WriteTurns());
  EXPECT_EQ(0, rig.probe.OnceReadTurns());
  EXPECT_EQ(100, rig.probe.CurrentQueue());  // an idle turn serves no queue
  EXPECT_TRUE(rig.probe.FrameList().isEmpty());
}

TEST(SchedulerIdle, IdleTurnStartsBothTurnCountsAgain) {
  Rig rig;
  rig.AddWrite(WriteEntry(1, 0, 1, WordData({5}), 1));
  rig.AddWrite(WriteEntry(1, 0, 2, WordData({6}), 1));
  rig.AddOnceRead(ReadEntry(1, 0, 3));
  // Two writes and one one-shot read use up both queues before either reaches five turns, so the
  // counts stand at 2 and 1 when nothing is left to send.
  ASSERT_EQ("WWO", ServeTurns(rig, 3));
  ASSERT_EQ(2, rig.probe.WriteTurns());
  ASSERT_EQ(1, rig.probe.OnceReadTurns());
  rig.info.cycleDone = 0;

  EXPECT_EQ(nullptr, rig.driver.ComCommunication());
  EXPECT_EQ(0, rig.probe.WriteTurns());
  EXPECT_EQ(0, rig.probe.OnceReadTurns());
  EXPECT_EQ(1, rig.info.cycleDone);
  EXPECT_EQ(2, rig.probe.CurrentQueue());  // left as the last served turn set it
}

TEST(SchedulerIdle, WithoutASettingsRecordNothingIsServed) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  const VarInfo read = ReadEntry(1, 0, 3);
  const VarInfo write = WriteEntry(1, 0, 4, WordData({7}), 1);
  driver.AddListReadVar(&read);
  driver.AddListWriteVar(&write, 1);

  // The call gives up before it chooses a queue: the write stays queued, and the turn count, the
  // store and the start value 100 are as they were.
  EXPECT_EQ(nullptr, driver.ComCommunication());
  EXPECT_TRUE(probe.FrameList().isEmpty());
  EXPECT_EQ(100, probe.CurrentQueue());
  EXPECT_EQ(0, probe.WriteTurns());
  EXPECT_EQ(1, probe.WriteVarList().size());
  EXPECT_EQ(0, probe.Word(0, 4));  // the write turn did not run
}

// --- The turn pattern ----------------------------------------------------------------------

struct PatternCase {
  const char* name;
  // How many entries go into each queue before the first turn.
  int writes;
  int onceReads;
  int reads;
  const char* served;  // the queue of each turn, W write, O one-shot read, R read list
};

// In the first row, turns 1 to 5 take five writes, turns 6 to 10 five one-shot reads, and turn 11
// is a read. The two writes and two one-shot reads left over fill turns 12 to 15. Turns 16 to 18
// all go to the read list although it has two entries, because a served read entry stays in the
// list and comes round again.
const PatternCase kPatterns[] = {
    // Five of each, then the read list, which starts both counts again; a one-shot turn does
    // not start the write count again, a write turn not the one-shot count.
    {"all three queues", 7, 7, 2, "WWWWWOOOOORWWOORRR"},
    {"writes and the read list", 7, 0, 1, "WWWWWRWWRR"},
    {"one-shot reads and the read list", 0, 6, 1, "OOOOOROR"},
    // With an empty read list the sixth turn finds nothing eligible and starts the counts again.
    {"writes alone", 7, 0, 0, "WWWWW-WW-"},
    {"one-shot reads alone", 0, 6, 0, "OOOOO-O-"},
};

// The parameter is ComInfo::mode, 0 for ASCII and 1 for packed. Running both shows that the order
// of turns does not depend on how the frames are built.
class TurnPatternTest : public testing::TestWithParam<qint32> {};

TEST_P(TurnPatternTest, FiveWritesFiveOneShotReadsThenOneRead) {
  for (const PatternCase& c : kPatterns) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.mode = GetParam();
    for (int i = 0; i < c.writes; ++i) rig.AddWrite(WriteEntry(1, 7, i, WordData({1}), 1));
    for (int i = 0; i < c.onceReads; ++i) rig.AddOnceRead(ReadEntry(1, 8, i));
    for (int i = 0; i < c.reads; ++i) rig.AddRead(ReadEntry(1, 0, i));
    // The length of the expected string sets the number of turns, so a row needs no separate
    // number for it.
    EXPECT_EQ(c.served, ServeTurns(rig, static_cast<int>(std::string(c.served).size())));
  }
}

TEST_P(TurnPatternTest, TurnCountsOfEachQueue) {
  Rig rig;
  rig.info.mode = GetParam();
  // Six entries leave one waiting after the fifth turn, so it is the turn count that holds the
  // queue back and not a lack of entries.
  for (int i = 0; i < 6; ++i) rig.AddWrite(WriteEntry(1, 7, i, WordData({1}), 1));
  for (int i = 0; i < 6; ++i) rig.AddOnceRead(ReadEntry(1, 8, i));
  rig.AddRead(ReadEntry(1, 0, 0));

  ASSERT_EQ("WWWWW", ServeTurns(rig, 5));
  EXPECT_EQ(5, rig.probe.WriteTurns());
  EXPECT_EQ(0, rig.probe.OnceReadTurns());
  ASSERT_EQ("O", ServeTurns(rig, 1));
  EXPECT_EQ(5, rig.probe.WriteTurns());  // the write queue still waits for the read list
  EXPECT_EQ(1, rig.probe.OnceReadTurns());
  // Four more one-shot turns bring that count to 5. The read turn then sets both counts to 0,
  // which lets the sixth write go next.
  ASSERT_EQ("OOOOR", ServeTurns(rig, 5));
  EXPECT_EQ(0, rig.probe.WriteTurns());
  EXPECT_EQ(0, rig.probe.OnceReadTurns());
  ASSERT_EQ("W", ServeTurns(rig, 1));
  EXPECT_EQ(1, rig.probe.WriteTurns());
}

// The generator names the two instances Ascii and Packed. googletest accepts only letters, digits
// and underscores in such names, and they must differ from each other.
INSTANTIATE_TEST_SUITE_P(Modes, TurnPatternTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<qint32>& param) {
                           return std::string(param.param == 0 ? "Ascii" : "Packed");
                         });

// --- A request in flight -------------------------------------------------------------------

TEST(SchedulerInFlight, QueuedFrameGoesOutBeforeNewWrites) {
  Rig rig;
  // Allows the frame to be repeated after the empty reply further down.
  rig.info.retryLimit = 3;
  rig.AddRead(ReadEntry(1, 0, 3));
  const ComFrame* first = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, first);
  // A copy of the bytes, to compare with what goes out on the later calls.
  const QByteArray sent = first->frame;

  rig.AddWrite(WriteEntry(1, 7, 1, WordData({9}), 1));
  const ComFrame* again = rig.driver.ComCommunication();
  // The same pointer and not merely equal bytes: the call handed back the queued frame and built
  // nothing.
  EXPECT_EQ(first, again);
  EXPECT_EQ(sent, again->frame);
  EXPECT_EQ(0, rig.probe.CurrentQueue());
  EXPECT_EQ(0, rig.probe.WriteTurns());
  EXPECT_EQ(1, rig.probe.FrameList().size());
  EXPECT_EQ(0, rig.probe.Word(7, 1));  // the write turn has not run

  // A failed reply that is repeated sends the very same bytes again.
  const QByteArray noReply;
  // A reply of length 0 counts as failed. The frame keeps its place in the list, so the write
  // queued meanwhile still has to wait.
  rig.driver.DataCom(&noReply, 0);
  const ComFrame* repeated = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, repeated);
  EXPECT_EQ(sent, repeated->frame);
  EXPECT_EQ(0, rig.probe.CurrentQueue());

  rig.Answer(GoodReplyTo(*repeated));
  const ComFrame* next = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(1, rig.probe.CurrentQueue());
  // Index 4 of an ASCII frame holds the command letter, after the start byte, two station digits
  // and 0x05.
  EXPECT_EQ('W', next->frame.at(4));
}

// A turn builds frames from an entry without taking it off its queue; that waits for the reply.
// The write is served here, and the other two queues must not lose or reorder anything either.
TEST(SchedulerInFlight, ServedEntryStaysAtTheHeadOfItsQueue) {
  Rig rig;
  rig.AddRead(ReadEntry(1, 0, 1));
  rig.AddRead(ReadEntry(1, 0, 2));
  rig.AddOnceRead(ReadEntry(1, 8, 5));
  rig.AddWrite(WriteEntry(1, 7, 6, WordData({1}), 1));
  ASSERT_NE(nullptr, rig.driver.ComCommunication());
  EXPECT_EQ(1, rig.probe.WriteVarList().size());
  EXPECT_EQ(1, rig.probe.OnceReadVarList().size());
  EXPECT_EQ(1, rig.probe.ReadVarList().at(0).address);
  EXPECT_EQ(2, rig.probe.ReadVarList().at(1).address);
}

// --- Read turns ----------------------------------------------------------------------------

struct ReadTurnCase {
  const char* name;
  qint32 mode;
  bool oneShot;  // else a read-list entry
  qint32 frameLength;
};

// An ASCII frame for one word has 16 bytes. A packed frame has 22 bytes plus its data, and a read
// carries no data.
const ReadTurnCase kReadTurns[] = {
    {"ascii one-shot read", 0, true, 16},
    {"ascii read list", 0, false, 16},
    {"packed one-shot read", 1, true, 22},
    {"packed read list", 1, false, 22},
};

TEST(SchedulerReadTurn, BuildsOneFrameNoneAnswered) {
  for (const ReadTurnCase& c : kReadTurns) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info.mode = c.mode;
    rig.info.framesExpected = 7;  // left from an earlier request
    rig.info.framesDone = 3;
    VarInfo entry = ReadEntry(4, 3, 12);
    // These values must turn up in the frame's own copy of the entry, since that copy is what ties
    // a reply to the host's request.
    entry.originId = 6;
    entry.label = QStringLiteral("speed");
    entry.addressText = QStringLiteral("12");
    if (c.oneShot) {
      rig.AddOnceRead(entry);
    } else {
      rig.AddRead(entry);
    }

    const ComFrame* frame = rig.driver.ComCommunication();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(1, rig.info.framesExpected);
    EXPECT_EQ(0, rig.info.framesDone);
    EXPECT_EQ(c.oneShot ? 2 : 0, rig.probe.CurrentQueue());
    EXPECT_EQ(1, rig.probe.FrameList().size());
    EXPECT_EQ(c.frameLength, frame->frameLength);
    EXPECT_EQ(c.frameLength, frame->frame.size());
    // The expected reply is the same for ASCII and packed reads: 16 bytes, with the value in the
    // four bytes from index 9.
    EXPECT_EQ(16, frame->replyLength);
    EXPECT_EQ(9, frame->dataOffset);
    EXPECT_EQ(4, frame->dataLength);
    EXPECT_EQ(6, frame->var.originId);
    EXPECT_EQ(4, frame->var.station);
    EXPECT_EQ(12, frame->var.address);
    EXPECT_EQ(QStringLiteral("speed"), frame->var.label);
    EXPECT_EQ(QStringLiteral("12"), frame->var.addressText);
  }
}

// Area 8 gives the letter M and address 9 the code 09. The bytes after 0x01, up to and including
// 0x03, add up to 0x253. Its low byte 0x53 goes out as the characters 5 and 3, the last two bytes
// of the frame.
TEST(SchedulerReadTurn, AsciiReadOfOutputFrequencyMatchesTheManual) {
  Rig rig;
  rig.AddRead(ReadEntry(12, 8, 9));  // M09 at station 12
  const ComFrame* frame = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(Bytes({0x01, 0x31, 0x32, 0x05, 0x52, 0x4D, 0x30, 0x39, 0x20, 0x30, 0x30, 0x30, 0x30,
                   0x03, 0x35, 0x33}),
            frame->frame);
}

// Byte 0 is the frame's length, 22. Index 10 holds the address 3 and index 12 the count 1. The
// last byte is the sum of the 21 before it: 0x16 + 1 + 1 + 3 + 1 = 0x1C.
TEST(SchedulerReadTurn, PackedReadCarriesTheEntryFields) {
  Rig rig;
  rig.info.mode = 1;
  VarInfo entry = ReadEntry(1, 0, 3);
  entry.originId = 1;
  rig.AddOnceRead(entry);
  const ComFrame* frame = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(Bytes({0x16, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C}),
            frame->frame);
  EXPECT_EQ(0, rig.probe.Word(0, 3));  // a read turn writes nothing to the store
}

// --- Write turns ---------------------------------------------------------------------------

TEST(SchedulerAsciiWrite, OneWriteFramePerWord) {
  Rig rig;
  // Stale numbers, which the write turn must replace with 2 and 0.
  rig.info.framesExpected = 5;
  rig.info.framesDone = 4;
  VarInfo entry = WriteEntry(12, 7, 1, WordData({0x0FA0, 0xFC18}), 2);  // S01, S02
  entry.label = QStringLiteral("frequency");
  rig.AddWrite(entry);

  const ComFrame* frame = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(1, rig.probe.CurrentQueue());
  EXPECT_EQ(1, rig.probe.WriteTurns());
  EXPECT_EQ(2, rig.info.framesExpected);
  EXPECT_EQ(0, rig.info.framesDone);
  ASSERT_EQ(2, rig.probe.FrameList().size());
  // The caller gets the first frame of the list; the second one waits there until the first has
  // been answered.
  EXPECT_EQ(rig.probe.FrameInFlight(), frame);

  // The manual's write of S01 = 0x0FA0 at station 12.
  EXPECT_EQ(Bytes({0x01, 0x31, 0x32, 0x05, 0x57, 0x53, 0x30, 0x31, 0x20, 0x30, 0x46, 0x41, 0x30,
                   0x03, 0x37, 0x44}),
            rig.probe.FrameList().at(0).frame);
  // The second word, negative, in two's complement to the next function code.
  QByteArray second = QByteArray("\x01") + "12\x05WS02 FC18\x03" + "00";
  // Replaces the 00 at the end. The bytes from 12 up to 0x03 add up to 0x289, so the digits are
  // 89. The literals above are split because a hex escape runs on over any hex digits that follow
  // it, and 0x01 would swallow the 12.
  FixCheckDigits(second);
  EXPECT_EQ(second, rig.probe.FrameList().at(1).frame);

  for (const ComFrame& each : rig.probe.FrameList()) {
    EXPECT_EQ(16, each.frameLength);
    EXPECT_EQ(16, each.replyLength);
    EXPECT_EQ(9, each.dataOffset);
    EXPECT_EQ(0, each.dataLength);  // nothing is stored from a write's reply
    EXPECT_EQ(QStringLiteral("frequency"), each.var.label);
    // A frame's var holds the entry's whole data, not just the word that this frame sends.
    EXPECT_EQ(entry.data, each.var.data);
  }
  // The store shows the written words at once; the entry waits for the replies.
  EXPECT_EQ(0x0FA0, rig.probe.Word(7, 1));
  // 0xFC18 as a signed 16-bit word is 64536 - 65536 = -1000.
  EXPECT_EQ(-1000, rig.probe.Word(7, 2));
  ASSERT_EQ(1, rig.probe.WriteVarList().size());
}

struct WholePairCase {
  const char* name;
  qint32 count;
  QByteArray data;
  // The smaller of count and the number of whole byte pairs: 5 bytes hold 2 pairs, so a count of 3
  // still gives 2 frames.
  int frames;
};

TEST(SchedulerAsciiWrite, OnlyWordsWithAWholeBytePairAreSent) {
  const WholePairCase cases[] = {
      {"odd byte left over", 3, Bytes({1, 0, 2, 0, 3}), 2},
      {"count below the data", 1, WordData({1, 2}), 1},
      {"count above the data", 4, WordData({1, 2}), 2},
  };
  for (const WholePairCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddWrite(WriteEntry(1, 0, 10, c.data, c.count));
    ASSERT_NE(nullptr, rig.driver.ComCommunication());
    EXPECT_EQ(c.frames, rig.probe.FrameList().size());
    EXPECT_EQ(c.frames, rig.info.framesExpected);
    for (int i = 0; i < rig.probe.FrameList().size(); ++i) {
      const QByteArray frame = rig.probe.FrameList().at(i).frame;
      // Codes 10 and 11 share the tens digit, so index 6 is fixed while index 7 goes up with the
      // frame.
      EXPECT_EQ('1', frame.at(6));
      EXPECT_EQ('0' + i, frame.at(7)) << "frame " << i << " writes function code 10 + i";
      EXPECT_EQ(i + 1, rig.probe.Word(0, 10 + i));
    }
    // The word behind the last one sent keeps 0, so a left-over byte or a word beyond count does
    // not reach the store.
    EXPECT_EQ(0, rig.probe.Word(0, 10 + c.frames));
  }
}

struct NoFrameCase {
  const char* name;
  qint32 count;
  QByteArray data;
};

// A write that yields no frame gets no reply, and the reply is what otherwise takes an entry off
// the queue. It has to go during its own turn, or it would hold up the writes behind it.
TEST(SchedulerAsciiWrite, EntryWithoutAFrameLeavesTheQueueAtOnce) {
  const NoFrameCase cases[] = {
      {"count zero", 0, WordData({7})},
      {"negative count", -1, WordData({7})},
      {"no data", 1, QByteArray()},
      {"half a pair", 2, Bytes({7})},
  };
  for (const NoFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.AddWrite(WriteEntry(1, 0, 20, c.data, c.count));
    rig.AddWrite(WriteEntry(1, 0, 30, WordData({8}), 1));

    // Null does not mean that there is nothing to send here: the turn was spent on the entry
    // without a frame, and the write for address 30 is still waiting.
    EXPECT_EQ(nullptr, rig.driver.ComCommunication());
    EXPECT_TRUE(rig.probe.FrameList().isEmpty());
    ASSERT_EQ(1, rig.probe.WriteVarList().size());
    EXPECT_EQ(30, rig.probe.WriteVarList().first().address);
    EXPECT_EQ(0, rig.probe.Word(0, 20));

    // The next turn serves the entry behind it.
    const ComFrame* next = rig.driver.ComCommunication();
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(30, next->var.address);
  }
}

TEST(SchedulerAsciiWrite, AfterAFailedReplyTheStoreIsLeftAlone) {
  Rig rig;
  rig.probe.SetLastFailed(1);  // the host's writes went to the store directly meanwhile
  // Puts a value into the store directly. The queued 0x2222 must not overwrite it, although its
  // frame is still built.
  rig.driver.WriteLocalRegister(WriteEntry(1, 0, 40, WordData({0x1111}), 1));
  rig.AddWrite(WriteEntry(1, 0, 40, WordData({0x2222}), 1));
  ASSERT_NE(nullptr, rig.driver.ComCommunication());
  EXPECT_EQ(1, rig.probe.FrameList().size());
  EXPECT_EQ(0x1111, rig.probe.Word(0, 40));
}

// Packed mode sends both words in one frame, where ASCII needs two. The data has the low byte
// first, so 0x34 0x12 is stored as 0x1234. The 25 bytes before the check byte add up to 0x136, of
// which the low byte 0x36 is kept.
TEST(SchedulerPackedWrite, BuildsTheFrameAndWritesTheStoreAtOnce) {
  Rig rig;
  rig.info.mode = 1;
  rig.info.framesExpected = 7;
  rig.info.framesDone = 3;
  VarInfo entry = WriteEntry(1, 0, 3, Bytes({0x34, 0x12, 0x78, 0x56}), 2);
  entry.originId = 1;
  rig.AddWrite(entry);

  const ComFrame* frame = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(1, rig.probe.CurrentQueue());
  // 26 = 22 + 4 data bytes; the check byte is the sum of the 25 before it.
  EXPECT_EQ(Bytes({26,   0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x36}),
            frame->frame);
  EXPECT_EQ(26, frame->frameLength);
  // A packed write is answered by a single byte, 0x06 in the mode-change test below, so there is
  // no data to take from it.
  EXPECT_EQ(1, frame->replyLength);
  EXPECT_EQ(0, frame->dataOffset);
  EXPECT_EQ(0, frame->dataLength);
  EXPECT_EQ(1, rig.probe.FrameList().size());
  // The store holds the data before any reply; the frame counts are not the packed write's.
  EXPECT_EQ(0x1234, rig.probe.Word(0, 3));
  EXPECT_EQ(0x5678, rig.probe.Word(0, 4));
  EXPECT_EQ(7, rig.info.framesExpected);
  EXPECT_EQ(3, rig.info.framesDone);
  EXPECT_EQ(1, rig.probe.WriteVarList().size());
}

// The ASCII write turn leaves the store alone in this state; the packed one writes it regardless.
TEST(SchedulerPackedWrite, StoreIsWrittenEvenAfterAFailedReply) {
  Rig rig;
  rig.info.mode = 1;
  rig.probe.SetLastFailed(1);
  rig.AddWrite(WriteEntry(1, 2, 8, WordData({0x0102}), 1));
  ASSERT_NE(nullptr, rig.driver.ComCommunication());
  EXPECT_EQ(0x0102, rig.probe.Word(2, 8));
}

// --- Mode change between calls -------------------------------------------------------------

TEST(SchedulerModeChange, NextTurnBuildsInTheNewModeQueuedFramesGoOutAsTheyAre) {
  Rig rig;
  rig.AddRead(ReadEntry(1, 0, 1));
  rig.AddRead(ReadEntry(1, 0, 2));
  rig.AddRead(ReadEntry(1, 0, 3));

  const ComFrame* ascii = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, ascii);
  ASSERT_EQ(16, ascii->frameLength);
  rig.info.mode = 1;
  const ComFrame* stillAscii = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, stillAscii);
  EXPECT_EQ(16, stillAscii->frameLength);
  EXPECT_EQ('\x01', stillAscii->frame.at(0));
  // The answered entry makes way for the one at address 2, and only now does the new mode decide
  // how a frame is built.
  rig.Answer(GoodReplyTo(*stillAscii));

  const ComFrame* packed = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, packed);
  EXPECT_EQ(22, packed->frameLength);
  // Byte 0 of a packed frame is its length, while an ASCII frame starts with 0x01, so this byte
  // tells the two apart.
  EXPECT_EQ(22, packed->frame.at(0));
  EXPECT_EQ(2, packed->var.address);
  rig.info.mode = 0;
  const ComFrame* stillPacked = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, stillPacked);
  EXPECT_EQ(22, stillPacked->frameLength);
  rig.Answer(GoodReplyTo(*stillPacked));

  const ComFrame* asciiAgain = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, asciiAgain);
  EXPECT_EQ(16, asciiAgain->frameLength);
  EXPECT_EQ(3, asciiAgain->var.address);
}

TEST(SchedulerModeChange, PackedWriteInFlightFinishesAfterASwitchToAscii) {
  Rig rig;
  rig.info.mode = 1;
  rig.AddWrite(WriteEntry(1, 0, 5, WordData({0x0A0B}), 1));
  rig.AddWrite(WriteEntry(1, 0, 6, WordData({0x0C0D}), 1));
  ASSERT_NE(nullptr, rig.driver.ComCommunication());
  rig.info.mode = 0;

  const ComFrame* frame = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(1, frame->replyLength);  // the packed write, as it was built
  // The one-byte reply is accepted while mode already says ASCII, so it is measured against the
  // frame that was sent and not against the current mode.
  EXPECT_EQ(1, rig.Answer(QByteArray(1, '\x06'))->status);
  // The reply has taken the first write off the queue; the one left is for address 6.
  EXPECT_EQ(1, rig.probe.WriteVarList().size());

  const ComFrame* next = rig.driver.ComCommunication();
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(16, next->frameLength);  // the second entry goes as an ASCII write
  EXPECT_EQ('W', next->frame.at(4));
  EXPECT_EQ(1, rig.info.framesExpected);
  EXPECT_EQ(0, rig.info.framesDone);
}

}  // namespace
