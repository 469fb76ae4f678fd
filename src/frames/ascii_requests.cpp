#include "frames/ascii_requests.h"

#include "base/hot_path.h"
#include "base/var_info_copy.h"
#include "frames/frame_list.h"
#include "frames/inverter_frame.h"
#include "registers/register_store.h"

namespace frames {
namespace {

// The frame's 16 bytes, in its own storage, for the request's bytes to be written into.
FRENIC_INLINE_STEP char* FrameBytes(ComFrame& frame) {
  if (frame.frame.size() != kFrameLength) frame.frame.resize(kFrameLength);
  return frame.frame.data();
}

// Makes `frame`, whose bytes hold the ASCII request of one word for `entry`, that request's
// record.
FRENIC_INLINE_STEP void FinishAsciiFrame(ComFrame& frame, const VarInfo& entry, qint32 dataLength) {
  frame.frameLength = kFrameLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = dataLength;
  base::CopyVarInfo(frame.var, entry);
  frame.unused1 = frame.unused2 = frame.unused3 = 0;
}

}  // namespace

FRENIC_HOT void BuildReadFrame(const VarInfo& entry, ComFrame& frame) {
  PutReadRequest(FrameBytes(frame), entry.station, entry.area, entry.address);
  FinishAsciiFrame(frame, entry, kDataDigits);
}

ComFrame BuildReadFrame(const VarInfo& entry) {
  ComFrame frame;
  BuildReadFrame(entry, frame);
  return frame;
}

qsizetype BuildWriteFrames(const VarInfo& entry, QList<ComFrame>& frames) {
  qsizetype built = 0;
  const qint64 wholePairs = entry.data.size() / 2;
  const qint64 words = qMin<qint64>(entry.count, wholePairs);
  for (qint64 i = 0; i < words; ++i) {
    // Only words inside the area go out: a word past its end exists neither in the store nor
    // on the device.
    const qint64 address = static_cast<qint64>(entry.address) + i;
    if (address < 0 || address >= registers::kAreaWords) continue;
    const quint8 low = static_cast<quint8>(entry.data.at(2 * i));
    const quint8 high = static_cast<quint8>(entry.data.at(2 * i + 1));
    const quint16 word = static_cast<quint16>(low | (high << 8));
    const qint32 number = static_cast<qint32>(address);
    // The data field of a write's reply is undefined: nothing is decoded from it.
    ComFrame& frame = ReusedFrame(frames, built++);
    PutRequest(FrameBytes(frame), entry.station, kWriteCommand, entry.area, number, word);
    FinishAsciiFrame(frame, entry, 0);
  }
  KeepFrames(frames, built);
  return built;
}

QList<ComFrame> BuildWriteFrames(const VarInfo& entry) {
  QList<ComFrame> frames;
  BuildWriteFrames(entry, frames);
  return frames;
}

}  // namespace frames
