// Any bytes on the simulator's line, in pieces (simulator_stream_input.h gives the layout): the
// stream assembler finds the requests and the core answers each. Besides the sanitizers'
// findings, a run stops when one of these promises breaks:
//   - the assembler keeps less than one longest frame (255 bytes) waiting, and every request it
//     gives is a 16-byte standard frame or a packed frame whose header holds together;
//   - the core takes a standard frame for a standard request and an assembled packed frame for a
//     packed one;
//   - a reply is nothing, one byte (ACK or NAK, to a packed write) or a 16-byte frame with ETX and
//     matching check digits that echoes the request (the standard read it stands for, for a packed
//     read); it is a NAK with the error code in it exactly when an error is reported.
#include <cstdint>
#include <vector>

#include "ascii_frame.h"
#include "byte_reader.h"
#include "packed_frame.h"
#include "simulator_core.h"
#include "simulator_stream_input.h"
#include "stream_assembler.h"

namespace {

using namespace frenic_sim;
using namespace fuzz_simulator_stream;

constexpr const char* kTarget = "fuzz_simulator_stream";
constexpr std::size_t kLongestFrame = 255;

void Require(bool promise, const char* what) {
  if (!promise) fuzzing::Fail(kTarget, what);
}

bool IsStandard(ByteView frame) { return frame.size() == kFrameLength && frame[0] == kSoh; }

void CheckAssembled(ByteView frame) {
  if (IsStandard(frame)) return;
  Require(frame.size() >= kPackedReadLength && frame.size() <= kLongestFrame,
          "assembled frame neither standard nor of a packed length");
  Require(frame[kPackedLengthPos] == frame.size(),
          "packed frame shorter or longer than its length");
  Require(frame[kPackedAccessPos] == kPackedRead || frame[kPackedAccessPos] == kPackedWrite,
          "packed frame with an access other than read or write");
  Require(frame[kPackedAreaPos] == 0 && frame[kPackedAreaPos + 1] < 9,
          "packed frame with an area past the nine");
  const unsigned count = (frame[kPackedCountPos] << 8) | frame[kPackedCountPos + 1];
  Require(PackedLengthFor(frame[kPackedAccessPos], count) == frame.size(),
          "packed frame whose length does not fit its count");
}

void CheckExchange(ByteView request, const Exchange& exchange) {
  const Bytes& reply = exchange.reply;
  if (reply.empty()) return;
  if (reply.size() == 1) {
    Require(exchange.request.kind == FrameKind::kPacked && exchange.request.command == 'W',
            "one-byte reply to something other than a packed write");
    Require(reply[0] == (exchange.errorCode == 0 ? kAck : kNak),
            "one-byte reply of the wrong kind");
    return;
  }
  Require(reply.size() == kFrameLength && reply[0] == kSoh && reply[kEtxPos] == kEtx,
          "reply not a 16-byte frame");
  Require(SumDigitsMatch(reply), "reply with wrong check digits");
  if (exchange.errorCode == 0) {
    Require(reply[kControlPos] == kAck, "reply without an error is not an ACK");
  } else {
    Require(reply[kControlPos] == kNak, "reply with an error is not a NAK");
    unsigned code = 0;
    Require(ParseHex(reply, kErrorPos, 2, &code) && static_cast<int>(code) == exchange.errorCode,
            "NAK without its error code");
  }
  if (IsStandard(request)) {
    for (std::size_t pos :
         {kStationPos, kStationPos + 1, kCommandPos, kGroupPos, kNumberPos, kNumberPos + 1}) {
      Require(reply[pos] == request[pos], "reply does not echo its request");
    }
  } else {
    Require(reply[kCommandPos] == 'R', "16-byte reply to a packed request other than a read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  CoreOptions options;
  options.allowLinkCommands = (flags & kAllowLinkCommands) != 0;
  options.nakPadding = (flags & kZeroPadding) != 0 ? '0' : ' ';
  options.stations.clear();
  const int stationCount = 1 + ((flags >> 3) & 0x03);
  for (int i = 0; i < stationCount; ++i) options.stations.push_back(StationOf(input.Byte()));
  SimulatorCore core(options);
  core.SetMotorEnabled((flags & kMotorOff) == 0);

  StreamAssembler assembler;
  std::int64_t nowMs = 0;
  for (int piece = 0; piece < kMaxPieces && !input.AtEnd(); ++piece) {
    const std::uint8_t control = input.Byte();
    const std::uint8_t errorChoice = input.Byte();
    const int forcedError = (control & kForceError) != 0 ? kForcedErrors[errorChoice % 9] : 0;
    std::size_t taken = 0;
    const std::uint8_t* start = input.Slice(input.Byte(), &taken);
    // A copy of exactly the piece's size, so that a read past it is caught.
    const Bytes bytes(start, start + taken);

    const std::int64_t gap = control & kGapMask;
    nowMs += gap;
    core.Advance(gap);

    for (const Bytes& frame : assembler.Feed(bytes, nowMs)) {
      CheckAssembled(frame);
      const RequestInfo info = core.Inspect(frame);
      Require(info.kind == (IsStandard(frame) ? FrameKind::kAscii : FrameKind::kPacked),
              "assembled frame not taken for its kind");
      const Exchange exchange = core.Handle(frame, forcedError);
      CheckExchange(frame, exchange);
    }
    Require(assembler.PendingBytes() < kLongestFrame, "assembler holds more than one frame");

    if ((control & kHandleRaw) != 0) {
      core.Inspect(bytes);
      const Exchange exchange = core.Handle(bytes, forcedError);
      CheckExchange(bytes, exchange);
    }
  }
  for (int number : core.StationNumbers()) core.Image(number).Get(kM26);
  return 0;
}
