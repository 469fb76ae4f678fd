#include "frames/packed_frame.h"

#include <QtCore/QtEndian>
#include <cstring>

#include "base/hot_path.h"
#include "base/var_info_copy.h"
#include "frames/frame_list.h"
#include "frames/hex_digits.h"
#include "frames/inverter_frame.h"

namespace frames {
namespace {

// Writes the low bytes of `value` that fit a `Field` at `out`, most significant first; gives the
// place after them.
template <typename Field>
FRENIC_HOT char* PutBigEndian(char* out, qint32 value) {
  qToBigEndian(static_cast<Field>(value), out);
  return out + sizeof(Field);
}

// Makes `out` the packed frame of the entry's fields followed by `dataSize` bytes of `data`, in
// the storage `out` holds.
FRENIC_INLINE_STEP void PutPacked(QByteArray& out, const VarInfo& entry, const char* data,
                                  qsizetype dataSize) {
  const qsizetype length = kPackedHeaderLength + dataSize + 1;
  if (out.size() != length) out.resize(length);
  char* const bytes = out.data();
  char* next = bytes;
  *next++ = static_cast<char>(length & 0xFF);
  next = PutBigEndian<quint8>(next, entry.originId);
  next = PutBigEndian<quint8>(next, entry.access);
  next = PutBigEndian<quint8>(next, entry.tag);
  next = PutBigEndian<quint8>(next, entry.station);
  next = PutBigEndian<quint16>(next, entry.area);
  next = PutBigEndian<quint32>(next, entry.address);
  next = PutBigEndian<quint16>(next, entry.count);
  next = PutBigEndian<quint32>(next, entry.aux1);
  next = PutBigEndian<quint32>(next, entry.aux2);
  if (dataSize > 0) std::memcpy(next, data, static_cast<size_t>(dataSize));
  bytes[length - 1] = static_cast<char>(ByteSum(bytes, length - 1) & 0xFF);
}

}  // namespace

FRENIC_HOT void BuildPackedReadFrame(const VarInfo& entry, ComFrame& frame) {
  PutPacked(frame.frame, entry, nullptr, 0);
  frame.frameLength = kPackedReadLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = kDataDigits;
  base::CopyVarInfo(frame.var, entry);
  frame.unused1 = frame.unused2 = frame.unused3 = 0;
}

void BuildPackedWriteFrame(const VarInfo& entry, ComFrame& frame) {
  PutPacked(frame.frame, entry, entry.data.constData(), entry.data.size());
  frame.frameLength = static_cast<qint32>(frame.frame.size());
  frame.replyLength = 1;
  frame.dataOffset = 0;
  frame.dataLength = 0;
  base::CopyVarInfo(frame.var, entry);
  frame.unused1 = frame.unused2 = frame.unused3 = 0;
}

ComFrame BuildPackedReadFrame(const VarInfo& entry) {
  ComFrame frame;
  BuildPackedReadFrame(entry, frame);
  return frame;
}

ComFrame BuildPackedWriteFrame(const VarInfo& entry) {
  ComFrame frame;
  BuildPackedWriteFrame(entry, frame);
  return frame;
}

qsizetype BuildPackedWriteFrames(const VarInfo& entry, QList<ComFrame>& frames) {
  qsizetype built = 0;
  if (kPackedHeaderLength + entry.data.size() + 1 <= kPackedLongest) {
    BuildPackedWriteFrame(entry, ReusedFrame(frames, built++));
  } else {
    constexpr qsizetype kBytesPerFrame = 2 * kPackedWordsPerFrame;
    VarInfo part = entry;
    for (qsizetype offset = 0; offset < entry.data.size(); offset += kBytesPerFrame) {
      part.data = entry.data.mid(offset, kBytesPerFrame);
      part.address = static_cast<qint32>(static_cast<qint64>(entry.address) + offset / 2);
      part.count = static_cast<qint32>((part.data.size() + 1) / 2);
      BuildPackedWriteFrame(part, ReusedFrame(frames, built++));
    }
  }
  KeepFrames(frames, built);
  return built;
}

QList<ComFrame> BuildPackedWriteFrames(const VarInfo& entry) {
  QList<ComFrame> frames;
  BuildPackedWriteFrames(entry, frames);
  return frames;
}

}  // namespace frames
