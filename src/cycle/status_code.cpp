/*
 * Folds the outcome and the request's origin into one number, a base per kind plus x.
 */
#include "cycle/status_code.h"

namespace cycle {

qint32 StatusCode(ReplyKind kind, qint32 originId) {
  // Origin 3 gives x = 4, so NoReply becomes 44; origins 12 and -1 share x = 1 with origin 0.
  const qint32 x = originId >= 0 && originId <= 11 ? originId + 1 : 1;
  switch (kind) {
    case ReplyKind::Good:
      return kStatusGood;
    case ReplyKind::BadReply:
      return 10 + x;
    case ReplyKind::NoReply:
      return 40 + x;
    case ReplyKind::WrongLength:
      return 70 + x;
    case ReplyKind::OtherTagGood:
      return kStatusOtherTagGood;
    case ReplyKind::OtherTagBadReply:
      return 110 + x;
    case ReplyKind::OtherTagNoReply:
      return 140 + x;
    case ReplyKind::OtherTagWrongLength:
      return 170 + x;
  }
  return 10 + x;
}

}  // namespace cycle
