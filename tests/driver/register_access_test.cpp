#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/driver_probe.h"
#include "support/replies.h"

namespace {

QByteArray Hex(const char* digits) { return QByteArray::fromHex(QByteArray(digits)); }

// (area, address) -> word, of the words that are not zero.
using Words = std::map<std::pair<qint32, qint32>, quint16>;

Words NonZeroWordsOf(const DriverProbe& probe) {
  Words words;
  for (qint32 area = 0; area < 9; ++area) {
    for (qint32 address = 0; address < 1000; ++address) {
      if (probe.Word(area, address) != 0) {
        words[{area, address}] = static_cast<quint16>(probe.Word(area, address));
      }
    }
  }
  return words;
}

class RegisterAccessTest : public testing::Test {
 protected:
  FRENIC5000G11S_P11S driver;
  DriverProbe probe{driver};
  ComInfo info{};

  void SetUp() override {
    info.blockSize = 4;
    info.defaultStation = 3;
    info.multiStation = 0;
    info.mode = 1;
    info.tag = 7;
    info.writeTarget = 0;
    driver.SetComInfo(&info);
  }

  // Puts little-endian word pairs into the store directly.
  void Put(qint32 area, qint32 address, const char* pairs) {
    VarInfo var;
    var.area = area;
    var.address = address;
    var.data = Hex(pairs);
    var.count = static_cast<qint32>(var.data.size() / 2);
    driver.WriteLocalRegister(var);
  }

  quint16 Stored(qint32 area, qint32 address) const {
    return static_cast<quint16>(probe.Word(area, address));
  }

  QByteArray Get(qint32 area, const QString& addressText, qint32 count,
                 const QByteArray& initial = {}) {
    QByteArray out = initial;
    EXPECT_EQ(1, driver.GetRegisterData(area, addressText, &out, count));
    return out;
  }

  qint32 Set(qint32 area, const QString& addressText, const QByteArray* data, qint32 count,
             qint32 station = 9) {
    return driver.SetRegisterData(QStringLiteral("host text"), area, addressText, station, data,
                                  count, /*originId=*/12, /*requestId=*/5);
  }

  Words NonZeroWords() const { return NonZeroWordsOf(probe); }

  void FillWrites(qint32 entries) {
    for (qint32 i = 0; i < entries; ++i) {
      VarInfo filler;
      filler.station = 90;
      filler.address = i;
      driver.AddListWriteVar(&filler, 1);
    }
    ASSERT_EQ(entries, probe.WriteVarList().size());
  }
};

// ---------------------------------------------------------------------------------------------
// GetRegisterData

TEST(RegisterStoreStart, EveryWordReadsZeroWithoutSettings) {
  FRENIC5000G11S_P11S driver;
  for (qint32 area = 0; area < 9; ++area) {
    SCOPED_TRACE(testing::Message() << "area " << area);
    QByteArray out;
    EXPECT_EQ(1, driver.GetRegisterData(area, QStringLiteral("0"), &out, 1000));
    EXPECT_EQ(QByteArray(2000, '\0'), out);
  }
}

TEST_F(RegisterAccessTest, ReadsTheWordsThatExistIntoTheOutput) {
  Put(3, 0, "0102");
  Put(3, 10, "34127856");
  Put(3, 998, "aaaabbbb");
  Put(4, 10, "4444");
  struct Row {
    const char* name;
    qint32 area;
    const char* addressText;
    qint32 count;
    const char* initial;
    const char* expected;
  };
  const Row rows[] = {
      {"two words, low byte first", 3, "10", 2, "", "34127856"},
      {"blanks around the address", 3, " 10 ", 1, "", "3412"},
      {"not a number reads word 0", 3, "abc", 1, "", "0102"},
      {"areas are separate", 4, "10", 1, "", "4444"},
      {"grows a shorter output", 3, "10", 2, "ff", "34127856"},
      {"keeps the bytes past those read", 3, "10", 1, "ffffffffffff", "3412ffffffff"},
      {"no words", 3, "10", 0, "ff", "ff"},
      {"no words into an empty output", 3, "10", 0, "", ""},
      {"negative count", 3, "10", -1, "ff", "ff"},
      {"area 9", 9, "10", 1, "ff", "ff"},
      {"area -1", -1, "10", 1, "ff", "ff"},
      {"cut at the end of the area", 3, "998", 5, "", "aaaabbbb"},
      {"cut at the end keeps the rest", 3, "998", 5, "ffffffffffffffffffff",
       "aaaabbbbffffffffffff"},
      {"last word", 3, "999", 1, "", "bbbb"},
      {"past the end", 3, "1000", 1, "ff", "ff"},
      {"far past the end", 3, "5000", 3, "ff", "ff"},
      {"largest address", 3, "2147483647", 2, "ff", "ff"},
      {"huge count stops at the end", 3, "990", 1 << 30, "",
       "00000000000000000000000000000000aaaabbbb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Hex(row.expected),
              Get(row.area, QString::fromLatin1(row.addressText), row.count, Hex(row.initial)));
  }
}

TEST_F(RegisterAccessTest, HugeCountYieldsAtMostTheArea) {
  for (const qint32 count : {1000, 1001, 1 << 30, INT_MAX}) {
    SCOPED_TRACE(testing::Message() << "count " << count);
    EXPECT_EQ(2000, Get(5, QStringLiteral("0"), count).size());
  }
}

TEST_F(RegisterAccessTest, NegativeAddressGivesZeroAndLeavesTheOutputAlone) {
  for (const char* text : {"-1", " -5 ", "-2147483648"}) {
    SCOPED_TRACE(text);
    QByteArray out = Hex("ff");
    EXPECT_EQ(0, driver.GetRegisterData(3, QString::fromLatin1(text), &out, 2));
    EXPECT_EQ(Hex("ff"), out);
  }
}

TEST_F(RegisterAccessTest, NoOutputArrayReadsNothing) {
  EXPECT_EQ(1, driver.GetRegisterData(3, QStringLiteral("10"), nullptr, 2));
  EXPECT_EQ(0, driver.GetRegisterData(3, QStringLiteral("-1"), nullptr, 2));
}

// ---------------------------------------------------------------------------------------------
// Local writes

TEST_F(RegisterAccessTest, LocalWriteIsReadBack) {
  const QByteArray data = Hex("34127856");
  EXPECT_EQ(1, Set(3, QStringLiteral("10"), &data, 2));
  EXPECT_EQ(data, Get(3, QStringLiteral("10"), 2));
  EXPECT_EQ(0x1234, Stored(3, 10));
  EXPECT_EQ(0x5678, Stored(3, 11));
  EXPECT_TRUE(probe.WriteVarList().isEmpty());
}

TEST_F(RegisterAccessTest, StoredWordsAreSigned) {
  const QByteArray data = Hex("ffff0080ff7f");
  Set(2, QStringLiteral("0"), &data, 3);
  EXPECT_EQ(-1, probe.Word(2, 0));
  EXPECT_EQ(-32768, probe.Word(2, 1));
  EXPECT_EQ(32767, probe.Word(2, 2));
}

TEST_F(RegisterAccessTest, LocalWriteTakesWholePairsUpToTheCount) {
  struct Row {
    const char* name;
    qint32 count;
    const char* data;
    bool nullData;
    quint16 word10;
    quint16 word11;
  };
  const Row rows[] = {
      {"two whole pairs", 2, "34127856", false, 0x1234, 0x5678},
      {"odd byte left out", 2, "341278", false, 0x1234, 0x0B0B},
      {"more data than words", 1, "34127856", false, 0x1234, 0x0B0B},
      {"no words", 0, "34127856", false, 0x0A0A, 0x0B0B},
      {"negative count", -1, "34127856", false, 0x0A0A, 0x0B0B},
      {"empty data", 2, "", false, 0x0A0A, 0x0B0B},
      {"no data array", 2, "", true, 0x0A0A, 0x0B0B},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Put(3, 9, "0909");
    Put(3, 10, "0a0a0b0b0c0c");
    const QByteArray data = Hex(row.data);
    EXPECT_EQ(1, Set(3, QStringLiteral("10"), row.nullData ? nullptr : &data, row.count));
    EXPECT_EQ(0x0909, Stored(3, 9));
    EXPECT_EQ(row.word10, Stored(3, 10));
    EXPECT_EQ(row.word11, Stored(3, 11));
    EXPECT_EQ(0x0C0C, Stored(3, 12));
  }
}

TEST_F(RegisterAccessTest, AnyWriteTargetButTwoStaysLocal) {
  for (const qint32 target : {0, 1, 3, -2}) {
    SCOPED_TRACE(testing::Message() << "writeTarget " << target);
    info.writeTarget = target;
    const QByteArray data = Hex("3412");
    EXPECT_EQ(1, Set(3, QStringLiteral("10"), &data, 1));
    EXPECT_EQ(0x1234, Stored(3, 10));
    EXPECT_TRUE(probe.WriteVarList().isEmpty());
    Put(3, 10, "0000");
  }
}

TEST_F(RegisterAccessTest, LocalWriteOutsideTheAreasWritesNothing) {
  const QByteArray data = Hex("3412");
  for (const qint32 area : {9, -1, 100}) {
    SCOPED_TRACE(testing::Message() << "area " << area);
    EXPECT_EQ(1, Set(area, QStringLiteral("0"), &data, 1));
  }
  EXPECT_EQ(Words{}, NonZeroWords());
}

TEST_F(RegisterAccessTest, LocalWritePastTheEndKeepsToTheArea) {
  const QByteArray data = Hex("a1a1b2b2c3c3");
  EXPECT_EQ(1, Set(2, QStringLiteral("998"), &data, 5));
  EXPECT_EQ((Words{{{2, 998}, 0xA1A1}, {{2, 999}, 0xB2B2}}), NonZeroWords());
}

TEST(WriteLocalRegister, WordsOutsideTheAreaAreSkipped) {
  struct Row {
    const char* name;
    qint32 area;
    qint32 address;
    qint32 count;
    Words stored;
  };
  // Data for four words: a1a1 b2b2 c3c3 d4d4.
  const Row rows[] = {
      {"inside",
       3,
       10,
       4,
       {{{3, 10}, 0xA1A1}, {{3, 11}, 0xB2B2}, {{3, 12}, 0xC3C3}, {{3, 13}, 0xD4D4}}},
      {"runs past the end of an area", 3, 998, 4, {{{3, 998}, 0xA1A1}, {{3, 999}, 0xB2B2}}},
      {"runs past the end of the last area", 8, 999, 4, {{{8, 999}, 0xA1A1}}},
      {"starts before the area", 3, -2, 4, {{{3, 0}, 0xC3C3}, {{3, 1}, 0xD4D4}}},
      {"wholly before the area", 3, -10, 4, {}},
      {"largest address", 3, INT_MAX, 4, {}},
      {"area 9", 9, 0, 4, {}},
      {"area -1", -1, 998, 4, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FRENIC5000G11S_P11S driver;
    DriverProbe probe(driver);
    VarInfo var;
    var.area = row.area;
    var.address = row.address;
    var.count = row.count;
    var.data = Hex("a1a1b2b2c3c3d4d4");
    driver.WriteLocalRegister(var);
    EXPECT_EQ(row.stored, NonZeroWordsOf(probe));
  }
}

// ---------------------------------------------------------------------------------------------
// Refused writes

TEST_F(RegisterAccessTest, NegativeAddressWritesAndQueuesNothing) {
  const QByteArray data = Hex("3412");
  for (const qint32 target : {0, 2}) {
    for (const char* text : {"-1", " -3 "}) {
      SCOPED_TRACE(testing::Message() << "writeTarget " << target << ", address " << text);
      info.writeTarget = target;
      EXPECT_EQ(0, Set(3, QString::fromLatin1(text), &data, 1));
    }
  }
  EXPECT_EQ(Words{}, NonZeroWords());
  EXPECT_TRUE(probe.WriteVarList().isEmpty());
}

TEST(SetRegisterDataWithoutSettings, GivesZeroAndTouchesNothing) {
  for (const bool takenBack : {false, true}) {
    SCOPED_TRACE(takenBack ? "record taken back" : "no record yet");
    FRENIC5000G11S_P11S driver;
    DriverProbe probe(driver);
    ComInfo info{};
    info.writeTarget = 2;
    info.blockSize = 4;
    if (takenBack) {
      driver.SetComInfo(&info);
      driver.SetComInfo(nullptr);
    }
    const QByteArray data = Hex("3412");
    probe.SetLastFailed(1);  // the queued path would write the store too
    EXPECT_EQ(0, driver.SetRegisterData(QString(), 3, QStringLiteral("10"), 1, &data, 1, 0, 0));
    EXPECT_EQ(0, probe.Word(3, 10));
    EXPECT_TRUE(probe.WriteVarList().isEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// Writes for the inverter

class QueuedWriteTest : public RegisterAccessTest {
 protected:
  void SetUp() override {
    RegisterAccessTest::SetUp();
    info.writeTarget = 2;
  }
  // 2 * words bytes 00 01 02 ...
  static QByteArray Counting(qint32 bytes) {
    QByteArray data;
    for (qint32 i = 0; i < bytes; ++i) data.append(static_cast<char>(i));
    return data;
  }
};

TEST_F(QueuedWriteTest, SplitsIntoBlocksWithTheHostsBytes) {
  const QByteArray data = Counting(20);
  EXPECT_EQ(3, Set(6, QStringLiteral("100"), &data, 10));
  const QList<VarInfo>& queue = probe.WriteVarList();
  ASSERT_EQ(3, queue.size());
  const qint32 addresses[] = {100, 104, 108};
  const qint32 counts[] = {4, 4, 2};
  for (qsizetype i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "block " << i);
    const VarInfo& block = queue.at(i);
    EXPECT_EQ(addresses[i], block.address);
    EXPECT_EQ(counts[i], block.count);
    EXPECT_EQ(data.mid(8 * i, 2 * counts[i]), block.data);
    EXPECT_EQ(12, block.originId);
    EXPECT_EQ(5, block.requestId);
    EXPECT_EQ(1, block.access);
    EXPECT_EQ(1, block.mode);
    EXPECT_EQ(7, block.tag);
    EXPECT_EQ(0, block.status);
    EXPECT_EQ(QStringLiteral("host text"), block.label);
    EXPECT_EQ(QStringLiteral("100"), block.addressText);
    EXPECT_EQ(6, block.area);
    EXPECT_EQ(3, block.station);
    EXPECT_EQ(0, block.aux1);
    EXPECT_EQ(0, block.aux2);
  }
  EXPECT_EQ(Words{}, NonZeroWords());  // the store waits for the scheduler
}

TEST_F(QueuedWriteTest, BlocksByCountBlockSizeAndData) {
  struct Block {
    qint32 address;
    qint32 count;
    const char* data;
  };
  struct Row {
    const char* name;
    qint32 count;
    qint32 blockSize;
    const char* data;
    bool nullData;
    std::vector<Block> blocks;
  };
  const char* twenty = "000102030405060708090a0b0c0d0e0f10111213";
  const Row rows[] = {
      // Only the host's words go out: a count past the data would send zeros (count 2 at S05
      // with one word would write S06 = 0, a stop).
      {"short data: its whole pairs only", 4, 4, "0102030405", false, {{100, 2, "01020304"}}},
      {"count 2 with one word", 2, 4, "3412", false, {{100, 1, "3412"}}},
      {"less than a block", 3, 4, "010203040506", false, {{100, 3, "010203040506"}}},
      {"more data than words", 2, 4, "0102030405060708", false, {{100, 2, "01020304"}}},
      {"data ends in the first block", 10, 4, "010203040506", false, {{100, 3, "010203040506"}}},
      {"data ends in the second block",
       10,
       4,
       "000102030405060708090a",
       false,
       {{100, 4, "0001020304050607"}, {104, 1, "0809"}}},
      {"empty data", 2, 4, "", false, {}},
      {"no data array: no S05, S06, S07 = 0", 3, 4, "", true, {}},
      {"zero block size: one block", 10, 0, twenty, false, {{100, 10, twenty}}},
      {"negative block size: one block", 10, -4, twenty, false, {{100, 10, twenty}}},
      {"no words", 0, 4, "0102", false, {}},
      {"negative count", -5, 4, "0102", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    ComInfo settings = info;
    settings.blockSize = row.blockSize;
    fresh.SetComInfo(&settings);
    const QByteArray data = Hex(row.data);
    EXPECT_EQ(static_cast<qint32>(row.blocks.size()),
              fresh.SetRegisterData(QString(), 1, QStringLiteral("100"), 0,
                                    row.nullData ? nullptr : &data, row.count, 0, 0));
    ASSERT_EQ(static_cast<qsizetype>(row.blocks.size()), freshProbe.WriteVarList().size());
    for (size_t i = 0; i < row.blocks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "block " << i);
      EXPECT_EQ(row.blocks[i].address, freshProbe.WriteVarList().at(i).address);
      EXPECT_EQ(row.blocks[i].count, freshProbe.WriteVarList().at(i).count);
      EXPECT_EQ(Hex(row.blocks[i].data), freshProbe.WriteVarList().at(i).data);
    }
  }
}

TEST_F(QueuedWriteTest, WriteIsCutAtTheAreasEnd) {
  info.blockSize = 0;  // one block, so the cut shows in its count
  const QByteArray data = Counting(8);
  EXPECT_EQ(1, Set(0, QStringLiteral("998"), &data, 4));
  ASSERT_EQ(1, probe.WriteVarList().size());
  EXPECT_EQ(2, probe.WriteVarList().first().count);
  EXPECT_EQ(data.left(4), probe.WriteVarList().first().data);

  // Nothing of a write that starts past the end exists: nothing is queued.
  EXPECT_EQ(0, Set(0, QStringLiteral("1000"), &data, 4));
  EXPECT_EQ(1, probe.WriteVarList().size());

  // A huge count becomes a block of the words that exist, not a block of a billion words.
  const QByteArray more = Counting(4000);
  EXPECT_EQ(2, Set(1, QStringLiteral("0"), &more, 1 << 30));
  ASSERT_EQ(2, probe.WriteVarList().size());
  EXPECT_EQ(1000, probe.WriteVarList().last().count);
  EXPECT_EQ(2000, probe.WriteVarList().last().data.size());
}

TEST_F(QueuedWriteTest, ResultIsTheQueueLengthAfterTheLastBlock) {
  VarInfo head;
  head.station = 3;
  head.area = 6;
  head.address = 104;
  head.count = 4;
  VarInfo older = head;
  older.data = Hex("ffffffffffffffff");
  driver.AddListWriteVar(&head, 1);
  driver.AddListWriteVar(&older, 1);

  const QByteArray data = Counting(20);
  EXPECT_EQ(4, Set(6, QStringLiteral("100"), &data, 10));
  const QList<VarInfo>& queue = probe.WriteVarList();
  ASSERT_EQ(4, queue.size());
  EXPECT_TRUE(queue.at(0).data.isEmpty());  // the head is in flight and left alone
  EXPECT_EQ(104, queue.at(1).address);      // the older write for the same words, replaced
  EXPECT_EQ(data.mid(8, 8), queue.at(1).data);
  EXPECT_EQ(100, queue.at(2).address);
  EXPECT_EQ(108, queue.at(3).address);
}

TEST_F(QueuedWriteTest, FullQueueReportsItsLength) {
  FillWrites(1024);
  const QByteArray data = Counting(20);
  EXPECT_EQ(1024, Set(6, QStringLiteral("100"), &data, 10));
  EXPECT_EQ(90, probe.WriteVarList().last().station);
}

TEST_F(QueuedWriteTest, StoreIsWrittenAtOnceOnlyAfterAFailedReply) {
  struct Row {
    quint8 lastFailed;
    bool stored;
  };
  for (const Row& row : {Row{0, false}, Row{1, true}}) {
    SCOPED_TRACE(testing::Message() << "lastFailed " << int{row.lastFailed});
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    fresh.SetComInfo(&info);
    freshProbe.SetLastFailed(row.lastFailed);
    const QByteArray data = Hex("0100020003000400050006000700080009000a00");
    EXPECT_EQ(3, fresh.SetRegisterData(QString(), 6, QStringLiteral("100"), 0, &data, 10, 0, 0));
    EXPECT_EQ(3, freshProbe.WriteVarList().size());
    for (qint32 k = 0; k < 10; ++k) {
      SCOPED_TRACE(testing::Message() << "word " << 100 + k);
      EXPECT_EQ(row.stored ? k + 1 : 0, freshProbe.Word(6, 100 + k));
    }
  }
}

TEST_F(QueuedWriteTest, StationFollowsMultiStation) {
  struct Row {
    qint32 multiStation;
    qint32 station;
  };
  for (const Row& row : {Row{0, 3}, Row{1, 9}, Row{-1, 9}}) {
    SCOPED_TRACE(testing::Message() << "multiStation " << row.multiStation);
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    ComInfo settings = info;
    settings.multiStation = row.multiStation;
    fresh.SetComInfo(&settings);
    const QByteArray data = Hex("3412");
    fresh.SetRegisterData(QString(), 6, QStringLiteral("100"), /*station=*/9, &data, 1, 0, 0);
    ASSERT_EQ(1, freshProbe.WriteVarList().size());
    EXPECT_EQ(row.station, freshProbe.WriteVarList().at(0).station);
  }
}

TEST_F(QueuedWriteTest, AreaOutsideTheNineIsQueuedAllTheSame) {
  const QByteArray data = Hex("3412");
  EXPECT_EQ(1, Set(9, QStringLiteral("10"), &data, 1));
  ASSERT_EQ(1, probe.WriteVarList().size());
  EXPECT_EQ(9, probe.WriteVarList().at(0).area);
}

TEST_F(QueuedWriteTest, AddressTextIsConvertedAsDecimal) {
  const QByteArray data = Hex("3412");
  // Text that is not a number names no code of the device: it must not write code 00.
  for (const char* text : {"abc", "", "12x", "0x10", "99999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(0, Set(6, QString::fromLatin1(text), &data, 1));
  }
  EXPECT_EQ(1, Set(6, QStringLiteral(" 42 "), &data, 1));
  EXPECT_EQ(2, Set(6, QStringLiteral("+7"), &data, 1));
  ASSERT_EQ(2, probe.WriteVarList().size());
  EXPECT_EQ(42, probe.WriteVarList().at(0).address);
  EXPECT_EQ(7, probe.WriteVarList().at(1).address);
}

TEST_F(QueuedWriteTest, WriteTargetIsReadAtEachCall) {
  const QByteArray data = Hex("3412");
  EXPECT_EQ(1, Set(6, QStringLiteral("10"), &data, 1));
  EXPECT_EQ(2, Set(6, QStringLiteral("11"), &data, 1));
  info.writeTarget = 0;
  EXPECT_EQ(1, Set(6, QStringLiteral("12"), &data, 1));
  EXPECT_EQ(2, probe.WriteVarList().size());
  EXPECT_EQ(0x1234, Stored(6, 12));
}

}  // namespace

namespace {

// What goes on the wire for a write to the inverter, in either mode: only the host's words. Each
// frame as "function code: word" (ASCII) or "packed: first code, count, data bytes".
struct HostWordsCase {
  const char* name;
  qint32 count;
  const char* data;  // hex, or nullptr for no data array
  std::vector<std::string> ascii;
  std::vector<std::string> packed;
};

std::vector<std::string> WireOfWrite(qint32 mode, const HostWordsCase& c, Words* store) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  ComInfo info{};
  info.blockSize = 8;
  info.defaultStation = 1;
  info.writeTarget = 2;
  info.mode = mode;
  driver.SetComInfo(&info);
  probe.SetLastFailed(1);  // a failure before: the store is written at once as well
  VarInfo preset;
  preset.area = 7;
  preset.address = 4;
  preset.count = 5;
  preset.data = QByteArray::fromHex("77777777777777777777");
  driver.WriteLocalRegister(preset);
  const QByteArray data = c.data != nullptr ? QByteArray::fromHex(c.data) : QByteArray();
  driver.SetRegisterData(QString(), 7, QStringLiteral("5"), 1, c.data != nullptr ? &data : nullptr,
                         c.count, 0, 0);
  for (qint32 address = 4; address <= 8; ++address) {
    const quint16 word = static_cast<quint16>(probe.Word(7, address));
    if (word != 0x7777) (*store)[{7, address}] = word;  // a padded zero would show here
  }
  std::vector<std::string> wire;
  for (int i = 0; i < 8; ++i) {
    const ComFrame* frame = driver.ComCommunication();
    if (frame == nullptr) break;
    if (mode == 0) {
      wire.push_back(frame->frame.mid(5, 3).toStdString() + ": " +
                     frame->frame.mid(9, 4).toStdString());
    } else {
      wire.push_back("S" + std::to_string(frame->var.address) + " x" +
                     std::to_string(frame->var.count) + " " +
                     frame->frame.mid(21, frame->frameLength - 22).toHex().toStdString());
    }
    const QByteArray reply =
        mode == 0 ? testing_replies::AckFor(frame->frame, 0) : QByteArray(1, '\x06');
    driver.DataCom(&reply, static_cast<qint32>(reply.size()));
  }
  return wire;
}

TEST(HostWords, AWriteForTheInverterCarriesOnlyTheHostsWords) {
  const HostWordsCase cases[] = {
      // Count 2 at S05 with one word: S06 (the run command) must not get 0, a stop.
      {"count 2 with one word", 2, "e803", {"S05: 03E8"}, {"S5 x1 e803"}},
      {"null data with count 3: no S05, S06, S07 = 0", 3, nullptr, {}, {}},
      {"five bytes for four words: two words",
       4,
       "0100020003",
       {"S05: 0001", "S06: 0002"},
       {"S5 x2 01000200"}},
      {"more data than the count", 1, "01000200", {"S05: 0001"}, {"S5 x1 0100"}},
  };
  for (const HostWordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Words asciiStore;
    Words packedStore;
    EXPECT_EQ(c.ascii, WireOfWrite(0, c, &asciiStore));
    EXPECT_EQ(c.packed, WireOfWrite(1, c, &packedStore));
    // The store, written at once after a failure, gets the same words and no zeros.
    EXPECT_EQ(asciiStore, packedStore);
    EXPECT_EQ(c.ascii.size(), asciiStore.size());
  }
}

}  // namespace
