// The driver object: all of the driver's state, one instance per loaded module.
//
// The host owns the serial line and the timing. Per request it calls ComCommunication for the
// frame to send and DataCom with the reply; from any thread it fills the queues and reads and
// writes the register store. The member functions lock, call the pure functions of the folders
// below, and keep the counters.
//
// src/ is built in layers, from the bottom up; a file includes headers of its own folder and of
// the folders below it, never of one above or beside it (the top CMakeLists.txt writes the order
// once, and configuring and building refuse an include against it):
//   base             what every layer uses: the hot-path marks, address texts, ComInfo access
//   registers        the register store
//   frames | lists   the inverter frame, the packed frame, the reply check | the queue rules
//   cycle            status codes, the debug messages of reply handling
//   driver           this class and its member functions, the exported boundary
// In src/, only driver/ holds the driver object and includes this header; the folders below hold
// pure functions and types. The member functions by file: driver.cpp (configuration), var_lists.cpp
// and read_list_rebuild.cpp (the queues), scheduler.cpp and reply_handling.cpp (the cycle),
// register_access.cpp (the register store); exports.cpp is the host's boundary.
#ifndef FRENIC_DRIVER_DRIVER_H
#define FRENIC_DRIVER_DRIVER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>

#include <array>
#include <atomic>

#include "base/hot_path.h"
#include "frames/frame_list.h"
#include "frames/reply_check.h"
#include "frenic_driver.h"
#include "registers/register_store.h"

class DriverProbe;  // the unit tests' window onto the state

class FRENIC5000G11S_P11S {
 public:
  FRENIC_API FRENIC5000G11S_P11S();
  FRENIC5000G11S_P11S(const FRENIC5000G11S_P11S&) = delete;
  FRENIC5000G11S_P11S& operator=(const FRENIC5000G11S_P11S&) = delete;

  // Host configuration (driver.cpp). None of these takes a lock.
  void SetComInfo(ComInfo* info);
  void RegistCallBackFuncIntf(FrenicCallback function, qint32 user);
  void FlashLocalRegister(qint32 first, qint32 second, qint32 third);
  static qint32 PLCAddressChangeIntef(qint32 unused, const QString& addressText);
  static qint32 QueryFinishFlag();

  // The variable queues (var_lists.cpp). A null record adds nothing.
  // Requires: no cycle and no rebuild runs (AddListReadVar takes no lock).
  qint32 AddListReadVar(const VarInfo* var);
  qint32 AddListWriteVar(const VarInfo* var, qint32 plainAppend);
  // The converting form (plainAppend other than 1) writes the prepared fields into *var.
  qint32 AddListOnceReadVar(VarInfo* var, qint32 plainAppend);
  // read_list_rebuild.cpp
  qint32 ReCreatReadVarList(const QList<HostVar*>* hostVars);

  // The communication cycle (scheduler.cpp, reply_handling.cpp). Called in turn on
  // the host's communication thread, never at the same time.
  ComFrame* ComCommunication();
  VarInfo* DataCom(const QByteArray* reply, qint32 length);

  // The register store (register_access.cpp).
  qint32 GetRegisterData(qint32 area, const QString& addressText, QByteArray* out,
                         qint32 count);
  qint32 SetRegisterData(const QString& label, qint32 area, const QString& addressText,
                         qint32 station, const QByteArray* data, qint32 count, qint32 originId,
                         qint32 requestId);
  // Copies the entry's data into its area; takes registerLock.
  void WriteLocalRegister(const VarInfo& var);

 private:
  friend class DriverProbe;

  // Queue numbers of currentQueue.
  static constexpr qint32 kReadQueue = 0;
  static constexpr qint32 kWriteQueue = 1;
  static constexpr qint32 kOnceReadQueue = 2;
  static constexpr qint32 kNoQueueYet = 100;
  static constexpr qint32 kTurnLimit = 5;  // turns in a row of the write or one-shot queue

  // Scheduler turns, called with listLock held. ReadTurn is defined where its one caller is.
  void WriteTurn(ComInfo& info, const VarInfo& entry);
  inline void ReadTurn(ComInfo& info, const VarInfo& entry);
  // Reply handling: judges the reply against `frame`; stores read data under registerLock.
  // `check` receives the reply check's finding, for the debug messages. Both are defined where
  // their one caller is.
  inline qint32 JudgeReply(ComInfo& info, const ComFrame& frame, const char* reply, qint32 length,
                           bool sameTag, frames::ReplyCheck& check);
  inline void StoreReplyWords(const ComFrame& frame, const char* reply, qint32 length);
  // How a request ends: every frame answered well; refused by the device, which understood it
  // (not repeated, nothing purged); or given up after more failed replies than retryLimit.
  enum class RequestEnd { Complete, Refused, GivenUp };
  // The finishing step of a request that ended; takes listLock. A complete same-tag request
  // counts toward cycleDone; a refused or given-up one-shot block tells its group 2; a give-up
  // purges.
  VarInfo* FinishRequest(ComInfo& info, qint32 status, bool sameTag, RequestEnd end);
  // After a give-up, with listLock held: drops the failed station's writes and one-shot blocks
  // (every station's while multiStation is 0) and tells each one-shot group that lost a block.
  void PurgeQueues(ComInfo& info);
  // The request in flight: true from its frames' building until its last frame is answered or
  // given up, and its next frame.
  bool RequestInFlight() const { return framesAnswered < FrameList.size(); }
  ComFrame& FrameInFlight() { return FrameList[framesAnswered]; }
  // Makes FrameList hold one frame, in flight, and gives it for a builder to fill.
  FRENIC_INLINE_STEP ComFrame& StartOneFrame() {
    frames::KeepFrames(FrameList, 1);
    framesAnswered = 0;
    return frames::ReusedFrame(FrameList, 0);
  }

  // Lock order: listLock before registerLock; neither is recursive. The host callback runs
  // with listLock held.
  std::atomic<ComInfo*> comInfo{nullptr};  // the host's settings record; the host owns it
  // The read list is served in rotation without moving it: from readCursor to the end, then from
  // the start.
  QList<VarInfo> ReadVarList;  // cyclic read list; listLock (AddListReadVar: none)
  qsizetype readCursor = 0;    // the entry served next (0 in an empty list); as ReadVarList
  QList<VarInfo> WriteVarList;             // write queue; listLock
  QList<VarInfo> OnceReadVarList;          // one-shot read queue; listLock
  // The frames of the latest request, kept with their storage for the next one; those from
  // framesAnswered on are in flight.
  QList<ComFrame> FrameList;     // frames of the latest request; the cycle's thread
  qsizetype framesAnswered = 0;  // its frames answered well or given up; the cycle's thread
  std::atomic<FrenicCallback> callback{nullptr};  // the host's one-shot completion callback
  std::atomic<qint32> callbackUser{0};            // stored, never used
  QMutex listLock;      // the three variable queues, frame building, finishing a request
  QMutex registerLock;  // LocalRegister
  VarInfo resultVar;    // DataCom's result record; status under listLock, the cycle's thread
  qint32 currentQueue = kNoQueueYet;  // queue of the request in flight; listLock
  qint32 writeTurns = 0;              // write turns since the last read-list or idle turn; listLock
  qint32 onceReadTurns = 0;           // one-shot turns since then; listLock
  std::atomic<qint32> goodRequests{0};  // good complete requests since the last failure
  std::atomic<quint8> lastFailed{0};    // 1 after a failed reply, 0 after a good one
  registers::RegisterStore LocalRegister;  // the nine areas; registerLock
  std::array<std::atomic<qint32>, 3> flashValues{};  // FlashLocalRegister's values, never read
};

#endif  // FRENIC_DRIVER_DRIVER_H
