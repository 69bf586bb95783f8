/*
 * Feeds timed blocks of samples into a timeline, lets it write a real WAV file, and compares the
 * samples read back, so the mixing and the writer behind it are tested together. Start has to open
 * the writer before the timeline is built on it. Finish flushes the timeline first, then finishes
 * the file and reads it; the drop and discontinuity counts are read after that, from the timeline
 * that is still held.
 */
#include "output/PcmTimeline.h"

#include "TempDir.h"
#include "output/WavWriter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace Vantu::Tool {
namespace {

// At 8000 Hz a sample lasts 125 us.
constexpr int64_t SampleUs = 125;

// Consecutive values make a misplaced, repeated or lost sample show up in the comparison, which a
// constant block would hide.
std::vector<int16_t> Ramp(int16_t first, size_t count) {
  std::vector<int16_t> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<int16_t> Repeat(int16_t value, size_t count) {
  return std::vector<int16_t>(count, value);
}

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class PcmTimelineTest : public ::testing::Test {
 protected:
  // A timeline with a window of `window` samples and a snap of 2 samples.
  void Start(int64_t window = 1000) {
    std::string error;
    ASSERT_TRUE(writer.Open(dir / "t.wav", 8000, 1, error)) << error;
    timeline = std::make_unique<PcmTimeline>(writer, 8000, window, 2);
  }

  std::vector<int16_t> Finish() {
    std::string error;
    // The timeline may still hold samples inside its window, so it has to hand them to the writer
    // before the file is closed.
    EXPECT_TRUE(timeline->Flush());
    EXPECT_TRUE(writer.Finish(error)) << error;
    WavData wav;
    EXPECT_TRUE(ReadWavFile(dir / "t.wav", wav, error)) << error;
    return wav.samples;
  }

  TempDir dir;
  WavWriter writer;
  std::unique_ptr<PcmTimeline> timeline;
};

TEST_F(PcmTimelineTest, Blocks_ArePlacedByTime) {
  struct Block {
    uint64_t source;
    int64_t timeUs;
    std::vector<int16_t> samples;
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<int16_t> expected;
    uint64_t dropped;
  };
  // Places are in samples from the start of the file. In the snap row the first block ends at 4
  // and the next says 5, one off, so it is joined at 4 and ends at 8; the last says 7 and is
  // joined at 8. In the gap row the block is 3 past the end, more than the snap of 2, so three
  // zeros stay. In the partial-sum row 30000 + 10000 - 32768 gives 7232; clipping after two
  // sources would give -1.
  const Case cases[] = {
      {"contiguous blocks of one source",
       {{1, 0, Ramp(1, 4)}, {1, 4 * SampleUs, Ramp(5, 4)}},
       Ramp(1, 8),
       0},
      {"the first block starts the file, whatever its time",
       {{1, 1'000'000, Ramp(1, 3)}, {1, 1'000'000 + 3 * SampleUs, Ramp(4, 3)}},
       Ramp(1, 6),
       0},
      {"a gap stays silent",
       {{1, 0, Ramp(1, 2)}, {1, 5 * SampleUs, Ramp(3, 2)}},
       Concat({Ramp(1, 2), Repeat(0, 3), Ramp(3, 2)}),
       0},
      {"a late block fills its gap",
       {{1, 0, Ramp(1, 2)}, {1, 5 * SampleUs, Ramp(6, 2)}, {1, 2 * SampleUs, Ramp(3, 3)}},
       Ramp(1, 7),
       0},
      {"a block within the snap of its source's end is joined to it",
       {{1, 0, Ramp(1, 4)}, {1, 5 * SampleUs, Ramp(5, 4)}, {1, 7 * SampleUs, Ramp(9, 2)}},
       Ramp(1, 10),
       0},
      {"two sources at the same time are added",
       {{1, 0, Repeat(100, 4)}, {2, 0, Repeat(-30, 2)}, {2, 2 * SampleUs, Repeat(5, 2)}},
       {70, 70, 105, 105},
       0},
      {"the mix is clipped to 16 bits",
       {{1, 0, {30000, -30000, 20000}}, {2, 0, {10000, -10000, 10000}}},
       {32767, -32768, 30000},
       0},
      {"only the whole sum is clipped, not the partial sums",
       {{1, 0, Repeat(30000, 2)}, {2, 0, Repeat(10000, 1)}, {3, 0, {-32768, -32768}}},
       {7232, -2768},
       0},
      {"an earlier block before anything is written becomes sample 0",
       {{1, 3 * SampleUs, Ramp(4, 2)}, {2, 0, Ramp(1, 3)}},
       Ramp(1, 5),
       0},
  };
  // The fixture is shared by the rows: Start opens the writer again on the same path and replaces
  // the timeline, so no samples or counts carry over from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    for (const Block& b : c.blocks) ASSERT_TRUE(timeline->Add(b.source, b.timeUs, b.samples));
    EXPECT_EQ(Finish(), c.expected);
    EXPECT_EQ(timeline->GetDroppedSamples(), c.dropped);
  }
}

TEST_F(PcmTimelineTest, LateBlock_BehindTheWrittenPart_IsDroppedAndCounted) {
  // A window of 0 writes out everything older than the latest end as soon as
  // a write chunk is ready.
  Start(0);
  const std::vector<int16_t> first = Ramp(1, 5000);
  ASSERT_TRUE(timeline->Add(1, 0, first));
  // Starts 10 samples before the end of what was written: those 10 are
  // dropped, the other 5 land behind it.
  const std::vector<int16_t> late = Repeat(9, 15);
  // Source 2 has no earlier end to be joined to, so its block keeps its place, 4990 to 5004.
  ASSERT_TRUE(timeline->Add(2, 4990 * SampleUs, late));
  const std::vector<int16_t> samples = Finish();
  EXPECT_EQ(timeline->GetDroppedSamples(), 10u);
  // 5000 + 15 - 10 = 5005. The size is asserted because the iterators below would run past the end
  // of a shorter vector.
  ASSERT_EQ(samples.size(), 5005u);
  // The overlapping nines must not be mixed into the last 10 samples either, as those are already
  // in the file.
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 5000), first);
  EXPECT_EQ(std::vector<int16_t>(samples.begin() + 5000, samples.end()), Repeat(9, 5));
}

TEST_F(PcmTimelineTest, HugeJump_IsJoinedToTheEnd_InsteadOfWritingHoursOfSilence) {
  Start();
  ASSERT_TRUE(timeline->Add(1, 0, Ramp(1, 4)));
  const int64_t hourUs = 3600LL * 1'000'000;
  // An hour at 8000 Hz would be 28,800,000 silent samples. The block lands at sample 4 instead,
  // right behind source 1, although it comes from another source.
  ASSERT_TRUE(timeline->Add(2, hourUs, Ramp(5, 4)));
  EXPECT_EQ(Finish(), Ramp(1, 8));
  EXPECT_EQ(timeline->GetDiscontinuities(), 1u);
}

}  // namespace
}  // namespace Vantu::Tool
