// The packed frame: a compact binary request that carries a queue entry's fields as they are.
//
//   byte 0       total length in bytes, check byte included, modulo 256 (22 for a read)
//   byte 1       originId, low 8 bits
//   byte 2       access, low 8 bits (0 read, 1 write)
//   byte 3       tag, low 8 bits
//   byte 4       station, low 8 bits
//   bytes 5-6    area, low 16 bits, big-endian
//   bytes 7-10   address, big-endian
//   bytes 11-12  count, low 16 bits, big-endian
//   bytes 13-16  aux1, big-endian
//   bytes 17-20  aux2, big-endian
//   bytes 21..   a write's data bytes, as stored (word i low byte, then high byte)
//   last byte    check byte: the sum of every byte before it, modulo 256
//
// A packed read is answered like an ASCII read (16 bytes, one word at 9..12); a packed write
// with the single byte ACK 0x06.
#ifndef FRENIC_FRAMES_PACKED_FRAME_H
#define FRENIC_FRAMES_PACKED_FRAME_H

#include <QtCore/QList>

#include "frenic_driver.h"

namespace frames {

constexpr int kPackedHeaderLength = 21;  // length byte and the 20 bytes of fields
constexpr int kPackedReadLength = 22;
constexpr int kPackedLongest = 255;        // what the length byte can say
constexpr int kPackedWordsPerFrame = 116;  // 21 + 2 * 116 + 1 = 254 bytes

// The first forms build into `frame`, keeping the storage it holds.
void BuildPackedReadFrame(const VarInfo& entry, ComFrame& frame);
void BuildPackedWriteFrame(const VarInfo& entry, ComFrame& frame);
ComFrame BuildPackedReadFrame(const VarInfo& entry);
ComFrame BuildPackedWriteFrame(const VarInfo& entry);

// The frames of a packed write. One frame while it fits its length byte; a longer write goes as
// several frames of at most 116 words each (the entry's address advanced, its count and data
// cut to the frame's words), each answered by its own ACK, so that no length byte is wrapped.
// The first form makes `frames` hold exactly those frames, keeping their storage, and gives
// their number.
qsizetype BuildPackedWriteFrames(const VarInfo& entry, QList<ComFrame>& frames);
QList<ComFrame> BuildPackedWriteFrames(const VarInfo& entry);

}  // namespace frames

#endif  // FRENIC_FRAMES_PACKED_FRAME_H
