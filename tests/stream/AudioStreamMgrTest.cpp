/*
 * Exercises AudioStreamMgr in two halves: queuing records of several sources and delivering them
 * in timestamp order, and decoding encoded records through a test plug-in. Records are built on
 * the heap and belong to the manager once PushStream answers ResultOk; a refused or popped record
 * is the test's to release. The fixture resets the plug-in probe, and its counting observer keeps
 * the pointers of the buffers that the manager allocates and gives back. Decoding succeeds only
 * after LoadCodecs, and the parameterised suites hold one row per record shape, bad argument or
 * decoder behaviour.
 */
#include "stream/AudioStreamMgr.h"

#include "codec/CodecMgr.h"
#include "plugins/TestPluginProbe.h"
#include "stream/BlockStreamList.h"
#include "support/CaseName.h"
#include "support/CountingMallocObserver.h"
#include "support/TestRecords.h"

#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>
#include <Vantu/Watermarker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::CountingMallocObserver;
using VantuTest::DeleteRecord;
using VantuTest::MakeId;
using VantuTest::MakeRecord;
using VantuTest::RecordFields;
using VantuTest::RecordPtr;
using VantuTest::TestPluginProbe;

// Two sources whose ids differ in the first part only. A is the default source of the record
// helpers below.
const StreamId A = MakeId(0x10, 0);
const StreamId B = MakeId(0x20, 0);

// The plug-in that the build puts into the codec folder beside the test
// executable.
const std::string TestCodec = "testcodec";

// Has no extension area, so the gate queues it without a watermark check. The caller owns the
// result until a push succeeds.
Stream* AudioRecord(const StreamId& id, int64_t timestamp) {
  RecordFields fields;
  fields.id = id;
  fields.timestamp = timestamp;
  fields.payload = {1, 2, 3, 4};
  return MakeRecord(fields);
}

// A record stamped by the platform's StampWatermark in a block with exactly
// the room the stamp needs, so that the stamped record fills its block.
Stream* StampedRecord(const RecordFields& fields, uint32_t room) {
  // The spare bytes are allocated behind the record, because the stamp is written in place and
  // makes the record longer. A record without an extension area needs WatermarkExtSize of room;
  // one that already has an area needs only WatermarkEntrySize.
  Stream* record = MakeRecord(fields, room);
  const uint64_t size = StreamTotalSize(record) + room;
  const int stamped = StampWatermark(record, size);
  // EXPECT and not ASSERT, since gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_EQ(stamped, ResultOk);
  EXPECT_EQ(StreamTotalSize(record), size);
  return record;
}

// Extension area bytes: the 6-byte head, then the entries as given.
std::vector<uint8_t> Area(uint16_t count, const std::vector<std::vector<uint8_t>>& entries) {
  // The count is written as given and never compared with the entries, so a test can make the two
  // disagree: Area(3, {one entry}) announces three entries and holds one. The other four head
  // bytes stay 0.
  std::vector<uint8_t> area(StreamExtAreaHeadSize, 0);
  std::memcpy(area.data(), &count, sizeof count);
  for (const auto& entry : entries) area.insert(area.end(), entry.begin(), entry.end());
  return area;
}

// An entry whose head says `type` and `length`, with `bytes` bytes in all
// (head included), whatever the length claims.
std::vector<uint8_t> Entry(uint16_t type, uint32_t length, size_t bytes) {
  // The type takes bytes 0 and 1 and the length bytes 2 to 5, so `bytes` must be at least 6 or the
  // copies run past the vector. Entry(1, 100, 8) claims 100 bytes but has 8: the head and two
  // filler bytes.
  std::vector<uint8_t> entry(bytes, 0x5A);
  std::memcpy(entry.data(), &type, sizeof type);
  std::memcpy(entry.data() + 2, &length, sizeof length);
  return entry;
}

// The payload bytes are 0, 7, 14, 21 and so on. The default of 8 leaves room for FlipPayloadBit,
// which touches the fourth byte; a size of 0 gives an empty payload.
RecordFields PayloadFields(size_t payloadSize = 8) {
  RecordFields fields;
  fields.id = A;
  fields.timestamp = 1;
  for (size_t i = 0; i < payloadSize; ++i) fields.payload.push_back(static_cast<uint8_t>(i * 7));
  return fields;
}

class AudioStreamMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    // The probe's state is static and shared by all tests of the executable, so throws, behaviours
    // and calls of an earlier test would otherwise still be there.
    TestPluginProbe::Reset();
    mgr.SetObserver(&observer);
  }

  // Declared first: the manager gives records back to it as it goes.
  CountingMallocObserver observer;
  AudioStreamMgr mgr;
};

TEST_F(AudioStreamMgrTest, PushStream_RefusesNullAndVideo_QueuesAudio) {
  EXPECT_EQ(mgr.PushStream(nullptr), ResultInvalidParam);

  RecordFields video = PayloadFields();
  video.mediaType = MediaTypeVideo;
  // Held by a RecordPtr because a refused push leaves the record with the caller. The accepted one
  // below is a raw pointer, since the manager takes it over.
  RecordPtr refused(MakeRecord(video));
  EXPECT_EQ(mgr.PushStream(refused.get()), ResultBadStream);
  EXPECT_EQ(mgr.GetStreamCount(), 0u);
  EXPECT_EQ(mgr.IsEmpty(), 1);
  EXPECT_EQ(mgr.PopStream(), nullptr);
  EXPECT_EQ(mgr.PeekStream(), nullptr);

  Stream* audio = AudioRecord(A, 5);
  ASSERT_EQ(mgr.PushStream(audio), ResultOk);
  EXPECT_EQ(mgr.GetStreamCount(), 1u);
  EXPECT_EQ(mgr.GetSourceStreamCount(A), 1u);
  EXPECT_EQ(mgr.GetSourceStreamCount(B), 0u);
  EXPECT_EQ(mgr.IsEmpty(), 0);
  RecordPtr popped(mgr.PopStream());
  EXPECT_EQ(popped.get(), audio);  // the very record, not a copy
}

// One row per record shape: what the gate answers. Refused records stay the
// caller's; queued ones come out again unchanged.
struct GateCase {
  std::string name;
  // A function and not a finished record, so that each record is made when its test runs and is
  // released there.
  std::function<Stream*()> make;
  int expected;
};

class AudioStreamMgrGateTest : public AudioStreamMgrTest,
                               public testing::WithParamInterface<GateCase> {};

TEST_P(AudioStreamMgrGateTest, PushStream_QueuesOnlyWhatTheGatePasses) {
  const GateCase& c = GetParam();
  Stream* record = c.make();
  ASSERT_NE(record, nullptr);
  const int result = mgr.PushStream(record);
  EXPECT_EQ(result, c.expected);
  if (result == ResultOk) {
    EXPECT_EQ(mgr.GetStreamCount(), 1u);
    EXPECT_EQ(mgr.PopStream(), record);
  } else {
    EXPECT_EQ(mgr.GetStreamCount(), 0u);
    EXPECT_EQ(mgr.PopStream(), nullptr);
  }
  // The gate neither releases a record it refuses nor gives back one that is popped. In both
  // branches the record is therefore the test's again, and the DeleteRecord below is its only
  // release.
  EXPECT_TRUE(observer.frees.empty());
  DeleteRecord(record);
}

// Needs a payload of at least four bytes. It changes the record in place and returns the same
// pointer, so that calls can be nested in the rows below.
Stream* FlipPayloadBit(Stream* record) {
  StreamPayload(record)[3] ^= 0x10;
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Records, AudioStreamMgrGateTest,
    testing::Values(
        GateCase{"Stamped_Queued", [] { return StampedRecord(PayloadFields(), WatermarkExtSize); },
                 ResultOk},
        GateCase{"StampedThenPayloadBitFlipped_Refused",
                 [] { return FlipPayloadBit(StampedRecord(PayloadFields(), WatermarkExtSize)); },
                 ResultStreamDamaged},
        GateCase{"StampedThenTimestampChanged_Refused",
                 [] {
                   // The payload is intact here, so the refusal shows that the stamp covers the
                   // timestamp in the header too.
                   Stream* record = StampedRecord(PayloadFields(), WatermarkExtSize);
                   record->timestamp += 1;
                   return record;
                 },
                 ResultStreamDamaged},
        GateCase{"StampedEmptyPayload_Queued",
                 [] { return StampedRecord(PayloadFields(0), WatermarkExtSize); }, ResultOk},
        GateCase{"StampedEmptyPayloadThenFlagsChanged_Refused",
                 [] {
                   // With no payload to damage, only the header can give the change away.
                   Stream* record = StampedRecord(PayloadFields(0), WatermarkExtSize);
                   record->flags ^= 1;
                   return record;
                 },
                 ResultStreamDamaged},
        GateCase{"StampedBehindOtherEntry_Queued",
                 [] {
                   // The area already has its head and a 10-byte entry, 16 bytes in all, so the
                   // stamp adds just its own entry behind them.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {Entry(1, 10, 10)});
                   return StampedRecord(fields, WatermarkEntrySize);
                 },
                 ResultOk},
        // Found only by skipping the first entry by its length.
        GateCase{"StampedBehindOtherEntryThenPayloadFlipped_Refused",
                 [] {
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {Entry(1, 10, 10)});
                   return FlipPayloadBit(StampedRecord(fields, WatermarkEntrySize));
                 },
                 ResultStreamDamaged},
        GateCase{"UncheckableWatermarkEntry_Refused",
                 [] {
                   // The entry has the watermark type, but filler bytes where a stamp's contents
                   // belong. Being found is enough to have the record checked, and the check
                   // fails.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {Entry(StreamExtWatermark, 14, 14)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        GateCase{"WatermarkEntryClaimingMoreThanArea_Refused",
                 [] {
                   // A match on the type counts although the length of 400 runs far past the 8
                   // bytes present. An entry of another type with such a length is passed over
                   // when it is the last one, as a row further down shows.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {Entry(StreamExtWatermark, 400, 8)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        // No entry, no check: the checker would call each of these damaged.
        GateCase{"NoExtensionArea_QueuedUnchecked", [] { return MakeRecord(PayloadFields()); },
                 ResultOk},
        GateCase{"ExtSizeFive_Ignored",
                 [] {
                   // Five bytes are too few for the 6-byte area head, so the count of 1 that they
                   // seem to hold is not acted on.
                   RecordFields fields = PayloadFields();
                   fields.ext = {1, 0, 2, 0, 6};
                   return MakeRecord(fields);
                 },
                 ResultOk},
        GateCase{"CountZero_NoEntry",
                 [] {
                   // The count decides, not the bytes: a watermark entry that would fail the check
                   // lies in the area, but no entry is announced.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(0, {Entry(StreamExtWatermark, 14, 14)});
                   return MakeRecord(fields);
                 },
                 ResultOk},
        GateCase{"OtherEntriesOnly_QueuedUnchecked",
                 [] {
                   // The walk goes from offset 0 to 6, and the second entry ends at 15, exactly
                   // where the entries end. Neither type is the watermark's.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(2, {Entry(1, 6, 6), Entry(3, 9, 9)});
                   return MakeRecord(fields);
                 },
                 ResultOk},
        GateCase{"MagicNotM_DamagedWatermark_QueuedUnchecked",
                 [] {
                   // The flipped bit would make the check fail, so the record can be queued only
                   // because the magic keeps it from being checked.
                   Stream* record =
                       FlipPayloadBit(StampedRecord(PayloadFields(), WatermarkExtSize));
                   record->magic = 'x';
                   return record;
                 },
                 ResultOk},
        GateCase{"LastEntryLengthPastArea_NoEntry",
                 [] {
                   // A length serves to reach the next entry. This is the last one counted, so the
                   // 100 is never followed and does no harm.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {Entry(1, 100, 8)});
                   return MakeRecord(fields);
                 },
                 ResultOk},
        // A length below the 6 bytes of a head is still the distance to the
        // next entry: here the second entry starts inside the first one's
        // head (type 0, a length past the area, the last one counted).
        GateCase{"EntryLengthBelowSix_AdvancesByIt_QueuedUnchecked",
                 [] {
                   // The second head is read 3 bytes into the first entry: its type from bytes 3
                   // and 4, both 0, and its length from bytes 5 to 8, which is 0x5A5A5A00 on a
                   // little-endian machine.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(2, {Entry(1, 3, 16)});
                   return MakeRecord(fields);
                 },
                 ResultOk},
        // A length of 0 visits the same entry again, `count` times.
        GateCase{"EntryLengthZero_VisitedAgain_QueuedUnchecked",
                 [] {
                   // The count bounds the walk: three visits to the same six bytes, then it ends
                   // without a match. A walk that ran until the area's end would never finish.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(3, {Entry(1, 0, 6)});
                   return MakeRecord(fields);
                 },
                 ResultOk},
        GateCase{"EntryLengthZero_OnWatermark_Checked",
                 [] {
                   // The entry matches at the first visit, before its length is used for anything,
                   // so the zero does not hide it from the check.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(2, {Entry(StreamExtWatermark, 0, 14)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        // Extension areas whose walk would read a head outside the area are
        // refused.
        GateCase{"ShortLengthLandsOnHeadThatDoesNotFit_Refused",
                 [] {
                   // The second head would start at offset 5 and need bytes 5 to 10, but the
                   // entries take only 6 bytes.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(2, {Entry(1, 5, 6)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        GateCase{"EntryHeadDoesNotFit_Refused",
                 [] {
                   // Just two bytes follow the area head, where the one announced entry needs six
                   // for its own head.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(1, {{1, 0}});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        GateCase{"CountBeyondEntries_Refused",
                 [] {
                   // After the first entry the walk stands at offset 6, the very end of the area,
                   // with two more entries still to read.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(3, {Entry(1, 6, 6)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged},
        GateCase{"LengthPastAreaBeforeLastEntry_Refused",
                 [] {
                   // The same length of 100 that is harmless in a last entry is refused here,
                   // because a second entry is counted and its head would lie outside the area.
                   RecordFields fields = PayloadFields();
                   fields.ext = Area(2, {Entry(1, 100, 14)});
                   return MakeRecord(fields);
                 },
                 ResultStreamDamaged}),
    CaseName());

// The walk's own positions: a length below 6 is a short hop, not an error.
TEST_F(AudioStreamMgrTest, FindStreamExt_ShortLength_IsTheDistanceToTheNextEntry) {
  // Calls the walk directly, because a push tells only whether a record was queued and not where
  // an entry was found.
  RecordFields fields = PayloadFields();
  // The second entry starts 5 bytes into the first: its type is the first
  // one's last length byte (0) and the first filler byte (0x5A).
  fields.ext = Area(2, {Entry(1, 5, 20)});
  RecordPtr record(MakeRecord(fields));
  const uint8_t* entry = nullptr;
  uint64_t room = 0;
  ASSERT_EQ(FindStreamExt(record.get(), 0x5A00, entry, room), StreamExtFind::Found);
  EXPECT_EQ(entry, StreamExtArea(record.get()) + StreamExtAreaHeadSize + 5);
  // The room runs from the found entry to the end of the area: 26 bytes in all, less 6 for the
  // area head and 5 for the hop, leaves 15.
  EXPECT_EQ(room, fields.ext.size() - StreamExtAreaHeadSize - 5);
  // Any other type: the second entry's length reaches past the area, and it
  // is the last one counted.
  EXPECT_EQ(FindStreamExt(record.get(), 7, entry, room), StreamExtFind::NotFound);
}

TEST_F(AudioStreamMgrTest, PopAndPeek_FollowDeliveryOrderAcrossSources) {
  Stream* a10 = AudioRecord(A, 10);
  Stream* a30 = AudioRecord(A, 30);
  // Pushed last but stamped between the two records of A, so neither push order nor one source
  // after the other would give the expected sequence.
  Stream* b20 = AudioRecord(B, 20);
  ASSERT_EQ(mgr.PushStream(a10), ResultOk);
  ASSERT_EQ(mgr.PushStream(a30), ResultOk);
  ASSERT_EQ(mgr.PushStream(b20), ResultOk);

  RecordPtr first(mgr.PopStream());
  EXPECT_EQ(first.get(), a10);
  EXPECT_EQ(mgr.PeekStream(), b20);
  EXPECT_EQ(mgr.PeekStream(), b20);  // peeking takes nothing
  // Takes the peeked record out of the queue without returning or releasing it. The pointer has to
  // be kept from PeekStream, or the record is lost.
  mgr.AdvanceStream();
  RecordPtr second(b20);  // AdvanceStream handed it over
  EXPECT_EQ(mgr.GetStreamCount(), 1u);
  RecordPtr third(mgr.PopStream());
  EXPECT_EQ(third.get(), a30);
  EXPECT_EQ(mgr.PopStream(), nullptr);
  mgr.AdvanceStream();  // harmless when empty
  EXPECT_TRUE(observer.frees.empty());
}

TEST_F(AudioStreamMgrTest, BlockStream_DiscardsQueued_LaterRecordsStillQueue) {
  // The pointers are not kept, because BlockStream below releases both records.
  ASSERT_EQ(mgr.PushStream(AudioRecord(A, 1)), ResultOk);
  ASSERT_EQ(mgr.PushStream(AudioRecord(A, 2)), ResultOk);
  Stream* b = AudioRecord(B, 3);
  ASSERT_EQ(mgr.PushStream(b), ResultOk);

  mgr.BlockStream(A);
  EXPECT_EQ(mgr.GetSourceStreamCount(A), 0u);
  EXPECT_EQ(mgr.GetStreamCount(), 1u);
  EXPECT_TRUE(observer.frees.empty());  // released with delete[], not given back
  ASSERT_NE(mgr.GetBlockList().Find(A), nullptr);
  // The entry outlives the discarded records: it is marked blocked and holds a data value of 0.
  EXPECT_EQ(mgr.GetBlockList().Find(A)->blocked, 1);
  EXPECT_EQ(mgr.GetBlockList().Find(A)->data, 0u);

  // The block list does not filter.
  Stream* later = AudioRecord(A, 0);
  // Stamp 0 lies before B's 3, so the late record also becomes the next one to be delivered. It
  // stays queued, as does B's, for the manager's destructor to give back.
  ASSERT_EQ(mgr.PushStream(later), ResultOk);
  EXPECT_EQ(mgr.GetSourceStreamCount(A), 1u);
  EXPECT_EQ(mgr.PeekStream(), later);

  // A source without records gets its entry too.
  mgr.BlockStream(MakeId(0x30, 0));
  EXPECT_NE(mgr.GetBlockList().Find(MakeId(0x30, 0)), nullptr);
  // One entry for A and one for the source just blocked; B never got one.
  EXPECT_EQ(mgr.GetBlockList().GetCount(), 2u);
}

TEST_F(AudioStreamMgrTest, RemoveStream_LeavesNoQueueNoEntry_OthersUntouched) {
  ASSERT_EQ(mgr.PushStream(AudioRecord(A, 1)), ResultOk);
  ASSERT_EQ(mgr.PushStream(AudioRecord(B, 2)), ResultOk);
  // Discards B's first record and makes its block entry. The push that follows gives B a queue
  // again, so that RemoveStream has both to clear.
  mgr.BlockStream(B);
  ASSERT_NE(mgr.GetBlockList().Find(B), nullptr);
  ASSERT_EQ(mgr.PushStream(AudioRecord(B, 3)), ResultOk);

  mgr.RemoveStream(B);  // blocked earlier
  EXPECT_EQ(mgr.GetBlockList().Find(B), nullptr);
  EXPECT_EQ(mgr.GetSourceStreamCount(B), 0u);
  // Removing an unknown source does nothing. In particular it adds no block entry, which
  // BlockStream and SkipStreamTo do for a source without records.
  mgr.RemoveStream(MakeId(0x40, 0));  // never seen
  EXPECT_EQ(mgr.GetBlockList().GetCount(), 0u);
  EXPECT_EQ(mgr.GetSourceStreamCount(A), 1u);
  // As with BlockStream, the discarded records do not go through the observer.
  EXPECT_TRUE(observer.frees.empty());
}

TEST_F(AudioStreamMgrTest, SkipStreamTo_DropsUpToTime_AndBlocks) {
  Stream* before = AudioRecord(A, 99);
  Stream* at = AudioRecord(A, 100);
  Stream* after = AudioRecord(A, 101);
  Stream* other = AudioRecord(B, 50);
  for (Stream* record : {before, at, after, other}) ASSERT_EQ(mgr.PushStream(record), ResultOk);

  // The time is inclusive: the records stamped 99 and 100 go, and 101 stays. B's record at 50 is
  // older but belongs to another source, so it is untouched.
  mgr.SkipStreamTo(A, 100);
  // Unlike BlockStream and RemoveStream, skipping gives the records back through the observer,
  // here in timestamp order.
  EXPECT_EQ(observer.frees, (std::vector<void*>{before, at}));
  EXPECT_EQ(mgr.GetSourceStreamCount(A), 1u);
  EXPECT_NE(mgr.GetBlockList().Find(A), nullptr);
  RecordPtr first(mgr.PopStream());
  RecordPtr second(mgr.PopStream());
  EXPECT_EQ(first.get(), other);
  EXPECT_EQ(second.get(), after);

  mgr.SkipStreamTo(MakeId(0x50, 0), 0);  // no records: the entry all the same
  EXPECT_NE(mgr.GetBlockList().Find(MakeId(0x50, 0)), nullptr);
}

TEST_F(AudioStreamMgrTest, ClearAndReset_GiveEveryRecordBack_AndEmptyBlockList) {
  Stream* a = AudioRecord(A, 1);
  Stream* b = AudioRecord(B, 1);
  ASSERT_EQ(mgr.PushStream(a), ResultOk);
  ASSERT_EQ(mgr.PushStream(b), ResultOk);
  // Adds a block entry for a source without records, so that Clear has a list to empty as well as
  // queues.
  mgr.SkipStreamTo(MakeId(0x60, 0), 0);

  mgr.Clear();
  EXPECT_EQ(observer.frees.size(), 2u);
  EXPECT_EQ(mgr.GetStreamCount(), 0u);
  EXPECT_EQ(mgr.GetBlockList().GetCount(), 0u);

  // Drops the two frees of Clear, so that the comparison after Reset sees only what Reset gave
  // back.
  observer.Forget();
  Stream* c = AudioRecord(A, 2);
  ASSERT_EQ(mgr.PushStream(c), ResultOk);
  mgr.BlockStream(B);
  mgr.Reset();
  EXPECT_EQ(observer.frees, std::vector<void*>{c});
  EXPECT_EQ(mgr.IsEmpty(), 1);
  EXPECT_EQ(mgr.GetBlockList().GetCount(), 0u);

  // Usable after Reset.
  Stream* d = AudioRecord(A, 3);
  ASSERT_EQ(mgr.PushStream(d), ResultOk);
  RecordPtr popped(mgr.PopStream());
  EXPECT_EQ(popped.get(), d);
}

TEST(AudioStreamMgrLifetimeTest, Destructor_GivesQueuedRecordsBack) {
  CountingMallocObserver observer;
  std::vector<void*> pushed;
  {
    // The inner block ends the manager while the observer and the list of pushed records are still
    // there to be compared.
    AudioStreamMgr mgr;
    mgr.SetObserver(&observer);
    for (int i = 0; i < 3; ++i) {
      // Two records go to A and one to B, so the destructor has more than one source to empty.
      pushed.push_back(AudioRecord(i == 1 ? B : A, i));
      ASSERT_EQ(mgr.PushStream(static_cast<Stream*>(pushed.back())), ResultOk);
    }
  }
  // The order in which the destructor gives records back is not part of the check, so both lists
  // are sorted. A record freed twice or not at all still makes them differ.
  std::sort(pushed.begin(), pushed.end());
  std::sort(observer.frees.begin(), observer.frees.end());
  EXPECT_EQ(observer.frees, pushed);
}

// As the audio client uses it: no observer. Discarded records are released
// with delete[]; AddressSanitizer reports any leak, double or mismatched
// release.
TEST(AudioStreamMgrLifetimeTest, NoObserver_DiscardsWithDeleteArray) {
  auto mgr = std::make_unique<AudioStreamMgr>();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(mgr->PushStream(AudioRecord(A, i)), ResultOk);
    ASSERT_EQ(mgr->PushStream(AudioRecord(B, i)), ResultOk);
  }
  // Each source holds stamps 0 to 3. A loses 0 and 1 and keeps 2 and 3, which Clear then discards
  // together with B's four.
  mgr->SkipStreamTo(A, 1);
  EXPECT_EQ(mgr->GetSourceStreamCount(A), 2u);
  mgr->Clear();
  EXPECT_EQ(mgr->GetStreamCount(), 0u);
  // Queued again after Clear, so that Reset has a record to release and is not run on an empty
  // manager.
  ASSERT_EQ(mgr->PushStream(AudioRecord(A, 0)), ResultOk);
  mgr->Reset();
  EXPECT_EQ(mgr->GetStreamCount(), 0u);
  ASSERT_EQ(mgr->PushStream(AudioRecord(A, 0)), ResultOk);
  ASSERT_EQ(mgr->PushStream(AudioRecord(B, 0)), ResultOk);
  // The records pushed just before are still queued, so this covers the destructor's way of
  // releasing them.
  mgr.reset();
}

TEST(AudioStreamMgrFactoryTest, CreateAudioStreamMgr_MakesAWorkingManager) {
  StreamMgr* made = nullptr;
  ASSERT_EQ(CreateAudioStreamMgr(made), ResultOk);
  ASSERT_NE(made, nullptr);
  // Deletes through the StreamMgr interface, as a host does that knows nothing of AudioStreamMgr.
  std::unique_ptr<StreamMgr> mgr(made);
  Stream* record = AudioRecord(A, 1);
  ASSERT_EQ(mgr->PushStream(record), ResultOk);
  ASSERT_EQ(mgr->PushStream(AudioRecord(A, 2)), ResultOk);  // left for the destructor
  RecordPtr popped(mgr->PopStream());
  EXPECT_EQ(popped.get(), record);
}

// ---- Decoding ---------------------------------------------------------

// An encoded audio record with every header field that a decode copies set
// to something recognisable, and a stamped extension area.
Stream* EncodedRecord(const StreamId& id = A) {
  // The values are chosen to show mistakes: the negative timestamp must keep its sign, the 16
  // descriptor bytes 0xE0 to 0xEF must not remain in the decoded header, and the stamped area
  // makes an output extSize of 0 prove that the extension was not copied.
  RecordFields fields;
  fields.encoded = 1;
  fields.flags = 0xA5;
  fields.frameKind = FrameKindSync;
  fields.id = id;
  fields.timestamp = -123456789;
  for (int i = 0; i < 16; ++i) fields.desc.push_back(static_cast<uint8_t>(0xE0 + i));
  for (int i = 0; i < 32; ++i) fields.payload.push_back(static_cast<uint8_t>(0x40 + i));
  return StampedRecord(fields, WatermarkExtSize);
}

// The header that a decode of `in` must produce: every byte 0 but the ones
// the decode sets.
std::vector<uint8_t> ExpectedDecodedHeader(const Stream* in, uint32_t produced, uint16_t channels,
                                           uint32_t sampleRate, uint16_t bitsPerSample) {
  // Compared byte for byte with a real header, so a byte that the decode leaves unset, such as a
  // rest of the encoded descriptor or of the block's earlier contents, fails the test just as a
  // wrong field does.
  std::vector<uint8_t> bytes(StreamHeaderSize, 0);
  auto* header = reinterpret_cast<Stream*>(bytes.data());
  header->magic = StreamMagic;
  header->mediaType = MediaTypeAudio;
  header->flags = in->flags;
  header->frameKind = in->frameKind;
  header->encoded = 0;
  header->desc.audioRaw.channels = channels;
  header->desc.audioRaw.sampleRate = sampleRate;
  header->desc.audioRaw.bitsPerSample = bitsPerSample;
  header->streamId = in->streamId;
  header->timestamp = in->timestamp;
  header->dataSize = produced;
  header->extSize = 0;
  return bytes;
}

std::vector<uint8_t> HeaderBytes(const Stream* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(bytes, bytes + StreamHeaderSize);
}

// Covers all of the record by its own sizes: header, payload and extension area. Comparing copies
// from before and after a call shows that the input was not changed.
std::vector<uint8_t> RecordBytes(const Stream* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(bytes, bytes + StreamTotalSize(record));
}

using DecodeFn = int (StreamMgr::*)(const Stream*, Stream**);

// Stands for "not written".
Stream* const Untouched = reinterpret_cast<Stream*>(uintptr_t{0x1});

// Each row runs through both decode entry points, which must refuse it alike.
struct ArgumentCase {
  std::string name;
  std::function<Stream*()> make;  // null for a null record
  bool nullOut;
  int expected;
};

class AudioStreamMgrDecodeArgumentTest : public AudioStreamMgrTest,
                                         public testing::WithParamInterface<ArgumentCase> {};

TEST_P(AudioStreamMgrDecodeArgumentTest, RefusedBeforeAnyAllocationOrDecoder) {
  const ArgumentCase& c = GetParam();
  mgr.LoadCodecs();  // so that a call into the codec manager would show
  RecordPtr in(c.make ? c.make() : nullptr);
  const std::vector<uint8_t> before = in ? RecordBytes(in.get()) : std::vector<uint8_t>{};
  for (const DecodeFn decode : {&StreamMgr::DecodeStream, &StreamMgr::DecodeStreamEx}) {
    Stream* out = Untouched;
    EXPECT_EQ((mgr.*decode)(in.get(), c.nullOut ? nullptr : &out), c.expected);
    // A refused argument leaves the caller's pointer as it was, whereas a decode that fails later
    // sets it to null. In the null-out row this holds trivially, as the variable is never passed.
    EXPECT_EQ(out, Untouched);
  }
  EXPECT_TRUE(observer.mallocs.empty());
  // Plug-ins are loaded, so an empty call list means that the refusal came before any of them was
  // asked.
  EXPECT_TRUE(TestPluginProbe::Calls().empty());
  if (in) {
    EXPECT_EQ(RecordBytes(in.get()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, AudioStreamMgrDecodeArgumentTest,
                         testing::Values(ArgumentCase{"NullRecord", nullptr, false,
                                                      ResultInvalidParam},
                                         ArgumentCase{"NullOut", [] { return EncodedRecord(); },
                                                      true, ResultInvalidParam},
                                         ArgumentCase{"Video",
                                                      [] {
                                                        Stream* record = EncodedRecord();
                                                        record->mediaType = MediaTypeVideo;
                                                        return record;
                                                      },
                                                      false, ResultMediaTypeMismatch},
                                         ArgumentCase{"VideoWithoutMagic_MediaTypeFirst",
                                                      [] {
                                                        // Two things are wrong with this record, and the
                                                        // answer shows which is looked at first: the media
                                                        // type.
                                                        Stream* record = EncodedRecord();
                                                        record->mediaType = MediaTypeVideo;
                                                        record->magic = 'x';
                                                        return record;
                                                      },
                                                      false, ResultMediaTypeMismatch},
                                         ArgumentCase{"MagicNotM",
                                                      [] {
                                                        Stream* record = EncodedRecord();
                                                        record->magic = 'M';
                                                        return record;
                                                      },
                                                      false, ResultInvalidParam},
                                         ArgumentCase{"NotEncoded",
                                                      [] {
                                                        Stream* record = EncodedRecord();
                                                        record->encoded = 0;
                                                        return record;
                                                      },
                                                      false, ResultInvalidParam}),
                         CaseName());

TEST_F(AudioStreamMgrTest, Decode_NoPluginsLoaded_GivesTheBufferBack) {
  RecordPtr in(EncodedRecord());
  auto expectFailedDecode = [&]() {
    // The lambda runs twice, so the observer's lists are emptied first and then hold the buffers
    // of one attempt only.
    observer.Forget();
    Stream* out = Untouched;
    EXPECT_EQ(mgr.DecodeStream(in.get(), &out), ResultDecoderFailed);
    EXPECT_EQ(out, nullptr);
    // The output buffer is taken before a decoder is looked for and has a fixed size, whatever the
    // input's size. That is why even a decode without plug-ins allocates once and has to give the
    // block back.
    ASSERT_EQ(observer.mallocSizes, std::vector<uint64_t>{DecodedStreamSize});
    EXPECT_EQ(observer.frees, observer.mallocs);
  };
  {
    SCOPED_TRACE("before LoadCodecs");
    expectFailedDecode();
  }

  mgr.LoadCodecs();
  Stream* out = nullptr;
  ASSERT_EQ(mgr.DecodeStream(in.get(), &out), ResultOk);
  observer.Free(out);
  // The source's decoder is kept after the call for its next records.
  EXPECT_EQ(mgr.GetCodecMgr().GetDecoderCount(), 1u);

  // Ends the decoders and also drops the loaded plug-ins, so decoding fails again until LoadCodecs
  // is called anew.
  mgr.Reset();
  EXPECT_EQ(mgr.GetCodecMgr().GetDecoderCount(), 0u);
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
  {
    SCOPED_TRACE("after Reset");
    expectFailedDecode();
  }
}

TEST_F(AudioStreamMgrTest, Decode_MallocFails_NoMemory_OutNotWritten) {
  mgr.LoadCodecs();
  observer.failMalloc = true;
  RecordPtr in(EncodedRecord());
  Stream* out = Untouched;
  EXPECT_EQ(mgr.DecodeStream(in.get(), &out), ResultNoMemory);
  // With no buffer there is nothing to hand back, so the pointer is not even set to null, unlike
  // after a failure in the decoder.
  EXPECT_EQ(out, Untouched);
  EXPECT_EQ(observer.mallocSizes.size(), 1u);
  EXPECT_TRUE(observer.frees.empty());
  // The buffer comes first: when it cannot be had, no plug-in is asked and no decoder is made for
  // the source.
  EXPECT_TRUE(TestPluginProbe::CallsOf(TestCodec).empty());
}

struct SuccessCase {
  std::string name;
  DecodeFn decode;
  VantuTest::DecodeBehaviour behaviour;
};

class AudioStreamMgrDecodeSuccessTest : public AudioStreamMgrTest,
                                        public testing::WithParamInterface<SuccessCase> {};

TEST_P(AudioStreamMgrDecodeSuccessTest, Decode_BuildsPcmRecord) {
  const SuccessCase& c = GetParam();
  TestPluginProbe::SetDecode(TestCodec, c.behaviour);
  mgr.LoadCodecs();
  RecordPtr in(EncodedRecord());
  const std::vector<uint8_t> before = RecordBytes(in.get());

  Stream* out = Untouched;
  ASSERT_EQ((mgr.*c.decode)(in.get(), &out), ResultOk);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out, Untouched);
  // The record handed out is the very block that the observer allocated, so the caller must
  // release it through the observer.
  ASSERT_EQ(observer.mallocs, std::vector<void*>{out});
  EXPECT_EQ(observer.mallocSizes, std::vector<uint64_t>{DecodedStreamSize});
  EXPECT_TRUE(observer.frees.empty());

  // Unless the row forces a size, the test decoder copies its input, which makes the output as
  // long as the 32-byte payload.
  const uint32_t produced =
      c.behaviour.forceProduced ? c.behaviour.produced : uint32_t{in->dataSize};
  const bool setDesc = c.behaviour.setDesc;
  // A decoder that sets no description leaves the manager's defaults standing: one channel, 8000
  // Hz, 16 bits.
  EXPECT_EQ(HeaderBytes(out),
            ExpectedDecodedHeader(in.get(), produced, setDesc ? c.behaviour.channels : 1,
                                  setDesc ? c.behaviour.sampleRate : 8000,
                                  setDesc ? c.behaviour.bitsPerSample : 16));
  if (!c.behaviour.forceProduced) {
    EXPECT_EQ(0, std::memcmp(StreamPayload(out), StreamPayload(in.get()), in->dataSize));
  }
  EXPECT_EQ(RecordBytes(in.get()), before);  // the input is left as it was
  EXPECT_EQ(mgr.GetStreamCount(), 0u);       // and decoding queues nothing

  const std::vector<std::string> calls = TestPluginProbe::CallsOf(TestCodec);
  // The exact sequence of a source's first decode: the plug-in makes an instance, accepts the
  // format, is readied by Open and Start, and only then decodes.
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "IsSupported", "Open", "Start", "Decode"}));
  for (const VantuTest::PluginCall& call : TestPluginProbe::Calls()) {
    if (call.call == "IsSupported" || call.call == "Open") {
      EXPECT_EQ(call.role, AudioDecoderCaps);
      // The plug-in is shown the input's descriptor bytes unchanged, both when asked and when
      // opened.
      EXPECT_EQ(0, std::memcmp(call.format.data(), in->desc.bytes, call.format.size()));
    }
  }
  observer.Free(out);
}

// All three values differ from the defaults of 1, 8000 and 16, so a value that the manager failed
// to take over would show.
VantuTest::DecodeBehaviour SetsDesc() {
  VantuTest::DecodeBehaviour behaviour;
  behaviour.setDesc = true;
  behaviour.channels = 2;
  behaviour.sampleRate = 48000;
  behaviour.bitsPerSample = 24;
  return behaviour;
}

// Makes the test decoder report `produced` bytes whatever its input, to probe the limit of the
// output buffer from both sides.
VantuTest::DecodeBehaviour Produces(uint32_t produced) {
  VantuTest::DecodeBehaviour behaviour;
  behaviour.forceProduced = true;
  behaviour.produced = produced;
  return behaviour;
}

// DecodedDataCapacity is the largest size still accepted; one byte more is a decoder fault in the
// failure suite. Producing 0 bytes is a success too and gives a record with an empty payload.
INSTANTIATE_TEST_SUITE_P(
    Decoders, AudioStreamMgrDecodeSuccessTest,
    testing::Values(SuccessCase{"CopiesPayload", &StreamMgr::DecodeStream, {}},
                    SuccessCase{"Ex", &StreamMgr::DecodeStreamEx, {}},
                    SuccessCase{"DecoderSetsDesc", &StreamMgr::DecodeStream, SetsDesc()},
                    SuccessCase{"FillsTheRoomExactly", &StreamMgr::DecodeStream,
                                Produces(DecodedDataCapacity)},
                    SuccessCase{"ProducesNothing", &StreamMgr::DecodeStream, Produces(0)}),
    CaseName());

struct FailureCase {
  std::string name;
  VantuTest::DecodeBehaviour behaviour;
  // False makes the test plug-in turn the format down, so that no decoder is found at all.
  bool accept;
  int expected;
};

VantuTest::DecodeBehaviour Fails(int result) {
  VantuTest::DecodeBehaviour behaviour;
  behaviour.result = result;
  return behaviour;
}

class AudioStreamMgrDecodeFailureTest : public AudioStreamMgrTest,
                                        public testing::WithParamInterface<FailureCase> {};

TEST_P(AudioStreamMgrDecodeFailureTest, Decode_GivesTheBufferBack_OutNull) {
  const FailureCase& c = GetParam();
  TestPluginProbe::SetDecode(TestCodec, c.behaviour);
  TestPluginProbe::SetAccept(TestCodec, c.accept);
  mgr.LoadCodecs();
  RecordPtr in(EncodedRecord());
  Stream* out = Untouched;
  EXPECT_EQ(mgr.DecodeStream(in.get(), &out), c.expected);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(observer.mallocs.size(), 1u);
  // The same block comes back exactly once, whether no decoder was found, the decoder failed or it
  // claimed too much.
  EXPECT_EQ(observer.frees, observer.mallocs);
  EXPECT_EQ(mgr.GetStreamCount(), 0u);
}

// The largest 32-bit claim guards the comparison itself: a sum with the header size in 32 bits
// would wrap to a small number and pass. The rows with 7 and -3 show that a decoder's own result
// reaches the caller unchanged, whatever its sign.
INSTANTIATE_TEST_SUITE_P(
    Decoders, AudioStreamMgrDecodeFailureTest,
    testing::Values(FailureCase{"ClaimsMoreThanTheRoom", Produces(DecodedDataCapacity + 1), true,
                                ResultDecoderFault},
                    FailureCase{"ClaimsFarMoreThanTheRoom", Produces(0xFFFFFFFF), true,
                                ResultDecoderFault},
                    FailureCase{"OwnErrorPassedThrough", Fails(7), true, 7},
                    FailureCase{"NegativeErrorPassedThrough", Fails(-3), true, -3},
                    FailureCase{"NoPluginAccepts", {}, false, ResultDecoderFailed}),
    CaseName());

TEST_F(AudioStreamMgrTest, RemoveStream_ReleasesTheSourcesDecoder) {
  mgr.LoadCodecs();
  RecordPtr inA(EncodedRecord(A));
  RecordPtr inB(EncodedRecord(B));
  // One decode for each source gives each its own decoder, which the two counts below confirm.
  for (const Stream* in : {inA.get(), inB.get()}) {
    Stream* out = nullptr;
    ASSERT_EQ(mgr.DecodeStream(in, &out), ResultOk);
    observer.Free(out);
  }
  ASSERT_EQ(mgr.GetCodecMgr().GetDecoderCount(), 2u);
  ASSERT_EQ(TestPluginProbe::LiveInstances(), 2);

  mgr.RemoveStream(A);
  EXPECT_EQ(mgr.GetCodecMgr().GetDecoderCount(), 1u);
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 1);
  Stream* out = nullptr;
  ASSERT_EQ(mgr.DecodeStream(inB.get(), &out), ResultOk);  // B's decoder still serves
  observer.Free(out);
  // Still one instance: B was served by the decoder it had, not by a new one made after the
  // removal.
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 1);
}

// Without an observer the output comes from new uint8_t[] and goes back with
// delete[]; AddressSanitizer checks both the release on failure and that the
// caller's delete[] matches.
TEST(AudioStreamMgrNoObserverTest, Decode_AllocatesWithNewArray) {
  // This test has no fixture, so it clears the shared probe itself.
  TestPluginProbe::Reset();
  AudioStreamMgr mgr;
  RecordPtr in(EncodedRecord());

  Stream* out = Untouched;
  EXPECT_EQ(mgr.DecodeStream(in.get(), &out), ResultDecoderFailed);  // nothing loaded
  EXPECT_EQ(out, nullptr);

  mgr.LoadCodecs();
  out = Untouched;
  ASSERT_EQ(mgr.DecodeStream(in.get(), &out), ResultOk);
  ASSERT_NE(out, nullptr);
  RecordPtr decoded(out);
  EXPECT_EQ(HeaderBytes(out), ExpectedDecodedHeader(in.get(), in->dataSize, 1, 8000, 16));

  // Set after the source has its decoder. The new behaviour reaches that decoder, so this covers a
  // failure on a later record and not just on the first.
  TestPluginProbe::SetDecode(TestCodec, Produces(DecodedDataCapacity + 1));
  out = Untouched;
  EXPECT_EQ(mgr.DecodeStream(in.get(), &out), ResultDecoderFault);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace Vantu
