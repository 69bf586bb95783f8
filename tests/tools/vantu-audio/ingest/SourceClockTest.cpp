#include "ingest/SourceClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace Vantu::Tool {
namespace {

// At 8000 Hz; the run's time 0 is at wall-clock time 1'000'000'000 us.
constexpr int64_t Origin = 1'000'000'000;

SourceFrame Frame(int64_t pts, int64_t arrivalUs, bool hasWallclock = false, int64_t wall = 0) {
  SourceFrame f;
  f.frame.pts = pts;
  f.frame.hasWallclock = hasWallclock;
  f.frame.wallclockUs = wall;
  f.arrivalUs = arrivalUs;
  return f;
}

std::vector<int64_t> Times(const std::vector<SourceFrame>& frames) {
  std::vector<int64_t> times;
  for (const SourceFrame& f : frames) times.push_back(f.timeUs);
  return times;
}

// Frames wait for the first sender report and are then placed by it: where
// they were captured, not where they arrived (here 300 ms later).
TEST(SourceClockTest, SenderReport_PlacesTheWaitingFramesWhereTheyWereCaptured) {
  SourceClock clock(8000, 2'000'000, Origin);
  std::vector<SourceFrame> out;
  clock.Add(Frame(0, 300'000), out);
  clock.Add(Frame(160, 320'000), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(clock.GetBasis(), SourceClock::Basis::Waiting);
  // The frame at pts 320 was captured at run time 40 ms.
  clock.Add(Frame(320, 340'000, true, Origin + 40'000), out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{0, 20'000, 40'000}));
  EXPECT_EQ(clock.Describe(), "RTCP sender reports");
  out.clear();
  // Frames without side data follow the latest report; a later report moves
  // them (the sender's clock drifted by 1 ms).
  clock.Add(Frame(480, 360'000), out);
  clock.Add(Frame(640, 380'000, true, Origin + 81'000), out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{60'000, 81'000}));
}

// Without a report within the wait, the source is placed by arrival for the
// rest of the run; reports that come later are not used, and the summary
// says so.
TEST(SourceClockTest, NoReportWithinTheWait_FallsBackToArrival) {
  SourceClock clock(8000, 1'000'000, Origin);
  std::vector<SourceFrame> out;
  clock.Add(Frame(0, 5'000), out);
  clock.Add(Frame(160, 25'000), out);
  clock.Poll(900'000, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(clock.GetDeadlineUs(), 1'005'000);
  clock.Poll(1'005'000, out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{5'000, 25'000}));
  out.clear();
  clock.Add(Frame(320, 45'000, true, Origin + 1'000), out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{45'000}));
  EXPECT_EQ(clock.Describe(),
            "arrival time (no RTCP sender report within 1.0 s); sender reports came later and "
            "were not used");
}

// A sender whose wall clock is far from this machine's cannot be placed
// against other senders by its reports.
TEST(SourceClockTest, SenderClockFarOff_FallsBackToArrival) {
  SourceClock clock(8000, 1'000'000, Origin);
  std::vector<SourceFrame> out;
  clock.Add(Frame(0, 10'000, true, Origin - 3'600'000'000), out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{10'000}));
  EXPECT_EQ(clock.GetBasis(), SourceClock::Basis::Arrival);
  EXPECT_EQ(clock.Describe(),
            "arrival time (the sender's wall clock is 3600.0 s off this machine's)");
}

// With no wait, a source whose first frame has no report is placed by
// arrival at once; what waits at the end goes by arrival as well.
TEST(SourceClockTest, NoWait_AndFlush_PlaceByArrival) {
  SourceClock noWait(8000, 0, Origin);
  std::vector<SourceFrame> out;
  noWait.Add(Frame(0, 7'000), out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{7'000}));
  out.clear();
  SourceClock waiting(8000, 5'000'000, Origin);
  waiting.Add(Frame(0, 3'000), out);
  waiting.Flush(out);
  EXPECT_EQ(Times(out), (std::vector<int64_t>{3'000}));
  EXPECT_EQ(waiting.Describe(), "arrival time (no RTCP sender report before the end)");
}

}  // namespace
}  // namespace Vantu::Tool
