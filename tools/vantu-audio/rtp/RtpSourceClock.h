// Puts the RTP timestamps of one source on the receiver's timeline.
#pragma once

#include "rtp/RtpTimestampUnwrapper.h"

#include <cstdint>

namespace Vantu::Tool {

// The record time of a packet, in microseconds of the receiver's clock: the
// arrival time of the source's first packet, plus the time its RTP
// timestamps (unwrapped to 64 bits) have advanced since, at the source's
// clock rate. So every source has the same unit and a common origin, and a
// reordered packet keeps its place in its source's time.
//
// A sender that restarts its timestamps, or jumps them, would put its
// packets hours away; when the step of the timestamps between two packets
// differs from the step of their arrival by more than ResyncUs, the clock is
// set again from the arrival. One source, one thread.
class RtpSourceClock {
 public:
  static constexpr int64_t ResyncUs = 5'000'000;

  explicit RtpSourceClock(uint32_t clockRate);
  int64_t ToTimeUs(uint32_t rtpTimestamp, int64_t arrivalUs);
  uint64_t GetResyncs() const { return resyncs; }
  uint32_t GetClockRate() const { return clockRate; }

 private:
  int64_t TicksToUs(int64_t ticks) const;

  const uint32_t clockRate;
  RtpTimestampUnwrapper unwrapper;
  bool started = false;
  int64_t baseTicks = 0;
  int64_t baseUs = 0;
  int64_t lastTicks = 0;
  int64_t lastArrivalUs = 0;
  int64_t lastTimeUs = 0;
  uint64_t resyncs = 0;
};

}  // namespace Vantu::Tool
