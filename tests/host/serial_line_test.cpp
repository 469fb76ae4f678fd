// One exchange on a real pseudo-terminal, with the far end played by the test: the reply
// collected whole however it is split, nothing more and nothing stale, the echo stripped and
// checked, a time-out, and a line that vanishes.
#include "link/serial_line.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "pty_peer.h"

namespace host {
namespace {

constexpr int kTimeoutMs = 100;

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// The worked read of M09 at station 12, and its ACK with 30.00 Hz.
const QByteArray kRequest = Hex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
const QByteArray kReply = Hex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30");

struct Piece {
  int gapMs;
  QByteArray bytes;
};

struct ShapeCase {
  const char* name;
  QList<Piece> pieces;  // what the far end sends after it has read the request
  bool stripEcho;
  QByteArray reply;  // what the host must take as the reply
  bool complete;
  bool echoMatched;
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

QList<ShapeCase> Shapes() {
  QByteArray damagedEcho = kRequest;
  damagedEcho[5] = 'F';
  return {
      {"Whole", {{0, kReply}}, false, kReply, true, true},
      {"ThreePiecesWithGaps",
       {{0, kReply.left(3)}, {15, kReply.mid(3, 9)}, {15, kReply.mid(12)}},
       false,
       kReply,
       true,
       true},
      // Bytes past the announced length are not the reply's.
      {"MoreThanAnnounced", {{0, kReply + QByteArray("\x01\x02", 2)}}, false, kReply, true, true},
      {"CutShort", {{0, kReply.left(9)}}, false, kReply.left(9), false, true},
      {"Nothing", {}, false, QByteArray(), false, true},
      {"EchoStripped", {{0, kRequest}, {5, kReply}}, true, kReply, true, true},
      {"EchoAndReplyInOnePiece", {{0, kRequest + kReply}}, true, kReply, true, true},
      {"EchoDiffers", {{0, damagedEcho}, {5, kReply}}, true, kReply, true, false},
  };
}

// The host's line opened on a pseudo-terminal whose far end the test plays.
class SerialLineTest : public testing::Test {
 protected:
  bool OpenLine(int baud = 9600, char parity = 'E', int stopBits = 1, bool rs485 = false) {
    if (!peer.Ok()) {
      error = QStringLiteral("no pseudo-terminal for the far end");
      return false;
    }
    line =
        std::make_unique<SerialLine>(LineSettings{peer.Path(), baud, 8, parity, stopBits, rs485});
    return line->Open(&error, &warning);
  }

  PtyPeer peer;
  std::unique_ptr<SerialLine> line;
  QString error;
  QString warning;
};

class ShapeTest : public SerialLineTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, TakesExactlyTheReply) {
  const ShapeCase& c = GetParam();
  ASSERT_TRUE(OpenLine()) << error.toStdString();

  QByteArray heard;
  std::thread farEnd([&] {
    heard = peer.Read(kRequest.size(), 2000);
    for (const Piece& piece : c.pieces) {
      PtyPeer::Pause(piece.gapMs);
      peer.Write(piece.bytes);
    }
  });
  const Exchange exchange = line->Transact(kRequest, 16, kTimeoutMs, c.stripEcho, nullptr);
  farEnd.join();

  EXPECT_EQ(kRequest, heard);
  EXPECT_EQ(c.reply, exchange.reply);
  EXPECT_EQ(c.complete, exchange.complete);
  EXPECT_EQ(c.echoMatched, exchange.echoMatched);
  EXPECT_FALSE(exchange.lineLost);
  if (!c.complete) {
    EXPECT_GE(exchange.roundTripUs, kTimeoutMs * 1000);  // it waited the time-out
  }
}

INSTANTIATE_TEST_SUITE_P(SerialLine, ShapeTest, testing::ValuesIn(Shapes()),
                         [](const testing::TestParamInfo<ShapeCase>& row) {
                           return std::string(row.param.name);
                         });

// A relative path is the file where the program runs, as given (-p line1 as ./line1), not a
// device of that name under /dev.
TEST_F(SerialLineTest, ARelativePathIsTheFileWhereTheProgramRuns) {
  ASSERT_TRUE(peer.Ok());
  QTemporaryDir directory;
  ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("lines")));
  for (const char* name : {"line1", "lines/line2"}) {
    ASSERT_TRUE(QFile::link(peer.Path(), directory.filePath(QLatin1String(name))));
  }
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(directory.path()));
  for (const char* name : {"line1", "lines/line2", "./line1"}) {
    SCOPED_TRACE(name);
    SerialLine relative(LineSettings{QLatin1String(name), 9600, 8, 'E', 1, false});
    EXPECT_TRUE(relative.Open(&error, &warning)) << error.toStdString();
  }
  QDir::setCurrent(before);
}

TEST_F(SerialLineTest, BytesThatCameBeforeTheRequestAreNotTheReply) {
  ASSERT_TRUE(OpenLine()) << error.toStdString();
  // A reply that came too late for an earlier request waits in the input.
  peer.Write(kReply);
  PtyPeer::Pause(20);
  std::thread farEnd([&] {
    peer.Read(kRequest.size(), 2000);
    PtyPeer::Pause(5);
    peer.Write(kReply.left(4));  // this request's reply stops short
  });
  const Exchange exchange = line->Transact(kRequest, 16, kTimeoutMs, false, nullptr);
  farEnd.join();
  EXPECT_EQ(kReply.left(4), exchange.reply);
  EXPECT_FALSE(exchange.complete);
}

TEST_F(SerialLineTest, AbandonedAtOnceWhenAsked) {
  ASSERT_TRUE(OpenLine()) << error.toStdString();
  const Exchange exchange = line->Transact(kRequest, 16, 60000, false, [] { return true; });
  EXPECT_TRUE(exchange.abandoned);
}

TEST_F(SerialLineTest, AVanishedLineIsReportedAsLost) {
  ASSERT_TRUE(OpenLine()) << error.toStdString();
  std::thread farEnd([&] {
    peer.Read(kRequest.size(), 2000);
    peer.CloseMaster();
  });
  const Exchange exchange = line->Transact(kRequest, 16, 2000, false, nullptr);
  farEnd.join();
  EXPECT_TRUE(exchange.lineLost);
  EXPECT_FALSE(exchange.complete);

  // Until it comes back it cannot be opened, and the error says why.
  line->Close();
  EXPECT_FALSE(line->Open(&error, &warning));
  EXPECT_TRUE(error.contains(QLatin1String("does not exist"))) << error.toStdString();
}

TEST_F(SerialLineTest, Rs485OnAPortThatCannotIsAWarningNotAFailure) {
  ASSERT_TRUE(OpenLine(19200, 'O', 2, true)) << error.toStdString();
  EXPECT_TRUE(warning.contains(QLatin1String("cannot do RS-485 direction control")))
      << warning.toStdString();
  EXPECT_TRUE(line->IsOpen());
}

// Bytes that come when no reply is awaited are dropped by the pause that sees them, so that
// the next request needs no clearing of the input (and no system call for it).
TEST_F(SerialLineTest, BytesThatComeDuringThePauseAreNotTheNextReply) {
  struct LateCase {
    const char* name;
    QByteArray firstAnswer;  // what the far end sends for the first request
    QByteArray late;         // and then, while the host pauses
  };
  const LateCase cases[] = {
      {"replyAfterItsTimeOut", QByteArray(), kReply},
      {"moreThanAnnounced", kReply + kReply.left(5), QByteArray()},
      {"noiseAfterAGoodReply", kReply, QByteArray("\x00\xff\x01", 3)},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenLine()) << error.toStdString();
    std::thread farEnd([&] {
      peer.Read(kRequest.size(), 2000);
      peer.Write(c.firstAnswer);
    });
    line->Transact(kRequest, 16, 30, false, nullptr);
    farEnd.join();
    peer.Write(c.late);
    line->Pause(/*ms=*/30, /*leastPauseMs=*/10);
    EXPECT_EQ(c.late.size() + qMax<qsizetype>(0, c.firstAnswer.size() - 16),
              line->LateBytesDropped());

    std::thread secondEnd([&] {
      peer.Read(kRequest.size(), 2000);
      peer.Write(kReply.left(4));  // this request's reply stops short
    });
    const Exchange exchange = line->Transact(kRequest, 16, 30, false, nullptr);
    secondEnd.join();
    EXPECT_EQ(kReply.left(4), exchange.reply);
    line->Close();
  }
}

TEST_F(SerialLineTest, ThePauseLastsAtLeastTheLeastPauseAfterTheReply) {
  ASSERT_TRUE(OpenLine()) << error.toStdString();
  std::chrono::steady_clock::time_point replied;
  std::thread farEnd([&] {
    peer.Read(kRequest.size(), 2000);
    // Read before the write: the host cannot have the reply earlier, however this thread is
    // scheduled after it.
    replied = std::chrono::steady_clock::now();
    peer.Write(kReply);
  });
  const Exchange exchange = line->Transact(kRequest, 16, kTimeoutMs, false, nullptr);
  farEnd.join();
  ASSERT_TRUE(exchange.complete);
  line->Pause(/*ms=*/0, /*leastPauseMs=*/10);  // asked for less than the devices need
  EXPECT_GE(std::chrono::steady_clock::now() - replied, std::chrono::milliseconds(10));
}

// A far end that hands its bytes over one at a time, as a UART does at the line's pace.
void SendPaced(PtyPeer& peer, const QByteArray& bytes) {
  for (qsizetype at = 0; at < bytes.size(); ++at) {
    peer.Write(bytes.mid(at, 1));
    PtyPeer::Pause(1);
  }
}

// One exchange whose far end reads the request and sends `answer` a byte at a time.
Exchange PacedExchange(SerialLine& line, PtyPeer& peer, const QByteArray& answer, bool stripEcho,
                       int timeoutMs) {
  std::thread farEnd([&] {
    peer.Read(kRequest.size(), 2000);
    SendPaced(peer, answer);
  });
  Exchange exchange = line.Transact(kRequest, 16, timeoutMs, stripEcho, nullptr);
  farEnd.join();
  return exchange;
}

// The line's speed for the tests of a paced line: its characters take 4.6 ms each, and the far
// end sends one every millisecond or so, so that all of a reply is in when the host reads it
// even when the test's threads are late.
constexpr int kPacedBaud = 2400;

// Once a reply has come in pieces, the host sleeps through the rest of each reply after its
// first character: one read a reply, with or without the echo before it.
TEST_F(SerialLineTest, APacedReplyIsTakenInOneRead) {
  struct PacedCase {
    const char* name;
    bool stripEcho;
    QByteArray answer;
  };
  const PacedCase cases[] = {
      {"reply", false, kReply},
      {"echoThenReply", true, kRequest + kReply},
  };
  for (const PacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenLine(kPacedBaud)) << error.toStdString();
    // The first reply in pieces is taken piece by piece.
    const Exchange first = PacedExchange(*line, peer, c.answer, c.stripEcho, 2000);
    ASSERT_TRUE(first.complete);
    EXPECT_EQ(kReply, first.reply);
    for (int turn = 0; turn < 3; ++turn) {
      SCOPED_TRACE(turn);
      line->Pause(/*ms=*/1, /*leastPauseMs=*/0);
      const qint64 readsBefore = line->Reads();
      const Exchange exchange = PacedExchange(*line, peer, c.answer, c.stripEcho, 2000);
      EXPECT_EQ(1, line->Reads() - readsBefore);
      EXPECT_EQ(kReply, exchange.reply);
      EXPECT_TRUE(exchange.complete);
      EXPECT_TRUE(exchange.echoMatched);
    }
    line->Close();
  }
}

// The host sleeps through a paced reply as long as the far end's last turnaround says: a far
// end that answers later or sooner than before is still taken whole, in one read a reply, with
// nothing left over for the next.
TEST_F(SerialLineTest, APacedReplyAfterAnotherTurnaroundIsTakenInOneRead) {
  struct TurnaroundCase {
    const char* name;
    QList<int> turnaroundsMs;  // the far end's, reply by reply after the first in pieces
  };
  const TurnaroundCase cases[] = {
      {"laterThanBefore", {0, 0, 60, 60}},
      {"soonerThanBefore", {60, 60, 0, 0}},
      {"changingEveryTime", {0, 60, 5, 40, 0}},
  };
  for (const TurnaroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenLine(kPacedBaud)) << error.toStdString();
    ASSERT_TRUE(PacedExchange(*line, peer, kReply, false, 2000).complete);
    for (int turnaroundMs : c.turnaroundsMs) {
      SCOPED_TRACE(turnaroundMs);
      line->Pause(/*ms=*/1, /*leastPauseMs=*/0);
      const qint64 readsBefore = line->Reads();
      std::thread farEnd([&] {
        peer.Read(kRequest.size(), 2000);
        PtyPeer::Pause(turnaroundMs);
        SendPaced(peer, kReply);
      });
      const Exchange exchange = line->Transact(kRequest, 16, 2000, false, nullptr);
      farEnd.join();
      EXPECT_EQ(kReply, exchange.reply);
      EXPECT_TRUE(exchange.complete);
      EXPECT_EQ(1, line->Reads() - readsBefore);
    }
    line->Pause(/*ms=*/30, /*leastPauseMs=*/10);
    EXPECT_EQ(0, line->LateBytesDropped());
    line->Close();
  }
}

// On a paced line, a reply cut short, late, garbled or followed by more is judged as on any
// line: the bytes in by the time-out, and none of them taken for the next reply.
TEST_F(SerialLineTest, FaultsOfAPacedReplyAreJudgedAsOnAnyLine) {
  QByteArray garbled = kReply;
  garbled[14] = '0';  // a wrong check digit: the line hands it over, the driver judges it
  struct FaultCase {
    const char* name;
    bool stripEcho;
    QByteArray answer;  // a byte at a time, after the request
    QByteArray late;    // then while the host pauses
    QByteArray reply;   // what the host must take as the reply
    bool complete;
    bool echoMatched;
    qint64 lateDropped;  // by the pause after it
  };
  const FaultCase cases[] = {
      {"cutShort", false, kReply.left(9), QByteArray(), kReply.left(9), false, true, 0},
      {"nothing", false, QByteArray(), QByteArray(), QByteArray(), false, true, 0},
      {"wholeAfterItsTimeOut", false, QByteArray(), kReply, QByteArray(), false, true, 16},
      {"restAfterItsTimeOut", false, kReply.left(4), kReply.mid(4), kReply.left(4), false, true,
       12},
      {"garbled", false, garbled, QByteArray(), garbled, true, true, 0},
      {"moreThanAnnounced", false, kReply + QByteArray("\x01\x02", 2), QByteArray(), kReply, true,
       true, 2},
      {"noiseAfterAGoodReply", false, kReply, QByteArray("\x00\xff\x01", 3), kReply, true, true, 3},
      // A line that does not echo: the reply is taken for the echo, and the time-out waited.
      {"echoMissing", true, kReply, QByteArray(), QByteArray(), false, false, 0},
      {"echoCutShort", true, kRequest.left(10), QByteArray(), QByteArray(), false, false, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenLine(kPacedBaud)) << error.toStdString();
    const QByteArray good = c.stripEcho ? kRequest + kReply : kReply;
    ASSERT_TRUE(PacedExchange(*line, peer, good, c.stripEcho, 2000).complete);
    line->Pause(/*ms=*/1, /*leastPauseMs=*/0);
    const qint64 droppedBefore = line->LateBytesDropped();

    const Exchange exchange = PacedExchange(*line, peer, c.answer, c.stripEcho, kTimeoutMs);
    EXPECT_EQ(c.reply, exchange.reply);
    EXPECT_EQ(c.complete, exchange.complete);
    EXPECT_EQ(c.echoMatched, exchange.echoMatched);
    EXPECT_FALSE(exchange.lineLost);
    if (!c.complete) {
      EXPECT_GE(exchange.roundTripUs, kTimeoutMs * 1000);  // it waited the time-out
    }
    peer.Write(c.late);
    line->Pause(/*ms=*/30, /*leastPauseMs=*/10);
    EXPECT_EQ(c.lateDropped, line->LateBytesDropped() - droppedBefore);

    // The next reply is this one's own.
    const Exchange next = PacedExchange(*line, peer, good, c.stripEcho, 2000);
    EXPECT_EQ(kReply, next.reply);
    EXPECT_TRUE(next.complete);
    line->Close();
  }
}

TEST_F(SerialLineTest, ALineThatVanishesDuringAPacedReplyIsReportedAsLost) {
  ASSERT_TRUE(OpenLine(kPacedBaud)) << error.toStdString();
  ASSERT_TRUE(PacedExchange(*line, peer, kReply, false, 2000).complete);
  line->Pause(/*ms=*/1, /*leastPauseMs=*/0);
  std::thread farEnd([&] {
    peer.Read(kRequest.size(), 2000);
    SendPaced(peer, kReply.left(5));
    peer.CloseMaster();
  });
  const Exchange exchange = line->Transact(kRequest, 16, 2000, false, nullptr);
  farEnd.join();
  EXPECT_TRUE(exchange.lineLost);
  EXPECT_FALSE(exchange.complete);
  EXPECT_LT(exchange.roundTripUs, 2000 * 1000);  // at once, not at the time-out
}

TEST(SerialLine, FramingAndBitsPerCharacter) {
  struct FramingCase {
    int dataBits;
    char parity;
    int stopBits;
    const char* text;
    int bits;
  };
  const FramingCase cases[] = {
      {8, 'E', 1, "8E1", 11},
      {8, 'N', 1, "8N1", 10},
      {7, 'O', 2, "7O2", 11},
      {8, 'N', 2, "8N2", 11},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSettings settings{QString(), 9600, c.dataBits, c.parity, c.stopBits, false};
    EXPECT_EQ(QString::fromLatin1(c.text), FramingText(settings));
    EXPECT_EQ(c.bits, BitsPerCharacter(settings));
  }
}

}  // namespace
}  // namespace host
