/*
 * Checks two steps from RTP timestamps to time: extending the 32-bit values to 64 bits across
 * wraps, and turning them into microseconds counted from the first arrival. Both objects remember
 * what they were given before, so a result depends on the order of the calls. For that reason the
 * rows are fed in sequence, with a new object for each row.
 */
#include "rtp/RtpSourceClock.h"
#include "rtp/RtpTimestampUnwrapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Vantu::Tool {
namespace {

TEST(RtpTimestampUnwrapperTest, Unwrap_ExtendsAcrossWrapsBothWays) {
  struct Case {
    const char* name;
    std::vector<uint32_t> input;
    std::vector<int64_t> expected;
  };
  // The first value is taken as it is; later ones go to the nearest matching 64-bit value. From
  // 0x10 to 0xFFFFFFF0 is 0x20 back rather than almost a full turn ahead, which gives -0x10, so
  // results can be negative. Exactly half the range is a tie and goes down.
  const Case cases[] = {
      {"forward without wrap", {1000, 1160, 1320}, {1000, 1160, 1320}},
      {"forward across the wrap",
       {0xFFFFFF00u, 0xFFFFFFA0u, 0x00000040u, 0x000000E0u},
       {0xFFFFFF00ll, 0xFFFFFFA0ll, 0x100000040ll, 0x1000000E0ll}},
      {"reordered packet before the wrap arrives after it",
       {0xFFFFFFF0u, 0x00000010u, 0xFFFFFFF8u, 0x00000020u},
       {0xFFFFFFF0ll, 0x100000010ll, 0xFFFFFFF8ll, 0x100000020ll}},
      {"first packet just after the wrap, then a late one from before it",
       {0x00000010u, 0xFFFFFFF0u},
       {0x10, -0x10}},
      {"steps just under half the range, wrapping twice",
       {0, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFDu, 0xFFFFFFFCu},
       {0, 0x7FFFFFFFll, 0xFFFFFFFEll, 0x17FFFFFFDll, 0x1FFFFFFFCll}},
      {"a step of exactly half the range counts backwards", {0x80000000u, 0}, {0x80000000ll, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpTimestampUnwrapper unwrapper;
    std::vector<int64_t> got;
    for (uint32_t t : c.input) got.push_back(unwrapper.Unwrap(t));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RtpSourceClockTest, ToTimeUs_FollowsTheTimestamps_FromTheFirstArrival) {
  // The arrival sets the time at the first step and at a resync; otherwise expectedUs follows from
  // the timestamp.
  struct Step {
    uint32_t timestamp;
    int64_t arrivalUs;
    int64_t expectedUs;
  };
  struct Case {
    const char* name;
    uint32_t clockRate;
    std::vector<Step> steps;
    uint64_t expectedResyncs;
  };
  // In the first row 5160 is 160 ticks after 5000, so 20 ms at 8 kHz: 1'020'000, though it arrived
  // at 1'031'000. The two pause rows differ in their timestamps: 24'000 ticks explain a 3-second
  // pause, while in the last row 320 predicts 40'000 against an arrival at 7'020'000, so the clock
  // starts again from the arrival.
  const Case cases[] = {
      {"8 kHz, arrival jitter does not move the times",
       8000,
       {{5000, 1'000'000, 1'000'000}, {5160, 1'031'000, 1'020'000}, {5320, 1'035'000, 1'040'000}},
       0},
      {"48 kHz Opus clock", 48000, {{0, 10, 10}, {960, 20'010, 20'010}, {1920, 39'000, 40'010}}, 0},
      {"reordered packet keeps its place",
       8000,
       {{160, 0, 0}, {480, 40'000, 40'000}, {320, 41'000, 20'000}},
       0},
      {"wrap of the 32-bit timestamp",
       8000,
       {{0xFFFFFF60u, 0, 0}, {0x00000000u, 20'000, 20'000}, {0x000000A0u, 40'000, 40'000}},
       0},
      {"a pause in sending that the timestamps show is kept",
       8000,
       {{0, 0, 0}, {160, 20'000, 20'000}, {160 + 8000 * 3, 3'020'000, 3'020'000}},
       0},
      {"a jump of the timestamps sets the clock again from the arrival",
       8000,
       {{1000, 0, 0},
        {1160, 20'000, 20'000},
        {0x40000000u, 40'000, 40'000},
        {0x40000000u + 160, 60'000, 60'000}},
       1},
      {"a 7-second pause with the timestamps standing still is a resync too",
       8000,
       {{0, 0, 0}, {160, 20'000, 20'000}, {320, 7'020'000, 7'020'000}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpSourceClock clock(c.clockRate);
    for (const Step& s : c.steps) {
      EXPECT_EQ(clock.ToTimeUs(s.timestamp, s.arrivalUs), s.expectedUs)
          << "timestamp " << s.timestamp;
    }
    // Checked after the last step, so a resync too many shows even where the times happen to
    // agree.
    EXPECT_EQ(clock.GetResyncs(), c.expectedResyncs);
  }
}

}  // namespace
}  // namespace Vantu::Tool
