#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "support/driver_probe.h"

namespace {

using PlaceList = std::vector<std::pair<qint32, qint32>>;  // (area, address) of entries

class ReadListRebuildTest : public testing::Test {
 protected:
  FRENIC5000G11S_P11S driver;
  DriverProbe probe{driver};
  ComInfo info{};

  void SetUp() override {
    info.defaultStation = 5;
    info.multiStation = 1;  // the rebuild uses defaultStation all the same
    info.mode = 1;
    info.tag = 7;
    info.cycleDone = 1;
    driver.SetComInfo(&info);
    probe.SetGoodRequests(4);
  }

  // Adds a variable to the host's list; the records stay where they are while the list lives.
  HostVar& Add(quint8 area, const char* addressText, qint32 wordCount, const char* label = "") {
    HostVar& var = storage.emplace_back();
    var.unused1 = 0xAA;
    var.area = area;
    var.unused2 = 0xBBBB;
    var.unused3 = -1;
    var.addressText = QString::fromLatin1(addressText);
    var.label = QString::fromLatin1(label);
    var.wordCount = wordCount;
    hostVars.append(&var);
    return var;
  }

  qint32 Rebuild() { return driver.ReCreatReadVarList(&hostVars); }

  void AddReadEntries(qint32 entries) {
    for (qint32 i = 0; i < entries; ++i) {
      VarInfo var;
      var.address = 500 + i;
      var.label = QStringLiteral("added");
      driver.AddListReadVar(&var);
    }
    ASSERT_EQ(entries, probe.ReadVarList().size());
  }

  // (area, address) of every read-list entry, in order.
  PlaceList ReadPlaces() const {
    PlaceList places;
    for (const VarInfo& entry : probe.ReadVarList()) places.emplace_back(entry.area, entry.address);
    return places;
  }

  std::deque<HostVar> storage;
  QList<HostVar*> hostVars;
};

TEST_F(ReadListRebuildTest, OneSingleWordEntryPerWordOfAVariable) {
  Add(/*area=*/2, "10", /*wordCount=*/3, "speed");
  EXPECT_EQ(3, Rebuild());
  ASSERT_EQ(3, probe.ReadVarList().size());
  for (qint32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "word " << i);
    const VarInfo entry = probe.ReadVarList().at(i);
    EXPECT_EQ(10 + i, entry.address);
    EXPECT_EQ(1, entry.count);
    EXPECT_EQ(QStringLiteral("10"), entry.addressText);  // the variable's text, for every word
    EXPECT_EQ(QStringLiteral("speed"), entry.label);
    EXPECT_EQ(2, entry.area);
    EXPECT_EQ(0, entry.originId);
    EXPECT_EQ(-1, entry.requestId);
    EXPECT_EQ(0, entry.access);
    EXPECT_EQ(1, entry.mode);
    EXPECT_EQ(7, entry.tag);
    EXPECT_EQ(5, entry.station);
    EXPECT_EQ(0, entry.aux1);
    EXPECT_EQ(0, entry.aux2);
    EXPECT_TRUE(entry.data.isEmpty());
  }
}

TEST_F(ReadListRebuildTest, ARebuildThatMakesEntriesStartsTheCycleCountAgain) {
  Add(2, "10", 1);
  ASSERT_EQ(1, Rebuild());
  EXPECT_EQ(0, probe.GoodRequests());
  EXPECT_EQ(0, info.cycleDone);
}

TEST_F(ReadListRebuildTest, GroupedByAreaInOrderThenAscendingAddress) {
  Add(8, "3", 1);
  Add(0, "20", 2);
  Add(4, "7", 1);
  Add(0, "5", 1);
  Add(4, "1", 2);
  Add(1, "900", 1);
  Add(0, "0", 1);
  EXPECT_EQ(9, Rebuild());
  EXPECT_EQ((PlaceList{{0, 0}, {0, 5}, {0, 20}, {0, 21}, {1, 900}, {4, 1}, {4, 2}, {4, 7}, {8, 3}}),
            ReadPlaces());
}

TEST_F(ReadListRebuildTest, AddressesAreComparedAsNumbersNotTexts) {
  Add(3, "100", 1);
  Add(3, "20", 1);
  Add(3, "3", 1);
  Rebuild();
  EXPECT_EQ((PlaceList{{3, 3}, {3, 20}, {3, 100}}), ReadPlaces());
}

TEST_F(ReadListRebuildTest, AreaPastTheNineGoesIntoTheLastGroup) {
  Add(12, "1", 1);
  Add(8, "2", 1);
  Add(255, "0", 1);
  Add(0, "9", 1);
  Add(8, "0", 1);
  EXPECT_EQ(5, Rebuild());
  // Sorted with group 8; each entry keeps its own area.
  EXPECT_EQ((PlaceList{{0, 9}, {255, 0}, {8, 0}, {12, 1}, {8, 2}}), ReadPlaces());
}

TEST_F(ReadListRebuildTest, EqualAddressesKeepTheOrderInWhichTheyWereMade) {
  Add(5, "10", 2, "first");  // 10, 11
  Add(5, "9", 3, "second");  // 9, 10, 11
  Add(5, "10", 1, "third");  // 10
  Add(6, "10", 1, "other area");
  ASSERT_EQ(7, Rebuild());
  const std::pair<qint32, const char*> expected[] = {
      {9, "second"}, {10, "first"},  {10, "second"},     {10, "third"},
      {11, "first"}, {11, "second"}, {10, "other area"},
  };
  for (qsizetype i = 0; i < 7; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    EXPECT_EQ(expected[i].first, probe.ReadVarList().at(i).address);
    EXPECT_EQ(QString::fromLatin1(expected[i].second), probe.ReadVarList().at(i).label);
  }
}

TEST_F(ReadListRebuildTest, EqualAddressesKeepTheirOrderInALongGroup) {
  // Long enough that a sort which is not stable reorders equal addresses.
  constexpr qint32 kVariables = 64;
  for (qint32 i = 0; i < kVariables; ++i) {
    const QByteArray label = QByteArray::number(i);
    Add(7, (i % 3 == 0) ? "30" : (i % 3 == 1 ? "20" : "10"), 1, label.constData());
  }
  ASSERT_EQ(kVariables, Rebuild());
  qint32 previousAddress = -1;
  qint32 previousIndex = -1;
  for (const VarInfo& entry : probe.ReadVarList()) {
    const qint32 index = entry.label.toInt();
    SCOPED_TRACE(testing::Message() << "variable " << index);
    ASSERT_LE(previousAddress, entry.address);
    if (entry.address == previousAddress) {
      EXPECT_LT(previousIndex, index);
    }
    previousAddress = entry.address;
    previousIndex = index;
  }
}

TEST_F(ReadListRebuildTest, AddressTextIsConvertedAsDecimal) {
  Add(1, " 4 ", 1, "blanks");
  Add(1, "abc", 1, "not a number");
  Add(1, "+2", 1, "sign");
  ASSERT_EQ(3, Rebuild());
  EXPECT_EQ((PlaceList{{1, 0}, {1, 2}, {1, 4}}), ReadPlaces());
  EXPECT_EQ(QStringLiteral("abc"), probe.ReadVarList().at(0).addressText);
}

TEST(ReadListRebuild, VariablesThatYieldNoEntry) {
  struct Row {
    const char* name;
    const char* addressText;
    qint32 wordCount;
    bool nullRecord;
  };
  const Row rows[] = {
      {"no words", "10", 0, false},
      {"negative word count", "10", -3, false},
      {"negative address", "-1", 2, false},
      {"negative address with blanks", " -40 ", 2, false},
      {"null record in the host's list", "10", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FRENIC5000G11S_P11S driver;
    DriverProbe probe(driver);
    ComInfo info{};
    driver.SetComInfo(&info);
    HostVar left{};
    left.area = 3;
    left.addressText = QString::fromLatin1(row.addressText);
    left.wordCount = row.wordCount;
    HostVar kept{};
    kept.area = 3;
    kept.addressText = QStringLiteral("50");
    kept.wordCount = 1;
    QList<HostVar*> hostVars{row.nullRecord ? nullptr : &left, &kept};
    EXPECT_EQ(1, driver.ReCreatReadVarList(&hostVars));
    ASSERT_EQ(1, probe.ReadVarList().size());
    EXPECT_EQ(50, probe.ReadVarList().at(0).address);
  }
}

TEST_F(ReadListRebuildTest, EarlierEntriesAreGone) {
  AddReadEntries(2);
  Add(0, "1", 1);
  EXPECT_EQ(1, Rebuild());
  EXPECT_EQ((PlaceList{{0, 1}}), ReadPlaces());

  // A second rebuild replaces the first one's entries too.
  hostVars.clear();
  Add(2, "3", 2);
  EXPECT_EQ(2, Rebuild());
  EXPECT_EQ((PlaceList{{2, 3}, {2, 4}}), ReadPlaces());
}

TEST_F(ReadListRebuildTest, TheOtherQueuesAreNotTouched) {
  VarInfo write;
  write.address = 40;
  driver.AddListWriteVar(&write, 1);
  driver.AddListOnceReadVar(&write, 1);
  Add(0, "1", 1);
  Rebuild();
  EXPECT_EQ(1, probe.WriteVarList().size());
  EXPECT_EQ(1, probe.OnceReadVarList().size());
}

TEST_F(ReadListRebuildTest, EmptyListEmptiesTheReadListAndKeepsTheCycleCount) {
  AddReadEntries(2);
  EXPECT_EQ(0, Rebuild());
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
  EXPECT_EQ(4, probe.GoodRequests());
  EXPECT_EQ(1, info.cycleDone);

  AddReadEntries(2);
  EXPECT_EQ(0, driver.ReCreatReadVarList(nullptr));  // taken as an empty list
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
  EXPECT_EQ(4, probe.GoodRequests());
}

TEST_F(ReadListRebuildTest, ListWithoutAnEntryStartsTheCycleCountAgain) {
  AddReadEntries(2);
  Add(0, "-1", 3);
  Add(4, "-20", 1);
  EXPECT_EQ(0, Rebuild());
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
  EXPECT_EQ(0, probe.GoodRequests());
  EXPECT_EQ(0, info.cycleDone);
}

TEST_F(ReadListRebuildTest, SettingsAreReadAtTheRebuild) {
  Add(0, "1", 1);
  info.defaultStation = 9;
  info.mode = 0;
  info.tag = 3;
  Rebuild();
  EXPECT_EQ(9, probe.ReadVarList().at(0).station);
  EXPECT_EQ(0, probe.ReadVarList().at(0).mode);
  EXPECT_EQ(3, probe.ReadVarList().at(0).tag);
}

TEST_F(ReadListRebuildTest, WithoutSettingsANonEmptyListChangesNothing) {
  for (const bool takenBack : {false, true}) {
    SCOPED_TRACE(takenBack ? "record taken back" : "no record yet");
    FRENIC5000G11S_P11S fresh;
    DriverProbe freshProbe(fresh);
    if (takenBack) {
      fresh.SetComInfo(&info);
      fresh.SetComInfo(nullptr);
    }
    VarInfo var;
    var.address = 500;
    fresh.AddListReadVar(&var);
    fresh.AddListReadVar(&var);
    freshProbe.SetGoodRequests(4);
    hostVars.clear();
    Add(0, "1", 3);
    EXPECT_EQ(0, fresh.ReCreatReadVarList(&hostVars));
    EXPECT_EQ(2, freshProbe.ReadVarList().size());
    EXPECT_EQ(4, freshProbe.GoodRequests());
  }
}

TEST(ReadListRebuildWithoutSettings, EmptyListStillEmptiesTheReadList) {
  FRENIC5000G11S_P11S driver;
  DriverProbe probe(driver);
  VarInfo var;
  driver.AddListReadVar(&var);
  QList<HostVar*> empty;
  EXPECT_EQ(0, driver.ReCreatReadVarList(&empty));
  EXPECT_TRUE(probe.ReadVarList().isEmpty());
}

}  // namespace
