/*
 * Checks how a count of words is cut into blocks, and how a queue is searched for a write to
 * replace or for a read that is already waiting. The splitting test walks a table of plans and
 * rebuilds the offsets from the block sizes. The search tests start from a matching entry and
 * change one field at a time, which shows for each field whether it belongs to the key. Two tables
 * of field changes are shared by both searches, so a field moved from one table to the other
 * changes what is expected of both.
 */
#include "lists/queue_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lists::BlockPlan;
using lists::FindReplaceableWrite;
using lists::IsQueuedOnceRead;
using lists::PlanBlocks;

// ---------------------------------------------------------------------------------------------
// Block splitting

struct PlanCase {
  const char* name;
  qint32 count;
  qint32 blockSize;
  std::vector<qint32> counts;  // words of each block, in order; the offsets follow from them
};

// With count 10 and block size 4 the plan has 3 blocks of 4, 4 and 2 words at offsets 0, 4 and 8.
// A block size of zero or less means one block for the whole count, and a count of zero or less
// means no block whatever the block size.
const PlanCase kPlans[] = {
    {"remainder in the last block", 10, 4, {4, 4, 2}},
    {"exact multiple has no short block", 8, 4, {4, 4}},
    {"equal to the block size", 4, 4, {4}},
    {"smaller than one block", 3, 4, {3}},
    {"block size larger than count", 5, 100, {5}},
    {"block size one", 3, 1, {1, 1, 1}},
    {"no words", 0, 4, {}},
    {"no words, zero block size", 0, 0, {}},
    {"zero block size is one block", 10, 0, {10}},
    {"negative block size is one block", 10, -3, {10}},
    // No words, no block: truncating division alone would make one block of -3 words here,
    // which a packed write would carry to the device as a count of 65533.
    {"negative count", -5, 4, {}},
    {"negative count smaller than a block", -3, 4, {}},
    {"negative multiple of the block size", -8, 4, {}},
    {"negative count, zero block size", -5, 0, {}},
};

TEST(PlanBlocks, CutsCountIntoBlocksWithTheRemainderLast) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(testing::Message()
                 << c.name << ": count " << c.count << ", block size " << c.blockSize);
    const BlockPlan plan = PlanBlocks(c.count, c.blockSize);
    // This has to stop the test on a mismatch, because the loop below indexes c.counts by the
    // plan's own number of blocks.
    ASSERT_EQ(static_cast<qint32>(c.counts.size()), plan.blocks);
    qint64 offset = 0;
    for (qint32 block = 0; block < plan.blocks; ++block) {
      SCOPED_TRACE(testing::Message() << "block " << block);
      EXPECT_EQ(c.counts[block], plan.CountOf(block));
      EXPECT_EQ(offset, plan.OffsetOf(block));
      // The running sum makes the blocks adjoin: each must start where the one before it ended,
      // with no gap and no overlap.
      offset += c.counts[block];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Queue searches

VarInfo Entry(qint32 station, qint32 area, qint32 address, qint32 count) {
  VarInfo var;
  var.station = station;
  var.area = area;
  var.address = address;
  var.count = count;
  return var;
}

// One edit to one field, with the field's name for the failure trace. The lambdas capture nothing,
// so they convert to the plain function pointer.
struct FieldChange {
  const char* field;
  void (*change)(VarInfo&);
};

// The fields that tell two requests for words apart.
const FieldChange kWordKeyChanges[] = {
    {"station", [](VarInfo& v) { v.station += 1; }},
    {"area", [](VarInfo& v) { v.area += 1; }},
    {"address", [](VarInfo& v) { v.address += 1; }},
    {"count", [](VarInfo& v) { v.count += 1; }},
};

// The fields that no queue search looks at.
const FieldChange kCarriedChanges[] = {
    {"access", [](VarInfo& v) { v.access = 1; }},
    {"mode", [](VarInfo& v) { v.mode = 3; }},
    {"tag", [](VarInfo& v) { v.tag = 9; }},
    {"status", [](VarInfo& v) { v.status = 41; }},
    {"label", [](VarInfo& v) { v.label = QStringLiteral("other"); }},
    {"addressText", [](VarInfo& v) { v.addressText = QStringLiteral("77"); }},
    {"aux1", [](VarInfo& v) { v.aux1 = -1; }},
    {"aux2", [](VarInfo& v) { v.aux2 = 5; }},
    {"data", [](VarInfo& v) { v.data = QByteArray::fromHex("beef"); }},
};

// In the last queue both index 0 and index 2 match, and the answer is 2: the head is passed over
// even when it is identical.
TEST(FindReplaceableWrite, NeverTheHeadWhichIsInFlight) {
  const VarInfo write = Entry(1, 2, 30, 4);
  EXPECT_EQ(-1, FindReplaceableWrite({write}, write));
  EXPECT_EQ(-1, FindReplaceableWrite({write, Entry(1, 2, 31, 4)}, write));
  EXPECT_EQ(2, FindReplaceableWrite({write, Entry(1, 2, 31, 4), write}, write));
}

// The result is an index into the whole queue, counted from the head, so a match in the second
// entry gives 1. Of two matches the earlier one is taken.
TEST(FindReplaceableWrite, FirstMatchFromTheSecondEntryOn) {
  const VarInfo write = Entry(1, 2, 30, 4);
  EXPECT_EQ(1, FindReplaceableWrite({Entry(9, 9, 9, 9), write, write}, write));
  EXPECT_EQ(-1, FindReplaceableWrite({}, write));
}

TEST(FindReplaceableWrite, EveryWordKeyMustMatch) {
  const VarInfo write = Entry(1, 2, 30, 4);
  for (const FieldChange& c : kWordKeyChanges) {
    SCOPED_TRACE(c.field);
    VarInfo queued = write;
    c.change(queued);
    // The unrelated entry fills the head. Without it the changed entry would be the head itself,
    // and -1 would come back whichever field differed.
    EXPECT_EQ(-1, FindReplaceableWrite({Entry(9, 9, 9, 9), queued}, write));
  }
}

TEST(FindReplaceableWrite, OtherFieldsAndTheOriginDoNotPreventAMatch) {
  const VarInfo write = Entry(1, 2, 30, 4);
  // The origin and request ids are added here and not in the shared table, because the once-read
  // search does compare them.
  std::vector<FieldChange> changes(std::begin(kCarriedChanges), std::end(kCarriedChanges));
  changes.push_back({"originId", [](VarInfo& v) { v.originId = 12; }});
  changes.push_back({"requestId", [](VarInfo& v) { v.requestId = 8; }});
  for (const FieldChange& c : changes) {
    SCOPED_TRACE(c.field);
    VarInfo queued = write;
    c.change(queued);
    EXPECT_EQ(1, FindReplaceableWrite({Entry(9, 9, 9, 9), queued}, write));
  }
}

// A read with an origin and a request id of its own, the two fields this search compares beyond
// the word keys.
VarInfo OnceBlock() {
  VarInfo block = Entry(3, 4, 100, 4);
  block.originId = 11;
  block.requestId = 6;
  return block;
}

// Unlike the search for a replaceable write, this one starts at index 0, so a queue holding just
// the block is already a match.
TEST(IsQueuedOnceRead, TheHeadCountsAsQueued) {
  const VarInfo block = OnceBlock();
  EXPECT_TRUE(IsQueuedOnceRead({block}, block));
  EXPECT_TRUE(IsQueuedOnceRead({Entry(9, 9, 9, 9), block}, block));
  EXPECT_FALSE(IsQueuedOnceRead({}, block));
}

TEST(IsQueuedOnceRead, OriginRequestAndWordKeysMustAllMatch) {
  const VarInfo block = OnceBlock();
  std::vector<FieldChange> changes(std::begin(kWordKeyChanges), std::end(kWordKeyChanges));
  changes.push_back({"originId", [](VarInfo& v) { v.originId += 1; }});
  changes.push_back({"requestId", [](VarInfo& v) { v.requestId += 1; }});
  for (const FieldChange& c : changes) {
    SCOPED_TRACE(c.field);
    VarInfo queued = block;
    c.change(queued);
    // The changed entry can stand alone at the head here, since this search looks there too; only
    // the changed field can make it fail.
    EXPECT_FALSE(IsQueuedOnceRead({queued}, block));
  }
}

TEST(IsQueuedOnceRead, CarriedFieldsAreNotCompared) {
  const VarInfo block = OnceBlock();
  for (const FieldChange& c : kCarriedChanges) {
    SCOPED_TRACE(c.field);
    VarInfo queued = block;
    c.change(queued);
    EXPECT_TRUE(IsQueuedOnceRead({queued}, block));
  }
}

}  // namespace
