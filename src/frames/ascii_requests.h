// The ASCII-mode request builders: a queue entry becomes the frames that carry it, each with
// the layout of the reply that answers it. The forms that take a frame or a list build into it,
// keeping the storage it holds, so that a request in the cycle allocates nothing.
#ifndef FRENIC_FRAMES_ASCII_REQUESTS_H
#define FRENIC_FRAMES_ASCII_REQUESTS_H

#include <QtCore/QList>

#include "frenic_driver.h"

namespace frames {

// One 16-byte read request for the single function code `entry.address` of the entry's group;
// its reply is 16 bytes with one word at positions 9..12. `count` is not consulted.
void BuildReadFrame(const VarInfo& entry, ComFrame& frame);
ComFrame BuildReadFrame(const VarInfo& entry);

// One 16-byte write request per word of the entry that has a whole byte pair in `data` and lies
// inside its area (word 0 to 999), for function code `address` + i. Each reply is 16 bytes and
// nothing is stored from it. An entry with a count of zero or less, no whole pair of data, or no
// word inside the area yields no frame. The first form makes `frames` hold exactly those frames
// and gives their number.
qsizetype BuildWriteFrames(const VarInfo& entry, QList<ComFrame>& frames);
QList<ComFrame> BuildWriteFrames(const VarInfo& entry);

}  // namespace frames

#endif  // FRENIC_FRAMES_ASCII_REQUESTS_H
