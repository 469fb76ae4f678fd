// Judging the reply to the frame in flight: storing its words, repeating it, finishing, ending
// on a refusal or giving up its request, and the status code the host reads.
#include <algorithm>

#include "base/com_info_access.h"
#include "base/hot_path.h"
#include "base/var_info_copy.h"
#include "cycle/reply_log.h"
#include "cycle/status_code.h"
#include "driver/driver.h"
#include "driver/driver_log.h"
#include "frames/inverter_frame.h"
#include "frames/reply_check.h"

namespace {

// Copies every field but the data, which the result record never carries, and the status.
FRENIC_HOT void CopyWithoutData(VarInfo& result, const VarInfo& entry) {
  base::CopyVarInfoWithoutData(result, entry);
}

FRENIC_COLD void LogFailedReply(const ComFrame& frame, const char* bytes, qint32 received,
                                const frames::ReplyCheck& check, bool repeat, qint32 failures,
                                qint32 status) {
  qCDebug(driver::DriverLog()).noquote()
      << "reply to" << cycle::DescribeRequest(frame.var)
      << "failed:" << cycle::DescribeFailedReply(frame, bytes, received, check)
      << (repeat ? QStringLiteral("; sent again (failure %1 of the request)").arg(failures)
                 : QStringLiteral("; status %1").arg(status));
}

FRENIC_COLD void LogRefusal(const ComFrame& frame, const char* bytes, qint32 received,
                            const frames::ReplyCheck& check, qint32 status) {
  qCDebug(driver::DriverLog()).noquote()
      << "reply to" << cycle::DescribeRequest(frame.var)
      << "failed:" << cycle::DescribeFailedReply(frame, bytes, received, check)
      << QStringLiteral("; refused, not sent again: status %1").arg(status);
}

FRENIC_COLD void LogGiveUp(const ComFrame& frame, qint32 failures, qint32 status) {
  qCDebug(driver::DriverLog()).noquote()
      << "gave up" << cycle::DescribeRequest(frame.var) << "after" << failures
      << "failed replies, status" << status;
}

void RemoveStation(QList<VarInfo>& queue, qint32 station) {
  const auto sameStation = [station](const VarInfo& entry) { return entry.station == station; };
  queue.erase(std::remove_if(queue.begin(), queue.end(), sameStation), queue.end());
}

// A one-shot group: the blocks of one originId and requestId.
struct Group {
  qint32 originId;
  qint32 requestId;
  bool Holds(const VarInfo& entry) const {
    return entry.originId == originId && entry.requestId == requestId;
  }
};

void RemoveGroup(QList<VarInfo>& queue, const Group& group) {
  const auto inGroup = [&group](const VarInfo& entry) { return group.Holds(entry); };
  queue.erase(std::remove_if(queue.begin(), queue.end(), inGroup), queue.end());
}

}  // namespace

FRENIC_INLINE_STEP void FRENIC5000G11S_P11S::StoreReplyWords(const ComFrame& frame,
                                                             const char* reply, qint32 length) {
  const qint32 words = frame.dataLength / frames::kDataDigits;
  if (words <= 0) return;
  // The inverter sends a negative value (output frequency while reversing) as sign plus
  // magnitude; the store keeps 16-bit two's complement.
  const bool negative = frame.var.access == 0 && length > frames::kPolarityPos &&
                        reply[frames::kPolarityPos] == frames::kMinus;
  QMutexLocker locker(&registerLock);
  for (qint32 i = 0; i < words; ++i) {
    const qint64 first = static_cast<qint64>(frame.dataOffset) + 4 * i;
    if (first < 0 || first + 3 >= length) continue;  // a word must lie wholly in the reply
    quint16 magnitude = 0;
    frames::ReadHexWord(reply + first, magnitude);  // the check has seen hex digits there
    const quint16 word = negative ? static_cast<quint16>(0x10000 - magnitude) : magnitude;
    LocalRegister.Store(frame.var.area, static_cast<qint64>(frame.var.address) + i, word);
  }
}

FRENIC_INLINE_STEP qint32 FRENIC5000G11S_P11S::JudgeReply(ComInfo& info, const ComFrame& frame,
                                                          const char* reply, qint32 length,
                                                          bool sameTag, frames::ReplyCheck& check) {
  using cycle::ReplyKind;
  const qint32 originId = frame.var.originId;
  if (length == 0 && frame.replyLength != 0) {
    return cycle::StatusCode(sameTag ? ReplyKind::NoReply : ReplyKind::OtherTagNoReply, originId);
  }
  if (frame.replyLength != length && frame.replyLength != -1) {
    return cycle::StatusCode(sameTag ? ReplyKind::WrongLength : ReplyKind::OtherTagWrongLength,
                             originId);
  }
  check = frames::CheckReply(frame, reply, length);
  if (check.Good() && !sameTag && check.verdict == frames::ReplyVerdict::GoodWrite) {
    // The other-tag handler stores a write's data words too: they must be digits as well.
    const qint32 badDigit = frames::FirstBadDataDigit(frame, reply, length);
    if (badDigit >= 0) check = {frames::ReplyVerdict::Bad, frames::ReplyFault::BadDigit, badDigit};
  }
  if (!check.Good()) {
    return cycle::StatusCode(sameTag ? ReplyKind::BadReply : ReplyKind::OtherTagBadReply, originId);
  }
  if (sameTag) {
    if (check.verdict == frames::ReplyVerdict::GoodRead) StoreReplyWords(frame, reply, length);
    return cycle::kStatusGood;
  }
  StoreReplyWords(frame, reply, length);
  const bool otherTagGood = frame.var.aux1 != -1 || base::Load(info.framesDone) == 1;
  return otherTagGood ? cycle::kStatusOtherTagGood : cycle::kStatusGood;
}

FRENIC_HOT VarInfo* FRENIC5000G11S_P11S::DataCom(const QByteArray* reply, qint32 length) {
  resultVar.status = cycle::kStatusGood;
  if (!RequestInFlight()) return &resultVar;
  ComInfo* info = comInfo.load();
  if (info == nullptr) return nullptr;

  // Only bytes that are there count: the length is cut to the reply's size.
  const char* bytes = reply != nullptr ? reply->constData() : nullptr;
  const qint32 received =
      reply != nullptr ? static_cast<qint32>(std::clamp<qint64>(length, 0, reply->size())) : 0;

  const ComFrame& frame = FrameList.at(framesAnswered);
  const bool sameTag = frame.var.tag == base::Load(info->tag);
  frames::ReplyCheck check;
  const qint32 status = JudgeReply(*info, frame, bytes, received, sameTag, check);

  if (cycle::IsGood(status)) {
    lastFailed.store(0);
    ++framesAnswered;
    base::Increment(info->framesDone);
    // The request goes on while it has frames left. The host's counters are not the measure: a
    // packed write leaves framesExpected as an earlier request set it, and a host may hand over
    // another record between two frames of a write.
    if (RequestInFlight()) {
      QMutexLocker locker(&listLock);
      resultVar.status = status;
      return &resultVar;
    }
    // The retry count is the request's own: the next request may fail as often.
    base::Store(info->retryCount, 0);
    return FinishRequest(*info, status, sameTag, RequestEnd::Complete);
  }

  lastFailed.store(1);
  goodRequests.store(0);
  base::Store(info->cycleDone, 0);
  if (check.fault == frames::ReplyFault::Refused) {
    // The device understood the request and refused it: sent again, it would be refused again.
    // The request ends here; the line and the station are fine, so nothing else is dropped.
    if (driver::DebugLogging()) LogRefusal(frame, bytes, received, check, status);
    base::Store(info->retryCount, 0);
    framesAnswered = FrameList.size();  // the request's frames left are not sent
    return FinishRequest(*info, status, sameTag, RequestEnd::Refused);
  }
  const qint32 failures = base::Increment(info->retryCount);
  const bool repeat = failures <= base::Load(info->retryLimit);
  if (driver::DebugLogging())
    LogFailedReply(frame, bytes, received, check, repeat, failures, status);
  if (repeat) {
    QMutexLocker locker(&listLock);
    resultVar.status = cycle::kStatusRepeating;  // the same frame goes out again
    return &resultVar;
  }
  if (driver::DebugLogging()) LogGiveUp(frame, failures, status);
  base::Store(info->retryCount, 0);
  framesAnswered = FrameList.size();  // the request's frames left are given up
  return FinishRequest(*info, status, sameTag, RequestEnd::GivenUp);
}

FRENIC_HOT VarInfo* FRENIC5000G11S_P11S::FinishRequest(ComInfo& info, qint32 status, bool sameTag,
                                                       RequestEnd end) {
  QMutexLocker locker(&listLock);
  const bool failed = end != RequestEnd::Complete;
  if (!failed && sameTag && base::Load(info.cycleDone) == 0 &&
      goodRequests.fetch_add(1) + 1 > ReadVarList.size()) {
    goodRequests.store(0);
    base::Store(info.cycleDone, 1);  // the read list went round once without a failure
  }

  if (currentQueue == kWriteQueue && !WriteVarList.isEmpty()) {
    CopyWithoutData(resultVar, WriteVarList.constFirst());
    WriteVarList.removeFirst();
  } else if (currentQueue == kOnceReadQueue && !OnceReadVarList.isEmpty()) {
    // Every group ends with one callback: 1 when its last block is done, 2 as soon as one of its
    // blocks is refused or given up; its other blocks then leave without a second one.
    const VarInfo head = OnceReadVarList.takeFirst();
    const Group group{head.originId, head.requestId};
    const bool lastOfGroup = std::none_of(OnceReadVarList.cbegin(), OnceReadVarList.cend(),
                                          [&group](const VarInfo& e) { return group.Holds(e); });
    if (failed) RemoveGroup(OnceReadVarList, group);
    const FrenicCallback function = callback.load();
    if (sameTag && (failed || lastOfGroup) && function != nullptr) {
      function(base::Load(info.callbackContext), head.originId, head.requestId, failed ? 2 : 1);
    }
    CopyWithoutData(resultVar, head);
  } else if (currentQueue == kReadQueue && !ReadVarList.isEmpty()) {
    CopyWithoutData(resultVar, ReadVarList.at(readCursor));
    if (++readCursor == ReadVarList.size()) readCursor = 0;  // the read list is served in rotation
  }

  if (end == RequestEnd::GivenUp) PurgeQueues(info);
  resultVar.status = status;
  return &resultVar;
}

void FRENIC5000G11S_P11S::PurgeQueues(ComInfo& info) {
  const bool allStations = base::Load(info.multiStation) == 0;
  const qint32 station = resultVar.station;
  const qint32 tag = base::Load(info.tag);
  const qsizetype writesBefore = WriteVarList.size();
  const qsizetype blocksBefore = OnceReadVarList.size();

  // The groups that lose a block, in queue order, each once. A group told that it failed leaves
  // the queue whole, so that none of its blocks can end it a second time.
  QList<Group> purged;
  for (const VarInfo& entry : OnceReadVarList) {
    if (!allStations && entry.station != station) continue;
    const bool known = std::any_of(purged.cbegin(), purged.cend(),
                                   [&entry](const Group& g) { return g.Holds(entry); });
    if (!known) purged.append({entry.originId, entry.requestId});
  }
  QList<Group> told;
  for (const Group& group : purged) {
    // As for a block judged by the other-tag handler, a group of another tag hears nothing.
    const bool sameTag =
        std::any_of(OnceReadVarList.cbegin(), OnceReadVarList.cend(),
                    [&group, tag](const VarInfo& e) { return group.Holds(e) && e.tag == tag; });
    if (sameTag) told.append(group);
    RemoveGroup(OnceReadVarList, group);
  }
  if (allStations) {
    WriteVarList.clear();
  } else {
    RemoveStation(WriteVarList, station);
  }

  const FrenicCallback function = callback.load();
  if (function != nullptr) {
    const qint32 context = base::Load(info.callbackContext);
    for (const Group& group : told) function(context, group.originId, group.requestId, 2);
  }
  if (driver::DebugLogging()) {
    qCDebug(driver::DriverLog()).noquote()
        << QStringLiteral("purge of %1: %2 writes and %3 one-shot blocks dropped, %4 groups told")
               .arg(allStations ? QStringLiteral("every station")
                                : QStringLiteral("station %1").arg(station))
               .arg(writesBefore - WriteVarList.size())
               .arg(blocksBefore - OnceReadVarList.size())
               .arg(told.size());
  }
}
