#include "output/PcmTimeline.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Vantu::Tool {

namespace {

// Samples in `us` microseconds, rounded to the nearest (halves away from 0).
// Whole seconds and the rest are scaled apart, so that no product overflows.
int64_t ToSamples(int64_t us, uint32_t rate) {
  const int64_t seconds = us / 1000000;
  const int64_t rest = us % 1000000 * int64_t{rate};
  const int64_t restSamples = rest >= 0 ? (rest + 500000) / 1000000 : (rest - 500000) / 1000000;
  return seconds * int64_t{rate} + restSamples;
}

// Writes are grouped so that a block of 20 ms does not cost a write call.
constexpr int64_t WriteChunkSamples = 4096;

}  // namespace

PcmTimeline::PcmTimeline(WavWriter& wavWriter, uint32_t rate, int64_t window, int64_t snap)
    : writer(wavWriter),
      sampleRate(rate),
      windowSamples(std::max<int64_t>(window, 0)),
      snapSamples(std::max<int64_t>(snap, 0)) {}

bool PcmTimeline::Add(uint64_t source, int64_t timeUs, std::span<const int16_t> samples) {
  if (!error.empty()) return false;
  if (samples.empty()) return true;
  if (!started) {
    started = true;
    originUs = timeUs;
  }
  int64_t position = ToSamples(timeUs - originUs, sampleRate);
  if (position < 0 && written == 0) {
    // Earlier than everything so far, and nothing is in the file yet: this
    // block becomes sample 0.
    const int64_t shift = -position;
    pending.insert(pending.begin(), static_cast<size_t>(shift), 0);
    end += shift;
    for (auto& [id, sourceEnd] : sourceEnds) sourceEnd += shift;
    originUs = timeUs;
    position = 0;
  }
  const auto previous = sourceEnds.find(source);
  if (previous != sourceEnds.end() && std::abs(position - previous->second) <= snapSamples) {
    position = previous->second;
  }
  if (position - end > MaxGapSeconds * int64_t{sampleRate}) {
    ++discontinuities;
    position = end;
  }
  const auto count = static_cast<int64_t>(samples.size());
  const int64_t skip = std::clamp<int64_t>(written - position, 0, count);
  droppedSamples += static_cast<uint64_t>(skip);
  if (skip < count) {
    if (position + count > end) {
      pending.resize(pending.size() + static_cast<size_t>(position + count - end), 0);
      end = position + count;
    }
    for (int64_t i = skip; i < count; ++i) {
      pending[static_cast<size_t>(position + i - written)] += samples[static_cast<size_t>(i)];
    }
  }
  sourceEnds[source] = position + count;
  if (end - windowSamples - written >= WriteChunkSamples) return WriteUpTo(end - windowSamples);
  return true;
}

bool PcmTimeline::Flush() {
  if (!error.empty()) return false;
  return WriteUpTo(end);
}

bool PcmTimeline::WriteUpTo(int64_t position) {
  if (position <= written) return true;
  const auto count = static_cast<size_t>(position - written);
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(pending[i], -32768, 32767));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
  written = position;
  if (!writer.Append(out, error)) return false;
  return true;
}

}  // namespace Vantu::Tool
