#include "frames/reply_check.h"

#include "frames/inverter_frame.h"

namespace frames {
namespace {

constexpr qint32 kShortestCheckedReply = 8;
// Positions a reply echoes from an ASCII request: station, command, group, number.
constexpr int kEchoedPositions[] = {kStationPos, kStationPos + 1, kCommandPos,
                                    kGroupPos,   kNumberPos,      kNumberPos + 1};

bool IsAsciiRequest(const QByteArray& request) {
  return request.size() == kFrameLength && request.at(0) == kSoh;
}

bool EchoesRequest(const QByteArray& request, const char* reply) {
  for (int pos : kEchoedPositions) {
    if (reply[pos] != request.at(pos)) return false;
  }
  return true;
}

}  // namespace

ReplyVerdict CheckReply(const QByteArray& request, qint32 replyLength, qint32 access,
                        const char* reply, qint32 length) {
  if (length == 1 && replyLength == 1) {
    return reply[0] == kAck ? ReplyVerdict::GoodWrite : ReplyVerdict::Bad;
  }
  if (length < kShortestCheckedReply) return ReplyVerdict::Bad;
  if (!CheckDigitsMatch(reply, length)) return ReplyVerdict::Bad;
  if (reply[kControlPos] == kNak) return ReplyVerdict::Bad;
  if (IsAsciiRequest(request) && !EchoesRequest(request, reply)) return ReplyVerdict::Bad;
  if (access == 0) return ReplyVerdict::GoodRead;
  if (access == 1) return ReplyVerdict::GoodWrite;
  return ReplyVerdict::Bad;
}

}  // namespace frames
