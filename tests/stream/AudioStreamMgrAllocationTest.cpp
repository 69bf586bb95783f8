// Every allocation of the stream manager's operations failed in turn, as a
// host that decodes with its own manager meets them: each answers its
// documented result, changes nothing and leaks nothing (LeakSanitizer in the
// sanitizer tree).
#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <Vantu/AudioFormat.h>

#include "support/CaseName.h"
#include "support/FailingAllocator.h"
#include "support/PlainMallocObserver.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace VantuTest {
namespace {

using Vantu::ResultNoMemory;
using Vantu::ResultOk;
using Vantu::Stream;
using Vantu::StreamMgr;

// Deletes through the StreamMgr pointer that the factory returned, so a test that stops at a
// failed assertion still releases its manager.
struct MgrDeleter {
  void operator()(StreamMgr* mgr) const { delete mgr; }
};
using MgrPtr = std::unique_ptr<StreamMgr, MgrDeleter>;

// Answers null when the factory fails, for the caller to assert on. Callers disarm the failing
// allocator first, so that none of the manager's own setup counts as an allocation under test.
MgrPtr MakeMgr() {
  StreamMgr* mgr = nullptr;
  if (Vantu::CreateAudioStreamMgr(mgr) != ResultOk) return nullptr;
  return MgrPtr(mgr);
}

// The raw pointer suits PushStream: a push that succeeds passes the record to the manager, while
// after a refused push or a pop it has to go to DeleteRecord.
Stream* Record(uint32_t source, int64_t timestamp) {
  RecordFields fields;
  fields.id = MakeId(source, 0);
  fields.timestamp = timestamp;
  fields.payload = {1, 2, 3};
  return MakeRecord(fields);
}

TEST(AudioStreamMgrAllocationTest, CreateAudioStreamMgr_NoMemory_LeavesMgrAsItWas) {
  // Unlike the later sweeps, this body neither disarms nor arms anything: the failure is already
  // set when it is entered, and the create is the first call that can meet it.
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    // Address 1 is never dereferenced. It tells a pointer left alone from one set to null, which a
    // null start value could not.
    StreamMgr* const sentinel = reinterpret_cast<StreamMgr*>(uintptr_t{0x1});
    StreamMgr* mgr = sentinel;
    int result = -1;
    try {
      result = Vantu::CreateAudioStreamMgr(mgr);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "std::bad_alloc left CreateAudioStreamMgr at allocation " << nth;
    }
    // True when the chosen allocation was reached and failed. Otherwise the create needed fewer
    // than nth allocations, and the manager it made has to work.
    if (DisarmAllocationFailure()) {
      EXPECT_EQ(result, ResultNoMemory) << "allocation " << nth;
      EXPECT_EQ(mgr, sentinel);
      return;
    }
    ASSERT_EQ(result, ResultOk);
    // Owned before the next assertion, so that an early return cannot leak the manager.
    MgrPtr owned(mgr);
    Stream* record = Record(1, 5);
    ASSERT_EQ(owned->PushStream(record), ResultOk);
    EXPECT_EQ(owned->PopStream(), record);
    DeleteRecord(record);
  });
  ReportSweep("CreateAudioStreamMgr", points);
  EXPECT_GE(points, 4u);  // the manager and its parts
}

// Pushes into a manager that holds `sources` sources with `perSource` records
// each: the swept push is of a new source, or of the first source.
struct PushCase {
  std::string name;
  // Their ids start at 100 and go up by one.
  int sources;
  int perSource;
  // True pushes for source 1, which is not queued yet; false pushes for source 100.
  bool newSource;
};

class AudioStreamMgrPushAllocationTest : public testing::TestWithParam<PushCase> {};

TEST_P(AudioStreamMgrPushAllocationTest, PushStream_NoMemory_ChangesNothing) {
  const PushCase& c = GetParam();
  const uint64_t points = SweepAllocations([&c](uint64_t nth) {
    // The queue is built with failures off, and the allocator is armed again just before the swept
    // push. Otherwise nth would count allocations of this setup.
    DisarmAllocationFailure();
    MgrPtr mgr = MakeMgr();
    ASSERT_TRUE(mgr);
    std::vector<Stream*> queued;
    for (int s = 0; s < c.sources; ++s) {
      for (int r = 0; r < c.perSource; ++r) {
        // Record r of source s is stamped r * 10 + s, so the third record of the first source has
        // 20 and every stamp is 0 or more.
        queued.push_back(Record(100 + s, r * 10 + s));
        ASSERT_EQ(mgr->PushStream(queued.back()), ResultOk);
      }
    }
    // Stamp -1 lies before everything queued, so the new record belongs at the front of the order
    // and not at its end.
    Stream* swept = Record(c.newSource ? 1 : 100, -1);
    const uint64_t before = mgr->GetStreamCount();
    FailNthAllocation(nth);
    int result = -1;
    try {
      result = mgr->PushStream(swept);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "std::bad_alloc left PushStream at allocation " << nth;
    }
    // Disarmed before the checks, because the vectors and messages below allocate too.
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, ResultNoMemory) << "allocation " << nth;
      EXPECT_EQ(mgr->GetStreamCount(), before);
      // A new source must not stay behind as a source that counts a record, and a known one keeps
      // exactly its earlier records.
      EXPECT_EQ(mgr->GetSourceStreamCount(swept->streamId),
                c.newSource ? 0u : uint64_t(c.perSource));
      DeleteRecord(swept);  // still ours
    } else {
      ASSERT_EQ(result, ResultOk);
      queued.push_back(swept);
    }
    // Everything queued comes out once, and the manager takes more.
    std::vector<Stream*> popped;
    while (Stream* record = mgr->PopStream()) popped.push_back(record);
    // Sorting both lists compares them as sets of pointers, since delivery order is not the point
    // here. A lost record or one delivered twice still makes them differ.
    std::sort(popped.begin(), popped.end());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(popped, queued) << "allocation " << nth;
    for (Stream* record : popped) DeleteRecord(record);
    // Source 1 again: in the new-source rows this is the very source whose insertion failed, and
    // it must be possible to add it now.
    Stream* after = Record(1, 0);
    ASSERT_EQ(mgr->PushStream(after), ResultOk);
    EXPECT_EQ(mgr->PopStream(), after);
    DeleteRecord(after);
  });
  ReportSweep(c.name, points);
  // With no allocation at all, the sweep would have tested nothing.
  EXPECT_GE(points, 1u);
}

// Each name gives the place that the swept push takes: with 8 sources of one record each, the new
// source is the ninth; with one source of 2 records, the push is its third record.
INSTANTIATE_TEST_SUITE_P(States, AudioStreamMgrPushAllocationTest,
                         testing::Values(PushCase{"FirstSource", 0, 0, true},
                                         PushCase{"NinthSource", 8, 1, true},
                                         PushCase{"SixtyFifthSource", 64, 1, true},
                                         PushCase{"ThirdRecord", 1, 2, false},
                                         PushCase{"NinthRecord", 1, 8, false}),
                         CaseName());

// ---- The codec plug-ins of the library's codec folder ---------------------

// 160 G.711 mu-law bytes, which the g711 plug-in decodes into 320 bytes.
RecordPtr MuLawRecord() {
  RecordFields fields;
  fields.encoded = 1;
  fields.id = MakeId(9, 0);
  Vantu::AudioEncDesc desc{};
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecPcmu, 8000, 1);
  // The whole descriptor area goes into the record, not just the fields that SetAudioFormat was
  // given.
  fields.desc.assign(desc.data, desc.data + sizeof desc.data);
  fields.payload.assign(160, 0xFF);
  return RecordPtr(MakeRecord(fields));
}

// Decodes `in` once with everything disarmed; ResultOk and 16-bit samples.
void ExpectG711Decodes(StreamMgr& mgr, PlainMallocObserver& observer, const Stream* in) {
  // A failed assertion here returns from this helper only; the calling test goes on.
  Stream* out = nullptr;
  ASSERT_EQ(mgr.DecodeStream(in, &out), ResultOk);
  EXPECT_EQ(uint32_t{out->dataSize}, 2 * uint32_t{in->dataSize});
  observer.Free(out);
}

TEST(AudioStreamMgrAllocationTest, LoadCodecs_NoMemory_LoadsNone_AndALaterLoadWorks) {
  const RecordPtr in = MuLawRecord();
  const uint64_t points = SweepAllocations([&in](uint64_t nth) {
    DisarmAllocationFailure();
    // Declared outside the inner block, so that it outlives the manager and can be asked for
    // outstanding buffers once the manager is gone.
    PlainMallocObserver observer;
    {
      MgrPtr mgr = MakeMgr();
      ASSERT_TRUE(mgr);
      mgr->SetObserver(&observer);
      FailNthAllocation(nth);
      try {
        mgr->LoadCodecs();
      } catch (...) {
        ADD_FAILURE() << "an exception left LoadCodecs at allocation " << nth;
      }
      // LoadCodecs reports nothing that this test reads, so a failed load shows only in the
      // decode, which finds no decoder. The second load runs with failures off and must make up
      // for the first.
      if (DisarmAllocationFailure()) {
        Stream* out = nullptr;
        EXPECT_EQ(mgr->DecodeStream(in.get(), &out), Vantu::ResultDecoderFailed)
            << "allocation " << nth;
        EXPECT_EQ(out, nullptr);
        mgr->LoadCodecs();
      }
      ExpectG711Decodes(*mgr, observer, in.get());
    }
    EXPECT_EQ(observer.Outstanding(), 0) << "allocation " << nth;
  });
  ReportSweep("LoadCodecs", points);
  EXPECT_GE(points, 4u);  // the folder's path, its listing, the loader and its tables
}

TEST(AudioStreamMgrAllocationTest, DecodeStream_NoMemory_GivesTheBufferBack_AndTheNextDecodes) {
  const RecordPtr in = MuLawRecord();
  int noMemory = 0;
  const uint64_t points = SweepAllocations([&](uint64_t nth) {
    DisarmAllocationFailure();
    PlainMallocObserver observer;
    {
      MgrPtr mgr = MakeMgr();
      ASSERT_TRUE(mgr);
      mgr->SetObserver(&observer);
      // Loaded before arming, so the sweep covers the first decode alone, including the making of
      // the source's decoder.
      mgr->LoadCodecs();
      Stream* out = nullptr;
      int result = -1;
      FailNthAllocation(nth);
      try {
        // Even values of nth go through DecodeStreamEx and odd ones through DecodeStream, so one
        // sweep exercises both entry points, each at every other allocation.
        result = (nth % 2 == 0) ? mgr->DecodeStreamEx(in.get(), &out)
                                : mgr->DecodeStream(in.get(), &out);
      } catch (...) {
        ADD_FAILURE() << "an exception left DecodeStream at allocation " << nth;
      }
      if (DisarmAllocationFailure()) {
        // The cache entry answers ResultNoMemory; a plug-in whose create
        // cannot allocate yields null, and the scan goes on to the next.
        if (result == ResultNoMemory) ++noMemory;
        EXPECT_TRUE(result == ResultNoMemory || result == ResultOk ||
                    result == Vantu::ResultDecoderFailed)
            << "result " << result << " at allocation " << nth;
      }
      // Also reached after a failed allocation, when another plug-in took over, so the output is
      // released by result and not by whether a failure fired.
      if (result == ResultOk) {
        observer.Free(out);
      } else {
        EXPECT_EQ(out, nullptr) << "allocation " << nth;
        // Checked while the manager still lives: the output buffer must come back from the failed
        // call itself, not from the destructor.
        EXPECT_EQ(observer.Outstanding(), 0) << "allocation " << nth;
      }
      // The same manager and source decode again, so a failure must not be remembered for the
      // source.
      ExpectG711Decodes(*mgr, observer, in.get());
    }
    EXPECT_EQ(observer.Outstanding(), 0) << "allocation " << nth;
  });
  ReportSweep("DecodeStream (g711)", points);
  EXPECT_GE(points, 1u);
  // Without this, the sweep could pass although no allocation was ever answered with
  // ResultNoMemory.
  EXPECT_GE(noMemory, 1);
}

}  // namespace
}  // namespace VantuTest
