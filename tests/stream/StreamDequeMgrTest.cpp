/*
 * Checks that a ForwardStreamDequeMgr keeps one FIFO queue per source and hands out the record
 * whose queue front has the smallest timestamp, a tie going to the smaller StreamId. Two tables of
 * small cases fix the delivery order and the effect of the drop operations, and a random run
 * compares the manager with a plain model step by step. InspectableDequeMgr opens the containers
 * so that the tests can check the invariants between calls. A pushed record belongs to the manager
 * until PopFront returns it to the test, which then deletes it, or until the manager discards it.
 * An observer must outlive the manager it is set on, because the destructor gives back what is
 * still queued.
 */
#include "stream/ForwardStreamDequeMgr.h"

#include "support/CaseName.h"
#include "support/CountingMallocObserver.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::CountingMallocObserver;
using VantuTest::DeleteRecord;
using VantuTest::MakeId;
using VantuTest::MakeRecord;
using VantuTest::RecordFields;

// Sources. Pairs that a byte-wise or signed comparison would order the wrong
// way round: Data1 0xFF before 0x100 (little-endian bytes FF 00 / 00 01),
// index 0x7F before 0x80, a Data4 byte 0x7F before 0x80.
const StreamId A = MakeId(1, 0);
const StreamId B = MakeId(2, 0);
const StreamId C = MakeId(3, 0);
// The four Index ids share one guid, so only the index can decide a tie between them.
const StreamId Index1 = MakeId(7, 1);
const StreamId Index2 = MakeId(7, 2);
const StreamId Index7F = MakeId(7, 0x7F);
const StreamId Index80 = MakeId(7, 0x80);
const StreamId Data1FF = MakeId(0xFF, 0);
const StreamId Data1100 = MakeId(0x100, 0);
const StreamId Data47F = MakeId(9, 0, 0x7F);
const StreamId Data480 = MakeId(9, 0, 0x80);

// A sync frame kind counts for any media type, but a sync videoFrameType counts only on a video
// record. The model uses this as its own statement of where SkipToSyncPoint must stop.
bool IsSync(const Stream* record) {
  return record->frameKind == FrameKindSync ||
         (record->mediaType == MediaTypeVideo &&
          record->desc.videoEnc.videoFrameType == VideoFrameSync);
}

// Looks into the containers to prove the invariants the class promises: the
// index names exactly the queues of the heap, the heap is a heap, no queue is
// empty, and the running count is the sum of the queues.
class InspectableDequeMgr : public ForwardStreamDequeMgr {
 public:
  // The storage-order walk over `deques` that the index stands in for.
  StreamDeque* WalkFind(const StreamId& id) const {
    // Compares guid and index directly and does not use the index container, so it can serve as an
    // independent answer for Find.
    for (const auto& deque : deques) {
      if (deque->id.guid.Compare(id.guid) == 0 && deque->id.index == id.index) {
        return deque.get();
      }
    }
    return nullptr;
  }

  // `walk` also compares every lookup with the storage-order walk, which
  // costs a walk per queue.
  testing::AssertionResult Consistent(bool walk = true) {
    // Equal sizes matter together with the lookup below: if n queues are each found under their
    // own id and the index has n entries, no stale entry can be left over.
    if (index.Size() != deques.size()) {
      return testing::AssertionFailure()
             << "index has " << index.Size() << " entries, heap " << deques.size() << " queues";
    }
    uint64_t sum = 0;
    for (const auto& deque : deques) {
      // An empty queue counts as a failure, so this check cannot be used between a per-queue step
      // that empties a queue and the Clear that removes it.
      if (deque->records.empty()) return testing::AssertionFailure() << "empty queue kept";
      for (const Stream* record : deque->records) {
        if (record->streamId != deque->id) {
          return testing::AssertionFailure() << "record in the queue of another source";
        }
      }
      // The address is compared, not just the presence of an entry, so an entry that still points
      // to an earlier queue of the same source is caught.
      if (index.Find(deque->id) != deque.get()) {
        return testing::AssertionFailure() << "index does not name a queue of the heap";
      }
      sum += deque->records.size();
    }
    if (walk) {
      for (const auto& deque : deques) {
        // Each lookup may walk all queues, so the cost grows with the square of their number;
        // callers with many sources pass false.
        if (Find(deque->id) != WalkFind(deque->id)) {
          return testing::AssertionFailure() << "Find differs from the storage-order walk";
        }
      }
    }
    // std::is_heap expects a max-heap: it fails as soon as StreamDequeLess(parent, child) holds
    // for some parent and child.
    const bool heap = std::is_heap(deques.begin(), deques.end(), [](const auto& a, const auto& b) {
      return StreamDequeLess(*a, *b);
    });
    if (!heap) return testing::AssertionFailure() << "deques is not a heap";
    // The sum is counted afresh from the queues, so a running count that missed a drop or counted
    // one twice shows up here.
    if (sum != GetCount()) {
      return testing::AssertionFailure() << "GetCount " << GetCount() << ", queued " << sum;
    }
    return testing::AssertionSuccess();
  }
};

// With the defaults the record is plain audio and no sync point. The caller owns it until it is
// pushed.
Stream* Record(const StreamId& id, int64_t timestamp, uint8_t frameKind = 0,
               uint8_t mediaType = MediaTypeAudio, uint16_t videoFrameType = 0) {
  RecordFields fields;
  fields.id = id;
  fields.timestamp = timestamp;
  fields.frameKind = frameKind;
  fields.mediaType = mediaType;
  fields.videoFrameType = videoFrameType;
  fields.payload = {0x11, 0x22, 0x33};
  return MakeRecord(fields);
}

// Pops everything; the caller owns the result.
std::vector<Stream*> PopAll(StreamDequeMgr& mgr) {
  std::vector<Stream*> popped;
  // PopFront takes the record out without returning or releasing it, so the pointer has to be
  // fetched with Front first. A null Front ends the loop.
  while (Stream* record = mgr.Front()) {
    mgr.PopFront();
    popped.push_back(record);
  }
  return popped;
}

// Pushes are made in row order; `position` is where the record must come out.
struct OrderRow {
  // Positions count from 0. For A 10, A 30, B 20 they are 0, 2, 1, because B's 20 comes out
  // between the two records of A.
  StreamId source;
  int64_t timestamp;
  int position;
};

// The positions of a case must be a permutation of 0 to rows.size() - 1, otherwise no delivery
// order can satisfy it.
struct OrderCase {
  std::string name;
  std::vector<OrderRow> rows;
};

class StreamDequeOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(StreamDequeOrderTest, PopsInTimestampThenStreamIdOrder_FifoWithinSource) {
  const OrderCase& c = GetParam();
  InspectableDequeMgr mgr;
  std::vector<Stream*> pushed;
  for (const OrderRow& row : c.rows) {
    pushed.push_back(Record(row.source, row.timestamp));
    mgr.Push(pushed.back());
    // Checking after each push finds a broken heap or index at the push that caused it, even where
    // the final order would happen to come out right.
    ASSERT_TRUE(mgr.Consistent());
  }
  ASSERT_EQ(mgr.GetCount(), c.rows.size());

  std::vector<Stream*> popped;
  while (Stream* front = mgr.Front()) {
    // This has to be read before PopFront, which deletes the queue when its last record goes.
    ASSERT_EQ(mgr.FrontDeque()->records.front(), front);
    mgr.PopFront();
    popped.push_back(front);
    ASSERT_TRUE(mgr.Consistent());
  }
  ASSERT_EQ(popped.size(), c.rows.size());
  for (size_t row = 0; row < c.rows.size(); ++row) {
    // Records are recognised by address. One that never came out gives popped.size(), which
    // matches no valid position, so the row fails.
    const auto at = std::find(popped.begin(), popped.end(), pushed[row]) - popped.begin();
    EXPECT_EQ(at, c.rows[row].position) << "row " << row;
  }
  // Popped records are no longer the manager's, so the test releases them, and only after all
  // positions have been compared.
  for (Stream* record : popped) DeleteRecord(record);
  EXPECT_EQ(mgr.IsEmpty(), 1);
  EXPECT_EQ(mgr.FrontDeque(), nullptr);
}

// As the time of a TrimBack, the minimum drops the whole queue, since no timestamp lies below it.
constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();

// Only queue fronts compete. In Interleaved, B's -1 waits behind 4 and 5: the order is A 3, B 4, B
// 5, B -1, C 7, C 8, A 9, A 10. In TieOnSecondRecords the tie at 5 arises only after A's 1 has
// gone, and A then wins it over B although B was pushed first.
INSTANTIATE_TEST_SUITE_P(
    Rows, StreamDequeOrderTest,
    testing::Values(OrderCase{"AcrossSources", {{A, 10, 0}, {A, 30, 2}, {B, 20, 1}}},
                    OrderCase{"FifoWhateverTheTimestamps", {{A, 50, 0}, {A, 40, 1}}},
                    OrderCase{"LaterRecordBehindFrontWaits", {{A, 50, 1}, {A, 40, 2}, {B, 45, 0}}},
                    OrderCase{"NegativeBeforeZero", {{A, 0, 1}, {B, -5, 0}}},
                    OrderCase{"SignedExtremes", {{A, Max64, 2}, {B, Min64, 0}, {C, -1, 1}}},
                    OrderCase{"TieSmallerIndexFirst", {{Index2, 100, 1}, {Index1, 100, 0}}},
                    OrderCase{"TieIndexIsUnsigned", {{Index80, 100, 1}, {Index7F, 100, 0}}},
                    OrderCase{"TieGuidData1IsNumeric", {{Data1100, 5, 1}, {Data1FF, 5, 0}}},
                    OrderCase{"TieGuidData4IsUnsigned", {{Data480, 5, 1}, {Data47F, 5, 0}}},
                    OrderCase{"TieGuidBeforeIndex", {{Index1, 5, 1}, {MakeId(6, 0xFF), 5, 0}}},
                    OrderCase{"TieOnSecondRecords", {{B, 5, 2}, {A, 1, 0}, {A, 5, 1}}},
                    OrderCase{"Interleaved",
                              {{C, 7, 4},
                               {A, 3, 0},
                               {B, 4, 1},
                               {A, 9, 6},
                               {B, 5, 2},
                               {C, 8, 5},
                               {A, 10, 7},
                               {B, -1, 3}}}),
    CaseName());

TEST(StreamDequeMgrTest, EmptyManager_YieldsNothing) {
  InspectableDequeMgr mgr;
  EXPECT_EQ(mgr.Front(), nullptr);
  EXPECT_EQ(mgr.FrontDeque(), nullptr);
  EXPECT_EQ(mgr.GetCount(), 0u);
  EXPECT_EQ(mgr.GetSourceCount(A), 0u);
  EXPECT_EQ(mgr.Find(A), nullptr);
  EXPECT_EQ(mgr.IsEmpty(), 1);
  // With no queue at all, each of these calls must do nothing, and the manager must still be
  // consistent afterwards.
  mgr.PopFront();
  mgr.Remove(A);
  mgr.DropUntil(A, 0);
  mgr.TrimBack(A, 0);
  mgr.SkipToSyncPoint(A);
  mgr.Clear();
  EXPECT_TRUE(mgr.Consistent());
  EXPECT_EQ(mgr.IsEmpty(), 1);
}

// A source exists in the manager only while it has records. Taking the last one must remove both
// the queue and its index entry, and a later push must start afresh.
TEST(StreamDequeMgrTest, LastRecordTaken_ForgetsSource_NextRecordMakesNewQueue) {
  InspectableDequeMgr mgr;
  Stream* first = Record(Index7F, 1);
  mgr.Push(first);
  const StreamDeque* queue = mgr.Find(Index7F);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->id, Index7F);
  EXPECT_EQ(mgr.GetSourceCount(Index80), 0u);  // another index is another source

  mgr.PopFront();
  DeleteRecord(first);
  EXPECT_EQ(mgr.GetSourceCount(Index7F), 0u);
  EXPECT_EQ(mgr.Find(Index7F), nullptr);
  EXPECT_EQ(mgr.IsEmpty(), 1);

  // The new record is older than the one already popped. Order is decided only among queued
  // records, so it is accepted and becomes the front.
  Stream* second = Record(Index7F, 0);
  mgr.Push(second);
  EXPECT_EQ(mgr.GetSourceCount(Index7F), 1u);
  EXPECT_EQ(mgr.Front(), second);
  EXPECT_TRUE(mgr.Consistent());
}

// One drop operation on a set of pushed records. `freed` are the rows given
// back through the observer, in the order given back; `delivered` the rows
// that then come out, in delivery order. Rows in neither are gone without the
// observer (Remove).
enum class DropOp { DropUntil, TrimBack, SkipToSyncPoint, Remove };

struct DropRow {
  StreamId source;
  int64_t timestamp;
  uint8_t frameKind = 0;
  uint8_t mediaType = MediaTypeAudio;
  uint16_t videoFrameType = 0;
};

// `freed` and `delivered` hold row numbers, not timestamps. `time` is used only by DropUntil and
// TrimBack; the other cases set it to 0.
struct DropCase {
  std::string name;
  std::vector<DropRow> rows;
  DropOp op;
  StreamId source;
  int64_t time;
  std::vector<int> freed;
  std::vector<int> delivered;
};

class StreamDequeDropTest : public testing::TestWithParam<DropCase> {};

TEST_P(StreamDequeDropTest, GivesBackExactlyTheRecordsItDrops) {
  const DropCase& c = GetParam();
  // Declared before the manager and so destroyed after it. This also matters when an ASSERT leaves
  // the test early with records still queued.
  CountingMallocObserver observer;
  InspectableDequeMgr mgr;
  mgr.SetObserver(&observer);
  std::vector<Stream*> pushed;
  for (const DropRow& row : c.rows) {
    pushed.push_back(
        Record(row.source, row.timestamp, row.frameKind, row.mediaType, row.videoFrameType));
    mgr.Push(pushed.back());
  }

  switch (c.op) {
    case DropOp::DropUntil:
      mgr.DropUntil(c.source, c.time);
      break;
    case DropOp::TrimBack:
      mgr.TrimBack(c.source, c.time);
      break;
    case DropOp::SkipToSyncPoint:
      mgr.SkipToSyncPoint(c.source);
      break;
    case DropOp::Remove:
      mgr.Remove(c.source);
      break;
  }
  ASSERT_TRUE(mgr.Consistent());

  std::vector<void*> expectedFreed;
  for (const int row : c.freed) expectedFreed.push_back(pushed[row]);
  // Comparing vectors checks the order too: DropUntil and SkipToSyncPoint give back from the
  // front, TrimBack from the back. Only addresses are compared, because a record that was given
  // back may no longer be read.
  EXPECT_EQ(observer.frees, expectedFreed);
  EXPECT_EQ(mgr.GetCount(), c.delivered.size());

  // The source must still be found exactly when one of its rows is yet to be delivered. This reads
  // the table rather than the records, and must run before PopAll empties the manager.
  const bool sourceLeft = std::any_of(c.delivered.begin(), c.delivered.end(),
                                      [&](int row) { return c.rows[row].source == c.source; });
  EXPECT_EQ(mgr.Find(c.source) != nullptr, sourceLeft);

  // Popping the rest shows that the heap was reordered when the drop changed the front of a queue
  // or removed the queue.
  const std::vector<Stream*> popped = PopAll(mgr);
  std::vector<Stream*> expectedDelivered;
  for (const int row : c.delivered) expectedDelivered.push_back(pushed[row]);
  EXPECT_EQ(popped, expectedDelivered);
  for (Stream* record : popped) DeleteRecord(record);
}

constexpr uint8_t Video = MediaTypeVideo;
constexpr uint8_t Audio = MediaTypeAudio;
constexpr uint8_t Sync = FrameKindSync;

// Both time limits are inclusive, and dropping stops at the first record that stays. DropUntil 25
// on A 10, 30, 20 gives back only the 10, since 30 stops it although 20 is below the limit.
// TrimBack 20 on A 30, 10, 40 gives back only the 40, since 10 stops it. In the
// NewFrontReordersSources case of DropUntil, A's front moves from 10 to 40, so B's 20 is delivered
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamDequeDropTest,
    testing::Values(
        DropCase{"DropUntil_TimeBelowFront_GivesBackNothing",
                 {{A, 10}, {A, 20}},
                 DropOp::DropUntil,
                 A,
                 9,
                 {},
                 {0, 1}},
        DropCase{"DropUntil_TimeEqualFront_GivesBackIt",
                 {{A, 10}, {A, 20}},
                 DropOp::DropUntil,
                 A,
                 10,
                 {0},
                 {1}},
        DropCase{"DropUntil_StopsAtFirstLaterRecord",
                 {{A, 10}, {A, 30}, {A, 20}},
                 DropOp::DropUntil,
                 A,
                 25,
                 {0},
                 {1, 2}},
        DropCase{"DropUntil_Negative",
                 {{A, -10}, {A, -5}, {A, 0}},
                 DropOp::DropUntil,
                 A,
                 -5,
                 {0, 1},
                 {2}},
        DropCase{"DropUntil_Everything_DeletesQueue",
                 {{A, 10}, {A, 20}, {B, 15}},
                 DropOp::DropUntil,
                 A,
                 20,
                 {0, 1},
                 {2}},
        DropCase{"DropUntil_NewFrontReordersSources",
                 {{A, 10}, {A, 40}, {B, 20}},
                 DropOp::DropUntil,
                 A,
                 15,
                 {0},
                 {2, 1}},
        DropCase{"DropUntil_OtherSourceUntouched",
                 {{A, 10}, {B, 5}},
                 DropOp::DropUntil,
                 A,
                 100,
                 {0},
                 {1}},
        DropCase{"DropUntil_UnknownSource_DoesNothing",
                 {{A, 10}, {B, 5}},
                 DropOp::DropUntil,
                 C,
                 100,
                 {},
                 {1, 0}},
        DropCase{"DropUntil_OtherIndex_DoesNothing",
                 {{Index7F, 10}},
                 DropOp::DropUntil,
                 Index80,
                 100,
                 {},
                 {0}},
        DropCase{"TrimBack_TimeEqualBack_GivesBackIt",
                 {{A, 10}, {A, 20}},
                 DropOp::TrimBack,
                 A,
                 20,
                 {1},
                 {0}},
        DropCase{"TrimBack_TimeAboveBack_GivesBackNothing",
                 {{A, 10}, {A, 20}},
                 DropOp::TrimBack,
                 A,
                 21,
                 {},
                 {0, 1}},
        DropCase{"TrimBack_FromNewestBack",
                 {{A, 10}, {A, 30}, {A, 20}},
                 DropOp::TrimBack,
                 A,
                 20,
                 {2, 1},
                 {0}},
        DropCase{"TrimBack_StopsAtFirstEarlierRecord",
                 {{A, 30}, {A, 10}, {A, 40}},
                 DropOp::TrimBack,
                 A,
                 20,
                 {2},
                 {0, 1}},
        DropCase{"TrimBack_ToNothing_DeletesQueue",
                 {{A, 10}, {A, 20}, {B, 15}},
                 DropOp::TrimBack,
                 A,
                 10,
                 {1, 0},
                 {2}},
        DropCase{"TrimBack_FrontSourceToNothing_NextSourceFirst",
                 {{A, 10}, {B, 20}, {C, 30}},
                 DropOp::TrimBack,
                 A,
                 Min64,
                 {0},
                 {1, 2}},
        DropCase{
            "TrimBack_UnknownSource_DoesNothing", {{A, 10}}, DropOp::TrimBack, B, Min64, {}, {0}},
        DropCase{"Skip_FrontAlreadySync_GivesBackNothing",
                 {{A, 10, Sync}, {A, 20}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {},
                 {0, 1}},
        DropCase{"Skip_UpToSyncRecord_WhichStays",
                 {{A, 10}, {A, 20}, {A, 30, Sync}, {A, 40}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {0, 1},
                 {2, 3}},
        DropCase{"Skip_AudioWithoutSync_GivesBackAll_DeletesQueue",
                 {{A, 10}, {A, 20, 0, Audio, VideoFrameSync}, {B, 15}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {0, 1},
                 {2}},
        DropCase{"Skip_VideoFrameTypeSync_Stops",
                 {{A, 10, 0, Video, 1}, {A, 20, 0, Video, VideoFrameSync}, {A, 30, 0, Video}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {0},
                 {1, 2}},
        DropCase{"Skip_VideoFrameKindSync_Stops",
                 {{A, 10, 0, Video}, {A, 20, Sync, Video}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {0},
                 {1}},
        DropCase{"Skip_NewFrontReordersSources",
                 {{A, 10}, {A, 30, Sync}, {B, 20}},
                 DropOp::SkipToSyncPoint,
                 A,
                 0,
                 {0},
                 {2, 1}},
        DropCase{
            "Skip_UnknownSource_DoesNothing", {{A, 10}}, DropOp::SkipToSyncPoint, B, 0, {}, {0}},
        DropCase{"Remove_GivesNothingToObserver",
                 {{A, 10}, {A, 20}, {B, 15}},
                 DropOp::Remove,
                 A,
                 0,
                 {},
                 {2}},
        DropCase{"Remove_FrontSource_NextSourceFirst",
                 {{A, 1}, {B, 3}, {C, 2}, {B, 0}},
                 DropOp::Remove,
                 A,
                 0,
                 {},
                 {2, 1, 3}},
        DropCase{"Remove_UnknownSource_DoesNothing",
                 {{A, 10}, {B, 5}},
                 DropOp::Remove,
                 C,
                 0,
                 {},
                 {1, 0}}),
    CaseName());

// The per-queue steps leave deleting an emptied queue to their caller.
TEST(StreamDequeMgrTest, PerQueueSteps_LeaveEmptiedQueueToCaller) {
  CountingMallocObserver observer;
  InspectableDequeMgr mgr;
  mgr.SetObserver(&observer);
  Stream* a = Record(A, 10);
  Stream* b = Record(B, 20);
  mgr.Push(a);
  mgr.Push(b);

  // The limit equals the only timestamp of A, so the queue becomes empty. It must still be found
  // afterwards, because the step does not delete it.
  mgr.TrimDequeBack(mgr.Find(A), 10);
  EXPECT_EQ(observer.frees, std::vector<void*>{a});
  ASSERT_NE(mgr.Find(A), nullptr);
  EXPECT_TRUE(mgr.Find(A)->records.empty());
  // The step itself lowers the count; only the removal of the queue is left to the caller.
  EXPECT_EQ(mgr.GetCount(), 1u);

  // B's record is no sync point, so the skip runs to the end of the queue and empties it as well.
  mgr.SkipDequeToSyncPoint(mgr.Find(B));
  EXPECT_EQ(observer.frees, (std::vector<void*>{a, b}));
  EXPECT_EQ(mgr.GetCount(), 0u);
  EXPECT_EQ(mgr.Front(), nullptr);  // two empty queues, nothing to hand out

  // Null is tolerated, and the empty queues still go with Clear.
  mgr.TrimDequeBack(nullptr, 0);
  mgr.SkipDequeToSyncPoint(nullptr);
  mgr.Clear();
  EXPECT_EQ(mgr.IsEmpty(), 1);
  // Still the two records from before: neither the calls with null nor clearing empty queues gives
  // anything back.
  EXPECT_EQ(observer.frees.size(), 2u);
}

TEST(StreamDequeMgrTest, ClearAndDestructor_GiveEachRecordBackOnce) {
  CountingMallocObserver observer;
  // Clear may give records back in any order of the queues, so sets are compared. Equal sets show
  // that each record came back, and equal sizes that none came back twice.
  std::set<void*> pushed;
  {
    // The inner scope ends the manager's life before the last two checks, which look at what its
    // destructor gave back.
    InspectableDequeMgr mgr;
    mgr.SetObserver(&observer);
    for (int i = 0; i < 6; ++i) {
      // A receives 10, 8, 6 and Index80 receives 9, 7, 5, so two queues hold records when Clear
      // runs.
      Stream* record = Record(i % 2 == 0 ? A : Index80, 10 - i);
      pushed.insert(record);
      mgr.Push(record);
    }
    mgr.Clear();
    EXPECT_EQ(std::set<void*>(observer.frees.begin(), observer.frees.end()), pushed);
    EXPECT_EQ(observer.frees.size(), pushed.size());
    EXPECT_EQ(mgr.IsEmpty(), 1);
    EXPECT_EQ(mgr.GetCount(), 0u);
    EXPECT_EQ(mgr.GetSourceCount(A), 0u);
    EXPECT_TRUE(mgr.Consistent());

    // Still usable, and what is queued at destruction goes back too.
    observer.Forget();
    // The expectation starts again along with the observer, since new records may be placed at
    // addresses released by Clear.
    pushed.clear();
    for (int i = 0; i < 3; ++i) {
      Stream* record = Record(B, i);
      pushed.insert(record);
      mgr.Push(record);
    }
    EXPECT_EQ(mgr.GetCount(), 3u);
  }
  EXPECT_EQ(std::set<void*>(observer.frees.begin(), observer.frees.end()), pushed);
  EXPECT_EQ(observer.frees.size(), 3u);
}

// Without an observer every discarded record is released with delete[]:
// under AddressSanitizer a leak, a double release or a release that does not
// match new[] fails this test.
TEST(StreamDequeMgrTest, NoObserver_DiscardsWithDeleteArray) {
  CountingMallocObserver unset;
  auto mgr = std::make_unique<InspectableDequeMgr>();
  mgr->SetObserver(&unset);
  mgr->SetObserver(nullptr);  // and back to none
  for (int i = 0; i < 4; ++i) {
    mgr->Push(Record(A, i, i == 2 ? Sync : 0));
    mgr->Push(Record(B, i));
    mgr->Push(Record(C, i));
  }
  // A holds 0, 1, 2, 3 with the sync point at 2. DropUntil 0 leaves three, and the skip then drops
  // 1 and leaves two. TrimBack 2 takes 3 and 2 from B and leaves two. With C removed, 2 + 2 = 4
  // records remain.
  mgr->DropUntil(A, 0);
  EXPECT_EQ(mgr->GetSourceCount(A), 3u);
  mgr->SkipToSyncPoint(A);
  EXPECT_EQ(mgr->GetSourceCount(A), 2u);
  mgr->TrimBack(B, 2);
  EXPECT_EQ(mgr->GetSourceCount(B), 2u);
  mgr->Remove(C);
  EXPECT_EQ(mgr->GetCount(), 4u);
  mgr->Clear();
  EXPECT_EQ(mgr->GetCount(), 0u);
  for (int i = 0; i < 3; ++i) mgr->Push(Record(Index7F, i));
  mgr.reset();  // the destructor discards the last three
  // The observer was replaced by none before the first push, so it must not have received a
  // record.
  EXPECT_TRUE(unset.frees.empty());
}

// A simple model (ordered map of FIFO lists, the next source found by a
// scan) run against the manager through a long random mix of operations. The
// model goes first in each step: the manager releases what it drops.
// After every step the invariants hold, every count and lookup agrees with
// the model, Front is the model's next record, and the observer received
// exactly the records the model discarded.
class DequeModel {
 public:
  // The queue is made on first use and its map entry is never erased. Unlike the manager, the
  // model therefore keeps empty queues, which Front skips and Count reports as 0.
  void Push(Stream* record) { queues[record->streamId].push_back(record); }

  Stream* Front() const {
    const std::deque<Stream*>* best = nullptr;
    StreamId bestId{};
    for (const auto& [id, queue] : queues) {
      if (queue.empty()) continue;
      const int64_t t = queue.front()->timestamp;
      // The null test must come first, as the other conditions read through `best`. Only fronts
      // are compared, so A with 50, 40 and B with 45 yields B's 45.
      if (best == nullptr || t < best->front()->timestamp ||
          (t == best->front()->timestamp && id < bestId)) {
        best = &queue;
        bestId = id;
      }
    }
    return best == nullptr ? nullptr : best->front();
  }

  // Reads the streamId of the front record, so the record must still be alive when this is called.
  // On an empty model it does nothing, like the manager.
  void PopFront() {
    Stream* front = Front();
    if (front == nullptr) return;
    queues[front->streamId].pop_front();
  }

  // Returns the records in the order they leave the front, which is the order expected from the
  // observer. It reads timestamps, hence the need to run before the manager releases anything. An
  // unknown id yields an empty list.
  std::vector<void*> DropUntil(const StreamId& id, int64_t time) {
    std::vector<void*> gone;
    auto& queue = queues[id];
    while (!queue.empty() && queue.front()->timestamp <= time) {
      gone.push_back(queue.front());
      queue.pop_front();
    }
    return gone;
  }

  // Collects from the back, so the record pushed last comes first in the result.
  std::vector<void*> TrimBack(const StreamId& id, int64_t time) {
    std::vector<void*> gone;
    auto& queue = queues[id];
    while (!queue.empty() && queue.back()->timestamp >= time) {
      gone.push_back(queue.back());
      queue.pop_back();
    }
    return gone;
  }

  // The sync record itself stays at the front. A queue without one is dropped completely.
  std::vector<void*> SkipToSyncPoint(const StreamId& id) {
    std::vector<void*> gone;
    auto& queue = queues[id];
    while (!queue.empty() && !IsSync(queue.front())) {
      gone.push_back(queue.front());
      queue.pop_front();
    }
    return gone;
  }

  // Returns no list because the manager does not hand removed records to the observer.
  void Remove(const StreamId& id) { queues[id].clear(); }

  // Lists the records by ascending StreamId and then in queue order, which need not be the
  // manager's order.
  std::vector<void*> Clear() {
    std::vector<void*> gone;
    for (auto& [id, queue] : queues) {
      gone.insert(gone.end(), queue.begin(), queue.end());
      queue.clear();
    }
    return gone;
  }

  uint64_t Count(const StreamId& id) const {
    // Uses find because operator[] would insert an entry and is not available in a const method.
    const auto it = queues.find(id);
    return it == queues.end() ? 0 : it->second.size();
  }

  // Added up anew on each call, so it cannot share an error with the manager's running count.
  uint64_t Total() const {
    uint64_t total = 0;
    for (const auto& entry : queues) total += entry.second.size();
    return total;
  }

 private:
  std::map<StreamId, std::deque<Stream*>> queues;
};

struct ModelRun {
  uint32_t seed;
  int sources;
  int steps;
  bool withObserver;
};

class StreamDequeModelTest : public testing::TestWithParam<ModelRun> {};

TEST_P(StreamDequeModelTest, RandomOperations_AgreeWithModel) {
  const ModelRun run = GetParam();
  // The seed fixes the whole sequence, so a failing run can be repeated with the same build.
  // Adding, removing or moving a pick changes everything that follows it.
  std::mt19937 random(run.seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

  // Sources that stress the order and the hash: shared guids with every
  // index class, and Data1 values whose bytes order differently.
  std::vector<StreamId> ids = {Index1,  Index2,   Index7F, Index80,
                               Data1FF, Data1100, Data47F, Data480};
  // A run with 8 sources uses just the fixed ids; larger runs are filled up with random ones.
  while (static_cast<int>(ids.size()) < run.sources) {
    ids.push_back(MakeId(static_cast<uint32_t>(pick(0, 1 << 20)),
                         static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255))));
  }
  // Random ids may coincide, and unique removes only neighbouring duplicates, so the list is
  // sorted first. It may end up shorter than run.sources.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  CountingMallocObserver observer;
  InspectableDequeMgr mgr;
  if (run.withObserver) mgr.SetObserver(&observer);
  DequeModel model;
  auto anyId = [&]() {
    return ids[static_cast<size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
  };
  // Only 41 different times, so equal timestamps and limits that exactly match a record occur
  // often.
  auto anyTime = [&]() { return static_cast<int64_t>(pick(-20, 20)); };

  for (int step = 0; step < run.steps; ++step) {
    std::vector<void*> gone;
    bool unordered = false;
    // Out of 100 steps, on average 50 push, 22 pop, 5 remove a source, 8 drop from the front, 8
    // trim the back, 6 skip to a sync point and 1 clears everything.
    const int op = pick(0, 99);
    std::string name;
    if (op < 50) {
      name = "Push";
      const int kind = pick(0, 9);
      // Kind 0 is a sync point by frame kind and kind 1 by video frame type. Kind 2 is plain
      // video. Kind 3 is audio that carries the sync video frame type and must not count as a sync
      // point. The rest is plain audio.
      Stream* record = Record(anyId(), anyTime(), kind == 0 ? Sync : 0,
                              kind <= 2 ? MediaTypeVideo : MediaTypeAudio,
                              kind == 1 || kind == 3 ? VideoFrameSync : 0);
      mgr.Push(record);
      model.Push(record);
    } else if (op < 72) {
      name = "PopFront";
      Stream* front = mgr.Front();
      ASSERT_EQ(front, model.Front()) << "step " << step;
      mgr.PopFront();
      model.PopFront();
      // Deleted only after both sides have popped, because the model still reads the record's
      // streamId.
      if (front != nullptr) DeleteRecord(front);
    } else if (op < 77) {
      name = "Remove";
      const StreamId id = anyId();
      // `gone` stays empty for this operation, so the comparison below also proves that the
      // observer received nothing.
      mgr.Remove(id);
      model.Remove(id);
    } else if (op < 85) {
      name = "DropUntil";
      const StreamId id = anyId();
      const int64_t time = anyTime();
      gone = model.DropUntil(id, time);
      mgr.DropUntil(id, time);
    } else if (op < 93) {
      name = "TrimBack";
      const StreamId id = anyId();
      const int64_t time = anyTime();
      gone = model.TrimBack(id, time);
      mgr.TrimBack(id, time);
    } else if (op < 99) {
      name = "SkipToSyncPoint";
      const StreamId id = anyId();
      gone = model.SkipToSyncPoint(id);
      mgr.SkipToSyncPoint(id);
    } else {
      name = "Clear";
      gone = model.Clear();
      mgr.Clear();
      unordered = true;  // storage order of the queues is the heap's
    }
    // Stays in effect to the end of the loop body, so each failed check below reports the step and
    // the operation.
    SCOPED_TRACE(testing::Message() << "step " << step << " " << name);

    // With more than 64 ids the comparison with the storage-order walk runs only on every 64th
    // step; the other invariants are checked each time.
    ASSERT_TRUE(mgr.Consistent(ids.size() <= 64 || step % 64 == 0));
    if (run.withObserver) {
      if (unordered) {
        // Clear is the one operation whose order is not compared, so both lists are sorted by
        // address. For the others the order must match exactly.
        std::sort(gone.begin(), gone.end());
        std::sort(observer.frees.begin(), observer.frees.end());
      }
      ASSERT_EQ(observer.frees, gone);
    }
    // Emptied after each step, so that `frees` holds what a single operation gave back.
    observer.Forget();
    ASSERT_EQ(mgr.GetCount(), model.Total());
    ASSERT_EQ(mgr.IsEmpty(), model.Total() == 0 ? 1 : 0);
    ASSERT_EQ(mgr.Front(), model.Front());
    for (const StreamId& id : ids) {
      ASSERT_EQ(mgr.GetSourceCount(id), model.Count(id));
      const StreamDeque* deque = mgr.Find(id);
      // A queue must exist exactly while its source has records, whichever operation took the last
      // one.
      ASSERT_EQ(deque != nullptr, model.Count(id) != 0);
      if (deque != nullptr) {
        ASSERT_EQ(deque->id, id);
      }
    }
  }
  // What is left goes to the destructor, which must release it.
}

// "Seed1_8Sources_20000Steps", with "_NoObserver" for a run without one.
std::string RunName(const testing::TestParamInfo<ModelRun>& info) {
  // The name is built from letters, digits and underscores only, as GoogleTest requires, and the
  // differing seeds keep the names unique.
  const ModelRun& run = info.param;
  return "Seed" + std::to_string(run.seed) + "_" + std::to_string(run.sources) + "Sources_" +
         std::to_string(run.steps) + "Steps" + (run.withObserver ? "" : "_NoObserver");
}

// The 300-source run goes beyond the limit for a full walk on each step and has fewer steps. The
// last run has no observer and so exercises the manager's own release of records.
INSTANTIATE_TEST_SUITE_P(Runs, StreamDequeModelTest,
                         testing::Values(ModelRun{1, 8, 20000, true}, ModelRun{2, 40, 20000, true},
                                         ModelRun{3, 300, 6000, true},
                                         ModelRun{4, 40, 20000, false}),
                         RunName);

// Many sources at once: the heap and the index stay right, and the records
// come out in (timestamp, StreamId) order of the fronts.
TEST(StreamDequeMgrTest, TenThousandSources_OrderAndLookupHold) {
  constexpr int Sources = 10000;
  std::mt19937 random(7);
  std::vector<StreamId> ids;
  for (int i = 0; i < Sources; ++i) {
    // Four consecutive ids share a guid and take the indexes 0x7E to 0x81, so the 10000 sources
    // have 2500 guids and each group crosses the signed byte boundary.
    ids.push_back(MakeId(static_cast<uint32_t>(i / 4), static_cast<uint8_t>(0x7E + i % 4)));
  }
  std::shuffle(ids.begin(), ids.end(), random);

  InspectableDequeMgr mgr;
  std::map<StreamId, std::deque<Stream*>> queues;
  // 101 possible times for 10000 sources give about 99 fronts per time, so StreamId decides a
  // large part of the order.
  std::uniform_int_distribution<int> time(-50, 50);
  for (int round = 0; round < 2; ++round) {
    for (const StreamId& id : ids) {
      Stream* record = Record(id, time(random));
      mgr.Push(record);
      queues[id].push_back(record);
    }
  }
  // The walk is left out here: 10000 lookups over 10000 queues would be far too slow. The loop
  // below samples every 16th id instead, 625 in all.
  ASSERT_TRUE(mgr.Consistent(false));
  ASSERT_EQ(mgr.GetCount(), 2u * Sources);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(mgr.GetSourceCount(ids[i]), 2u);
    if (i % 16 == 0) {
      ASSERT_EQ(mgr.Find(ids[i]), mgr.WalkFind(ids[i]));
    }
  }

  // The expected next record: the smallest (front timestamp, StreamId).
  std::set<std::pair<int64_t, StreamId>> fronts;
  for (const auto& [id, queue] : queues) fronts.emplace(int64_t{queue.front()->timestamp}, id);
  for (int n = 0; n < 2 * Sources; ++n) {
    ASSERT_FALSE(fronts.empty());
    // The id is copied because erasing the entry destroys it.
    const StreamId id = fronts.begin()->second;
    fronts.erase(fronts.begin());
    std::deque<Stream*>& queue = queues[id];
    Stream* expected = queue.front();
    queue.pop_front();
    // The source competes again with its next record, whose time may be lower than one already
    // delivered. With 30 followed by -10, the -10 is offered only after the 30 has gone.
    if (!queue.empty()) fronts.emplace(int64_t{queue.front()->timestamp}, id);

    Stream* actual = mgr.Front();
    ASSERT_EQ(actual, expected) << "record " << n;
    mgr.PopFront();
    DeleteRecord(actual);
    // A check visits all remaining queues, so it runs on 21 of the 20000 pops.
    if (n % 997 == 0) {
      ASSERT_TRUE(mgr.Consistent(false));
    }
  }
  EXPECT_EQ(mgr.IsEmpty(), 1);
}

}  // namespace
}  // namespace Vantu
