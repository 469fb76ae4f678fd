#include "cycle/status_code.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using cycle::ReplyKind;

// The origins a host may give: the first and last of the twelve that have their own code, the
// first past them, and a negative one. Both out-of-range values fall back to x = 1.
constexpr qint32 kOrigins[] = {0, 11, 12, -1};

struct KindCase {
  const char* name;
  ReplyKind kind;
  qint32 codes[4];  // by kOrigins
};

const KindCase kKinds[] = {
    {"good", ReplyKind::Good, {1, 1, 1, 1}},
    {"bad reply", ReplyKind::BadReply, {11, 22, 11, 11}},
    {"no reply", ReplyKind::NoReply, {41, 52, 41, 41}},
    {"wrong length", ReplyKind::WrongLength, {71, 82, 71, 71}},
    {"other-tag good", ReplyKind::OtherTagGood, {100, 100, 100, 100}},
    {"other-tag bad reply", ReplyKind::OtherTagBadReply, {111, 122, 111, 111}},
    {"other-tag no reply", ReplyKind::OtherTagNoReply, {141, 152, 141, 141}},
    {"other-tag wrong length", ReplyKind::OtherTagWrongLength, {171, 182, 171, 171}},
};

TEST(StatusCode, EveryKindByOrigin) {
  for (const KindCase& c : kKinds) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << c.name << ", originId " << kOrigins[i]);
      EXPECT_EQ(c.codes[i], cycle::StatusCode(c.kind, kOrigins[i]));
    }
  }
}

TEST(StatusCode, OriginWithinTheTwelveShiftsTheCodeByOne) {
  // An off-by-one in the origin offset (originId instead of originId + 1) shows in the middle.
  EXPECT_EQ(14, cycle::StatusCode(ReplyKind::BadReply, 3));
  EXPECT_EQ(46, cycle::StatusCode(ReplyKind::NoReply, 5));
  EXPECT_EQ(177, cycle::StatusCode(ReplyKind::OtherTagWrongLength, 6));
}

TEST(StatusCode, ExtremeOriginsFallBackToTheFirstCode) {
  for (qint32 originId : {INT_MIN, -12, 1000, INT_MAX}) {
    SCOPED_TRACE(testing::Message() << "originId " << originId);
    EXPECT_EQ(11, cycle::StatusCode(ReplyKind::BadReply, originId));
    EXPECT_EQ(141, cycle::StatusCode(ReplyKind::OtherTagNoReply, originId));
  }
}

TEST(StatusCode, OnlyTheTwoGoodCodesAreGood) {
  EXPECT_TRUE(cycle::IsGood(1));
  EXPECT_TRUE(cycle::IsGood(100));
  // 0 is the repeating status, and every failure code is not good.
  for (qint32 status : {0, 2, 11, 22, 41, 71, 99, 101, 111, 141, 171, 182, -1}) {
    SCOPED_TRACE(testing::Message() << "status " << status);
    EXPECT_FALSE(cycle::IsGood(status));
  }
}

}  // namespace
