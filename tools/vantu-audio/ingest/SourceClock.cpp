/*
 * Gives each frame its `timeUs`, either from the latest tie between RTP ticks and sender wall
 * clock or from its arrival. The basis starts as Waiting and changes once, to SenderReports or to
 * Arrival. Frames queue in `waiting` only until that change, which releases them in order ahead of
 * any later frame.
 */
#include "ingest/SourceClock.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Vantu::Tool {

SourceClock::SourceClock(uint32_t rate, int64_t wait, int64_t realtimeOrigin)
    : clockRate(rate == 0 ? 8000 : rate),
      waitUs(wait < 0 ? 0 : wait),
      realtimeOriginUs(realtimeOrigin),
      arrival(clockRate) {}

void SourceClock::Time(SourceFrame& f) {
  if (basis == Basis::SenderReports) {
    const int64_t ticks = f.frame.pts - mapPts;
    const int64_t rate = clockRate;
    // Whole seconds and the remainder are scaled apart to keep the products small. At 8000 Hz,
    // 12000 ticks give 1000000 + 500000 us. Frames older than the tie have negative ticks, and
    // -4000 gives -500000 us.
    const int64_t sinceUs = ticks / rate * 1'000'000 + ticks % rate * 1'000'000 / rate;
    f.timeUs = mapWallUs + sinceUs - realtimeOriginUs;
  } else {
    f.timeUs = arrival.ToTimeUs(static_cast<uint32_t>(f.frame.pts), f.arrivalUs);
  }
}

void SourceClock::FallBack(const std::string& why, std::vector<SourceFrame>& out) {
  // Set before the loop, because Time chooses its formula by the basis.
  basis = Basis::Arrival;
  reason = why;
  while (!waiting.empty()) {
    Time(waiting.front());
    out.push_back(std::move(waiting.front()));
    waiting.pop_front();
  }
}

void SourceClock::Add(SourceFrame f, std::vector<SourceFrame>& out) {
  if (basis == Basis::Arrival) {
    if (f.frame.hasWallclock) reportsAfterFallback = true;
    Time(f);
    out.push_back(std::move(f));
    return;
  }
  if (f.frame.hasWallclock) {
    // A frame arriving at 5 s whose sender time falls at 45 s on the run's line has a skew of -40
    // s, beyond the 30 s limit. Only the first report is tested.
    const int64_t skewUs = f.arrivalUs - (f.frame.wallclockUs - realtimeOriginUs);
    if (basis == Basis::Waiting && std::llabs(skewUs) > MaxSkewUs) {
      char text[96];
      std::snprintf(text, sizeof text, "the sender's wall clock is %.1f s off this machine's",
                    static_cast<double>(skewUs) / 1e6);
      waiting.push_back(std::move(f));
      FallBack(text, out);
      return;
    }
    // Each later frame with a wall-clock time renews the tie, so the mapping follows the newest
    // report.
    basis = Basis::SenderReports;
    mapWallUs = f.frame.wallclockUs;
    mapPts = f.frame.pts;
  }
  if (basis == Basis::Waiting) {
    waiting.push_back(std::move(f));
    if (waitUs == 0) FallBack("no RTCP sender report before its first frame", out);
    return;
  }
  // Frames that waited are timed backwards from the new tie and must leave before the current one.
  while (!waiting.empty()) {
    Time(waiting.front());
    out.push_back(std::move(waiting.front()));
    waiting.pop_front();
  }
  Time(f);
  out.push_back(std::move(f));
}

int64_t SourceClock::GetDeadlineUs() const {
  if (waiting.empty()) return std::numeric_limits<int64_t>::max();
  return waiting.front().arrivalUs + waitUs;
}

void SourceClock::Poll(int64_t nowUs, std::vector<SourceFrame>& out) {
  if (basis != Basis::Waiting || waiting.empty() || nowUs < GetDeadlineUs()) return;
  char text[96];
  std::snprintf(text, sizeof text, "no RTCP sender report within %.1f s",
                static_cast<double>(waitUs) / 1e6);
  FallBack(text, out);
}

void SourceClock::Flush(std::vector<SourceFrame>& out) {
  // Without a waiting frame the basis stays Waiting, which Describe words as "none (no frame)".
  if (basis == Basis::Waiting && !waiting.empty()) {
    FallBack("no RTCP sender report before the end", out);
  }
}

std::string SourceClock::Describe() const {
  switch (basis) {
    case Basis::SenderReports:
      return "RTCP sender reports";
    case Basis::Waiting:
      return "none (no frame)";
    case Basis::Arrival:
      break;
  }
  std::string text = "arrival time (" + reason + ")";
  if (reportsAfterFallback) text += "; sender reports came later and were not used";
  return text;
}

}  // namespace Vantu::Tool
