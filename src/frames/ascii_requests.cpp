#include "frames/ascii_requests.h"

#include "frames/inverter_frame.h"
#include "registers/register_store.h"

namespace frames {
namespace {

ComFrame AsciiFrame(QByteArray bytes, const VarInfo& entry, qint32 dataLength) {
  ComFrame frame;
  frame.frame = std::move(bytes);
  frame.frameLength = kFrameLength;
  frame.replyLength = kFrameLength;
  frame.dataOffset = kDataPos;
  frame.dataLength = dataLength;
  frame.var = entry;
  return frame;
}

}  // namespace

ComFrame BuildReadFrame(const VarInfo& entry) {
  return AsciiFrame(ReadRequest(entry.station, entry.area, entry.address), entry, kDataDigits);
}

QList<ComFrame> BuildWriteFrames(const VarInfo& entry) {
  QList<ComFrame> frames;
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
    frames.append(AsciiFrame(WriteRequest(entry.station, entry.area, number, word), entry, 0));
  }
  return frames;
}

}  // namespace frames
