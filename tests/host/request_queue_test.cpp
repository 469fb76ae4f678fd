// The queue of requests from outside, alone: a fake driver queue records what it is handed, and
// the tests play the replies the driver would judge.
#include "cycle/request_queue.h"

#include <gtest/gtest.h>

#include "codes/function_codes.h"
#include "cycle/request_step.h"

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaS = 7;
constexpr qint32 kGood = 1;
constexpr qint32 kWriteNoReply = 43;     // a write given up for no reply
constexpr qint32 kWriteNakGivenUp = 13;  // a write given up after NAKs

struct Handed {
  bool write;
  qint32 station, area, number, requestId, originId;
  QList<quint16> words;
};

class FakeDriver : public DriverQueues {
 public:
  bool QueueWrite(qint32 station, const CodeRef& code, const QList<quint16>& words,
                  qint32 requestId) override {
    handed.append({true, station, code.area, code.number, requestId, kOriginWrite, words});
    return true;
  }
  bool QueueOnceRead(qint32 station, qint32 area, qint32 number, qint32 requestId,
                     qint32 originId) override {
    handed.append({false, station, area, number, requestId, originId, {}});
    return true;
  }
  QList<Handed> handed;
};

class ListSource : public WriteSource {
 public:
  QList<OutsideWrite> TakeWrites() override {
    QList<OutsideWrite> taken;
    taken.swap(toTake);
    return taken;
  }
  QList<OutsideRead> TakeReads() override {
    QList<OutsideRead> taken;
    taken.swap(readsToTake);
    return taken;
  }
  QList<OutsideWrite> toTake;
  QList<OutsideRead> readsToTake;
};

// A source that says whether anything waits, as the MQTT gateway does, and counts its takes.
class FlaggedSource : public ListSource {
 public:
  QList<OutsideWrite> TakeWrites() override {
    ++takes;
    return ListSource::TakeWrites();
  }
  bool AnyWaiting() const override { return waiting; }
  bool waiting = false;
  int takes = 0;
};

OutsideWrite Outside(qint32 id, qint32 area, qint32 number, QList<quint16> words,
                     qint32 station = 1) {
  OutsideWrite write;
  write.id = id;
  write.station = station;
  write.write.code = CodeRef{area, number, static_cast<qint32>(words.size())};
  write.write.words = std::move(words);
  return write;
}

class RequestQueueTest : public testing::Test {
 protected:
  RequestQueueSetup MakeSetup() {
    RequestQueueSetup setup;
    setup.stations = {1, 2};
    setup.blockSize = 8;
    setup.driver = &driver;
    setup.now = [this] { return nowMs; };
    setup.isAway = [this](qint32 station) { return away.contains(station); };
    setup.knownWord = [](qint32, qint32, qint32, bool, quint16*, qint32*) { return false; };
    setup.ended = [this](const Event& event) { ends.append(event); };
    setup.note = [](const QString&) {};
    setup.warn = [this](const QString& text) { warnings.append(text); };
    return setup;
  }
  void Make() {
    queue = std::make_unique<RequestQueue>(MakeSetup());
    queue->AddSource(&source);
  }
  void Take(const QList<OutsideWrite>& writes) {
    source.toTake = writes;
    queue->TakeFromSources();
  }
  // The driver's reply to a request it was handed: good, or given up.
  RequestOutcome Reply(const Handed& handed, qint32 status, int nak = 0, bool refusal = false) {
    RequestOutcome outcome;
    outcome.sent.station = handed.station;
    outcome.sent.area = handed.area;
    outcome.sent.address = handed.number;
    outcome.sent.access = handed.write ? 1 : 0;
    outcome.sent.requestId = handed.requestId;
    outcome.sent.originId = handed.originId;
    outcome.status = status;
    outcome.requestDone = frenic::IsGoodStatus(status);
    outcome.refused = nak != 0;
    outcome.refusal = refusal;
    outcome.nak = nak;
    if (!outcome.Good()) outcome.problem = QStringLiteral("no reply");
    return outcome;
  }
  // The write at `index` of what was handed is answered, and its read back reads `word`.
  void Written(qsizetype index, quint16 word) {
    queue->WriteReplied(Reply(driver.handed.at(index), kGood));
    const Handed& read = driver.handed.last();
    ASSERT_FALSE(read.write);
    ASSERT_EQ(kOriginWriteCheck, read.originId);
    queue->ReadReplied(Reply(read, kGood), true, word);
  }
  const Event* EndOf(qint32 id) const {
    for (const Event& event : ends) {
      if (event.writeId == id) return &event;
    }
    return nullptr;
  }

  FakeDriver driver;
  ListSource source;
  QList<qint32> away;
  qint64 nowMs = 0;
  QList<Event> ends;
  QStringList warnings;
  std::unique_ptr<RequestQueue> queue;
};

// The driver is sending a write when a newer one for the same code comes: sent behind it, the
// newer value would be what the first one's read back finds.
TEST_F(RequestQueueTest, AWriteOfTheCodeOnItsWayHoldsTheNextUntilItsReadBack) {
  Make();
  Take({Outside(1, kAreaS, 5, {1000}), Outside(2, kAreaS, 5, {1002})});
  ASSERT_EQ(1, driver.handed.size());  // the second waits in the host
  Written(0, 1000);
  const Event* first = EndOf(1);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(WriteOutcome::Written, first->writeOutcome);
  EXPECT_EQ(1000, first->readBack);
  EXPECT_EQ(0, first->readBackOf);
  // Only now does the second go out.
  ASSERT_EQ(3, driver.handed.size());
  EXPECT_EQ(QList<quint16>{1002}, driver.handed.at(2).words);
  Written(2, 1002);
  ASSERT_NE(nullptr, EndOf(2));
  EXPECT_EQ(1002, EndOf(2)->readBack);
}

TEST_F(RequestQueueTest, ANewerWriteReplacesTheOneThatWaits) {
  Make();
  Take({Outside(1, kAreaS, 5, {100}), Outside(2, kAreaS, 5, {200}), Outside(3, kAreaS, 5, {300}),
        Outside(4, kAreaF, 7, {50})});
  const Event* replaced = EndOf(2);
  ASSERT_NE(nullptr, replaced);
  EXPECT_EQ(WriteOutcome::Superseded, replaced->writeOutcome);
  EXPECT_EQ(3, replaced->supersededBy);
  EXPECT_EQ(QList<quint16>{300}, replaced->newerWords);
  EXPECT_EQ(2, driver.handed.size());  // S05=100, and F07 (another code) beside it
  Written(0, 100);
  EXPECT_EQ(QList<quint16>{300}, driver.handed.last().words);
}

// Where a later write of the word went out before the read back (here one of two words whose
// first is another code), the read back is not passed off as the earlier write's own.
TEST_F(RequestQueueTest, AReadBackAfterALaterWriteOfItsWordSaysWhose) {
  Make();
  Take({Outside(1, kAreaF, 8, {10}), Outside(2, kAreaF, 7, {20, 30})});
  ASSERT_EQ(2, driver.handed.size());
  queue->WriteReplied(Reply(driver.handed.at(0), kGood));
  queue->WriteReplied(Reply(driver.handed.at(1), kGood));
  const Handed readOfFirst = driver.handed.at(2);
  ASSERT_EQ(8, readOfFirst.number);
  queue->ReadReplied(Reply(readOfFirst, kGood), true, 30);
  ASSERT_NE(nullptr, EndOf(1));
  EXPECT_EQ(2, EndOf(1)->readBackOf);
}

TEST_F(RequestQueueTest, PastTheBoundAWriteFromOutsideIsBusyAndTheCommandLinesIsNot) {
  Make();
  QList<OutsideWrite> many;
  for (qint32 i = 0; i < kOpenWriteLimit; ++i) many.append(Outside(i + 1, i / 50, i % 50, {1}));
  Take(many);
  Take({Outside(1000, kAreaS, 5, {1})});
  ASSERT_NE(nullptr, EndOf(1000));
  EXPECT_EQ(WriteOutcome::Busy, EndOf(1000)->writeOutcome);
  const qsizetype handed = driver.handed.size();
  queue->SubmitWrites({WriteRequest{CodeRef{kAreaS, 6, 1}, {1}, 1}});
  EXPECT_EQ(handed + 1, driver.handed.size());
}

TEST_F(RequestQueueTest, AStaleWriteEndsExpiredWithItsReasonAndIsNotSent) {
  Make();
  OutsideWrite stale = Outside(5, kAreaS, 5, {1});
  stale.freshForMs = 0;
  stale.staleReason = QStringLiteral("its message expiry ran out");
  Take({stale});
  ASSERT_NE(nullptr, EndOf(5));
  EXPECT_EQ(WriteOutcome::Expired, EndOf(5)->writeOutcome);
  EXPECT_EQ(QStringLiteral("not written: its message expiry ran out"), EndOf(5)->detail);
  EXPECT_TRUE(driver.handed.isEmpty());
  EXPECT_EQ(0, queue->OpenWrites());
}

TEST_F(RequestQueueTest, AWriteThatWaitedTooLongExpiresWhenItsTurnComes) {
  Make();
  OutsideWrite waiting = Outside(2, kAreaS, 5, {2});
  waiting.freshForMs = 500;
  waiting.staleReason = QStringLiteral("older than 0.5 s");
  Take({Outside(1, kAreaS, 5, {1}), waiting});
  nowMs = 600;
  Written(0, 1);
  ASSERT_NE(nullptr, EndOf(2));
  EXPECT_EQ(WriteOutcome::Expired, EndOf(2)->writeOutcome);
  EXPECT_EQ(2, driver.handed.size());  // the write and its read back, nothing more
}

// A write to a station that does not answer ends at once; a final write (the motor's stop) is
// sent all the same.
TEST_F(RequestQueueTest, AStationAwayFailsAWriteAtOnceButNotAFinalWrite) {
  away = {2};
  Make();
  Take({Outside(1, kAreaS, 5, {1}, /*station=*/2)});
  ASSERT_NE(nullptr, EndOf(1));
  EXPECT_EQ(WriteOutcome::GivenUp, EndOf(1)->writeOutcome);
  EXPECT_TRUE(driver.handed.isEmpty());
  queue->BeginFinalWrites({WriteRequest{CodeRef{kAreaS, 6, 1}, {0}, 2}}, /*deadlineMs=*/3000);
  ASSERT_EQ(1, driver.handed.size());
  EXPECT_EQ(2, driver.handed.at(0).station);
  EXPECT_TRUE(queue->FinalWritesOpen());
}

// A write that waited behind another of its code whose station has gone away meanwhile is not
// sent to wait for time-outs either: it ends at once, as one asked for then would.
TEST_F(RequestQueueTest, AWriteThatWaitedForAStationNowAwayEndsAtOnce) {
  Make();
  Take({Outside(1, kAreaS, 5, {1}, /*station=*/2), Outside(2, kAreaS, 5, {2}, /*station=*/2)});
  ASSERT_EQ(1, driver.handed.size());
  away = {2};
  Written(0, 1);
  ASSERT_NE(nullptr, EndOf(2));
  EXPECT_EQ(WriteOutcome::GivenUp, EndOf(2)->writeOutcome);
  EXPECT_EQ(QStringLiteral("station 2 is not answering"), EndOf(2)->detail);
  EXPECT_EQ(2, driver.handed.size());  // the write and its read back, nothing more
}

// Only NAK 75 to 80 end a request as the inverter's refusal; a request given up after NAK 74
// (garbled on the way) or 81 (busy) was given up like a time-out.
struct GiveUpCase {
  const char* name;
  int nak;
  bool refusal;
  WriteOutcome outcome;
};
const GiveUpCase kGiveUps[] = {
    {"Nak74", 74, false, WriteOutcome::GivenUp},  {"Nak75", 75, true, WriteOutcome::Refused},
    {"Nak80", 80, true, WriteOutcome::Refused},   {"Nak81", 81, false, WriteOutcome::GivenUp},
    {"NoReply", 0, false, WriteOutcome::GivenUp},
};

TEST_F(RequestQueueTest, AWriteGivenUpIsRefusedOnlyForAFinalNak) {
  for (const GiveUpCase& c : kGiveUps) {
    SCOPED_TRACE(c.name);
    ends.clear();
    driver.handed.clear();
    Make();
    Take({Outside(1, kAreaS, 5, {1})});
    queue->WriteReplied(
        Reply(driver.handed.at(0), c.nak ? kWriteNakGivenUp : kWriteNoReply, c.nak, c.refusal));
    ASSERT_NE(nullptr, EndOf(1));
    EXPECT_EQ(c.outcome, EndOf(1)->writeOutcome);
    EXPECT_EQ(c.nak, EndOf(1)->nak);
  }
}

TEST_F(RequestQueueTest, AFinalWriteGivenUpAfterARepeatableNakIsSentAgainNotRefused) {
  Make();
  queue->BeginFinalWrites({WriteRequest{CodeRef{kAreaS, 6, 1}, {0}, 1}}, /*deadlineMs=*/3000);
  queue->WriteReplied(Reply(driver.handed.at(0), kWriteNakGivenUp, 74, /*refusal=*/false));
  EXPECT_TRUE(ends.isEmpty());
  queue->Dropped(1);  // the driver empties its queue after the give-up: the stop goes in again
  ASSERT_EQ(2, driver.handed.size());
  nowMs = 3500;
  queue->WriteReplied(Reply(driver.handed.at(1), kWriteNakGivenUp, 81, /*refusal=*/false));
  ASSERT_EQ(1, ends.size());
  EXPECT_EQ(WriteOutcome::GivenUp, ends[0].writeOutcome);
  EXPECT_TRUE(ends[0].finalWrite);
}

TEST_F(RequestQueueTest, AReadBackThatFailsEndsItsWriteAsWrittenWithTheReason) {
  Make();
  Take({Outside(1, kAreaS, 5, {1})});
  queue->WriteReplied(Reply(driver.handed.at(0), kGood));
  RequestOutcome failed = Reply(driver.handed.at(1), 45);
  failed.problem = QStringLiteral("no reply");
  queue->ReadReplied(failed, false, 0);
  ASSERT_NE(nullptr, EndOf(1));
  EXPECT_EQ(WriteOutcome::Written, EndOf(1)->writeOutcome);
  EXPECT_FALSE(EndOf(1)->hasReadBack);
  EXPECT_EQ(QStringLiteral("not read back: no reply"), EndOf(1)->detail);
  EXPECT_EQ(0, queue->OpenWrites());
}

// A write of two blocks (block size 1) whose second block a newer write replaces in the driver
// still goes out in part: it ends superseded only when every block of it was replaced.
TEST_F(RequestQueueTest, AMultiBlockWriteIsSupersededOnlyWhenAllOfItIsReplaced) {
  RequestQueueSetup setup = MakeSetup();
  setup.blockSize = 1;
  queue = std::make_unique<RequestQueue>(setup);
  queue->AddSource(&source);
  Take({Outside(1, kAreaS, 5, {1}), Outside(2, kAreaF, 7, {10, 20}), Outside(3, kAreaF, 8, {30})});
  EXPECT_EQ(nullptr, EndOf(2));  // F07 is still to be written
  Take({Outside(4, kAreaF, 7, {11})});
  ASSERT_NE(nullptr, EndOf(2));
  EXPECT_EQ(WriteOutcome::Superseded, EndOf(2)->writeOutcome);
}

// The host's copy of the driver's queue lets go of a write that failed, as the driver does: the
// write behind it is then at the head, where the driver never replaces it.
TEST_F(RequestQueueTest, TheCopyOfTheDriversQueueLetsGoOfAWriteThatFailed) {
  Make();
  Take({Outside(1, kAreaF, 7, {1}), Outside(2, kAreaS, 5, {2})});
  queue->WriteReplied(Reply(driver.handed.at(0), kWriteNakGivenUp, 79, /*refusal=*/true));
  Take({Outside(3, kAreaS, 5, {3})});
  EXPECT_EQ(nullptr, EndOf(2));        // not taken for replaced: the driver sends it next
  EXPECT_EQ(2, driver.handed.size());  // and S05=3 waits for it in the host
}

OutsideRead OutsideReadOf(qint32 id, qint32 station, qint32 area, qint32 number) {
  OutsideRead read;
  read.id = id;
  read.station = station;
  read.area = area;
  read.number = number;
  read.source = RequestSource::Control;
  read.askedBy = QStringLiteral("operator");
  return read;
}

// An outlet's one-shot read ends once, as the command line's do, and its end says whose it is
// (the outlet's number, its source and who asked): without that, the control socket cannot tell
// its answers from another asker's. A station away fails it at once, as a write to it.
TEST_F(RequestQueueTest, AnOutsideReadEndsOnceSayingWhoseItIs) {
  Make();
  away = {2};
  source.readsToTake = {OutsideReadOf(7, 1, kAreaF, 3), OutsideReadOf(8, 1, kAreaF, 4),
                        OutsideReadOf(9, 2, kAreaF, 3)};
  queue->TakeFromSources();
  ASSERT_EQ(2, driver.handed.size());  // station 2 is away: not sent
  ASSERT_EQ(1, ends.size());
  EXPECT_EQ(EventKind::OnceFailed, ends.at(0).kind);
  EXPECT_EQ(9, ends.at(0).writeId);
  EXPECT_EQ(RequestSource::Control, ends.at(0).source);
  EXPECT_EQ(QStringLiteral("operator"), ends.at(0).askedBy);

  queue->OnceEnded(EndedOnce{driver.handed.at(0).requestId, 1, kOriginOnceRead});
  queue->ReadReplied(Reply(driver.handed.at(1), kWriteNoReply), false, 0);
  queue->OnceEnded(EndedOnce{driver.handed.at(1).requestId, 0, kOriginOnceRead});
  ASSERT_EQ(3, ends.size());
  EXPECT_EQ(EventKind::OnceValue, ends.at(1).kind);
  EXPECT_EQ(7, ends.at(1).writeId);
  EXPECT_EQ(EventKind::OnceFailed, ends.at(2).kind);
  EXPECT_EQ(8, ends.at(2).writeId);
  EXPECT_EQ(QStringLiteral("operator"), ends.at(2).askedBy);
  // Ended twice by the driver, a read still ends once.
  queue->OnceEnded(EndedOnce{driver.handed.at(0).requestId, 1, kOriginOnceRead});
  EXPECT_EQ(3, ends.size());
}

// The reads that ended leave the ledger, and a new read never takes the number of one still
// open: the driver's end of the open read must not end the new one.
TEST_F(RequestQueueTest, AReadAfterEndedOnesTakesANumberOfItsOwn) {
  Make();
  source.readsToTake = {OutsideReadOf(1, 1, kAreaF, 3), OutsideReadOf(2, 1, kAreaF, 4)};
  queue->TakeFromSources();
  queue->OnceEnded(EndedOnce{driver.handed.at(0).requestId, 1, kOriginOnceRead});
  source.readsToTake = {OutsideReadOf(3, 1, kAreaF, 5)};
  queue->TakeFromSources();  // the ended read leaves the ledger here
  ASSERT_EQ(3, driver.handed.size());
  EXPECT_NE(driver.handed.at(1).requestId, driver.handed.at(2).requestId);
  queue->OnceEnded(EndedOnce{driver.handed.at(1).requestId, 1, kOriginOnceRead});
  ASSERT_EQ(2, ends.size());
  EXPECT_EQ(2, ends.at(1).writeId);  // the read still open ends, not the new one
  EXPECT_TRUE(queue->AnyQueuedWork());
}

// Each turn asks the sources: one that says nothing waits is not taken from (no list is handed
// over or touched on an idle turn), and what it has is taken at the turn it says so; a source
// that cannot tell is taken from at every turn, as before.
TEST_F(RequestQueueTest, ASourceIsTakenFromOnlyWhenItSaysAnythingWaits) {
  FlaggedSource flagged;
  RequestQueue alone(MakeSetup());
  alone.AddSource(&flagged);
  flagged.toTake = {Outside(4, kAreaS, 5, {3000})};
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_FALSE(alone.AnyWaiting());
    alone.TakeFromSources();
  }
  EXPECT_EQ(0, flagged.takes);
  EXPECT_TRUE(driver.handed.isEmpty());
  flagged.waiting = true;
  EXPECT_TRUE(alone.AnyWaiting());
  alone.TakeFromSources();
  EXPECT_EQ(1, flagged.takes);
  ASSERT_EQ(1, driver.handed.size());
  EXPECT_EQ(5, driver.handed.at(0).number);

  Make();  // beside a source that cannot tell
  EXPECT_TRUE(queue->AnyWaiting());
  Take({Outside(6, kAreaF, 7, {1})});
  EXPECT_EQ(2, driver.handed.size());
}

}  // namespace
}  // namespace host
