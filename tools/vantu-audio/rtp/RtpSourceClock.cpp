/*
 * Times are measured from a base pair of ticks and microseconds, set by the first packet and moved
 * by a resync, so the rounding of single steps does not add up.
 */
#include "rtp/RtpSourceClock.h"

#include <cstdlib>

namespace Vantu::Tool {

RtpSourceClock::RtpSourceClock(uint32_t rate) : clockRate(rate == 0 ? 8000 : rate) {}

int64_t RtpSourceClock::TicksToUs(int64_t ticks) const {
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const int64_t rate = clockRate;
  return ticks / rate * 1'000'000 + ticks % rate * 1'000'000 / rate;
}

int64_t RtpSourceClock::ToTimeUs(uint32_t rtpTimestamp, int64_t arrivalUs) {
  const int64_t ticks = unwrapper.Unwrap(rtpTimestamp);
  if (!started) {
    started = true;
    baseTicks = ticks;
    baseUs = arrivalUs;
  } else {
    const int64_t timestampStep = TicksToUs(ticks - lastTicks);
    const int64_t arrivalStep = arrivalUs - lastArrivalUs;
    if (std::llabs(timestampStep - arrivalStep) > ResyncUs) {
      ++resyncs;
      baseTicks = ticks;
      // Continues from the last returned time by the arrival step, so the timeline runs on across
      // the jump.
      baseUs = lastTimeUs + arrivalStep;
    }
  }
  lastTicks = ticks;
  lastArrivalUs = arrivalUs;
  lastTimeUs = baseUs + TicksToUs(ticks - baseTicks);
  return lastTimeUs;
}

}  // namespace Vantu::Tool
