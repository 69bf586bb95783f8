#include "host/Statistics.h"

#include <Vantu/Result.h>

#include "TempDir.h"
#include "ToolTestSupport.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <utility>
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
// The library's nothrow allocations too: every form that the deletes above
// release must come from malloc (a sanitizer's own new does not).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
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

// The client's histogram has buckets of powers of two: a percentile is the
// upper end of the bucket that holds its nearest rank.
TEST(LatencyPercentileTest, IsTheUpperEndOfTheBucketOfTheNearestRank) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint64_t>> buckets;  // bucket -> samples
    double percent;
    uint64_t expectedUs;
  };
  const Case cases[] = {
      {"no samples", {}, 50, 0},
      {"below 1 us", {{0, 3}}, 99, 1},
      {"rank 1 of 2 is in the first bucket", {{1, 1}, {2, 1}}, 50, 2},
      {"rank 2 of 2 is in the second", {{1, 1}, {2, 1}}, 51, 4},
      {"1st of 100", {{3, 1}, {10, 98}, {20, 1}}, 1, 8},
      {"2nd of 100", {{3, 1}, {10, 98}, {20, 1}}, 2, 1024},
      {"99th of 100", {{3, 1}, {10, 98}, {20, 1}}, 99, 1024},
      {"100th of 100", {{3, 1}, {10, 98}, {20, 1}}, 100, uint64_t{1} << 20},
      {"the last bounded bucket", {{30, 1}}, 50, uint64_t{1} << 30},
      {"the open bucket: its lower end", {{31, 5}}, 50, uint64_t{1} << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioClientStats stats{};
    for (const auto& [bucket, n] : c.buckets) {
      stats.latency[bucket] = n;
      stats.latencySamples += n;
    }
    EXPECT_EQ(LatencyPercentileUs(stats, c.percent), c.expectedUs);
  }
}

// Counts whose every field has a value of its own (from `first` on), so that
// a field written under another's name shows.
AudioRecordCounts DistinctCounts(uint64_t first) {
  AudioRecordCounts c{};
  uint64_t* fields[] = {&c.acceptedRecords,  &c.acceptedBytes,    &c.refusedNotStarted,
                        &c.refusedNotAudio,  &c.refusedDamaged,   &c.refusedNoMemory,
                        &c.refusedQueueFull, &c.refusedBytes,     &c.deliveredRecords,
                        &c.deliveredBytes,   &c.discardedRecords, &c.discardedBytes,
                        &c.lateRecords,      &c.maxLateness};
  for (uint64_t* f : fields) *f = first++;
  return c;
}

void ExpectJsonCounts(const TestSupport::Json& j, const AudioRecordCounts& c) {
  const std::pair<const char*, uint64_t> members[] = {{"acceptedRecords", c.acceptedRecords},
                                                      {"acceptedBytes", c.acceptedBytes},
                                                      {"refusedNotStarted", c.refusedNotStarted},
                                                      {"refusedNotAudio", c.refusedNotAudio},
                                                      {"refusedDamaged", c.refusedDamaged},
                                                      {"refusedNoMemory", c.refusedNoMemory},
                                                      {"refusedQueueFull", c.refusedQueueFull},
                                                      {"refusedBytes", c.refusedBytes},
                                                      {"deliveredRecords", c.deliveredRecords},
                                                      {"deliveredBytes", c.deliveredBytes},
                                                      {"discardedRecords", c.discardedRecords},
                                                      {"discardedBytes", c.discardedBytes},
                                                      {"lateRecords", c.lateRecords},
                                                      {"maxLatenessUs", c.maxLateness}};
  for (const auto& [name, value] : members) {
    EXPECT_EQ(j[name].type, TestSupport::Json::Type::Number) << name;
    EXPECT_EQ(j[name].Int(), static_cast<int64_t>(value)) << name;
  }
}

// What a session's client counted reaches the JSON per session and, by
// stream id, per source; a source the run did not register is left out, and
// one the client never saw has no client counts.
TEST(RunStatsTest, ClientStats_ReachTheJson_PerSessionAndPerSource) {
  RunStats stats;
  const size_t a = stats.AddSource(MakeId(1, 0), "a", "mu-law", 1);
  const size_t b = stats.AddSource(MakeId(2, 0), "b", "opus", 1);
  stats.NotePush(a, 100, ResultOk);
  stats.NoteDelivery(a, 100, 1000);
  stats.NotePush(b, 50, ResultOk);
  stats.NoteDelivery(b, 50, 1000);  // behind a's 100

  SessionClientReport session;
  session.session = 1;
  session.windowUs = 250'000;
  session.drainResult = ResultTimedOut;
  session.statsResult = ResultOk;
  session.client.counts = DistinctCounts(1000);
  session.client.queuedRecords = 2001;
  session.client.queuedBytes = 2002;
  session.client.maxQueuedRecords = 2003;
  session.client.maxQueuedBytes = 2004;
  session.client.latency[4] = 3;  // 8 to 16 us
  session.client.latency[12] = 1;
  session.client.latencySamples = 4;
  AudioSourceStats sourceA{};
  sourceA.id = MakeId(1, 0);
  sourceA.counts = DistinctCounts(3000);
  AudioSourceStats unknown{};
  unknown.id = MakeId(9, 0);
  unknown.counts = DistinctCounts(4000);
  stats.NoteClientStats(session, {unknown, sourceA});

  const RunReport report = stats.Snapshot();
  ASSERT_EQ(report.sessions.size(), 1u);
  EXPECT_TRUE(report.sources[a].hasClient);
  EXPECT_FALSE(report.sources[b].hasClient);

  TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteStatsJson(report, (dir / "stats.json").string(), error)) << error;
  const TestSupport::Json json = TestSupport::LoadJson(dir / "stats.json");
  ASSERT_EQ(json["sources"].items.size(), 2u);
  {
    SCOPED_TRACE("source a");
    ExpectJsonCounts(json["sources"][0]["client"], sourceA.counts);
  }
  EXPECT_EQ(json["sources"][1]["client"].type, TestSupport::Json::Type::Null);

  ASSERT_EQ(json["sessions"].items.size(), 1u);
  const TestSupport::Json& s = json["sessions"][0];
  EXPECT_EQ(s["session"].Int(), 1);
  EXPECT_EQ(s["windowUs"].Int(), 250'000);
  EXPECT_EQ(s["drain"].text, "ResultTimedOut");
  EXPECT_EQ(s["drainResult"].Int(), ResultTimedOut);
  {
    SCOPED_TRACE("session");
    ExpectJsonCounts(s["client"], session.client.counts);
  }
  EXPECT_EQ(s["client"]["queuedRecords"].Int(), 2001);
  EXPECT_EQ(s["client"]["queuedBytes"].Int(), 2002);
  EXPECT_EQ(s["client"]["maxQueuedRecords"].Int(), 2003);
  EXPECT_EQ(s["client"]["maxQueuedBytes"].Int(), 2004);
  EXPECT_EQ(s["client"]["latencySamples"].Int(), 4);
  EXPECT_EQ(s["client"]["latencyP50Us"].Int(), 16);
  EXPECT_EQ(s["client"]["latencyP99Us"].Int(), 4096);
  ASSERT_EQ(s["client"]["latencyBuckets"].items.size(), LatencyBucketCount);
  EXPECT_EQ(s["client"]["latencyBuckets"][4].Int(), 3);
  EXPECT_EQ(s["client"]["latencyBuckets"][12].Int(), 1);

  EXPECT_EQ(json["deliveryOrder"]["deliveredOutOfOrder"].Int(), 1);
  EXPECT_EQ(json["deliveryOrder"]["largestStepBackUs"].Int(), 50);
}

// The summary gives the client's refusals by the reasons that refused
// records, and no others.
TEST(RunStatsTest, Summary_NamesTheClientsRefusalsByReason_WhenThereAreAny) {
  RunStats stats;
  stats.AddSource(MakeId(1, 0), "camera", "mu-law", 1);
  SessionClientReport session;
  session.session = 1;
  session.client.counts.refusedDamaged = 1;
  session.client.counts.refusedQueueFull = 2;
  AudioSourceStats source{};
  source.id = MakeId(1, 0);
  source.counts = session.client.counts;
  source.counts.lateRecords = 4;
  source.counts.maxLateness = 12'500;
  stats.NoteClientStats(session, {source});

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PrintSummary(stats.Snapshot(), out);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_NE(text.find("refused 3 (damaged 1, queue full 2)"), std::string::npos) << text;
  EXPECT_EQ(text.find("not started"), std::string::npos) << text;
  EXPECT_EQ(text.find("not audio"), std::string::npos) << text;
  // The source's row of the client's counts (the last that names it): ses,
  // source, accepted, refused, delivered, discarded, late, max late ms,
  // refusals.
  const size_t row = text.rfind("\n", text.rfind("camera"));
  std::istringstream line(text.substr(row + 1, text.find('\n', row + 1) - row - 1));
  std::vector<std::string> words;
  for (std::string w; line >> w;) words.push_back(w);
  ASSERT_GE(words.size(), 8u) << text;
  EXPECT_EQ(words[1], "camera");
  EXPECT_EQ(words[3], "3");
  EXPECT_EQ(words[6], "4");
  EXPECT_EQ(words[7], "12.5");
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
