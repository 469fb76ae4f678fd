#include "frames/ascii_requests.h"

#include "base/hot_path.h"
#include "base/var_info_copy.h"
#include "frames/frame_list.h"
#include "frames/inverter_frame.h"
#include "registers/register_store.h"

namespace frames {
namespace {

// Makes `frame` the ASCII request of one word for `entry`, in the frame's own bytes and record.
FRENIC_INLINE_STEP void BuildAsciiFrame(ComFrame& frame, const VarInfo& entry, char command, qint32 number,
                                quint16 word, qint32 dataLength) {
  if (frame.frame.size() != kFrameLength) frame.frame.resize(kFrameLength);
  PutRequest(frame.frame.data(), entry.station, command, entry.area, number, word);
  frame.frameLength = kFrameLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = dataLength;
  base::CopyVarInfo(frame.var, entry);
  frame.unused1 = frame.unused2 = frame.unused3 = 0;
}

}  // namespace

FRENIC_HOT void BuildReadFrame(const VarInfo& entry, ComFrame& frame) {
  BuildAsciiFrame(frame, entry, kReadCommand, entry.address, 0, kDataDigits);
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
    BuildAsciiFrame(ReusedFrame(frames, built++), entry, kWriteCommand, number, word, 0);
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
