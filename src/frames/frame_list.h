// A request's frames are built into a list that keeps its frames, and the storage their bytes
// hold, from one request to the next: a frame is made only when a request has more frames than
// any before it.
#ifndef FRENIC_FRAMES_FRAME_LIST_H
#define FRENIC_FRAMES_FRAME_LIST_H

#include <QtCore/QList>

#include "base/hot_path.h"
#include "frenic_driver.h"

namespace frames {

// The frame at `index`, appended when the list ends before it. Requires: index <= frames.size().
FRENIC_INLINE_STEP ComFrame& ReusedFrame(QList<ComFrame>& frames, qsizetype index) {
  if (index == frames.size()) frames.append(ComFrame());
  return frames[index];
}

// Drops the frames from `count` on.
inline void KeepFrames(QList<ComFrame>& frames, qsizetype count) {
  while (frames.size() > count) frames.removeLast();
}

}  // namespace frames

#endif  // FRENIC_FRAMES_FRAME_LIST_H
