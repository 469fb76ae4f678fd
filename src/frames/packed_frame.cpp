#include "frames/packed_frame.h"

#include <cstring>

#include "frames/inverter_frame.h"

namespace frames {
namespace {

// Writes the low `bytes` bytes of `value` at `out`, most significant first; gives the place after.
char* PutBigEndian(char* out, quint32 value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    *out++ = static_cast<char>((value >> shift) & 0xFF);
  }
  return out;
}

// Makes `out` the packed frame of the entry's fields followed by `dataSize` bytes of `data`, in
// the storage `out` holds.
void PutPacked(QByteArray& out, const VarInfo& entry, const char* data, qsizetype dataSize) {
  const qsizetype length = kPackedHeaderLength + dataSize + 1;
  if (out.size() != length) out.resize(length);
  char* const bytes = out.data();
  char* next = bytes;
  *next++ = static_cast<char>(length & 0xFF);
  next = PutBigEndian(next, static_cast<quint32>(entry.originId), 1);
  next = PutBigEndian(next, static_cast<quint32>(entry.access), 1);
  next = PutBigEndian(next, static_cast<quint32>(entry.tag), 1);
  next = PutBigEndian(next, static_cast<quint32>(entry.station), 1);
  next = PutBigEndian(next, static_cast<quint32>(entry.area), 2);
  next = PutBigEndian(next, static_cast<quint32>(entry.address), 4);
  next = PutBigEndian(next, static_cast<quint32>(entry.count), 2);
  next = PutBigEndian(next, static_cast<quint32>(entry.aux1), 4);
  next = PutBigEndian(next, static_cast<quint32>(entry.aux2), 4);
  if (dataSize > 0) std::memcpy(next, data, static_cast<size_t>(dataSize));
  quint32 sum = 0;
  for (qsizetype i = 0; i < length - 1; ++i) sum += static_cast<quint8>(bytes[i]);
  bytes[length - 1] = static_cast<char>(sum & 0xFF);
}

}  // namespace

void BuildPackedReadFrame(const VarInfo& entry, ComFrame& frame) {
  PutPacked(frame.frame, entry, nullptr, 0);
  frame.frameLength = kPackedReadLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = kDataDigits;
  frame.var = VarInfo(entry);  // see BuildAsciiFrame
  frame.unused1 = frame.unused2 = frame.unused3 = 0;
}

void BuildPackedWriteFrame(const VarInfo& entry, ComFrame& frame) {
  PutPacked(frame.frame, entry, entry.data.constData(), entry.data.size());
  frame.frameLength = static_cast<qint32>(frame.frame.size());
  frame.replyLength = 1;
  frame.dataOffset = 0;
  frame.dataLength = 0;
  frame.var = VarInfo(entry);  // see BuildAsciiFrame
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

}  // namespace frames
