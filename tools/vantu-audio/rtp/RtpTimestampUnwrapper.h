// Extends the 32-bit RTP timestamps of one source to 64 bits.
#pragma once

#include <cstdint>

namespace Vantu::Tool {

// Each timestamp is taken as the one nearest to the previous one: a step of
// less than 2^31 ticks forwards or backwards. So the count goes on across
// the wrap from 0xFFFFFFFF to 0, and a packet that arrives late (reordered)
// gets a time before its successor's, also across the wrap. The first
// timestamp is returned as it is. One source, one thread.
class RtpTimestampUnwrapper {
 public:
  int64_t Unwrap(uint32_t timestamp);

 private:
  bool started = false;
  uint32_t last = 0;
  int64_t lastUnwrapped = 0;
};

}  // namespace Vantu::Tool
