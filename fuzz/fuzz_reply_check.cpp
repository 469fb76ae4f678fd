// frames::CheckReply over any request and any reply (reply_check_input.h gives the layout). The
// reply lies in a buffer of exactly its size, so a read past it is caught. Besides the sanitizers'
// findings, the verdict is compared with the rules of frames/reply_check.h, worked out here
// without the driver's helpers; a run stops where they disagree.
#include <QtCore/QByteArray>
#include <cstdint>
#include <memory>

#include "byte_reader.h"
#include "frames/inverter_frame.h"
#include "frames/packed_frame.h"
#include "frames/reply_check.h"
#include "reply_check_input.h"

namespace {

using namespace fuzz_reply_check;
using frames::ReplyVerdict;

constexpr const char* kTarget = "fuzz_reply_check";

// The check-digit rule: the last two bytes are the upper-case hex digits of the low eight bits
// of the sum of the bytes from position 1 up to them.
bool OwnCheckDigitsMatch(const char* reply, std::size_t length) {
  unsigned sum = 0;
  for (std::size_t i = 1; i + 2 < length; ++i) sum += static_cast<std::uint8_t>(reply[i]);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return reply[length - 2] == kDigits[(sum >> 4) & 0xF] && reply[length - 1] == kDigits[sum & 0xF];
}

ReplyVerdict Expected(const QByteArray& request, qint32 replyLength, qint32 access,
                      const char* reply, qint32 length) {
  if (length == 1 && replyLength == 1) {
    return reply[0] == 0x06 ? ReplyVerdict::GoodWrite : ReplyVerdict::Bad;
  }
  if (length <= 7) return ReplyVerdict::Bad;
  if (!OwnCheckDigitsMatch(reply, static_cast<std::size_t>(length))) return ReplyVerdict::Bad;
  if (reply[3] == 0x15) return ReplyVerdict::Bad;
  if (request.size() == 16 && request.at(0) == 0x01) {
    for (int pos : {1, 2, 4, 5, 6, 7}) {
      if (reply[pos] != request.at(pos)) return ReplyVerdict::Bad;
    }
  }
  if (access == 0) return ReplyVerdict::GoodRead;
  if (access == 1) return ReplyVerdict::GoodWrite;
  return ReplyVerdict::Bad;
}

QByteArray Request(fuzzing::ByteReader& input, std::uint8_t flags) {
  const auto kind = static_cast<RequestKind>(flags & 0x03);
  if (kind == kRawRequest) {
    std::size_t taken = 0;
    const std::uint8_t* bytes = input.Slice(input.Byte(), &taken);
    return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(taken));
  }
  const qint32 station = static_cast<std::int8_t>(input.Byte());
  const qint32 area = AreaOf(input.Byte());
  const qint32 number = input.Byte();
  const quint16 word = input.Word();
  if (kind == kReadRequest) return frames::ReadRequest(station, area, number);
  if (kind == kWriteRequest) return frames::WriteRequest(station, area, number, word);
  VarInfo entry;
  entry.station = station;
  entry.area = area;
  entry.address = number;
  entry.count = 1;
  return frames::BuildPackedReadFrame(entry).frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const qint32 replyLength = static_cast<std::int8_t>(input.Byte());
  const qint32 access = AccessOf(flags);
  const QByteArray request = Request(input, flags);

  std::size_t taken = 0;
  const std::uint8_t* replyBytes = input.Slice(input.Left(), &taken);
  std::unique_ptr<char[]> reply(new char[taken > 0 ? taken : 1]);
  for (std::size_t i = 0; i < taken; ++i) reply[i] = static_cast<char>(replyBytes[i]);
  const std::size_t cut = CutOf(flags);
  const auto length = static_cast<qint32>(taken > cut ? taken - cut : 0);

  const ReplyVerdict verdict =
      frames::CheckReply(request, replyLength, access, reply.get(), length);
  if (verdict != Expected(request, replyLength, access, reply.get(), length)) {
    fuzzing::Fail(kTarget, "verdict differs from the rules of frames/reply_check.h");
  }
  return 0;
}
