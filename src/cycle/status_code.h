// How a reply ended, and the status code the host reads for it.
//
//   kind  code     handler    outcome
//   0     1        both       good reply
//   1     10 + x   same-tag   the reply failed the check
//   2     40 + x   same-tag   no reply
//   3     70 + x   same-tag   the reply length differs from the announced one
//   4     100      other-tag  good reply
//   5     110 + x  other-tag  the reply failed the check
//   6     140 + x  other-tag  no reply
//   7     170 + x  other-tag  wrong reply length
//
// x is originId + 1 for an originId of 0 to 11, and 1 for any other. While a failed frame is
// repeated the host reads 0.
#ifndef FRENIC_CYCLE_STATUS_CODE_H
#define FRENIC_CYCLE_STATUS_CODE_H

#include <QtCore/QtGlobal>

#include "frenic_driver.h"

namespace cycle {

enum class ReplyKind {
  Good = 0,
  BadReply = 1,
  NoReply = 2,
  WrongLength = 3,
  OtherTagGood = 4,
  OtherTagBadReply = 5,
  OtherTagNoReply = 6,
  OtherTagWrongLength = 7,
};

constexpr qint32 kStatusGood = 1;
constexpr qint32 kStatusOtherTagGood = 100;
constexpr qint32 kStatusRepeating = 0;

qint32 StatusCode(ReplyKind kind, qint32 originId);

static_assert(kStatusGood == frenic::kStatusGood &&
                  kStatusOtherTagGood == frenic::kStatusOtherTagGood &&
                  kStatusRepeating == frenic::kStatusRepeating,
              "the host's header names the same codes");

inline bool IsGood(qint32 status) {
  return status == kStatusGood || status == kStatusOtherTagGood;
}

}  // namespace cycle

#endif  // FRENIC_CYCLE_STATUS_CODE_H
