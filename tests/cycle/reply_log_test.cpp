// The frenic.driver debug messages: why each reply failed, each give-up and each purge; and
// nothing at all while the category is off.
#include "cycle/reply_log.h"

#include <gtest/gtest.h>

#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

#include "frames/ascii_requests.h"
#include "support/driver_probe.h"
#include "support/records.h"

namespace {

using testing_records::ReadEntry;
using testing_replies::AckFor;
using testing_replies::FixCheckDigits;
using testing_replies::NakFor;
using testing_replies::WithByte;

// One way a reply can fail: `reply` derives the bytes from the request, and `says` is a part that
// the description must contain, not its whole text.
struct ReasonCase {
  const char* name;
  QByteArray (*reply)(const QByteArray& request);
  const char* says;
};

TEST(ReplyLog, SaysWhyAReplyFailed) {
  // NAK codes are written in hex here but logged in decimal: 0x4C appears as error 76. Positions
  // count from 0, so the ACK belongs at 3, where the echoed request still has its ENQ (0x05).
  const ReasonCase cases[] = {
      {"no reply", [](const QByteArray&) { return QByteArray(); }, "no reply"},
      {"wrong length", [](const QByteArray& r) { return AckFor(r, 1).left(15); },
       "wrong length (got 15 / want 16)"},
      {"bad check digits",
       [](const QByteArray& r) {
         QByteArray reply = AckFor(r, 1);
         // Picks a digit that surely differs: '0' becomes '1', any other becomes '0'. The length
         // and the data stay as they were, so only the check digits are wrong.
         reply[15] = reply.at(15) == '0' ? '1' : '0';
         return reply;
       },
       "bad check digits"},
      {"NAK", [](const QByteArray& r) { return NakFor(r, 0x4C); },
       "NAK, error 76: link priority error"},
      {"echo", [](const QByteArray& r) { return r; },
       "no ACK at 3 (0x05); the bytes equal the request sent"},
      {"'X' at 3", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 3, 'X'); },
       "no ACK at 3 ('X' (0x58))"},
      {"no SOH", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 0, 'X'); }, "no SOH"},
      {"no ETX", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 13, 'X'); }, "no ETX"},
      {"bad digit", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 11, 'G'); },
       "bad data digit at position 11: 'G'"},
      {"bad polarity", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 8, 'X'); },
       "bad polarity character"},
      {"station", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 2, '3'); },
       "the echoed station differs"},
      {"number", [](const QByteArray& r) { return WithByte(AckFor(r, 1), 7, '8'); },
       "the echoed function-code number differs"},
  };
  // The cases above depend on station 12 and number 09: '3' at position 2 turns the station into
  // 13, and '8' at position 7 turns the number into 08.
  const ComFrame frame = frames::BuildReadFrame(ReadEntry(12, 8, 9));
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray reply = c.reply(frame.frame);
    const qint32 length = static_cast<qint32>(reply.size());
    const frames::ReplyCheck check = frames::CheckReply(frame, reply.constData(), length);
    const QString text = cycle::DescribeFailedReply(frame, reply.constData(), length, check);
    EXPECT_TRUE(text.contains(QLatin1String(c.says))) << text.toStdString();
  }
}

// At namespace scope because a Qt message handler is a plain function and cannot carry a test
// object. Appended to without a lock, so the messages must come from the test's own thread.
QStringList messages;

// Keeps one category and swallows the rest: nothing is passed on to the previous handler while
// this one is installed.
void Collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (QLatin1String(context.category) == QLatin1String("frenic.driver")) messages << text;
}

// Switches the category for one test and collects what it says.
class DriverMessages : public testing::Test {
 protected:
  void SetUp() override {
    // The list outlives each test, so leftovers would spoil the exact message counts.
    messages.clear();
    previous = qInstallMessageHandler(Collect);
  }
  void TearDown() override {
    qInstallMessageHandler(previous);
    // Filter rules hold for the whole process; a debug rule left behind would break
    // NothingWhileOff.
    QLoggingCategory::setFilterRules(QString());
  }
  QtMessageHandler previous = nullptr;
};

// A read given up on an echo, with a write and a one-shot group queued behind it.
void GiveUpOnAnEcho() {
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  // One repeat is allowed: the first echo gives status 0 (sent again), the second passes the limit
  // and gives 11.
  info.retryLimit = 1;
  driver.SetComInfo(&info);
  const VarInfo read = ReadEntry(12, 8, 9);
  driver.AddListReadVar(&read);
  const ComFrame* frame = driver.ComCommunication();
  // A failed ASSERT leaves only this function, not the test that called it.
  ASSERT_NE(nullptr, frame);
  // A copy, because DataCom may drop the frame that the pointer refers to.
  const QByteArray echo = frame->frame;
  // Queued only after the read's frame was handed out, so the read is the request in flight and
  // these two entries are what the purge finds.
  VarInfo write = ReadEntry(12, 7, 6);
  write.access = 1;
  write.data = testing_records::WordData({0});
  driver.AddListWriteVar(&write, 1);
  VarInfo once = ReadEntry(12, 8, 14);
  once.originId = 4;
  driver.AddListOnceReadVar(&once, 1);
  EXPECT_EQ(0, driver.DataCom(&echo, 16)->status);
  EXPECT_EQ(11, driver.DataCom(&echo, 16)->status);
}

TEST_F(DriverMessages, FailuresGiveUpsAndPurgesWhenSwitchedOn) {
  QLoggingCategory::setFilterRules(QStringLiteral("frenic.driver.debug=true"));
  GiveUpOnAnEcho();
  const QString all = messages.join(QLatin1Char('\n'));
  // Two failed replies, then the give-up, then the purge, in that order. ASSERT, because the lines
  // below index all four messages.
  ASSERT_EQ(4, messages.size()) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("read M09 at station 12"))) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("equal the request sent"))) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("sent again"))) << all.toStdString();
  EXPECT_TRUE(messages[1].contains(QLatin1String("status 11"))) << all.toStdString();
  EXPECT_TRUE(messages[2].contains(QLatin1String("gave up read M09"))) << all.toStdString();
  EXPECT_TRUE(
      messages[3].contains(QLatin1String("1 writes and 1 one-shot blocks dropped, 1 groups told")))
      << all.toStdString();
}

TEST_F(DriverMessages, RefusalEndsTheRequestWithoutAPurge) {
  QLoggingCategory::setFilterRules(QStringLiteral("frenic.driver.debug=true"));
  FRENIC5000G11S_P11S driver;
  ComInfo info{};
  // Leaves room for three repeats, so status 11 on the very first reply can only come from the
  // refusal.
  info.retryLimit = 3;
  driver.SetComInfo(&info);
  const VarInfo read = ReadEntry(12, 8, 9);
  driver.AddListReadVar(&read);
  const ComFrame* frame = driver.ComCommunication();
  ASSERT_NE(nullptr, frame);
  const QByteArray nak = NakFor(frame->frame, 0x4E);
  // Gives a purge something to drop; the single message expected below shows that none was logged.
  VarInfo write = ReadEntry(12, 7, 6);
  write.access = 1;
  write.data = testing_records::WordData({0});
  driver.AddListWriteVar(&write, 1);
  EXPECT_EQ(11, driver.DataCom(&nak, 16)->status);

  const QString all = messages.join(QLatin1Char('\n'));
  ASSERT_EQ(1, messages.size()) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("read M09 at station 12"))) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("error 78: function code that does not exist")))
      << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("refused, not sent again"))) << all.toStdString();
  EXPECT_TRUE(messages[0].contains(QLatin1String("status 11"))) << all.toStdString();
}

TEST_F(DriverMessages, NothingWhileOff) {
  // The same run that logs four messages when switched on. No rule is set here, so the test relies
  // on the category's debug output being off by default.
  GiveUpOnAnEcho();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
