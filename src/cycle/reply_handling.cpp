// Judging the reply to the frame in flight: storing its words, repeating it, finishing or
// giving up its request, and the status code the host reads.
#include <algorithm>

#include "cycle/status_code.h"
#include "driver/com_info_access.h"
#include "driver/driver.h"
#include "frames/inverter_frame.h"
#include "frames/reply_check.h"

namespace {

// Copies every field but the data, which the result record never carries, and the status.
void CopyWithoutData(VarInfo& result, const VarInfo& entry) {
  VarInfo copy(entry);
  copy.data = QByteArray();
  copy.status = result.status;
  result = std::move(copy);
}

void RemoveStation(QList<VarInfo>& queue, qint32 station) {
  const auto sameStation = [station](const VarInfo& entry) { return entry.station == station; };
  queue.erase(std::remove_if(queue.begin(), queue.end(), sameStation), queue.end());
}

}  // namespace

VarInfo* FRENIC5000G11S_P11S::DataCom(const QByteArray* reply, qint32 length) {
  resultVar.status = cycle::kStatusGood;
  if (!RequestInFlight()) return &resultVar;
  ComInfo* info = comInfo.load();
  if (info == nullptr) return nullptr;

  // Only bytes that are there count: the length is cut to the reply's size.
  const char* bytes = reply != nullptr ? reply->constData() : nullptr;
  const qint32 received =
      reply != nullptr ? static_cast<qint32>(std::clamp<qint64>(length, 0, reply->size())) : 0;

  const ComFrame& frame = FrameList.at(framesAnswered);
  const bool sameTag = frame.var.tag == driver::Load(info->tag);
  const qint32 status = JudgeReply(*info, frame, bytes, received, sameTag);

  if (cycle::IsGood(status)) {
    lastFailed.store(0);
    ++framesAnswered;
    driver::Increment(info->framesDone);
    // The request goes on while it has frames left. The host's counters are not the measure: a
    // packed write leaves framesExpected as an earlier request set it, and a host may hand over
    // another record between two frames of a write.
    if (RequestInFlight()) {
      QMutexLocker locker(&listLock);
      resultVar.status = status;
      return &resultVar;
    }
    return FinishRequest(*info, status, sameTag, /*countGood=*/sameTag);
  }

  lastFailed.store(1);
  goodRequests.store(0);
  driver::Store(info->cycleDone, 0);
  if (driver::Increment(info->retryCount) <= driver::Load(info->retryLimit)) {
    QMutexLocker locker(&listLock);
    resultVar.status = cycle::kStatusRepeating;  // the same frame goes out again
    return &resultVar;
  }
  driver::Store(info->retryCount, 0);
  framesAnswered = FrameList.size();  // the request's frames left are given up
  return FinishRequest(*info, status, sameTag, /*countGood=*/false);
}

qint32 FRENIC5000G11S_P11S::JudgeReply(ComInfo& info, const ComFrame& frame,
                                       const char* reply, qint32 length, bool sameTag) {
  using cycle::ReplyKind;
  const qint32 originId = frame.var.originId;
  if (length == 0 && frame.replyLength != 0) {
    return cycle::StatusCode(sameTag ? ReplyKind::NoReply : ReplyKind::OtherTagNoReply, originId);
  }
  if (frame.replyLength != length && frame.replyLength != -1) {
    return cycle::StatusCode(sameTag ? ReplyKind::WrongLength : ReplyKind::OtherTagWrongLength,
                             originId);
  }
  const frames::ReplyVerdict verdict =
      frames::CheckReply(frame.frame, frame.replyLength, frame.var.access, reply, length);
  if (verdict == frames::ReplyVerdict::Bad) {
    return cycle::StatusCode(sameTag ? ReplyKind::BadReply : ReplyKind::OtherTagBadReply,
                             originId);
  }
  if (sameTag) {
    if (verdict == frames::ReplyVerdict::GoodRead) StoreReplyWords(frame, reply, length);
    return cycle::kStatusGood;
  }
  StoreReplyWords(frame, reply, length);
  const bool otherTagGood =
      frame.var.aux1 != -1 || driver::Load(info.framesDone) == 1;
  return otherTagGood ? cycle::kStatusOtherTagGood : cycle::kStatusGood;
}

void FRENIC5000G11S_P11S::StoreReplyWords(const ComFrame& frame, const char* reply,
                                          qint32 length) {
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
    const quint16 magnitude = frames::DecodeWord(reply + first);
    const quint16 word = negative ? static_cast<quint16>(0x10000 - magnitude) : magnitude;
    LocalRegister.Store(frame.var.area, static_cast<qint64>(frame.var.address) + i, word);
  }
}

VarInfo* FRENIC5000G11S_P11S::FinishRequest(ComInfo& info, qint32 status, bool sameTag,
                                            bool countGood) {
  QMutexLocker locker(&listLock);
  if (countGood && driver::Load(info.cycleDone) == 0 &&
      goodRequests.fetch_add(1) + 1 > ReadVarList.size()) {
    goodRequests.store(0);
    driver::Store(info.cycleDone, 1);  // the read list went round once without a failure
  }

  if (currentQueue == kWriteQueue && !WriteVarList.isEmpty()) {
    CopyWithoutData(resultVar, WriteVarList.constFirst());
    WriteVarList.removeFirst();
  } else if (currentQueue == kOnceReadQueue && !OnceReadVarList.isEmpty()) {
    const VarInfo& head = OnceReadVarList.constFirst();
    bool lastOfGroup = true;
    for (qsizetype i = 1; i < OnceReadVarList.size() && lastOfGroup; ++i) {
      const VarInfo& other = OnceReadVarList.at(i);
      lastOfGroup = other.originId != head.originId || other.requestId != head.requestId;
    }
    const FrenicCallback function = callback.load();
    if (sameTag && lastOfGroup && function != nullptr) {
      function(driver::Load(info.callbackContext), head.originId, head.requestId,
               lastFailed.load() == 1 ? 2 : 1);
    }
    CopyWithoutData(resultVar, head);
    OnceReadVarList.removeFirst();
  } else if (currentQueue == kReadQueue && !ReadVarList.isEmpty()) {
    CopyWithoutData(resultVar, ReadVarList.at(readCursor));
    if (++readCursor == ReadVarList.size()) readCursor = 0;  // the read list is served in rotation
  }

  if (lastFailed.load() == 1) PurgeQueues(info);
  resultVar.status = status;
  return &resultVar;
}

void FRENIC5000G11S_P11S::PurgeQueues(ComInfo& info) {
  if (driver::Load(info.multiStation) == 0) {
    OnceReadVarList.clear();
    WriteVarList.clear();
    return;
  }
  const qint32 station = resultVar.station;
  RemoveStation(OnceReadVarList, station);
  RemoveStation(WriteVarList, station);
}
