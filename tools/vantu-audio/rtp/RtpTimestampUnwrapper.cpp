#include "rtp/RtpTimestampUnwrapper.h"

namespace Vantu::Tool {

int64_t RtpTimestampUnwrapper::Unwrap(uint32_t timestamp) {
  if (!started) {
    started = true;
    last = timestamp;
    lastUnwrapped = timestamp;
    return lastUnwrapped;
  }
  // The difference modulo 2^32, read as a signed step. A step of exactly
  // 2^31 is ambiguous; it counts as backwards.
  const auto step = static_cast<int32_t>(timestamp - last);
  lastUnwrapped += step;
  last = timestamp;
  return lastUnwrapped;
}

}  // namespace Vantu::Tool
