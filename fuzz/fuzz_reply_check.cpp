// frames::CheckReply over any request and any reply (reply_check_input.h gives the layout). The
// reply lies in a buffer of exactly its size, so a read past it is caught. Besides the sanitizers'
// findings, the verdict is compared with the rules of frames/reply_check.h, worked out in
// inverter_answer.h without the driver's helpers; a run stops where they disagree.
#include <QtCore/QByteArray>
#include <cstdint>
#include <memory>

#include "byte_reader.h"
#include "frames/ascii_requests.h"
#include "frames/inverter_frame.h"
#include "frames/packed_frame.h"
#include "frames/reply_check.h"
#include "inverter_answer.h"
#include "reply_check_input.h"

namespace {

using namespace fuzz_reply_check;
using frames::ReplyVerdict;

constexpr const char* kTarget = "fuzz_reply_check";

// The rules of frames/reply_check.h, from inverter_answer.h: good exactly when the bytes are a
// well-formed answer, the kind by access.
ReplyVerdict Expected(const ComFrame& frame, const char* reply, qint32 length) {
  if (!fuzzing::IsInverterAnswer(frame, reply, length)) return ReplyVerdict::Bad;
  if (length == 1 && frame.replyLength == 1) return ReplyVerdict::GoodWrite;
  return frame.var.access == 0 ? ReplyVerdict::GoodRead : ReplyVerdict::GoodWrite;
}

// The frame in flight: raw request bytes laid out as a read's reply (one word at 9), or a
// frame of the driver's builders.
ComFrame Frame(fuzzing::ByteReader& input, std::uint8_t flags, qint32 replyLength, qint32 access) {
  const auto kind = static_cast<RequestKind>(flags & 0x03);
  ComFrame frame;
  if (kind == kRawRequest) {
    std::size_t taken = 0;
    const std::uint8_t* bytes = input.Slice(input.Byte(), &taken);
    frame.frame = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(taken));
    frame.dataOffset = 9;
    frame.dataLength = 4;
  } else {
    VarInfo entry;
    entry.station = static_cast<std::int8_t>(input.Byte());
    entry.area = AreaOf(input.Byte());
    entry.address = input.Byte();
    entry.count = 1;
    const quint16 word = input.Word();
    if (kind == kReadRequest) {
      frame = frames::BuildReadFrame(entry);
    } else if (kind == kWriteRequest) {
      entry.data = QByteArray(1, static_cast<char>(word & 0xFF)) +
                   QByteArray(1, static_cast<char>(word >> 8));
      frame = frames::BuildWriteFrames(entry).value(0);
      if (frame.frame.isEmpty()) frame = frames::BuildReadFrame(entry);
    } else {
      frame = frames::BuildPackedReadFrame(entry);
    }
  }
  frame.replyLength = replyLength;
  frame.var.access = access;
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const qint32 replyLength = static_cast<std::int8_t>(input.Byte());
  const qint32 access = AccessOf(flags);
  const ComFrame frame = Frame(input, flags, replyLength, access);

  std::size_t taken = 0;
  const std::uint8_t* replyBytes = input.Slice(input.Left(), &taken);
  std::unique_ptr<char[]> reply(new char[taken > 0 ? taken : 1]);
  for (std::size_t i = 0; i < taken; ++i) reply[i] = static_cast<char>(replyBytes[i]);
  const std::size_t cut = CutOf(flags);
  const auto length = static_cast<qint32>(taken > cut ? taken - cut : 0);
  // The handler has checked the length before the check runs.
  if (replyLength != -1 && replyLength != length && !(length == 1 && replyLength == 1)) return 0;

  const ReplyVerdict verdict = frames::CheckReply(frame, reply.get(), length).verdict;
  if (verdict != Expected(frame, reply.get(), length)) {
    fuzzing::Fail(kTarget, "verdict differs from the rules of frames/reply_check.h");
  }
  return 0;
}
