#include "frames/reply_check.h"

#include <cstring>

#include "base/hot_path.h"
#include "frames/hex_digits.h"
#include "frames/inverter_frame.h"

namespace frames {
namespace {

constexpr qint32 kShortestCheckedReply = 8;

bool IsAsciiRequest(const QByteArray& request) {
  return request.size() == kFrameLength && request.at(0) == kSoh;
}

// The fields a reply echoes: station digits, command, group letter, number digits.
struct Echo {
  char station[2];
  char command;
  char group;
  char number[2];
};

Echo EchoOfRequest(const QByteArray& request) {
  const char* bytes = request.constData();
  return {{bytes[kStationPos], bytes[kStationPos + 1]},
          bytes[kCommandPos],
          bytes[kGroupPos],
          {bytes[kNumberPos], bytes[kNumberPos + 1]}};
}

// What the ASCII read request of the entry would carry, without building it.
FRENIC_INLINE_STEP Echo EchoOfRead(const VarInfo& entry) {
  Echo echo{};
  PutTwoDecimalDigits(echo.station, entry.station);
  echo.command = kReadCommand;
  echo.group = GroupLetter(entry.area);
  PutTwoDecimalDigits(echo.number, entry.address);
  return echo;
}

ReplyCheck Bad(ReplyFault fault, qint32 position = -1) {
  return {ReplyVerdict::Bad, fault, position};
}

// The first echoed field that differs; a fault of None when all match.
FRENIC_HOT ReplyCheck CompareEcho(const Echo& echo, const char* reply) {
  if (reply[kStationPos] != echo.station[0]) return Bad(ReplyFault::EchoStation, kStationPos);
  if (reply[kStationPos + 1] != echo.station[1]) {
    return Bad(ReplyFault::EchoStation, kStationPos + 1);
  }
  if (reply[kCommandPos] != echo.command) return Bad(ReplyFault::EchoCommand, kCommandPos);
  if (reply[kGroupPos] != echo.group) return Bad(ReplyFault::EchoGroup, kGroupPos);
  if (reply[kNumberPos] != echo.number[0]) return Bad(ReplyFault::EchoNumber, kNumberPos);
  if (reply[kNumberPos + 1] != echo.number[1]) return Bad(ReplyFault::EchoNumber, kNumberPos + 1);
  return {};
}

// The codes of a request that the device understood and refused: no such command (75), link
// priority (76), no writing right (77), no such function code (78), write refused (79), data out
// of range (80). A format error (74) may come of a request garbled on the way, and a busy device
// (81) takes the write later: a repeat may cure those, as it may any code the devices do not use.
constexpr qint32 kFirstRefusal = 75;
constexpr qint32 kLastRefusal = 80;

// A NAK refuses the request only when it is wholly the device's answer to it: 16 bytes, ETX at
// 13, spaces at 8 to 10 (or zeros at 9 and 10), one of the codes above, and the request's fields
// echoed as an ACK echoes them. Any other NAK fails the check as a reply that a repeat may cure.
// The packed write's NAK is a single byte without a code and stays such a reply.
FRENIC_COLD ReplyCheck CheckNak(const ComFrame& frame, const char* reply, qint32 length) {
  const ReplyCheck repeatable = Bad(ReplyFault::Nak, kControlPos);
  if (length != kFrameLength || reply[kEtxPos] != kEtx || reply[kPolarityPos] != kSpace) {
    return repeatable;
  }
  for (int position = kDataPos; position < kNakCodePos; ++position) {
    if (reply[position] != kSpace && reply[position] != '0') return repeatable;
  }
  const qint32 code = NakCode(reply, length);
  if (code < kFirstRefusal || code > kLastRefusal) return repeatable;
  if (IsAsciiRequest(frame.frame)) {
    if (CompareEcho(EchoOfRequest(frame.frame), reply).fault != ReplyFault::None) return repeatable;
  } else if (frame.var.access == 0) {
    if (CompareEcho(EchoOfRead(frame.var), reply).fault != ReplyFault::None) return repeatable;
  } else {
    return repeatable;
  }
  return Bad(ReplyFault::Refused, kNakCodePos);
}

}  // namespace

FRENIC_HOT qint32 FirstBadDataDigit(const ComFrame& frame, const char* reply, qint32 length) {
  const qint32 words = frame.dataLength / kDataDigits;
  for (qint32 i = 0; i < words; ++i) {
    const qint64 first = static_cast<qint64>(frame.dataOffset) + kDataDigits * i;
    if (first < 0 || first + kDataDigits - 1 >= length) continue;  // not stored, not looked at
    for (int digit = 0; digit < kDataDigits; ++digit) {
      if (!IsHexDigit(reply[first + digit])) return static_cast<qint32>(first + digit);
    }
  }
  return -1;
}

namespace {

// The usual reply, judged in one pass: the 16-byte ACK to an ASCII request or to a packed read,
// with at most the one data word at 9..12. True only for a reply that CheckReplyInDetail finds
// good; false for any other, whose fault and its place CheckReplyInDetail then finds.
FRENIC_HOT bool IsPlainGoodAck(const ComFrame& frame, const char* reply, qint32 length,
                               qint32 access) {
  if (length != kFrameLength || (access != 0 && access != 1)) return false;
  // SOH, station, ACK, command, group, number: bytes 0..7 as one word.
  char head[kPolarityPos];
  if (IsAsciiRequest(frame.frame)) {
    std::memcpy(head, frame.frame.constData(), sizeof head);
  } else if (access == 0) {
    const Echo echo = EchoOfRead(frame.var);
    head[kStationPos] = echo.station[0];
    head[kStationPos + 1] = echo.station[1];
    head[kCommandPos] = echo.command;
    head[kGroupPos] = echo.group;
    head[kNumberPos] = echo.number[0];
    head[kNumberPos + 1] = echo.number[1];
  } else {
    return false;
  }
  head[0] = kSoh;
  head[kControlPos] = kAck;
  if (std::memcmp(reply, head, sizeof head) != 0) return false;
  if (reply[kPolarityPos] != kSpace && reply[kPolarityPos] != kMinus) return false;
  if (reply[kEtxPos] != kEtx || !CheckDigitsMatch(reply, kFrameLength)) return false;
  if (access == 1) return true;
  const qint32 words = frame.dataLength / kDataDigits;
  if (words <= 0) return true;
  quint16 word = 0;
  return words == 1 && frame.dataOffset == kDataPos && ReadHexWord(reply + kDataPos, word);
}

// Every rule in its order, for the fault of the first one broken.
FRENIC_COLD ReplyCheck CheckReplyInDetail(const ComFrame& frame, const char* reply, qint32 length) {
  const qint32 access = frame.var.access;
  if (length == 1 && frame.replyLength == 1) {
    if (reply[0] != kAck) return Bad(ReplyFault::NotAck, 0);
    return {ReplyVerdict::GoodWrite, ReplyFault::None, -1};
  }
  if (length < kShortestCheckedReply) return Bad(ReplyFault::TooShort);
  if (!CheckDigitsMatch(reply, length)) return Bad(ReplyFault::CheckDigits, length - 2);
  if (reply[0] != kSoh) return Bad(ReplyFault::NoSoh, 0);
  if (reply[kControlPos] == kNak) return CheckNak(frame, reply, length);
  if (reply[kControlPos] != kAck) return Bad(ReplyFault::NoAck, kControlPos);
  if (reply[length - 3] != kEtx) return Bad(ReplyFault::NoEtx, length - 3);
  if (length > kPolarityPos && reply[kPolarityPos] != kSpace && reply[kPolarityPos] != kMinus) {
    return Bad(ReplyFault::BadPolarity, kPolarityPos);
  }
  if (IsAsciiRequest(frame.frame)) {
    const ReplyCheck echo = CompareEcho(EchoOfRequest(frame.frame), reply);
    if (echo.fault != ReplyFault::None) return echo;
  } else if (access == 0) {
    const ReplyCheck echo = CompareEcho(EchoOfRead(frame.var), reply);
    if (echo.fault != ReplyFault::None) return echo;
  }
  if (access == 0) {
    const qint32 badDigit = FirstBadDataDigit(frame, reply, length);
    if (badDigit >= 0) return Bad(ReplyFault::BadDigit, badDigit);
    return {ReplyVerdict::GoodRead, ReplyFault::None, -1};
  }
  if (access == 1) return {ReplyVerdict::GoodWrite, ReplyFault::None, -1};
  return Bad(ReplyFault::BadAccess);
}

}  // namespace

FRENIC_HOT ReplyCheck CheckReply(const ComFrame& frame, const char* reply, qint32 length) {
  const qint32 access = frame.var.access;
  if (IsPlainGoodAck(frame, reply, length, access)) {
    return {access == 0 ? ReplyVerdict::GoodRead : ReplyVerdict::GoodWrite, ReplyFault::None, -1};
  }
  return CheckReplyInDetail(frame, reply, length);
}

qint32 NakCode(const char* reply, qint32 length) {
  if (length <= kNakCodePos + 1 || reply[kControlPos] != kNak) return -1;
  const char high = reply[kNakCodePos];
  const char low = reply[kNakCodePos + 1];
  if (!IsHexDigit(high) || !IsHexDigit(low)) return -1;
  return ((HexValue(static_cast<quint8>(high)) & 0xF) << 4) |
         (HexValue(static_cast<quint8>(low)) & 0xF);
}

const char* FaultText(ReplyFault fault) {
  switch (fault) {
    case ReplyFault::None:
      return "good";
    case ReplyFault::NotAck:
      return "the one-byte reply is not ACK";
    case ReplyFault::TooShort:
      return "too short for a reply";
    case ReplyFault::CheckDigits:
      return "bad check digits";
    case ReplyFault::NoSoh:
      return "no SOH at 0";
    case ReplyFault::Nak:
    case ReplyFault::Refused:
      return "NAK";
    case ReplyFault::NoAck:
      return "no ACK at 3";
    case ReplyFault::NoEtx:
      return "no ETX before the check digits";
    case ReplyFault::BadPolarity:
      return "bad polarity character at 8";
    case ReplyFault::EchoStation:
      return "the echoed station differs";
    case ReplyFault::EchoCommand:
      return "the echoed command differs";
    case ReplyFault::EchoGroup:
      return "the echoed group differs";
    case ReplyFault::EchoNumber:
      return "the echoed function-code number differs";
    case ReplyFault::BadDigit:
      return "bad data digit";
    case ReplyFault::BadAccess:
      return "the entry is neither a read nor a write";
  }
  return "bad reply";
}

}  // namespace frames
