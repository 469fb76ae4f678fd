// What --trace shows of a frame, and the host's account of a bad reply. The ASCII vectors are the
// worked frames of the inverters' manuals (station 12).
#include "codes/frame_trace.h"

#include <gtest/gtest.h>

#include "link/driver_module.h"

namespace host {
namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

const char* const kReadM09 = "01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33";
const char* const kAckM09 = "01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30";  // 0x0BB8
const char* const kWriteS01 = "01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44";
const char* const kAckS01 = "01 31 32 06 57 53 30 31 20 30 46 41 30 03 37 45";
const char* const kNakS01Spaces = "01 31 32 15 57 53 30 31 20 20 20 34 43 03 35 44";
const char* const kNakS01Zeros = "01 31 32 15 57 53 30 31 20 30 30 34 43 03 37 44";

// Sets the check digits of a 16-byte frame after a field has been changed.
QByteArray WithCheckDigits(QByteArray frame) {
  int sum = 0;
  for (int i = 1; i <= 13; ++i) sum += static_cast<quint8>(frame.at(i));
  const QByteArray digits = QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
  frame[14] = digits.at(0);
  frame[15] = digits.at(1);
  return frame;
}

TEST(TraceHexBytes, UpperCasePairs) {
  EXPECT_EQ(QStringLiteral("01 0A FF"), HexBytes(QByteArray("\x01\x0a\xff", 3)));
  EXPECT_EQ(QString(), HexBytes(QByteArray()));
}

struct DescribeCase {
  const char* name;
  QByteArray frame;
  const char* shows;
};

TEST(TraceDescribeRequest, ManualFrames) {
  const DescribeCase cases[] = {
      {"read", Hex(kReadM09), "st 12 ENQ R M09 data 0000 = 0 sum good"},
      {"write", Hex(kWriteS01), "st 12 ENQ W S01 data 0FA0 = 4000 sum good"},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromLatin1(c.shows), DescribeRequest(c.frame));
  }
}

TEST(TraceDescribeReply, ManualFramesAndDamagedOnes) {
  QByteArray badSum = Hex(kAckM09);
  badSum[15] = '1';
  QByteArray negative = Hex(kAckM09);
  negative[8] = '-';
  negative = WithCheckDigits(negative);
  const DescribeCase cases[] = {
      {"ack", Hex(kAckM09), "st 12 ACK R M09 data 0BB8 = 3000 sum good"},
      {"nakSpaces", Hex(kNakS01Spaces),
       "st 12 NAK W S01 error 4C = 76 link priority error (the link setting H30 forbids it) sum "
       "good"},
      {"nakZeros", Hex(kNakS01Zeros),
       "st 12 NAK W S01 error 4C = 76 link priority error (the link setting H30 forbids it) sum "
       "good"},
      {"badSum", badSum, "st 12 ACK R M09 data 0BB8 = 3000 sum BAD"},
      // M09 comes as sign and magnitude: the '-' at position 8 makes it negative.
      {"negative", negative, "st 12 ACK R M09 data -0BB8 = -3000 sum good"},
      {"short", Hex(kAckM09).left(9), "9 of 16 bytes"},
      {"nothing", QByteArray(), "nothing"},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromLatin1(c.shows), DescribeReply(c.frame, Hex(kReadM09), 16));
  }
}

// A station byte that is not a digit is shown as hex, never as the byte itself (a control
// character would act on the terminal; a letter would pass for a station).
TEST(TraceDescribeReply, AStationByteThatIsNotADigitIsShownAsHex) {
  struct StationCase {
    const char* name;
    char first;
    char second;
    const char* shows;  // after "st "
    const char* problem;
  };
  const StationCase cases[] = {
      {"digits", '1', '3', "13", "answer from station 13"},
      {"letter", 'A', '2', "<41>2", "answer from station <41>2"},
      {"control", '1', '\x1b', "1<1B>", "answer from station 1<1B>"},
      {"nul", '\0', '\0', "<00><00>", "answer from station <00><00>"},
      {"high", '\xB1', '2', "<B1>2", "answer from station <B1>2"},
  };
  for (const StationCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray reply = Hex(kAckM09);
    reply[1] = c.first;
    reply[2] = c.second;
    reply = WithCheckDigits(reply);
    EXPECT_TRUE(DescribeReply(reply, Hex(kReadM09), 16)
                    .startsWith(QStringLiteral("st ") + QLatin1String(c.shows) +
                                QStringLiteral(" ACK R M09")))
        << DescribeReply(reply, Hex(kReadM09), 16).toStdString();
    EXPECT_EQ(QString::fromLatin1(c.problem), ReplyProblem(reply, Hex(kReadM09), 16));
  }
  QByteArray request = Hex(kReadM09);
  request[2] = '\x07';
  request = WithCheckDigits(request);
  EXPECT_TRUE(DescribeRequest(request).startsWith(QLatin1String("st 1<07> ENQ")))
      << DescribeRequest(request).toStdString();
}

struct ProblemCase {
  const char* name;
  QByteArray reply;
  QByteArray request;
  int expectedLength;
  const char* problem;  // empty: the reply is good
};

TEST(TraceReplyProblem, WhatIsWrongWithAReply) {
  QByteArray otherStation = Hex(kAckM09);
  otherStation[2] = '3';
  otherStation = WithCheckDigits(otherStation);
  QByteArray otherCode = Hex(kAckM09);
  otherCode[7] = '8';
  otherCode = WithCheckDigits(otherCode);
  QByteArray noAck = Hex(kAckM09);
  noAck[3] = 'x';
  noAck = WithCheckDigits(noAck);
  const ProblemCase cases[] = {
      {"good", Hex(kAckM09), Hex(kReadM09), 16, ""},
      {"goodWrite", Hex(kAckS01), Hex(kWriteS01), 16, ""},
      {"none", QByteArray(), Hex(kReadM09), 16, "no reply"},
      {"truncated", Hex(kAckM09).left(15), Hex(kReadM09), 16, "15 of 16 bytes"},
      {"sum", Hex(kAckM09).replace(14, 1, "9"), Hex(kReadM09), 16, "check sum bad"},
      {"nak", Hex(kNakS01Spaces), Hex(kWriteS01), 16,
       "NAK 76: link priority error (the link setting H30 forbids it)"},
      {"otherStation", otherStation, Hex(kReadM09), 16, "answer from station 13"},
      {"otherCode", otherCode, Hex(kReadM09), 16, "answer for R M08"},
      {"noAck", noAck, Hex(kReadM09), 16, "no ACK at position 3"},
      // A packed write is answered by one ACK byte.
      {"packedAck", QByteArray(1, kAck), QByteArray(), 1, ""},
      {"packedNak", QByteArray(1, kNak), QByteArray(), 1, "NAK"},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromLatin1(c.problem), ReplyProblem(c.reply, c.request, c.expectedLength));
  }
}

// What the hint to give --echo rests on: the reply holds the request's own bytes, whole or cut.
TEST(TraceReplyHoldsEcho, TheRequestsOwnBytesWholeOrCut) {
  const QByteArray request = Hex(kReadM09);
  const QByteArray answer = Hex(kAckM09);
  struct EchoCase {
    const char* name;
    QByteArray reply;
    bool echo;
  };
  const EchoCase cases[] = {
      {"theRequestWhole", request, true},
      {"theEchoCutShort", request.left(9), true},
      {"theEchosEndThenTheAnswer", request.right(6) + answer.left(10), true},
      {"theAnswerThenAnEcho", answer.left(8) + request.left(8), true},
      {"theAnswer", answer, false},
      {"theAnswerCutShort", answer.left(9), false},
      {"aRefusal", Hex(kNakS01Spaces), false},
      {"nothing", QByteArray(), false},
      {"oneAck", QByteArray(1, kAck), false},
      // Three bytes are too few to tell an echo from chance.
      {"threeBytesOfTheEnd", request.right(3) + answer.left(13), false},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.echo, ReplyHoldsEcho(c.reply, request));
  }
  EXPECT_FALSE(ReplyHoldsEcho(request, QByteArray()));  // nothing was sent
}

TEST(TraceReplyProblem, LowerCaseCheckDigitsAreBad) {
  // The worked write reply's check digits are "7E": in lower case they do not count.
  QByteArray reply = Hex(kAckS01);
  ASSERT_EQ('E', reply.at(15));
  reply[15] = 'e';
  EXPECT_EQ(QStringLiteral("check sum bad"), ReplyProblem(reply, Hex(kWriteS01), 16));
}

// Packed frames: the length byte, big-endian fields, and the sum of all bytes before the last.
QByteArray PackedFrame(quint8 origin, quint8 access, quint8 station, quint16 area, quint32 address,
                       quint16 count, const QByteArray& data) {
  QByteArray frame;
  frame.append('\0');
  frame.append(static_cast<char>(origin));
  frame.append(static_cast<char>(access));
  frame.append('\0');  // tag
  frame.append(static_cast<char>(station));
  frame.append(static_cast<char>(area >> 8)).append(static_cast<char>(area & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8) frame.append(static_cast<char>(address >> shift));
  frame.append(static_cast<char>(count >> 8)).append(static_cast<char>(count & 0xFF));
  frame.append(QByteArray(8, '\0'));  // aux1, aux2
  frame.append(data);
  frame[0] = static_cast<char>(frame.size() + 1);
  int sum = 0;
  for (char byte : frame) sum += static_cast<quint8>(byte);
  frame.append(static_cast<char>(sum & 0xFF));
  return frame;
}

TEST(TraceDescribeRequest, PackedFrames) {
  EXPECT_EQ(QStringLiteral("packed read origin 1 tag 0 st 1 F03 count 1 aux 0 0 sum good"),
            DescribeRequest(PackedFrame(1, 0, 1, 0, 3, 1, QByteArray())));
  // Data words travel low byte first: E8 03 is 1000.
  EXPECT_EQ(
      QStringLiteral("packed write origin 2 tag 0 st 1 S05 count 1 aux 0 0 data 1000 sum good"),
      DescribeRequest(PackedFrame(2, 1, 1, 7, 5, 1, QByteArray("\xE8\x03", 2))));
  QByteArray damaged = PackedFrame(1, 0, 1, 0, 3, 1, QByteArray());
  damaged[21] = static_cast<char>(damaged.at(21) + 1);
  EXPECT_EQ(QStringLiteral("22 bytes, not a frame of this protocol"), DescribeRequest(damaged));
}

TEST(TraceReplyProblem, PackedReadGetsTheAsciiReplyOfItsCode) {
  const QByteArray request = PackedFrame(1, 0, 12, 8, 9, 1, QByteArray());
  EXPECT_EQ(QString(), ReplyProblem(Hex(kAckM09), request, 16));
  const QByteArray otherCode = PackedFrame(1, 0, 12, 8, 10, 1, QByteArray());
  EXPECT_EQ(QStringLiteral("answer for R M09"), ReplyProblem(Hex(kAckM09), otherCode, 16));
}

// The host takes a value from the good reply itself: it must be the word the driver stores from
// that reply, whatever the digits' case and the sign. Each reply goes through the driver, and
// its store is read back.
TEST(TraceReplyWord, TheWordTheDriverStores) {
  DriverModule module;
  QString error;
  ASSERT_TRUE(module.Load(QStringLiteral(FRENIC_MODULE_PATH), QString(), &error))
      << error.toStdString();
  const DriverApi& api = module.Api();
  ComInfo info{};
  info.multiStation = 1;
  info.blockSize = 8;
  api.SetComInfo(&info);
  struct Unset {  // the record is this test's: the driver lets go of it however the test ends
    const DriverApi& api;
    ~Unset() { api.SetComInfo(nullptr); }
  } unset{api};
  struct WordCase {
    const char* field;  // bytes 8-12: polarity and four data digits
    quint16 word;
  };
  const WordCase cases[] = {
      {" 0BB8", 0x0BB8}, {" 0bb8", 0x0BB8}, {" FFFF", 0xFFFF}, {" 0000", 0},      {"-0BB8", 0xF448},
      {"-0001", 0xFFFF}, {"-0000", 0},      {"-8000", 0x8000}, {" 7fFf", 0x7FFF}, {"-aBcD", 0x5433},
  };
  for (const WordCase& c : cases) {
    QList<HostVar*> none;
    api.ReCreatReadVarList(&none);
    VarInfo entry;
    entry.originId = 1;
    entry.requestId = -1;
    entry.label = QStringLiteral("M09");
    entry.addressText = QStringLiteral("9");
    entry.area = 8;  // M
    entry.address = 9;
    entry.station = 12;
    entry.count = 1;
    ASSERT_EQ(1, api.AddListReadVar(&entry));
    ASSERT_NE(nullptr, api.ComCommunication()) << c.field;
    QByteArray reply = Hex(kAckM09);
    reply.replace(8, 5, QByteArray(c.field));
    reply = WithCheckDigits(reply);
    const VarInfo* result = api.DataCom(&reply, static_cast<qint32>(reply.size()));
    ASSERT_NE(nullptr, result);
    ASSERT_EQ(1, result->status) << c.field;
    QByteArray stored;
    api.GetRegisterData(QString(), 8, QStringLiteral("9"), 12, &stored, 1);
    ASSERT_EQ(2, stored.size());
    const quint16 inStore = static_cast<quint16>(static_cast<quint8>(stored.at(0)) |
                                                 (static_cast<quint8>(stored.at(1)) << 8));
    quint16 word = 0;
    ASSERT_TRUE(ReplyWord(reply, &word)) << c.field;
    EXPECT_EQ(inStore, word) << c.field;
    EXPECT_EQ(c.word, word) << c.field;
  }
}

// Anything but a whole reply with four hex digits gives no word.
TEST(TraceReplyWord, NoWordOfAnythingElse) {
  QByteArray badDigit = Hex(kAckM09);
  badDigit[10] = 'G';
  for (const QByteArray& reply :
       {QByteArray(), Hex(kAckM09).left(15), Hex(kAckM09) + '\x03', WithCheckDigits(badDigit)}) {
    quint16 word = 7;
    EXPECT_FALSE(ReplyWord(reply, &word)) << reply.toHex().toStdString();
    EXPECT_EQ(7, word);
  }
}

}  // namespace
}  // namespace host
