// Places decoded PCM of one or more sources on a sample timeline and mixes it
// into a WAV file.
#pragma once

#include "output/WavWriter.h"

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>

namespace Vantu::Tool {

// Each block of samples plays at the time of its record. Sample 0 of the
// file is the earliest time seen before anything was written; blocks of
// several sources that overlap in time are added (and clipped to 16 bits).
// A block that starts within `snapSamples` of where the same source's
// previous block ended is joined to it, so that decoders whose output
// length differs slightly from the time step (resamplers, frame sizes that
// are not whole samples) leave neither clicks nor one-sample gaps. Larger
// gaps stay silent; a late block fills the gap it belongs to as long as that
// part is still inside the window of `windowSamples` not yet written.
// Anything earlier than the written part is dropped and counted.
// Not thread-safe: one thread at a time.
class PcmTimeline {
 public:
  // `writer` is borrowed and must be open; the timeline writes mono samples.
  PcmTimeline(WavWriter& writer, uint32_t sampleRate, int64_t windowSamples, int64_t snapSamples);
  PcmTimeline(const PcmTimeline&) = delete;
  PcmTimeline& operator=(const PcmTimeline&) = delete;

  // Adds `samples` of `source` that start at `timeUs` microseconds. False
  // after a write error (see GetError); the timeline then ignores
  // everything.
  bool Add(uint64_t source, int64_t timeUs, std::span<const int16_t> samples);
  // Writes everything still held. False after a write error.
  bool Flush();

  const std::string& GetError() const { return error; }
  // Samples dropped because their place was already written.
  uint64_t GetDroppedSamples() const { return droppedSamples; }
  // Blocks that started so far beyond everything held (more than
  // MaxGapSeconds) that they were joined to the end instead.
  uint64_t GetDiscontinuities() const { return discontinuities; }
  // Samples written or held, from sample 0 to the latest end.
  int64_t GetLength() const { return end; }
  // The time of sample 0, in microseconds; 0 before anything was added.
  int64_t GetOriginUs() const { return originUs; }

  // A block that would open a longer silence than this is taken as a jump
  // of its source's clock, not as a gap to fill.
  static constexpr int64_t MaxGapSeconds = 60;

 private:
  bool WriteUpTo(int64_t position);

  WavWriter& writer;
  const uint32_t sampleRate;
  const int64_t windowSamples;
  const int64_t snapSamples;
  bool started = false;
  int64_t originUs = 0;         // the time of sample 0
  int64_t written = 0;          // samples before this one are in the file
  int64_t end = 0;              // one past the latest sample held
  std::deque<int32_t> pending;  // samples `written` to `end`
  std::map<uint64_t, int64_t> sourceEnds;
  uint64_t droppedSamples = 0;
  uint64_t discontinuities = 0;
  std::string error;
};

}  // namespace Vantu::Tool
