/*
 * Checks how entries get into the driver's read list, write queue and one-shot read queue, and
 * what the adding calls return. No test here asks for a frame, so nothing leaves a queue and the
 * lengths show additions alone. Writes and one-shot reads have a plain form, chosen by plainAppend
 * 1, which appends without search or limit. Their other form looks for an equal entry first and
 * stops at 1024 entries; for one-shot reads it also needs the settings record for block size and
 * station. VarListsTest starts without that record, and OnceReadTest sets it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/driver_probe.h"
#include "support/records.h"

namespace {

using testing_records::ExpectSameVar;

// A record with every field set to something other than its start value.
VarInfo FullVar(qint32 station, qint32 area, qint32 address, qint32 count) {
  // Later tests expect some of these values by number, such as 11 for originId, 4 for requestId
  // and 7 for tag, so a change here has to be made there too. The data has eight bytes whatever
  // count says.
  VarInfo var;
  var.originId = 11;
  var.requestId = 4;
  var.access = 1;
  var.mode = 2;
  var.tag = 7;
  var.status = 3;
  var.label = QStringLiteral("host text");
  var.addressText = QString::number(address);
  var.area = area;
  var.address = address;
  var.station = station;
  var.count = count;
  var.aux1 = 21;
  var.aux2 = 22;
  var.data = QByteArray::fromHex("0102030405060708");
  return var;
}

struct FieldChange {
  const char* field;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(VarInfo&);
};

// The same record as FullVar, under a name that fits the write queue.
VarInfo Write(qint32 station, qint32 area, qint32 address, qint32 count) {
  return FullVar(station, area, address, count);
}

class VarListsTest : public testing::Test {
 protected:
  FRENIC5000G11S_P11S driver;
  DriverProbe probe{driver};
  // This fixture does not hand it to the driver, so its tests run without a settings record unless
  // they call SetComInfo.
  ComInfo info{};

  // Fills the write queue with `entries` writes that match nothing the tests add later.
  void FillWrites(qint32 entries) {
    for (qint32 i = 0; i < entries; ++i) {
      // In a queue that starts empty, the address equals the entry's index, and the replacing test
      // at the limit finds entry 500 that way. Station 90 marks a filler, so a test can see
      // whether its own entry reached the end of the queue.
      const VarInfo filler = Write(/*station=*/90, /*area=*/8, /*address=*/i, /*count=*/1);
      // Plain append, so a filler is neither compared with the others nor held back by the limit.
      driver.AddListWriteVar(&filler, /*plainAppend=*/1);
    }
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(entries, probe.WriteVarList().size());
  }
  void FillOnceReads(qint32 entries) {
    for (qint32 i = 0; i < entries; ++i) {
      // Not const, unlike the filler for writes, because the one-shot call takes a record that it
      // may write to.
      VarInfo filler = FullVar(/*station=*/90, /*area=*/8, /*address=*/i, /*count=*/1);
      driver.AddListOnceReadVar(&filler, /*plainAppend=*/1);
    }
    ASSERT_EQ(entries, probe.OnceReadVarList().size());
  }
};

// ---------------------------------------------------------------------------------------------
// What every queue shares

TEST_F(VarListsTest, ReadListAppendsEqualRecordsAsSeparateEntries) {
  const VarInfo var = FullVar(1, 2, 3, 1);
  // The return value is the list's new length. The read list makes no search for an equal entry,
  // so the same record added again counts twice.
  EXPECT_EQ(1, driver.AddListReadVar(&var));
  EXPECT_EQ(2, driver.AddListReadVar(&var));
  ASSERT_EQ(2, probe.ReadVarList().size());
  ExpectSameVar(var, probe.ReadVarList().at(0));
  ExpectSameVar(var, probe.ReadVarList().at(1));
}

struct Adder {
  const char* name;
  // Takes a changeable record because the converting one-shot form writes into it.
  std::function<qint32(FRENIC5000G11S_P11S&, VarInfo*)> add;
  // Gives the queue by value, so a test holds a snapshot of that moment.
  std::function<QList<VarInfo>(const DriverProbe&)> list;
};

// One row per way of adding, so that a rule shared by the queues is tested for each of them. A
// row's list must read the same queue that its add fills, or the checks would look at the wrong
// one.
const std::vector<Adder>& Adders() {
  static const std::vector<Adder> adders = {
      {"read list", [](FRENIC5000G11S_P11S& d, VarInfo* v) { return d.AddListReadVar(v); },
       [](const DriverProbe& p) -> QList<VarInfo> { return p.ReadVarList(); }},
      {"write queue, replacing form",
       [](FRENIC5000G11S_P11S& d, VarInfo* v) { return d.AddListWriteVar(v, 0); },
       [](const DriverProbe& p) -> QList<VarInfo> { return p.WriteVarList(); }},
      {"write queue, plain form",
       [](FRENIC5000G11S_P11S& d, VarInfo* v) { return d.AddListWriteVar(v, 1); },
       [](const DriverProbe& p) -> QList<VarInfo> { return p.WriteVarList(); }},
      {"one-shot queue, plain form",
       [](FRENIC5000G11S_P11S& d, VarInfo* v) { return d.AddListOnceReadVar(v, 1); },
       [](const DriverProbe& p) -> QList<VarInfo> { return p.OnceReadVarList(); }},
      {"one-shot queue, converting form",
       [](FRENIC5000G11S_P11S& d, VarInfo* v) { return d.AddListOnceReadVar(v, 0); },
       [](const DriverProbe& p) -> QList<VarInfo> { return p.OnceReadVarList(); }},
  };
  return adders;
}

TEST(VarListsCopies, HostChangesAfterAddingDoNotReachTheQueuedCopy) {
  for (const Adder& adder : Adders()) {
    SCOPED_TRACE(adder.name);
    FRENIC5000G11S_P11S driver;
    DriverProbe probe(driver);
    ComInfo info{};
    // Makes the converting form keep the host's station 4. blockSize stays 0, which means one
    // block, so that form adds a single entry like the others.
    info.multiStation = 1;
    driver.SetComInfo(&info);
    VarInfo host = FullVar(/*station=*/4, /*area=*/5, /*address=*/60, /*count=*/1);
    ASSERT_EQ(1, adder.add(driver, &host));
    // Later checks compare with this and not with host, because the converting form changes fields
    // such as aux1 before it queues. It is a copy, since list gives a temporary and a reference
    // into that would not outlive the line.
    const VarInfo asAdded = adder.list(probe).at(0);  // what the queue held right after adding

    host.originId = 99;
    host.label[0] = QLatin1Char('X');  // writes into the shared text in place
    host.addressText.append(QLatin1Char('9'));
    host.data[0] = '\x7F';  // writes into the shared bytes in place
    host.address = 61;
    host.station = 5;
    host.count = 2;

    ExpectSameVar(asAdded, adder.list(probe).at(0));
    // asAdded may share its text and bytes with the queued entry. A write that reached the shared
    // storage would then change both and still pass the comparison above; the fixed values here
    // would catch it.
    EXPECT_EQ(QStringLiteral("host text"), adder.list(probe).at(0).label);
    EXPECT_EQ(QByteArray::fromHex("0102030405060708"), adder.list(probe).at(0).data);
  }
}

TEST(VarListsNullRecord, AddsNothingAndReportsTheCurrentLength) {
  for (const Adder& adder : Adders()) {
    SCOPED_TRACE(adder.name);
    FRENIC5000G11S_P11S driver;
    DriverProbe probe(driver);
    ComInfo info{};
    driver.SetComInfo(&info);
    VarInfo host = FullVar(1, 2, 3, 1);
    ASSERT_EQ(1, adder.add(driver, &host));
    // Null gives the present length, not the 0 with which the converting form refuses a negative
    // address.
    EXPECT_EQ(1, adder.add(driver, nullptr));
    EXPECT_EQ(1, adder.list(probe).size());
  }
}

// ---------------------------------------------------------------------------------------------
// Write queue: the replacing rule

TEST_F(VarListsTest, WriteBesideTheHeadIsAppendedEvenForTheSameWords) {
  const VarInfo head = Write(1, 2, 30, 4);
  ASSERT_EQ(1, driver.AddListWriteVar(&head, 0));
  VarInfo newer = head;
  newer.data = QByteArray::fromHex("ffffffffffffffff");
  // The search for an older write starts behind index 0. Nothing stands there yet, so a write for
  // the same words becomes a second entry.
  EXPECT_EQ(2, driver.AddListWriteVar(&newer, 0));
  ASSERT_EQ(2, probe.WriteVarList().size());
  ExpectSameVar(head, probe.WriteVarList().at(0));  // the request in flight is left alone
  ExpectSameVar(newer, probe.WriteVarList().at(1));
}

TEST_F(VarListsTest, WriteMatchingOnlyTheHeadIsAppended) {
  const VarInfo head = Write(1, 2, 30, 4);
  const VarInfo other = Write(1, 2, 40, 4);
  driver.AddListWriteVar(&head, 0);
  driver.AddListWriteVar(&other, 0);
  VarInfo newer = head;
  newer.originId = 12;
  // The match at index 0 does not count and index 1 is for other words, so the queue grows to 3.
  EXPECT_EQ(3, driver.AddListWriteVar(&newer, 0));
  ExpectSameVar(head, probe.WriteVarList().at(0));
  ExpectSameVar(other, probe.WriteVarList().at(1));
  ExpectSameVar(newer, probe.WriteVarList().at(2));
}

TEST_F(VarListsTest, FirstMatchAfterTheHeadIsReplacedInPlaceWithEveryField) {
  const VarInfo head = Write(1, 2, 30, 4);
  const VarInfo first = Write(1, 2, 30, 4);
  const VarInfo between = Write(1, 2, 34, 4);
  const VarInfo second = Write(1, 2, 30, 4);
  // Queued with plainAppend 1, because the replacing form would put second in the place of first
  // and leave only three entries.
  for (const VarInfo* var : {&head, &first, &between, &second}) driver.AddListWriteVar(var, 1);
  ASSERT_EQ(4, probe.WriteVarList().size());

  // Same words, every other field new.
  VarInfo newer;
  // Station, area, address and count below equal those of first. The different originId and
  // requestId show that the sender plays no part in the match.
  newer.originId = 12;
  newer.requestId = 9;
  newer.access = 0;
  newer.mode = 5;
  newer.tag = 6;
  newer.status = 40;
  newer.label = QStringLiteral("newer");
  newer.addressText = QStringLiteral(" 30 ");
  newer.area = 2;
  newer.address = 30;
  newer.station = 1;
  newer.count = 4;
  newer.aux1 = -1;
  newer.aux2 = 8;
  newer.data = QByteArray::fromHex("a1a2a3a4a5a6a7a8");
  EXPECT_EQ(4, driver.AddListWriteVar(&newer, 0));

  ASSERT_EQ(4, probe.WriteVarList().size());
  ExpectSameVar(head, probe.WriteVarList().at(0));
  ExpectSameVar(newer, probe.WriteVarList().at(1));  // keeps the older write's place
  ExpectSameVar(between, probe.WriteVarList().at(2));
  ExpectSameVar(second, probe.WriteVarList().at(3));  // only the first match is replaced
}

// Changes the four fields that make two writes equal, one at a time. Overlap is not enough for a
// match: address 31 with count 4 shares words 31 to 33 with the queued 30 to 33 and is appended
// all the same.
TEST_F(VarListsTest, WriteForOtherWordsIsAppended) {
  const FieldChange changes[] = {
      {"station", [](VarInfo& v) { v.station = 2; }},
      {"area", [](VarInfo& v) { v.area = 3; }},
      {"address", [](VarInfo& v) { v.address = 31; }},
      {"count", [](VarInfo& v) { v.count = 3; }},
  };
  for (const FieldChange& c : changes) {
    SCOPED_TRACE(c.field);
    // A new driver for each row, so that the length starts from 0 and the expected 3 holds every
    // time.
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    const VarInfo head = Write(1, 2, 30, 4);
    const VarInfo queued = Write(1, 2, 30, 4);
    fresh.AddListWriteVar(&head, 0);
    fresh.AddListWriteVar(&queued, 0);
    VarInfo other = Write(1, 2, 30, 4);
    c.change(other);
    EXPECT_EQ(3, fresh.AddListWriteVar(&other, 0));
    ExpectSameVar(queued, freshProbe.WriteVarList().at(1));
  }
}

TEST_F(VarListsTest, OnlyPlainAppendOneSkipsTheSearch) {
  struct Row {
    qint32 plainAppend;
    qint32 length;  // after adding a write that matches the second entry
  };
  // Two equal entries are queued first, so a search finds index 1 and the length stays 2. Of the
  // values tried, 1 alone appends; 2 and -1 behave like 0.
  const Row rows[] = {{1, 3}, {0, 2}, {2, 2}, {-1, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "plainAppend " << row.plainAppend);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    const VarInfo var = Write(1, 2, 30, 4);
    fresh.AddListWriteVar(&var, 1);
    fresh.AddListWriteVar(&var, 1);
    EXPECT_EQ(row.length, fresh.AddListWriteVar(&var, row.plainAppend));
    EXPECT_EQ(row.length, freshProbe.WriteVarList().size());
  }
}

// ---------------------------------------------------------------------------------------------
// Write queue: the limit

TEST_F(VarListsTest, WriteQueueTakesTheThousandTwentyFourthEntry) {
  // The greatest length at which the replacing form still appends a write that matches nothing.
  FillWrites(1023);
  const VarInfo write = Write(1, 2, 30, 4);
  EXPECT_EQ(1024, driver.AddListWriteVar(&write, 0));
  ExpectSameVar(write, probe.WriteVarList().last());
}

TEST_F(VarListsTest, FullWriteQueueDropsANewWrite) {
  FillWrites(1024);
  const VarInfo write = Write(1, 2, 30, 4);
  // The dropped write shows in the queue but not in this number: a replacement in a full queue
  // returns 1024 too, and so does the append that fills the last place.
  EXPECT_EQ(1024, driver.AddListWriteVar(&write, 0));
  EXPECT_EQ(1024, probe.WriteVarList().size());
  EXPECT_EQ(90, probe.WriteVarList().last().station);
}

// The search has to come before the check for room, since a replacement does not make the queue
// longer.
TEST_F(VarListsTest, FullWriteQueueStillReplacesAMatch) {
  FillWrites(1024);
  VarInfo write = Write(/*station=*/90, /*area=*/8, /*address=*/500, /*count=*/1);
  write.label = QStringLiteral("newer");
  EXPECT_EQ(1024, driver.AddListWriteVar(&write, 0));
  ExpectSameVar(write, probe.WriteVarList().at(500));
}

// The limit belongs to the replacing form. Whoever appends with plainAppend 1 can make the queue
// longer than 1024.
TEST_F(VarListsTest, PlainAppendGoesPastTheLimit) {
  FillWrites(1024);
  const VarInfo write = Write(1, 2, 30, 4);
  EXPECT_EQ(1025, driver.AddListWriteVar(&write, 1));
  EXPECT_EQ(1026, driver.AddListWriteVar(&write, 1));
}

TEST_F(VarListsTest, WriteQueueNeedsNoSettingsRecord) {
  const VarInfo write = Write(1, 2, 30, 4);
  EXPECT_EQ(1, driver.AddListWriteVar(&write, 0));
  // The only equal entry is the head, which is not replaced, so this write is appended as well.
  EXPECT_EQ(2, driver.AddListWriteVar(&write, 0));
}

// ---------------------------------------------------------------------------------------------
// One-shot queue: the plain form

TEST_F(VarListsTest, PlainOnceReadIsQueuedUnchangedAndUnsearched) {
  // No settings record: the plain form does not need one.
  VarInfo var = FullVar(/*station=*/4, /*area=*/5, /*address=*/7, /*count=*/10);
  var.addressText = QStringLiteral("50");  // not converted: the address is taken as set
  // Kept to show that the plain form leaves the caller's record alone, which the converting form
  // does not.
  const VarInfo before = var;
  EXPECT_EQ(1, driver.AddListOnceReadVar(&var, 1));
  // The plain form neither splits by count nor compares with what is queued, so ten words stay one
  // entry and the repeat makes a second.
  EXPECT_EQ(2, driver.AddListOnceReadVar(&var, 1));
  ExpectSameVar(before, var);
  ExpectSameVar(before, probe.OnceReadVarList().at(0));
  ExpectSameVar(before, probe.OnceReadVarList().at(1));
}

TEST_F(VarListsTest, PlainOnceReadGoesPastTheLimit) {
  FillOnceReads(1024);
  VarInfo var = FullVar(4, 5, 7, 1);
  EXPECT_EQ(1025, driver.AddListOnceReadVar(&var, 1));
}

// ---------------------------------------------------------------------------------------------
// One-shot queue: the converting form

class OnceReadTest : public VarListsTest {
 protected:
  void SetUp() override {
    // With this size the usual request of 10 words below becomes blocks of 4, 4 and 2.
    info.blockSize = 4;
    info.defaultStation = 3;
    // With 0 the driver puts defaultStation, here 3, in place of the host's station.
    info.multiStation = 0;
    driver.SetComInfo(&info);
  }

  // A host's one-shot read request as it arrives: fields that the driver prepares hold
  // something else.
  static VarInfo Request(const QString& addressText, qint32 count) {
    // Station 17 gives way to the default station and address -55 to the number in addressText.
    // aux1 and aux2 arrive as 21 and 22 from FullVar and are queued as 0.
    VarInfo var = FullVar(/*station=*/17, /*area=*/4, /*address=*/-55, count);
    var.access = 0;
    var.addressText = addressText;
    return var;
  }

  struct Block {
    qint32 address;
    qint32 count;
  };
  // The first from entries are skipped as queued earlier. The length is compared exactly, so a
  // surplus block at the end fails too.
  void ExpectBlocks(const std::vector<Block>& blocks, qsizetype from = 0) {
    const QList<VarInfo>& queue = probe.OnceReadVarList();
    ASSERT_EQ(static_cast<qsizetype>(blocks.size()) + from, queue.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "block " << i);
      EXPECT_EQ(blocks[i].address, queue.at(from + i).address);
      EXPECT_EQ(blocks[i].count, queue.at(from + i).count);
    }
  }
};

TEST_F(OnceReadTest, SplitsIntoBlocksCarryingTheHostsRecord) {
  VarInfo var = Request(QStringLiteral("100"), 10);
  EXPECT_EQ(3, driver.AddListOnceReadVar(&var, 0));
  ExpectBlocks({{100, 4}, {104, 4}, {108, 2}});
  // What differs between the blocks is address and count. Each carries the whole of data and the
  // request's unchanged text 100, so addressText does not tell where a block starts.
  for (const VarInfo& block : probe.OnceReadVarList()) {
    EXPECT_EQ(11, block.originId);
    EXPECT_EQ(4, block.requestId);
    EXPECT_EQ(0, block.access);
    EXPECT_EQ(2, block.mode);  // the host's own, not taken from the settings
    EXPECT_EQ(7, block.tag);
    EXPECT_EQ(QStringLiteral("host text"), block.label);
    EXPECT_EQ(QStringLiteral("100"), block.addressText);
    EXPECT_EQ(4, block.area);
    EXPECT_EQ(3, block.station);
    EXPECT_EQ(0, block.aux1);
    EXPECT_EQ(0, block.aux2);
    EXPECT_EQ(QByteArray::fromHex("0102030405060708"), block.data);
  }
}

TEST_F(OnceReadTest, BlocksByCountAndBlockSize) {
  struct Row {
    const char* name;
    qint32 count;
    qint32 blockSize;
    std::vector<Block> blocks;
  };
  // A block size of 0 or less means no splitting, so all 10 words go into one block. A count of 0
  // or less gives no block at all.
  const Row rows[] = {
      {"exact multiple", 8, 4, {{100, 4}, {104, 4}}},
      {"less than a block", 3, 4, {{100, 3}}},
      {"zero block size: one block", 10, 0, {{100, 10}}},
      {"negative block size: one block", 10, -2, {{100, 10}}},
      {"no words", 0, 4, {}},
      {"negative count", -5, 4, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    // A copy for each row, so that info keeps the block size from SetUp.
    ComInfo settings = info;
    settings.blockSize = row.blockSize;
    fresh.SetComInfo(&settings);
    VarInfo var = Request(QStringLiteral("100"), row.count);
    EXPECT_EQ(static_cast<qint32>(row.blocks.size()), fresh.AddListOnceReadVar(&var, 0));
    ASSERT_EQ(static_cast<qsizetype>(row.blocks.size()), freshProbe.OnceReadVarList().size());
    for (size_t i = 0; i < row.blocks.size(); ++i) {
      EXPECT_EQ(row.blocks[i].address, freshProbe.OnceReadVarList().at(i).address);
      EXPECT_EQ(row.blocks[i].count, freshProbe.OnceReadVarList().at(i).count);
    }
  }
}

TEST_F(OnceReadTest, NoWordsReportsTheCurrentLength) {
  FillOnceReads(2);
  VarInfo var = Request(QStringLiteral("100"), 0);
  // The 2 is the number of fillers. A request without words is not refused, it just adds nothing.
  EXPECT_EQ(2, driver.AddListOnceReadVar(&var, 0));
  EXPECT_EQ(100, var.address);  // prepared all the same
  EXPECT_EQ(0, var.count);
}

// The call uses the caller's record as its working copy. Afterwards it describes the last block,
// at 100 + 4 + 4 = 108 with 10 - 8 = 2 words. A caller that wants to repeat the request must set
// count again, while address is taken from addressText each time.
TEST_F(OnceReadTest, CallersRecordHoldsThePreparedFieldsAndTheLastBlock) {
  VarInfo var = Request(QStringLiteral("100"), 10);
  driver.AddListOnceReadVar(&var, 0);
  EXPECT_EQ(108, var.address);
  EXPECT_EQ(2, var.count);
  EXPECT_EQ(3, var.station);
  EXPECT_EQ(0, var.aux1);
  EXPECT_EQ(0, var.aux2);
  EXPECT_EQ(11, var.originId);
  EXPECT_EQ(QStringLiteral("100"), var.addressText);
}

TEST_F(OnceReadTest, StationFollowsMultiStation) {
  struct Row {
    qint32 multiStation;
    qint32 station;
  };
  // Any value here other than 0 keeps the host's own station 17, -1 included.
  const Row rows[] = {{0, 3}, {1, 17}, {-1, 17}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "multiStation " << row.multiStation);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    ComInfo settings = info;
    settings.multiStation = row.multiStation;
    fresh.SetComInfo(&settings);
    VarInfo var = Request(QStringLiteral("100"), 10);
    fresh.AddListOnceReadVar(&var, 0);
    EXPECT_EQ(row.station, var.station);
    for (const VarInfo& block : freshProbe.OnceReadVarList()) EXPECT_EQ(row.station, block.station);
  }
}

TEST_F(OnceReadTest, AddressTextIsConvertedAsDecimal) {
  struct Row {
    const char* text;
    qint32 first;
  };
  // Blanks around the number and a plus sign are accepted. Text that is no decimal number, such as
  // abc or 0x10, is not refused: it counts as address 0, and the blocks are queued from there.
  const Row rows[] = {{" 20 ", 20}, {"+8", 8}, {"abc", 0}, {"0x10", 0}, {"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    fresh.SetComInfo(&info);
    VarInfo var = Request(QString::fromLatin1(row.text), 10);
    EXPECT_EQ(3, fresh.AddListOnceReadVar(&var, 0));
    ASSERT_EQ(3, freshProbe.OnceReadVarList().size());
    EXPECT_EQ(row.first, freshProbe.OnceReadVarList().at(0).address);
    EXPECT_EQ(row.first + 4, freshProbe.OnceReadVarList().at(1).address);
    EXPECT_EQ(row.first + 8, freshProbe.OnceReadVarList().at(2).address);
  }
}

TEST_F(OnceReadTest, NegativeAddressGivesZeroAndTouchesNothing) {
  FillOnceReads(2);  // so that 0 is not the queue's length
  for (const char* text : {"-1", " -40 "}) {
    SCOPED_TRACE(text);
    VarInfo var = Request(QString::fromLatin1(text), 10);
    // The refusal comes before any field is prepared, so station, aux1 and aux2 must keep the
    // host's values as well.
    const VarInfo before = var;
    EXPECT_EQ(0, driver.AddListOnceReadVar(&var, 0));
    ExpectSameVar(before, var);
    EXPECT_EQ(2, probe.OnceReadVarList().size());
  }
}

TEST_F(OnceReadTest, SameRequestTwiceIsQueuedOnce) {
  VarInfo var = Request(QStringLiteral("100"), 10);
  ASSERT_EQ(3, driver.AddListOnceReadVar(&var, 0));
  // Built anew because the first call left count at 2 in var. Sent again as it is, that record
  // would ask for 2 words at 100 and not for the same 10.
  VarInfo again = Request(QStringLiteral("100"), 10);
  again.label = QStringLiteral("not compared");
  // All three blocks are found in the queue, and the older entries stay as they are. In the write
  // queue a match works the other way round: the newer record takes the older one's place.
  EXPECT_EQ(3, driver.AddListOnceReadVar(&again, 0));
  ExpectBlocks({{100, 4}, {104, 4}, {108, 2}});
  EXPECT_EQ(QStringLiteral("host text"), probe.OnceReadVarList().at(0).label);
}

TEST_F(OnceReadTest, BlockEqualToTheHeadIsNotQueuedAgain) {
  VarInfo var = Request(QStringLiteral("100"), 4);
  ASSERT_EQ(1, driver.AddListOnceReadVar(&var, 0));  // the head: the request in flight
  VarInfo again = Request(QStringLiteral("100"), 4);
  // The search for an equal block includes index 0, unlike the search in the write queue.
  EXPECT_EQ(1, driver.AddListOnceReadVar(&again, 0));
}

TEST_F(OnceReadTest, BlocksAlreadyQueuedAreLeftOutOfALongerRequest) {
  VarInfo middle = Request(QStringLiteral("104"), 4);
  ASSERT_EQ(1, driver.AddListOnceReadVar(&middle, 0));
  VarInfo var = Request(QStringLiteral("100"), 10);
  // Each block is compared on its own. 104 is already queued, so 100 and 108 are appended behind
  // it and the queue is not in address order.
  EXPECT_EQ(3, driver.AddListOnceReadVar(&var, 0));
  ExpectBlocks({{104, 4}, {100, 4}, {108, 2}});
}

TEST_F(OnceReadTest, SameWordsForAnotherRequestAreQueued) {
  VarInfo var = Request(QStringLiteral("100"), 4);
  driver.AddListOnceReadVar(&var, 0);
  VarInfo otherRequest = Request(QStringLiteral("100"), 4);
  otherRequest.requestId = 5;
  // requestId and originId are part of the comparison here, so two requests for the same words
  // each get an entry of their own.
  EXPECT_EQ(2, driver.AddListOnceReadVar(&otherRequest, 0));
  VarInfo otherOrigin = Request(QStringLiteral("100"), 4);
  otherOrigin.originId = 12;
  EXPECT_EQ(3, driver.AddListOnceReadVar(&otherOrigin, 0));
}

TEST_F(OnceReadTest, QueueTakesBlocksUpToTheLimitOnly) {
  FillOnceReads(1023);
  VarInfo var = Request(QStringLiteral("100"), 10);
  // One place is free: block 100 takes it, and 104 and 108 are dropped. The return value is just
  // the length and does not tell that part of the request is missing.
  EXPECT_EQ(1024, driver.AddListOnceReadVar(&var, 0));
  ExpectBlocks({{100, 4}}, /*from=*/1023);
  // The record still reports the request's last block, as after any split.
  EXPECT_EQ(108, var.address);
  EXPECT_EQ(2, var.count);
}

TEST_F(OnceReadTest, FullQueueTakesNoBlock) {
  FillOnceReads(1024);
  VarInfo var = Request(QStringLiteral("100"), 10);
  EXPECT_EQ(1024, driver.AddListOnceReadVar(&var, 0));
  // The last entry is still a filler, so a full queue does not push out older entries to make
  // room.
  EXPECT_EQ(90, probe.OnceReadVarList().last().station);
  EXPECT_EQ(108, var.address);
  EXPECT_EQ(2, var.count);
}

TEST_F(OnceReadTest, HugeCountStopsAtTheAreasEnd) {
  // No block for word 1000 and up: its frame would read another code (1005 as code 05).
  info.blockSize = 1;
  VarInfo var = Request(QStringLiteral("100"), 1 << 30);
  // Words 100 to 999 make 900 blocks of one word. That is below the limit of 1024, so it is the
  // end of the area that stops the split here.
  EXPECT_EQ(900, driver.AddListOnceReadVar(&var, 0));
  EXPECT_EQ(999, probe.OnceReadVarList().last().address);
  EXPECT_EQ(999, var.address);
  EXPECT_EQ(1, var.count);
}

TEST_F(OnceReadTest, HugeCountStopsAtTheLimit) {
  FillOnceReads(500);
  info.blockSize = 1;
  VarInfo var = Request(QStringLiteral("0"), 1 << 30);
  EXPECT_EQ(1024, driver.AddListOnceReadVar(&var, 0));
  // 500 of the 1024 places are taken, so 524 blocks fit, with addresses 0 to 523. This time the
  // limit is reached before the end of the area.
  EXPECT_EQ(523, probe.OnceReadVarList().last().address);
}

TEST_F(OnceReadTest, SettingsAreReadAtEachCall) {
  VarInfo var = Request(QStringLiteral("100"), 10);
  // Changed after SetComInfo and without calling it again. Ten words now make two blocks of 5.
  info.blockSize = 5;
  info.defaultStation = 8;
  EXPECT_EQ(2, driver.AddListOnceReadVar(&var, 0));
  ExpectBlocks({{100, 5}, {105, 5}});
  EXPECT_EQ(8, probe.OnceReadVarList().at(0).station);
}

// Uses VarListsTest because OnceReadTest hands the driver a settings record in SetUp. The fillers
// can still be added, as the plain form does without one.
TEST_F(VarListsTest, ConvertingOnceReadWithoutSettingsGivesZeroAndTouchesNothing) {
  FillOnceReads(2);
  for (const bool clearedAgain : {false, true}) {
    SCOPED_TRACE(clearedAgain ? "record taken back" : "no record yet");
    if (clearedAgain) {
      driver.SetComInfo(&info);
      // Null takes the record away again, after which the call must behave as if none had been
      // set.
      driver.SetComInfo(nullptr);
    }
    VarInfo var = FullVar(17, 4, -55, 10);
    var.addressText = QStringLiteral("100");
    const VarInfo before = var;
    // 0 stands for a refused request; the queue's length would be 2.
    EXPECT_EQ(0, driver.AddListOnceReadVar(&var, 0));
    ExpectSameVar(before, var);
    EXPECT_EQ(2, probe.OnceReadVarList().size());
  }
}

}  // namespace
