#include "Statistics.h"

#include <Vantu/Result.h>

#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// Counts the allocations of the test program (every thread's). The
// replacements pair malloc with free, which GCC cannot see through once it
// inlines them.
static std::atomic<uint64_t> allocations{0};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace Vantu::Tool {
namespace {

using VantuTest::MakeId;

TEST(DurationSampleTest, Percentile_IsTheNearestRank) {
  struct Case {
    std::vector<int64_t> values;
    double percent;
    int64_t expected;
  };
  const Case cases[] = {
      {{}, 50, 0},           {{7}, 50, 7},
      {{7}, 99, 7},          {{5, 1, 4, 2, 3}, 50, 3},  // unsorted input
      {{1, 2, 3, 4}, 50, 2},                            // rank ceil(2) = 2
      {{1, 2, 3, 4}, 51, 3}, {{1, 2, 3, 4}, 100, 4},
      {{1, 2, 3, 4}, 1, 1},
  };
  for (const Case& c : cases) {
    DurationSample sample;
    for (int64_t v : c.values) sample.Add(v);
    EXPECT_EQ(sample.Percentile(c.percent), c.expected) << c.percent;
  }
  // Above 127 the buckets are at most 1/64 of their values wide: the
  // nearest rank's value, or a little above it, never above the largest.
  // 99th of 1..1000: rank 990; a value added after a percentile was taken
  // is counted in the next one.
  DurationSample sample;
  for (int64_t v = 1000; v >= 1; --v) sample.Add(v);
  EXPECT_GE(sample.Percentile(99), 990);
  EXPECT_LE(sample.Percentile(99), 990 + 990 / 64);
  sample.Add(0);
  EXPECT_GE(sample.Percentile(50), 500);
  EXPECT_LE(sample.Percentile(50), 500 + 500 / 64);
  EXPECT_EQ(sample.Percentile(100), 1000);
  EXPECT_EQ(sample.Max(), 1000);
  EXPECT_DOUBLE_EQ(sample.Mean(), 500500.0 / 1001);
}

// Wide ranges keep their precision: a latency of hours next to
// microseconds, each percentile within 1/64 above the exact one.
TEST(DurationSampleTest, Percentile_StaysWithinItsPrecision_OverTheWholeRange) {
  std::vector<int64_t> values;
  for (int64_t v = 1; v < int64_t{1} << 42; v = v * 3 / 2 + 1) values.push_back(v);
  DurationSample sample;
  for (int64_t v : values) sample.Add(v);
  for (double percent : {1.0, 10.0, 50.0, 90.0, 99.0}) {
    SCOPED_TRACE(percent);
    const auto rank = static_cast<size_t>(std::ceil(percent / 100 * values.size()));
    const int64_t exact = values[rank - 1];
    EXPECT_GE(sample.Percentile(percent), exact);
    EXPECT_LE(sample.Percentile(percent), exact + exact / 64);
  }
}

// A run keeps one duration per record for the latency and one for the
// decode time: the sample must not grow with them (a day of 1,024 sources
// would be gigabytes). Adding allocates nothing at all.
TEST(DurationSampleTest, Add_AllocatesNothing) {
  DurationSample sample;
  const uint64_t before = allocations.load();
  for (int64_t v = 0; v < 200'000; ++v) sample.Add(v * 7919 % 100'000'000);
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(sample.GetCount(), 200'000u);
}

TEST(TimeOrderTrackerTest, CountsRecordsThatComeAfterALaterOne) {
  struct Case {
    const char* name;
    std::vector<int64_t> timestamps;
    uint64_t outOfOrder;
    int64_t largestStepBack;
  };
  const Case cases[] = {
      {"in order, with ties", {0, 20, 20, 40}, 0, 0},
      {"one late record", {0, 40, 20, 60}, 1, 20},
      {"a record behind the latest, not just behind its neighbour", {0, 100, 50, 60, 120}, 2, 50},
      {"negative times", {-40, -20, -30}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeOrderTracker tracker;
    for (int64_t t : c.timestamps) tracker.Note(t);
    EXPECT_EQ(tracker.GetOutOfOrder(), c.outOfOrder);
    EXPECT_EQ(tracker.GetLargestStepBack(), c.largestStepBack);
    EXPECT_EQ(tracker.GetCount(), c.timestamps.size());
  }
}

// Orders are per session: two sessions that each deliver in order are in
// order, even though their records interleave in time.
TEST(RunStatsTest, TracksOrderPerSession_AndCountsWhatIsUndelivered) {
  RunStats stats;
  const size_t a = stats.AddSource(MakeId(1, 0), "a", "mu-law", 1);
  const size_t b = stats.AddSource(MakeId(2, 0), "b", "opus", 2);
  EXPECT_EQ(stats.FindSource(MakeId(2, 0)), static_cast<int64_t>(b));
  EXPECT_EQ(stats.FindSource(MakeId(3, 0)), -1);

  stats.NotePush(a, 100, ResultOk);
  stats.NotePush(b, 0, ResultOk);
  stats.NotePush(a, 120, ResultStreamDamaged);
  stats.NotePush(a, 50, ResultOk);  // behind 100 of its own session
  EXPECT_EQ(stats.GetUndelivered(1), 2u);
  EXPECT_EQ(stats.GetUndelivered(2), 1u);

  stats.NoteDelivery(a, 50, 1000);
  stats.NoteDelivery(b, 0, 2000);
  stats.NoteDelivery(a, 100, 3000);
  stats.NoteDecode(a, ResultOk, 10, 160);
  stats.NoteDecode(b, ResultDecoderFailed, 10, 0);
  EXPECT_EQ(stats.GetUndelivered(1), 0u);
  EXPECT_EQ(stats.GetProblems(), 1u);

  const RunReport report = stats.Snapshot();
  EXPECT_EQ(report.pushedOutOfOrder, 1u);
  EXPECT_EQ(report.deliveredOutOfOrder, 0u);
  EXPECT_EQ(report.sources[a].refused.at(ResultStreamDamaged), 1u);
  EXPECT_EQ(report.sources[a].pushed, 3u);
  EXPECT_EQ(report.sources[b].decodeFailed.at(ResultDecoderFailed), 1u);
  EXPECT_NEAR(report.latency.Percentile(50), 2000, 2000 / 64);
  EXPECT_EQ(report.decodeTime.at("mu-law").GetCount(), 1u);
  EXPECT_EQ(report.decodeTime.count("opus"), 0u);
}

// The summary names the codes a decode can end with, and a run fails only
// for those that make its output wrong: a damaged frame is counted and the
// run goes on.
TEST(ResultNameTest, NamesDecodeResults_AndOnlyNoDecoderMemoryFaultAndFormatAreFatal) {
  struct Row {
    int code;
    const char* name;
    bool fatal;
  };
  const Row rows[] = {
      {ResultFrameDamaged, "ResultFrameDamaged", false},
      {ResultDecoderFault, "ResultDecoderFault", true},
      {ResultInvalidParam, "ResultInvalidParam", false},
      {ResultFailed, "ResultFailed", false},
      {ResultDecoderFailed, "ResultDecoderFailed", true},
      {ResultNoMemory, "ResultNoMemory", true},
      {UnexpectedPcmFormat, "unexpected PCM format", true},
      {-12345, "decoder error", false},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(ResultName(row.code), row.name) << row.code;
    EXPECT_EQ(IsFatalDecodeFailure(row.code), row.fatal) << row.code;
  }
}

}  // namespace
}  // namespace Vantu::Tool
