#include "frames/packed_frame.h"

#include "frames/inverter_frame.h"

namespace frames {
namespace {

void AppendBigEndian(QByteArray& out, quint32 value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.append(static_cast<char>((value >> shift) & 0xFF));
  }
}

// Bytes 0..20: a place holder for the length, then the entry's fields.
QByteArray PackedHeader(const VarInfo& entry) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(kPackedReadLength) + entry.data.size());
  out.append('\0');
  AppendBigEndian(out, static_cast<quint32>(entry.originId), 1);
  AppendBigEndian(out, static_cast<quint32>(entry.access), 1);
  AppendBigEndian(out, static_cast<quint32>(entry.tag), 1);
  AppendBigEndian(out, static_cast<quint32>(entry.station), 1);
  AppendBigEndian(out, static_cast<quint32>(entry.area), 2);
  AppendBigEndian(out, static_cast<quint32>(entry.address), 4);
  AppendBigEndian(out, static_cast<quint32>(entry.count), 2);
  AppendBigEndian(out, static_cast<quint32>(entry.aux1), 4);
  AppendBigEndian(out, static_cast<quint32>(entry.aux2), 4);
  return out;
}

// Sets the length byte and appends the check byte.
void ClosePacked(QByteArray& out) {
  out[0] = static_cast<char>((out.size() + 1) & 0xFF);
  quint32 sum = 0;
  for (char byte : out) sum += static_cast<quint8>(byte);
  out.append(static_cast<char>(sum & 0xFF));
}

}  // namespace

ComFrame BuildPackedReadFrame(const VarInfo& entry) {
  ComFrame frame;
  frame.frame = PackedHeader(entry);
  ClosePacked(frame.frame);
  frame.frameLength = kPackedReadLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = kDataDigits;
  frame.var = entry;
  return frame;
}

ComFrame BuildPackedWriteFrame(const VarInfo& entry) {
  ComFrame frame;
  frame.frame = PackedHeader(entry);
  frame.frame.append(entry.data);
  ClosePacked(frame.frame);
  frame.frameLength = static_cast<qint32>(frame.frame.size());
  frame.replyLength = 1;
  frame.dataOffset = 0;
  frame.dataLength = 0;
  frame.var = entry;
  return frame;
}

QList<ComFrame> BuildPackedWriteFrames(const VarInfo& entry) {
  QList<ComFrame> frames;
  if (kPackedHeaderLength + entry.data.size() + 1 <= kPackedLongest) {
    frames.append(BuildPackedWriteFrame(entry));
    return frames;
  }
  constexpr qsizetype kBytesPerFrame = 2 * kPackedWordsPerFrame;
  VarInfo part = entry;
  for (qsizetype offset = 0; offset < entry.data.size(); offset += kBytesPerFrame) {
    part.data = entry.data.mid(offset, kBytesPerFrame);
    part.address = static_cast<qint32>(static_cast<qint64>(entry.address) + offset / 2);
    part.count = static_cast<qint32>((part.data.size() + 1) / 2);
    frames.append(BuildPackedWriteFrame(part));
  }
  return frames;
}

}  // namespace frames
