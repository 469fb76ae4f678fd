// The unit tests' window onto the driver object's state, and small record makers.
#ifndef FRENIC_TESTS_DRIVER_PROBE_H
#define FRENIC_TESTS_DRIVER_PROBE_H

#include "driver/driver.h"

class DriverProbe {
 public:
  explicit DriverProbe(FRENIC5000G11S_P11S& driver) : d(driver) {}

  const QList<VarInfo>& ReadVarList() const { return d.ReadVarList; }
  const QList<VarInfo>& WriteVarList() const { return d.WriteVarList; }
  const QList<VarInfo>& OnceReadVarList() const { return d.OnceReadVarList; }
  const QList<ComFrame>& FrameList() const { return d.FrameList; }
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
