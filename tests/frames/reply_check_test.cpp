#include "frames/reply_check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/replies.h"
#include "support/records.h"

namespace {

using testing_records::FromHex;

using frames::CheckReply;
using frames::ReplyVerdict;
using testing_replies::FixCheckDigits;

std::string Name(ReplyVerdict verdict) {
  switch (verdict) {
    case ReplyVerdict::Bad:
      return "Bad";
    case ReplyVerdict::GoodRead:
      return "GoodRead";
    case ReplyVerdict::GoodWrite:
      return "GoodWrite";
  }
  return "unknown";
}

// From the device manuals: station 12, read M09 and write S01 = 0x0FA0, with their replies.
const char kReadM09[] = "01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33";
const char kReadM09Ack[] = "01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30";
const char kWriteS01[] = "01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44";
const char kWriteS01Ack[] = "01 31 32 06 57 53 30 31 20 30 46 41 30 03 37 45";
const char kWriteS01NakSpaces[] = "01 31 32 15 57 53 30 31 20 20 20 34 43 03 35 44";
const char kWriteS01NakZeros[] = "01 31 32 15 57 53 30 31 20 30 30 34 43 03 37 44";

// The packed read of station 1, F03: it starts with its length byte, not with SOH.
const char kPackedRead[] = "16 01 00 00 01 00 00 00 00 00 03 00 01 00 00 00 00 00 00 00 00 1C";

// The frame a request goes out in, with the reply layout of the driver's builders: one word at
// 9..12 for a read, no data for a write. `entry` is what a packed read is compared with.
ComFrame FrameOf(const QByteArray& request, qint32 replyLength, qint32 access,
                 const VarInfo& entry = VarInfo()) {
  ComFrame frame;
  frame.frame = request;
  frame.frameLength = static_cast<qint32>(request.size());
  frame.replyLength = replyLength;
  frame.dataOffset = 9;
  frame.dataLength = access == 0 ? 4 : 0;
  frame.var = entry;
  frame.var.access = access;
  return frame;
}

// The entry of kPackedRead: station 1, F03.
VarInfo PackedReadEntry() { return testing_records::ReadEntry(1, 0, 3); }

// A read of M09 at station 12 answered by the manuals' ACK; each test damages one thing.
class ReplyCheckTest : public testing::Test {
 protected:
  QByteArray request = FromHex(kReadM09);
  QByteArray reply = FromHex(kReadM09Ack);
  qint32 replyLength = 16;
  qint32 access = 0;
  VarInfo entry = PackedReadEntry();

  ReplyVerdict Check() const { return CheckAt(static_cast<qint32>(reply.size())); }
  ReplyVerdict CheckAt(qint32 length) const {
    return CheckReply(FrameOf(request, replyLength, access, entry), reply.constData(), length)
        .verdict;
  }
  frames::ReplyFault Fault() const {
    return CheckReply(FrameOf(request, replyLength, access, entry), reply.constData(),
                      static_cast<qint32>(reply.size()))
        .fault;
  }
};

// ---------------------------------------------------------------------------------------------
// Good replies, by access

TEST_F(ReplyCheckTest, WorkedRepliesAreGoodByAccess) {
  struct AccessCase {
    const char* name;
    const char* request;
    const char* reply;
    qint32 access;
    ReplyVerdict verdict;
  };
  const AccessCase cases[] = {
      {"read M09, access 0", kReadM09, kReadM09Ack, 0, ReplyVerdict::GoodRead},
      {"write S01, access 1", kWriteS01, kWriteS01Ack, 1, ReplyVerdict::GoodWrite},
      // Access alone decides the kind of a good reply.
      {"read M09, access 1", kReadM09, kReadM09Ack, 1, ReplyVerdict::GoodWrite},
      {"write S01, access 0", kWriteS01, kWriteS01Ack, 0, ReplyVerdict::GoodRead},
      // Access is 0 or 1; anything else is no request the driver made.
      {"read M09, access 2", kReadM09, kReadM09Ack, 2, ReplyVerdict::Bad},
      {"read M09, access -1", kReadM09, kReadM09Ack, -1, ReplyVerdict::Bad},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    request = FromHex(c.request);
    reply = FromHex(c.reply);
    access = c.access;
    EXPECT_EQ(Name(c.verdict), Name(Check()));
  }
}

TEST_F(ReplyCheckTest, NegativeReplyIsGood) {
  reply[8] = '-';  // output frequency while reversing: sign at 8
  FixCheckDigits(reply);
  EXPECT_EQ(Name(ReplyVerdict::GoodRead), Name(Check()));
}

// ---------------------------------------------------------------------------------------------
// Length and check digits

TEST_F(ReplyCheckTest, SevenBytesOrFewerAreBad) {
  // Packed request and any length announced, so only the length can fail these replies.
  request = FromHex(kPackedRead);
  replyLength = -1;
  for (qint32 length = 0; length <= 7; ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    reply = FromHex(kReadM09Ack).left(length);
    if (length >= 3) FixCheckDigits(reply);  // a valid sum must not save a short reply
    EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
  }
}

TEST_F(ReplyCheckTest, EightBytesFollowingTheRulesAreChecked) {
  // Any length announced, a write from a packed request: no echo to compare, no data digits.
  request = FromHex(kPackedRead);
  replyLength = -1;
  access = 1;
  reply = FromHex("01 31 32 06 57 03 30 30");  // SOH, station, ACK, 'W', ETX, check digits
  FixCheckDigits(reply);
  EXPECT_EQ(Name(ReplyVerdict::GoodWrite), Name(Check()));
  // A read of eight bytes cannot both echo the number at 6-7 and carry ETX at 5.
  access = 0;
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

TEST_F(ReplyCheckTest, CheckDigitsAreTheLastTwoOfTheLength) {
  // The host cuts the length to what arrived; bytes beyond it are no part of the reply.
  reply.append("\x30\x30\x30\x30", 4);
  EXPECT_EQ(Name(ReplyVerdict::GoodRead), Name(CheckAt(16)));
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(CheckAt(20)));
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(CheckAt(15)));
}

TEST_F(ReplyCheckTest, WrongCheckSumIsBad) {
  reply[11] = 'C';  // a damaged data digit, sum left as it was
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

TEST_F(ReplyCheckTest, LowerCaseCheckDigitIsBad) {
  request = FromHex(kWriteS01);
  reply = FromHex(kWriteS01Ack);
  access = 1;
  reply[15] = 'e';  // "7E" in the wrong case: the right value, but not the digits sent
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

TEST_F(ReplyCheckTest, LowerCaseDataDigitsAreFine) {
  reply[10] = 'b';
  reply[11] = 'b';
  FixCheckDigits(reply);  // only the case of the data digits is under test
  EXPECT_EQ(Name(ReplyVerdict::GoodRead), Name(Check()));
}

// ---------------------------------------------------------------------------------------------
// The character at position 3

TEST_F(ReplyCheckTest, WorkedNakRepliesAreBad) {
  // From the device manuals: error 0x4C (link priority) to the write of S01, with a valid sum.
  request = FromHex(kWriteS01);
  access = 1;
  for (const char* nak : {kWriteS01NakSpaces, kWriteS01NakZeros}) {
    SCOPED_TRACE(nak);
    reply = FromHex(nak);
    EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
  }
}

TEST_F(ReplyCheckTest, NakToReadIsBad) {
  // The error code must never be stored as the value of M09.
  reply = testing_replies::NakFor(request, 0x4E);
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

// A NAK that refuses the request it answers is told apart from one that may go away when the
// request is sent again: the first ends the request, the second is repeated.
struct NakCodeCase {
  const char* name;
  quint8 code;
  frames::ReplyFault fault;
};

const NakCodeCase kNakCodes[] = {
    {"74 format error: the request was garbled on the way", 0x4A, frames::ReplyFault::Nak},
    {"75 no such command", 0x4B, frames::ReplyFault::Refused},
    {"76 link priority", 0x4C, frames::ReplyFault::Refused},
    {"77 no writing right", 0x4D, frames::ReplyFault::Refused},
    {"78 no such function code", 0x4E, frames::ReplyFault::Refused},
    {"79 write refused", 0x4F, frames::ReplyFault::Refused},
    {"80 data out of range", 0x50, frames::ReplyFault::Refused},
    {"81 busy with an earlier write", 0x51, frames::ReplyFault::Nak},
    // Codes the devices never answer with: nothing says that a repeat would fare the same.
    {"73, a receive error, which has no reply", 0x49, frames::ReplyFault::Nak},
    {"82, no code of these models", 0x52, frames::ReplyFault::Nak},
    {"0", 0x00, frames::ReplyFault::Nak},
};

TEST_F(ReplyCheckTest, NakCodeDecidesWhetherTheRequestIsRefused) {
  for (const NakCodeCase& c : kNakCodes) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (write ? ", write S01" : ", read M09"));
      request = FromHex(write ? kWriteS01 : kReadM09);
      access = write ? 1 : 0;
      reply = testing_replies::NakFor(request, c.code);
      EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
      EXPECT_EQ(c.fault, Fault());
    }
  }
}

TEST_F(ReplyCheckTest, WorkedNakRepliesRefuseTheWrite) {
  request = FromHex(kWriteS01);
  access = 1;
  for (const char* nak : {kWriteS01NakSpaces, kWriteS01NakZeros}) {
    SCOPED_TRACE(nak);
    reply = FromHex(nak);
    EXPECT_EQ(frames::ReplyFault::Refused, Fault());
    EXPECT_EQ(76, frames::NakCode(reply.constData(), static_cast<qint32>(reply.size())));
  }
}

TEST_F(ReplyCheckTest, PackedReadIsRefusedByTheNakOfItsAsciiRead) {
  request = FromHex(kPackedRead);  // station 1, F03
  reply = testing_replies::NakFor(testing_replies::AckReply(1, 'R', 'F', 3, 0), 0x4E);
  EXPECT_EQ(frames::ReplyFault::Refused, Fault());
  reply = testing_replies::NakFor(testing_replies::AckReply(1, 'R', 'F', 4, 0), 0x4E);
  EXPECT_EQ(frames::ReplyFault::Nak, Fault());  // F04's refusal says nothing of F03
}

// Only a NAK that is wholly this request's answer refuses it; any other is repeated as a failed
// reply, as a damaged ACK is.
TEST_F(ReplyCheckTest, NakNotWhollyThisRequestsAnswerRefusesNothing) {
  struct ShapeCase {
    const char* name;
    int position;
    char byte;
  };
  const ShapeCase cases[] = {
      {"for station 13", 2, '3'},
      {"for a write", 4, 'W'},
      {"for S09", 5, 'S'},
      {"for M08", 7, '8'},
      {"no ETX", 13, ' '},
      {"a letter at 8", 8, 'X'},
      {"a letter at 9", 9, 'X'},
      {"a '1' at 10", 10, '1'},
      {"no hex digit at 11", 11, 'G'},
      {"no hex digit at 12", 12, ' '},
  };
  const QByteArray refusal = testing_replies::NakFor(request, 0x4E);
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    reply = testing_replies::WithByte(refusal, c.position, c.byte);
    EXPECT_EQ(frames::ReplyFault::Nak, Fault());
  }
  reply = refusal;
  reply.insert(13, '0');  // a byte more, any length announced
  FixCheckDigits(reply);
  replyLength = -1;
  EXPECT_EQ(frames::ReplyFault::Nak, Fault());
}

TEST_F(ReplyCheckTest, NakCodeIsTheTwoDigitsAtElevenAndTwelve) {
  struct CodeCase {
    const char* name;
    const char* reply;
    qint32 code;
  };
  const CodeCase cases[] = {
      {"spaces before the code", kWriteS01NakSpaces, 0x4C},
      {"zeros before the code", kWriteS01NakZeros, 0x4C},
      {"the manual's ACK", kWriteS01Ack, -1},  // no NAK, no code
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    reply = FromHex(c.reply);
    EXPECT_EQ(c.code, frames::NakCode(reply.constData(), static_cast<qint32>(reply.size())));
  }
  reply = testing_replies::WithByte(FromHex(kWriteS01NakSpaces), 12, 'G');
  EXPECT_EQ(-1, frames::NakCode(reply.constData(), 16));
  reply = FromHex(kWriteS01NakSpaces);
  EXPECT_EQ(-1, frames::NakCode(reply.constData(), 12));  // the code's second digit not there
  const char ackByte = 0x06;
  EXPECT_EQ(-1, frames::NakCode(&ackByte, 1));
}

TEST_F(ReplyCheckTest, OtherCharacterAtPositionThreeIsBad) {
  const char others[] = {0x00, 0x05, 0x14, 0x16, '?', 'X'};  // 0x14 and 0x16 beside NAK, ACK
  for (char other : others) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(other));
    reply = FromHex(kReadM09Ack);
    reply[3] = other;
    FixCheckDigits(reply);
    EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
    EXPECT_EQ(frames::ReplyFault::NoAck, Fault());
  }
}

// ---------------------------------------------------------------------------------------------
// Echo of the request

TEST_F(ReplyCheckTest, EchoMismatchIsBad) {
  struct EchoCase {
    const char* name;
    int pos;
    char byte;
  };
  const EchoCase cases[] = {
      {"station tens digit: station 22", 1, '2'}, {"station units digit: station 13", 2, '3'},
      {"command: a write's reply", 4, 'W'},       {"group: S09", 5, 'S'},
      {"number tens digit: M19", 6, '1'},         {"number units digit: M08", 7, '8'},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    reply = FromHex(kReadM09Ack);
    reply[c.pos] = c.byte;
    FixCheckDigits(reply);  // a stale reply carries its own valid sum
    EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
  }
}

TEST_F(ReplyCheckTest, GroupEchoIsCaseExact) {
  request = FromHex("01 30 31 05 52 6F 30 33 20 30 30 30 30 03 36 44");  // read o03, station 1
  reply = testing_replies::AckReply(1, 'R', 'o', 3, 0x0001);
  EXPECT_EQ(Name(ReplyVerdict::GoodRead), Name(Check()));
  reply = testing_replies::AckReply(1, 'R', 'O', 3, 0x0001);
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

TEST_F(ReplyCheckTest, NonAsciiWritesSkipTheEcho) {
  // A reply from another station and function code, judged by its frame, sum and access only.
  reply = testing_replies::AckReply(5, 'W', 'F', 3, 0x0001);
  access = 1;
  const QByteArray packedWrite =
      FromHex("1A 01 01 00 01 00 00 00 00 00 03 00 02 00 00 00 00 00 00 00 00 34 12 78 56 36");
  struct RequestCase {
    const char* name;
    QByteArray bytes;
  };
  const RequestCase cases[] = {
      {"packed write", packedWrite},
      {"no request bytes", QByteArray()},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    request = c.bytes;
    EXPECT_EQ(Name(ReplyVerdict::GoodWrite), Name(Check()));
  }
}

// ---------------------------------------------------------------------------------------------
// The first rule broken, and where

// The manuals' ACK to the read of M09 with up to two bytes changed; the check digits are made
// valid again unless the row says otherwise. The check names the first rule that the reply
// breaks, in the order of reply_check.h, and the byte that broke it: the host's debug messages
// and the status codes come of it, whichever way the request was sent.
struct FaultCase {
  const char* name;
  int position;
  char byte;
  frames::ReplyFault fault;
  qint32 faultPosition;
  bool fixCheckDigits = true;
  int secondPosition = -1;
  char secondByte = 0;
};

const FaultCase kFaultCases[] = {
    {"untouched", -1, 0, frames::ReplyFault::None, -1},
    {"no SOH", 0, 0x00, frames::ReplyFault::NoSoh, 0},
    {"station tens", 1, '2', frames::ReplyFault::EchoStation, 1},
    {"station units", 2, '3', frames::ReplyFault::EchoStation, 2},
    {"ENQ at 3, as in the request heard back", 3, 0x05, frames::ReplyFault::NoAck, 3},
    {"NAK at 3 over a data field", 3, 0x15, frames::ReplyFault::Nak, 3},
    {"command", 4, 'W', frames::ReplyFault::EchoCommand, 4},
    {"group in the wrong case", 5, 'm', frames::ReplyFault::EchoGroup, 5},
    {"number tens", 6, '1', frames::ReplyFault::EchoNumber, 6},
    {"number units", 7, '8', frames::ReplyFault::EchoNumber, 7},
    {"minus at 8", 8, '-', frames::ReplyFault::None, -1},
    {"plus at 8", 8, '+', frames::ReplyFault::BadPolarity, 8},
    {"'/' below '0'", 9, '/', frames::ReplyFault::BadDigit, 9},
    {"':' above '9'", 10, ':', frames::ReplyFault::BadDigit, 10},
    {"'@' below 'A'", 11, '@', frames::ReplyFault::BadDigit, 11},
    {"'G' above 'F'", 12, 'G', frames::ReplyFault::BadDigit, 12},
    {"'`' below 'a'", 12, '`', frames::ReplyFault::BadDigit, 12},
    {"'g' above 'f'", 9, 'g', frames::ReplyFault::BadDigit, 9},
    {"'0' with the top bit set", 10, '\xB0', frames::ReplyFault::BadDigit, 10},
    {"'B' with the top bit set", 11, '\xC2', frames::ReplyFault::BadDigit, 11},
    {"lower-case digit", 11, 'c', frames::ReplyFault::None, -1},
    {"no ETX", 13, 0x04, frames::ReplyFault::NoEtx, 13},
    {"a data digit, sum as it was", 11, 'C', frames::ReplyFault::CheckDigits, 14, false},
    {"first check digit", 14, '9', frames::ReplyFault::CheckDigits, 14, false},
    {"second check digit", 15, '1', frames::ReplyFault::CheckDigits, 14, false},
    // Two rules broken: the earlier one in the order is named.
    {"no SOH and a bad digit", 12, 'G', frames::ReplyFault::NoSoh, 0, true, 0, 0x02},
    {"no ETX and a bad polarity", 8, 'X', frames::ReplyFault::NoEtx, 13, true, 13, ' '},
    {"bad polarity and a wrong station", 8, 'X', frames::ReplyFault::BadPolarity, 8, true, 1, '2'},
    {"wrong number and a bad digit", 7, '8', frames::ReplyFault::EchoNumber, 7, true, 9, 'Z'},
    {"station units before the group", 5, 'S', frames::ReplyFault::EchoStation, 2, true, 2, '3'},
};

TEST_F(ReplyCheckTest, FirstBrokenRuleAndItsPosition) {
  const QByteArray good = FromHex(kReadM09Ack);
  struct SentCase {
    const char* name;
    QByteArray request;
  };
  // The packed read is compared with its entry's ASCII read: station 12, M09.
  const SentCase sent[] = {{"ASCII read", FromHex(kReadM09)},
                           {"packed read", FromHex(kPackedRead)}};
  entry = testing_records::ReadEntry(12, 8, 9);
  for (const SentCase& s : sent) {
    for (const FaultCase& c : kFaultCases) {
      SCOPED_TRACE(testing::Message() << s.name << ", " << c.name);
      request = s.request;
      reply = good;
      if (c.position >= 0) reply[c.position] = c.byte;
      if (c.secondPosition >= 0) reply[c.secondPosition] = c.secondByte;
      if (c.fixCheckDigits) FixCheckDigits(reply);
      const frames::ReplyCheck check =
          CheckReply(FrameOf(request, replyLength, access, entry), reply.constData(), 16);
      EXPECT_EQ(c.fault, check.fault);
      EXPECT_EQ(c.faultPosition, check.position);
      EXPECT_EQ(
          Name(c.fault == frames::ReplyFault::None ? ReplyVerdict::GoodRead : ReplyVerdict::Bad),
          Name(check.verdict));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One-byte replies

TEST_F(ReplyCheckTest, OneByteAckToOneByteFrameIsGoodWrite) {
  request = FromHex(kPackedRead);
  replyLength = 1;
  access = 1;
  reply = QByteArray(1, '\x06');
  EXPECT_EQ(Name(ReplyVerdict::GoodWrite), Name(Check()));
}

TEST_F(ReplyCheckTest, OneByteRepliesOtherwiseBad) {
  struct OneByteCase {
    const char* name;
    char byte;
    qint32 announced;
  };
  const OneByteCase cases[] = {
      {"NAK", 0x15, 1},
      {"zero", 0x00, 1},
      {"ENQ", 0x05, 1},
      {"'A'", 'A', 1},
      {"ACK to a 16-byte frame", 0x06, 16},
      {"ACK to a frame of any length", 0x06, -1},
  };
  request = FromHex(kPackedRead);
  access = 1;
  for (const OneByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    replyLength = c.announced;
    reply = QByteArray(1, c.byte);
    EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
  }
}

TEST_F(ReplyCheckTest, TwoBytesToOneByteFrameAreBad) {
  request = FromHex(kPackedRead);
  replyLength = 1;
  access = 1;
  reply = QByteArray("\x06\x06", 2);
  EXPECT_EQ(Name(ReplyVerdict::Bad), Name(Check()));
}

}  // namespace
