// No frame names another station or another code than the host asked for: numbers without two
// decimal digits go as "--", words past an area's end get no frame, and a packed write never
// wraps its length byte.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/driver_probe.h"
#include "support/records.h"

namespace {

using testing_records::GoodReplyTo;
using testing_records::ReadEntry;
using testing_records::WordData;

struct Rig {
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  DriverProbe probe{driver};
  std::deque<HostVar> hostStorage;  // records stay put while a list points at them

  Rig() {
    info.defaultStation = 1;
    info.blockSize = 8;
    info.writeTarget = 2;
    driver.SetComInfo(&info);
  }

  // Every frame the cycle hands out, each answered well, as "station group number" of its
  // ASCII bytes (e.g. "-- R F 03"), until nothing is left or `limit` frames went.
  std::vector<std::string> SentCodes(int limit = 16) {
    std::vector<std::string> codes;
    for (int i = 0; i < limit; ++i) {
      const ComFrame* frame = driver.ComCommunication();
      if (frame == nullptr) break;
      const QByteArray& bytes = frame->frame;
      codes.push_back(bytes.mid(1, 2).toStdString() + " " + bytes.mid(4, 1).toStdString() + " " +
                      bytes.mid(5, 1).toStdString() + " " + bytes.mid(6, 2).toStdString());
      const QByteArray reply = GoodReplyTo(*frame);
      driver.DataCom(&reply, static_cast<qint32>(reply.size()));
    }
    return codes;
  }
};

VarInfo OnceRead(qint32 station, qint32 area, const char* addressText, qint32 count) {
  VarInfo var;
  var.originId = 3;
  var.requestId = 1;
  var.station = station;
  var.area = area;
  var.addressText = QString::fromLatin1(addressText);
  var.count = count;
  return var;
}

struct DigitCase {
  const char* name;
  void (*queue)(Rig& rig);
  std::vector<std::string> sent;
};

TEST(DigitsAndBounds, FramesNameOnlyWhatTheHostAsked) {
  const DigitCase cases[] = {
      // Never 99, the broadcast that every inverter takes, for station 199.
      {"station 199",
       [](Rig& rig) {
         const VarInfo entry = ReadEntry(199, 0, 3);
         rig.driver.AddListReadVar(&entry);
       },
       {"-- R F 03"}},
      {"station 150",
       [](Rig& rig) {
         const VarInfo entry = ReadEntry(150, 8, 9);
         rig.driver.AddListReadVar(&entry);
       },
       {"-- R M 09"}},
      {"station 99 is the broadcast the host asked for",
       [](Rig& rig) {
         const VarInfo entry = ReadEntry(99, 8, 9);
         rig.driver.AddListReadVar(&entry);
       },
       {"99 R M 09"}},
      {"word 123 is no code 23",
       [](Rig& rig) {
         const VarInfo entry = ReadEntry(1, 0, 123);
         rig.driver.AddListReadVar(&entry);
       },
       {"01 R F --"}},
      {"one-shot read past the area: no block for word 1005",
       [](Rig& rig) {
         VarInfo var = OnceRead(1, 0, "1005", 1);
         EXPECT_EQ(0, rig.driver.AddListOnceReadVar(&var, 0));
       },
       {}},
      {"one-shot read across the area's end",
       [](Rig& rig) {
         VarInfo var = OnceRead(1, 0, "998", 4);
         EXPECT_EQ(1, rig.driver.AddListOnceReadVar(&var, 0));
       },
       {"01 R F --"}},  // words 998 and 999 in one block; its read names no code
      {"rebuild of 3 words at 999: no F00, F01",
       [](Rig& rig) {
         HostVar& var = rig.hostStorage.emplace_back();
         var.area = 0;
         var.addressText = QStringLiteral("999");
         var.wordCount = 3;
         QList<HostVar*> list{&var};
         EXPECT_EQ(1, rig.driver.ReCreatReadVarList(&list));
       },
       {"01 R F --", "01 R F --"}},  // the one entry, read in rotation
      {"write to station 150",
       [](Rig& rig) {
         rig.info.multiStation = 1;
         const QByteArray data = WordData({0x0FA0});
         rig.driver.SetRegisterData(QString(), 7, QStringLiteral("1"), 150, &data, 1, 0, 0);
       },
       {"-- W S 01"}},
      {"write to the address text abc: nothing",
       [](Rig& rig) {
         const QByteArray data = WordData({0x0FA0});
         EXPECT_EQ(
             0, rig.driver.SetRegisterData(QString(), 7, QStringLiteral("abc"), 1, &data, 1, 0, 0));
       },
       {}},
      {"write past the area: no frame for word 1000",
       [](Rig& rig) {
         const QByteArray data = WordData({1, 2});
         rig.driver.SetRegisterData(QString(), 7, QStringLiteral("999"), 1, &data, 2, 0, 0);
       },
       {"01 W S --"}},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.queue(rig);
    EXPECT_EQ(c.sent, rig.SentCodes(static_cast<int>(c.sent.size())));
  }
}

TEST(DigitsAndBounds, RebuildWithAHugeCountMakesOnlyTheAreasWords) {
  Rig rig;
  HostVar var{};
  var.area = 8;
  var.addressText = QStringLiteral("990");
  var.wordCount = 1 << 30;  // one entry per word would take gigabytes
  QList<HostVar*> list{&var};
  EXPECT_EQ(10, rig.driver.ReCreatReadVarList(&list));
  EXPECT_EQ(999, rig.probe.ReadVarList().last().address);
}

// The length byte of a packed frame says at most 255: a longer write goes in frames of at most
// 116 words, each answered by its own ACK.
TEST(DigitsAndBounds, LongPackedWriteGoesInFramesOfAtMost116Words) {
  struct SplitCase {
    qint32 words;
    std::vector<qint32> frameWords;
  };
  const SplitCase cases[] = {
      {116, {116}},     // 21 + 232 + 1 = 254 bytes: one frame
      {117, {116, 1}},  // 256 bytes would wrap to 0
      {300, {116, 116, 68}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.words << " words");
    Rig rig;
    rig.info.mode = 1;
    rig.info.blockSize = 1000;
    QByteArray data;
    for (qint32 i = 0; i < c.words; ++i) data += WordData({static_cast<quint16>(i)});
    rig.driver.SetRegisterData(QString(), 5, QStringLiteral("10"), 1, &data, c.words, 0, 0);
    qint32 address = 10;
    for (size_t i = 0; i < c.frameWords.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const ComFrame* frame = rig.driver.ComCommunication();
      ASSERT_NE(nullptr, frame);
      const qint32 size = 21 + 2 * c.frameWords[i] + 1;
      EXPECT_EQ(size, frame->frameLength);
      EXPECT_EQ(size, static_cast<quint8>(frame->frame.at(0)));
      EXPECT_EQ(address, frame->var.address);
      EXPECT_EQ(c.frameWords[i], frame->var.count);
      EXPECT_EQ(1, frame->replyLength);
      address += c.frameWords[i];
      EXPECT_EQ(1, rig.probe.WriteVarList().size());  // the write waits for its last ACK
      const QByteArray ack(1, '\x06');
      EXPECT_EQ(1, rig.driver.DataCom(&ack, 1)->status);
    }
    EXPECT_TRUE(rig.probe.WriteVarList().isEmpty());
    EXPECT_EQ(nullptr, rig.driver.ComCommunication());
  }
}

}  // namespace
