// The unit tests' window onto the driver object's state, and small record makers.
#ifndef FRENIC_TESTS_DRIVER_PROBE_H
#define FRENIC_TESTS_DRIVER_PROBE_H

#include "driver/driver.h"

class DriverProbe {
 public:
  explicit DriverProbe(FRENIC5000G11S_P11S& driver) : d(driver) {}

  // The read list in the order it is served, from the entry served next; a copy.
  QList<VarInfo> ReadVarList() const {
    QList<VarInfo> served = d.ReadVarList.mid(d.readCursor);
    served.append(d.ReadVarList.mid(0, d.readCursor));
    return served;
  }
  const QList<VarInfo>& WriteVarList() const { return d.WriteVarList; }
  const QList<VarInfo>& OnceReadVarList() const { return d.OnceReadVarList; }
  // The frames of the request in flight, the next one first (none between requests); a copy.
  QList<ComFrame> FrameList() const { return d.FrameList.mid(d.framesAnswered); }
  // Where the driver keeps the frame in flight, or null between requests.
  const ComFrame* FrameInFlight() const {
    return d.RequestInFlight() ? &d.FrameList.at(d.framesAnswered) : nullptr;
  }
  const VarInfo& ResultVar() const { return d.resultVar; }
  ComInfo* Info() const { return d.comInfo.load(); }
  FrenicCallback Callback() const { return d.callback.load(); }
  qint32 CallbackUser() const { return d.callbackUser.load(); }
  qint32 CurrentQueue() const { return d.currentQueue; }
  qint32 WriteTurns() const { return d.writeTurns; }
  qint32 OnceReadTurns() const { return d.onceReadTurns; }
  qint32 GoodRequests() const { return d.goodRequests.load(); }
  qint32 LastFailed() const { return d.lastFailed.load(); }
  qint32 FlashValue(int i) const { return d.flashValues[i].load(); }
  qint16 Word(qint32 area, qint32 address) const { return d.LocalRegister.Word(area, address); }

  // The three queue lengths, taken under the list lock: safe from any thread while the cycle runs.
  struct QueueLengths {
    qsizetype read = 0;
    qsizetype write = 0;
    qsizetype onceRead = 0;
  };
  QueueLengths LockedQueueLengths() {
    QMutexLocker locker(&d.listLock);
    return {d.ReadVarList.size(), d.WriteVarList.size(), d.OnceReadVarList.size()};
  }

  // Takes the newest write off the queue, as no host call can; the benchmarks restore the queue
  // with it. Requires: no cycle runs.
  void DropLastWrite() { d.WriteVarList.removeLast(); }

  void SetLastFailed(quint8 value) { d.lastFailed.store(value); }
  void SetGoodRequests(qint32 value) { d.goodRequests.store(value); }

 private:
  FRENIC5000G11S_P11S& d;
};

#endif  // FRENIC_TESTS_DRIVER_PROBE_H
