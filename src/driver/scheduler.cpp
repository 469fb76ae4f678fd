// Choosing the next request: up to five write turns, then up to five one-shot read turns, then
// one read-list turn, which starts both counts again.
#include "base/com_info_access.h"
#include "base/hot_path.h"
#include "driver/driver.h"
#include "frames/ascii_requests.h"
#include "frames/packed_frame.h"

FRENIC_INLINE_STEP void FRENIC5000G11S_P11S::ReadTurn(ComInfo& info, const VarInfo& entry) {
  ComFrame& frame = StartOneFrame();
  if (base::Load(info.mode) != 0) {
    frames::BuildPackedReadFrame(entry, frame);
  } else {
    frames::BuildReadFrame(entry, frame);
  }
  base::Store(info.framesDone, 0);
  base::Store(info.framesExpected, 1);
}

FRENIC_HOT ComFrame* FRENIC5000G11S_P11S::ComCommunication() {
  ComInfo* info = comInfo.load();
  if (info == nullptr) return nullptr;
  // A request in flight is never interrupted: its frame goes out again, or its next one.
  if (RequestInFlight()) return &FrameInFlight();

  QMutexLocker locker(&listLock);
  if (!WriteVarList.isEmpty() && writeTurns < kTurnLimit) {
    currentQueue = kWriteQueue;
    WriteTurn(*info, WriteVarList.constFirst());
    ++writeTurns;
  } else if (!OnceReadVarList.isEmpty() && onceReadTurns < kTurnLimit) {
    currentQueue = kOnceReadQueue;
    ReadTurn(*info, OnceReadVarList.constFirst());
    ++onceReadTurns;
  } else if (!ReadVarList.isEmpty()) {
    currentQueue = kReadQueue;
    ReadTurn(*info, ReadVarList.at(readCursor));
    writeTurns = 0;
    onceReadTurns = 0;
  } else {
    writeTurns = 0;
    onceReadTurns = 0;
    base::Store(info->cycleDone, 1);
  }
  return RequestInFlight() ? &FrameInFlight() : nullptr;
}

void FRENIC5000G11S_P11S::WriteTurn(ComInfo& info, const VarInfo& entry) {
  if (base::Load(info.mode) != 0) {
    framesAnswered = 0;
    frames::BuildPackedWriteFrames(entry, FrameList);
    WriteLocalRegister(entry);  // the store shows the written value from now on
    return;
  }
  framesAnswered = 0;
  const qsizetype writes = frames::BuildWriteFrames(entry, FrameList);
  if (writes == 0) {
    WriteVarList.removeFirst();  // nothing to send: the entry is done with
    return;
  }
  // While the last reply failed the host's writes already went to the store directly.
  if (lastFailed.load() == 0) WriteLocalRegister(entry);
  base::Store(info.framesDone, 0);
  base::Store(info.framesExpected, static_cast<qint32>(writes));
}
