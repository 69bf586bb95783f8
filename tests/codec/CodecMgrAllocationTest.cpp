// Every allocation of a codec manager's first request for a stream failed in
// turn, video and audio, through the real loader and the test plug-ins of
// codec-decode: a request answers ResultOk or ResultNoMemory (the cache
// entry) or fails as when no plug-in can be made; after a failure the cache
// holds no entry for the stream, no instance is left alive, and the next
// request for it succeeds.
#include "codec/CodecMgr.h"

#include <Vantu/AudioDecoder.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/VideoDecoder.h>

#include "plugins/TestPluginProbe.h"
#include "support/CaseName.h"
#include "support/FailingAllocator.h"
#include "support/PluginSets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::DisarmAllocationFailure;
using VantuTest::FailNthAllocation;
using VantuTest::PluginSetDir;
using VantuTest::SweepAllocations;
using VantuTest::TestPluginProbe;

struct RequestCase {
  std::string name;
  bool video;
};

class CodecMgrAllocationTest : public testing::TestWithParam<RequestCase> {};

// The request as the row says: its result, and whether a decoder came back.
int Request(CodecMgr& mgr, bool video, const StreamId& id, bool& gotDecoder) {
  // A video format outside the preferred table, or an audio one: codec-decode
  // holds one decoder of each kind, both accepting.
  StreamDesc format{};
  std::memset(format.bytes, 0x5C, sizeof format.bytes);
  if (video) {
    VideoDecoder* decoder = nullptr;
    const int result = mgr.GetVideoDecoder(id, &format, decoder);
    gotDecoder = decoder != nullptr;
    return result;
  }
  AudioDecoder* decoder = nullptr;
  const int result = mgr.GetAudioDecoder(id, &format, decoder);
  gotDecoder = decoder != nullptr;
  return result;
}

TEST_P(CodecMgrAllocationTest, FirstRequest_NoMemory_CachesNothing_LeavesNoInstance) {
  const RequestCase& c = GetParam();
  const StreamId id{{0x77, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 4};
  int noMemory = 0;
  const uint64_t points = SweepAllocations([&](uint64_t nth) {
    DisarmAllocationFailure();
    TestPluginProbe::Reset();
    {
      CodecMgr mgr;
      ASSERT_EQ(mgr.LoadCodecs(PluginSetDir("codec-decode")), 1);
      bool gotDecoder = false;
      FailNthAllocation(nth);
      const int result = Request(mgr, c.video, id, gotDecoder);
      if (DisarmAllocationFailure()) {
        // The instance's own allocation makes its create yield null (no
        // decoder: ResultFailed); the cache entry's answers ResultNoMemory.
        EXPECT_TRUE(result == ResultNoMemory || result == ResultFailed || result == ResultOk)
            << "result " << result << " at allocation " << nth;
        if (result == ResultNoMemory) ++noMemory;
        if (result != ResultOk) {
          EXPECT_FALSE(gotDecoder);
          EXPECT_EQ(mgr.GetDecoderCount(), 0u) << "allocation " << nth;
          EXPECT_EQ(TestPluginProbe::LiveInstances(), 0) << "allocation " << nth;
        }
      }
      if (result != ResultOk) {
        ASSERT_EQ(Request(mgr, c.video, id, gotDecoder), ResultOk) << "allocation " << nth;
      }
      EXPECT_TRUE(gotDecoder);
      EXPECT_EQ(mgr.GetDecoderCount(), 1u);
      EXPECT_EQ(TestPluginProbe::LiveInstances(), 1);
    }
    EXPECT_EQ(TestPluginProbe::LiveInstances(), 0) << "allocation " << nth;
  });
  VantuTest::ReportSweep(c.name, points);
  EXPECT_GE(points, 2u);  // the instance and the cache entry
  EXPECT_GE(noMemory, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CodecMgrAllocationTest,
                         testing::Values(RequestCase{"GetVideoDecoder", true},
                                         RequestCase{"GetAudioDecoder", false}),
                         CaseName());

}  // namespace
}  // namespace Vantu
