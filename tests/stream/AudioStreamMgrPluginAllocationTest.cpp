// Every allocation of LoadCodecs and of a first DecodeStream failed in turn,
// with the test plug-ins of tests/fault-bin/Plugins/Codec (fault.hostile,
// two modules that the loader skips, fault.good) and their probe, which
// allocates inside every plug-in call. A failure in the library answers its
// documented result; one inside a plug-in call is that call's failure
// (contained). Either way nothing escapes, nothing leaks (LeakSanitizer in
// the sanitizer tree), every instance made is deleted, and the manager
// decodes afterwards.
#include "codec/CodecMgr.h"
#include "stream/AudioStreamMgr.h"

#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "plugins/TestPluginProbe.h"
#include "support/CaseName.h"
#include "support/FailingAllocator.h"
#include "support/PlainMallocObserver.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>

namespace VantuTest {
namespace {

using Vantu::AudioStreamMgr;
using Vantu::ResultDecoderFailed;
using Vantu::ResultDecoderFault;
using Vantu::ResultNoMemory;
using Vantu::ResultOk;
using Vantu::Stream;

RecordPtr EncodedRecord() {
  RecordFields fields;
  fields.encoded = 1;
  fields.id = MakeId(7, 1);
  for (int i = 0; i < 40; ++i) fields.payload.push_back(static_cast<uint8_t>(i));
  return RecordPtr(MakeRecord(fields));
}

// Decodes `in` once with everything disarmed; ResultOk expected.
void ExpectDecodes(AudioStreamMgr& mgr, PlainMallocObserver& observer, const Stream* in) {
  Stream* out = nullptr;
  ASSERT_EQ(mgr.DecodeStream(in, &out), ResultOk);
  EXPECT_EQ(uint32_t{out->dataSize}, uint32_t{in->dataSize});
  observer.Free(out);
}

TEST(AudioStreamMgrPluginAllocationTest, LoadCodecs_NoMemory_LoadsNothing_LeaksNothing) {
  const RecordPtr in = EncodedRecord();
  const uint64_t points = SweepAllocations([&in](uint64_t nth) {
    DisarmAllocationFailure();
    TestPluginProbe::Reset();
    PlainMallocObserver observer;
    {
      AudioStreamMgr mgr;
      mgr.SetObserver(&observer);
      FailNthAllocation(nth);
      try {
        mgr.LoadCodecs();
      } catch (...) {
        ADD_FAILURE() << "an exception left LoadCodecs at allocation " << nth;
      }
      if (DisarmAllocationFailure()) {
        // The plug-ins' entry points allocate nothing: every failure is
        // the load's, which then holds no loader.
        EXPECT_EQ(mgr.GetCodecMgr().IsLoaded(), 0) << "allocation " << nth;
        Stream* out = nullptr;
        EXPECT_EQ(mgr.DecodeStream(in.get(), &out), ResultDecoderFailed) << "allocation " << nth;
        EXPECT_EQ(out, nullptr);
        mgr.LoadCodecs();
      }
      ASSERT_EQ(mgr.GetCodecMgr().IsLoaded(), 1);
      ExpectDecodes(mgr, observer, in.get());
    }
    EXPECT_EQ(TestPluginProbe::LiveInstances(), 0) << "allocation " << nth;
    EXPECT_EQ(observer.Outstanding(), 0) << "allocation " << nth;
  });
  ReportSweep("LoadCodecs (test plug-ins)", points);
  // The folder's path, its listing, the loader and its tables at least.
  EXPECT_GE(points, 4u);
}

struct DecodeSweepCase {
  const char* name;
  bool observer;  // with a MallocObserver; else the output comes from new[]
  bool ex;        // DecodeStreamEx
};

class AudioStreamMgrPluginDecodeAllocationTest : public testing::TestWithParam<DecodeSweepCase> {};

TEST_P(AudioStreamMgrPluginDecodeAllocationTest, FirstDecode_NoMemory_GivesTheBufferBack) {
  const DecodeSweepCase& c = GetParam();
  const RecordPtr in = EncodedRecord();
  int noMemory = 0;
  const uint64_t points = SweepAllocations([&](uint64_t nth) {
    DisarmAllocationFailure();
    TestPluginProbe::Reset();
    PlainMallocObserver observer;
    {
      AudioStreamMgr mgr;
      if (c.observer) mgr.SetObserver(&observer);
      mgr.LoadCodecs();
      ASSERT_EQ(mgr.GetCodecMgr().IsLoaded(), 1);
      Stream* const untouched = reinterpret_cast<Stream*>(uintptr_t{0x1});
      Stream* out = untouched;
      int result = -1;
      FailNthAllocation(nth);
      try {
        result = c.ex ? mgr.DecodeStreamEx(in.get(), &out) : mgr.DecodeStream(in.get(), &out);
      } catch (...) {
        ADD_FAILURE() << "an exception left DecodeStream at allocation " << nth;
      }
      const bool failed = DisarmAllocationFailure();
      if (result == ResultOk) {
        ASSERT_NE(out, nullptr);
        if (c.observer) {
          observer.Free(out);
        } else {
          DeleteRecord(out);
        }
      } else {
        // Not written when no output buffer could be had, null once one was.
        EXPECT_TRUE(out == nullptr || (result == ResultNoMemory && out == untouched))
            << "allocation " << nth;
      }
      if (failed) {
        // The library's own allocations answer ResultNoMemory. One inside a
        // plug-in call fails that call: a create that yields null passes to
        // fault.good (ResultOk); an IsSupported that throws does the same,
        // an Open or Start that throws fails the request, a Decode that
        // throws is a decoder fault.
        if (result == ResultNoMemory) ++noMemory;
        EXPECT_TRUE(result == ResultNoMemory || result == ResultOk ||
                    result == ResultDecoderFailed || result == ResultDecoderFault)
            << "result " << result << " at allocation " << nth;
      }
      // The manager goes on: the next record of the source decodes.
      mgr.SetObserver(&observer);
      ExpectDecodes(mgr, observer, in.get());
    }
    EXPECT_EQ(TestPluginProbe::LiveInstances(), 0) << "allocation " << nth;
    EXPECT_EQ(observer.Outstanding(), 0) << "allocation " << nth;
  });
  ReportSweep(c.name, points);
  // At least the instance that fault.hostile's create makes and the cache
  // entry, and the output without an observer.
  EXPECT_GE(points, c.observer ? 2u : 3u);
  EXPECT_GE(noMemory, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, AudioStreamMgrPluginDecodeAllocationTest,
                         testing::Values(DecodeSweepCase{"WithObserver", true, false},
                                         DecodeSweepCase{"WithObserver_Ex", true, true},
                                         DecodeSweepCase{"WithoutObserver", false, false}),
                         CaseName());

}  // namespace
}  // namespace VantuTest
