// What a host program compiles against to use the FRENIC5000G11S / FRENIC5000P11S
// inverter driver: the records that cross the boundary and the exported entry points.
//
// The driver is a loadable module (libFRENIC5000G11S_P11S.so). A host loads it by name,
// resolves the entry points below and calls them; the records keep the field order and
// types given here, because the host and the driver share them by address. This header
// compiles as C++14 (a Qt 5.15 host) and as C++17 or later.
//
// ---- The rules a host must keep ------------------------------------------------------
//
// Threads.
//  - ComCommunication and DataCom are the communication cycle: call them in turn, on one
//    thread at a time (the thread that owns the serial line), never at the same time.
//  - AddListWriteVar, AddListOnceReadVar, ReCreatReadVarList, GetRegisterData and
//    SetRegisterData may be called from any thread, also while the cycle runs; they take the
//    driver's own locks.
//  - AddListReadVar takes no lock: call it only while no cycle and no rebuild runs (before
//    polling starts), or use ReCreatReadVarList.
//  - SetComInfo, RegistCallBackFuncIntf and FlashLocalRegister are for setting up: call them
//    before the cycle starts or from the cycle's thread between two calls of it.
//  - The ComInfo record given to SetComInfo stays the host's and must outlive every later call;
//    the driver reads its settings at each use and writes its counters.
//
// The callback. The one-shot completion callback runs inside DataCom, on the cycle's thread,
// while the driver holds its list lock (which is not recursive). It may read and copy its
// arguments, set flags, post events or wake other threads, and call GetRegisterData (which
// takes only the register lock). It must not call ComCommunication, DataCom, the AddList*
// functions, ReCreatReadVarList or SetRegisterData to the inverter: those take the list lock
// and would wait forever. Each one-shot group (the blocks of one originId and requestId) hears
// exactly one call: result 1 when its last block was read well, 2 as soon as one of its blocks
// is refused or given up or a purge removes its blocks. Blocks judged with the other tag get no
// call.
//
// Repeats. A failed reply (none, one of the wrong length, one that fails the check) is repeated:
// the same frame goes out again and DataCom reports 0, until the request has had more failed
// replies than ComInfo.retryLimit; the next one gives it up with its failure code and purges the
// write and one-shot queues (every station's while multiStation is 0, else the failed station's).
// A refusal is an answer, not a failure of the line: a NAK by which the inverter says that it
// understood the request and will not carry it out (error 75 no such command, 76 link priority,
// 77 no writing right, 78 no such function code, 79 write refused, 80 data out of range) ends
// its request at once with the code of a failed check (10 + x, or 110 + x from the other-tag
// handler), retryCount back to 0, and nothing purged. A refused write leaves the write queue, a
// refused one-shot block tells its group 2 and its group leaves the queue, a refused read-list
// entry waits for its next turn. Sent again, such a request would only be refused again. Only
// the NAK that answers this very request refuses it (its station and function code echoed);
// NAK 74 (format error: the request was garbled on the way) and 81 (busy with an earlier write)
// are repeated as any failed reply, as is the single NAK byte that answers a packed write.
//
// Pointers. The ComFrame* of ComCommunication belongs to the driver and stays valid until the
// next DataCom call, which may remove the frame: copy what is needed (the bytes, frameLength,
// replyLength, var) before handing the reply over. A host may change the frame's fields before
// sending it (replyLength -1 takes a reply of any length). The VarInfo* that DataCom returns
// is the driver's one result record: the same address on every call, valid while the module
// is loaded; its fields change on the next DataCom.
//
// Status codes (VarInfo::status in DataCom's result): the constants in namespace frenic below.
// x is originId + 1 for an originId of 0 to 11, and 1 for any other value.
#ifndef FRENIC_DRIVER_H
#define FRENIC_DRIVER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <cstddef>

// The host's settings and status record. The host owns it and keeps it alive from
// SetComInfo on; the driver reads the settings at each use and writes the counters.
// Every field is a signed 32-bit word; word n of the record is at byte 4 * (n - 1).
struct ComInfo {
  qint32 unused1;
  qint32 unused2;
  qint32 unused3;
  qint32 unused4;
  qint32 blockSize;        // most words in one queued block (one-shot reads, queued writes)
  qint32 unused6;
  qint32 defaultStation;   // station of every request while multiStation is 0
  qint32 retryLimit;       // failed replies repeated before a request is given up
  qint32 retryCount;       // failed replies of the request in flight (kept by the driver)
  qint32 multiStation;     // 0: every request to defaultStation; else each variable's own
  qint32 resetWordA;       // cleared by SetComInfo
  qint32 framesExpected;   // frames of the current request (kept by the driver)
  qint32 framesDone;       // frames of the current request answered well (kept by the driver)
  qint32 resetWordB;       // cleared by SetComInfo
  qint32 mode;             // 0: ASCII frames; any other value: packed frames
  qint32 tag;              // compared with a frame's var.tag to choose the reply handler
  qint32 writeTarget;      // 2: host writes go to the inverter; else to the local store only
  qint32 cycleDone;        // 1 once the read list went round without a failure (kept by the driver)
  qint32 callbackContext;  // first argument of every callback call
};

static_assert(sizeof(qint32) == 4, "ComInfo is a record of 32-bit words");
static_assert(offsetof(ComInfo, blockSize) == 4 * 4, "blockSize is word 5");
static_assert(offsetof(ComInfo, defaultStation) == 6 * 4, "defaultStation is word 7");
static_assert(offsetof(ComInfo, retryLimit) == 7 * 4, "retryLimit is word 8");
static_assert(offsetof(ComInfo, retryCount) == 8 * 4, "retryCount is word 9");
static_assert(offsetof(ComInfo, multiStation) == 9 * 4, "multiStation is word 10");
static_assert(offsetof(ComInfo, resetWordA) == 10 * 4, "resetWordA is word 11");
static_assert(offsetof(ComInfo, framesExpected) == 11 * 4, "framesExpected is word 12");
static_assert(offsetof(ComInfo, framesDone) == 12 * 4, "framesDone is word 13");
static_assert(offsetof(ComInfo, resetWordB) == 13 * 4, "resetWordB is word 14");
static_assert(offsetof(ComInfo, mode) == 14 * 4, "mode is word 15");
static_assert(offsetof(ComInfo, tag) == 15 * 4, "tag is word 16");
static_assert(offsetof(ComInfo, writeTarget) == 16 * 4, "writeTarget is word 17");
static_assert(offsetof(ComInfo, cycleDone) == 17 * 4, "cycleDone is word 18");
static_assert(offsetof(ComInfo, callbackContext) == 18 * 4, "callbackContext is word 19");
static_assert(sizeof(ComInfo) == 19 * 4, "ComInfo holds 19 words");

// One variable or request. The driver's queues hold copies; DataCom returns one as its result.
struct VarInfo {
  qint32 originId = 0;   // who asked (0 for read-list entries); offsets the failure codes
  qint32 requestId = 0;  // request number within its origin (-1 for read-list entries)
  qint32 access = 0;     // 0 read, 1 write
  qint32 mode = 0;       // ComInfo.mode when the driver made the entry
  qint32 tag = 0;        // ComInfo.tag when the driver made the entry; chooses the reply handler
  qint32 status = 0;     // in DataCom's result: the status code of the latest call
  QString label;         // the host's text, carried and never interpreted
  QString addressText;   // the word address as decimal text, as the host gave it
  qint32 area = 0;       // register area 0..8: function-code group F E C P H A o S M
  qint32 address = 0;    // first word in the area: the function-code number
  qint32 station = 0;    // inverter station number
  qint32 count = 0;      // number of 16-bit words
  qint32 aux1 = 0;       // carried in packed frames; -1 changes the other-tag good code
  qint32 aux2 = 0;       // carried in packed frames
  QByteArray data;       // the words of a write, word i in bytes 2i (low) and 2i+1 (high)
};

// One request frame and what its reply must look like. Owned by the driver.
struct ComFrame {
  QByteArray frame;        // the request bytes to send
  qint32 frameLength = 0;  // number of request bytes
  qint32 replyLength = 0;  // expected reply length in bytes; -1 for any length
  qint32 dataOffset = 0;   // position of the first data digit in the reply
  qint32 dataLength = 0;   // data digits in the reply, four per word
  VarInfo var;             // copy of the queue entry that the frame serves
  qint32 unused1 = 0;      // not used by the driver
  qint32 unused2 = 0;
  qint32 unused3 = 0;
};

// One of the host's variables, as ReCreatReadVarList reads it. The driver reads the area,
// the address text, the label and the word count, and nothing else.
struct HostVar {
  quint8 unused1;
  quint8 area;          // register area 0..8
  quint16 unused2;
  qint32 unused3;
  QString addressText;  // the first word address, as decimal text
  QString label;        // carried into VarInfo.label
  qint32 wordCount;     // number of 16-bit words
};

// The host's completion callback for one-shot reads:
// (ComInfo.callbackContext, originId, requestId, result), result 1 good and 2 failed.
typedef void (*FrenicCallback)(qint32 context, qint32 originId, qint32 requestId, qint32 result);

// ---- Status codes ---------------------------------------------------------------------
// The values the host reads in VarInfo::status; a failure code carries x (see above).
namespace frenic {
const qint32 kStatusRepeating = 0;         // the reply failed; the same frame goes out again
const qint32 kStatusGood = 1;              // good (also: DataCom found no frame to judge)
const qint32 kStatusOtherTagGood = 100;    // good, judged by the other-tag handler
const qint32 kStatusBadReplyBase = 10;     // 10 + x: failed the check, given up; or refused
const qint32 kStatusNoReplyBase = 40;      // 40 + x: no reply, given up
const qint32 kStatusWrongLengthBase = 70;  // 70 + x: a reply of the wrong length, given up
const qint32 kStatusOtherTagBase = 100;    // 110 + x, 140 + x, 170 + x: the same, other tag
inline bool IsGoodStatus(qint32 status) {
  return status == kStatusGood || status == kStatusOtherTagGood;
}
}  // namespace frenic

#if defined(FRENIC_BUILDING_DRIVER) && defined(__GNUC__)
#define FRENIC_API __attribute__((visibility("default")))
#else
#define FRENIC_API
#endif

// The host's entry points, written once: X(result, name, (parameters)) for each, in the order
// hosts list them. The declarations and the function types below are made from this list, and so
// are a host's resolver (expand it with a macro of your own) and the module's export list.
// clang-format off
#define FRENIC_ENTRY_POINTS(X)                                                                     \
  X(qint32, AddListReadVar, (VarInfo* var))                                                        \
  X(qint32, AddListWriteVar, (VarInfo* var, qint32 plainAppend))                                   \
  X(qint32, AddListOnceReadVar, (VarInfo* var, qint32 plainAppend))                                \
  X(qint32, ReCreatReadVarList, (QList<HostVar*>* hostVars))                                       \
  X(ComFrame*, ComCommunication, ())                                                               \
  X(VarInfo*, DataCom, (QByteArray* reply, qint32 length))                                         \
  X(void, SetComInfo, (ComInfo* info))                                                             \
  X(void, FlashLocalRegister, (qint32 first, qint32 second, qint32 third))                         \
  X(void, RegistCallBackFuncIntf, (FrenicCallback callback, qint32 user))                          \
  X(qint32, PLCAddressChangeIntef, (qint32 unused, const QString& addressText))                    \
  X(qint32, QueryFinishFlag, ())                                                                   \
  X(qint32, GetRegisterData, (const QString& label, qint32 area, const QString& addressText,       \
                              qint32 station, QByteArray* out, qint32 count))                      \
  X(qint32, SetRegisterData, (const QString& label, qint32 area, const QString& addressText,       \
                              qint32 station, QByteArray* data, qint32 count, qint32 originId,     \
                              qint32 requestId))
// clang-format on

#define FRENIC_DECLARE_ENTRY_POINT(result, name, parameters) FRENIC_API result name parameters;
extern "C" {
FRENIC_ENTRY_POINTS(FRENIC_DECLARE_ENTRY_POINT)
}  // extern "C"
#undef FRENIC_DECLARE_ENTRY_POINT

// The entry points' types, for hosts that resolve them at run time: frenic::DataComFn and so on.
namespace frenic {
#define FRENIC_ENTRY_POINT_TYPE(result, name, parameters) using name##Fn = result(*) parameters;
FRENIC_ENTRY_POINTS(FRENIC_ENTRY_POINT_TYPE)
#undef FRENIC_ENTRY_POINT_TYPE

// The names a host resolves, in the order of the list.
#define FRENIC_ENTRY_POINT_NAME(result, name, parameters) #name,
static constexpr const char* kEntryPointNames[] = {FRENIC_ENTRY_POINTS(FRENIC_ENTRY_POINT_NAME)};
#undef FRENIC_ENTRY_POINT_NAME
}  // namespace frenic

#endif  // FRENIC_DRIVER_H
