// Splitting a record into the frames of its codec, checking that it holds
// whole frames and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantu {

// One frame inside a record: its offset and length in bytes, and the
// sample rate that its header gives (0 when the format has no headers, or
// when the decoder's own rate is to be trusted: an ADTS header gives the
// core rate, which spectral band replication doubles).
struct AvFrameSpan {
  uint32_t offset;
  uint32_t size;
  uint32_t sampleRate;
};

// How a record's payload is cut into the packets given to the decoder.
enum class AvFraming {
  // The whole record is one packet whose size is a multiple of a block (a
  // sample of every channel, for PCM).
  Whole,
  // One or more ADTS frames, each with its header.
  Adts,
  // One or more MPEG audio frames of layer II, each with its header.
  MpegLayer2,
  // One or more MPEG audio frames of layer III, each with its header.
  MpegLayer3,
};

// Cuts `size` bytes at `data` into frames, replacing the content of
// `frames`. True when the bytes are exactly a sequence of whole frames of
// `framing` (for Whole: `size` is a nonzero multiple of `blockSize`). False
// for an empty record, a byte that does not start a valid frame header, a
// frame whose length runs past the end (truncated), or a header that this
// splitter cannot size (MPEG free-format bit rate); `frames` is then
// unspecified. Allocates only when `frames` must grow. Any thread.
bool SplitFrames(AvFraming framing, uint32_t blockSize, const uint8_t* data, uint32_t size,
                 std::vector<AvFrameSpan>& frames);

// The length of the ADTS frame whose header starts at `data` (`size` bytes
// available), header included, or 0 when no valid header is there or the
// frame runs past `size`.
uint32_t AdtsFrameSize(const uint8_t* data, uint32_t size);

// The length of the MPEG audio frame of `layer` (2 or 3) whose header
// starts at `data`, or 0 when no valid header of that layer is there or the
// frame runs past `size`. On success `sampleRate` is the header's rate.
uint32_t MpegAudioFrameSize(int layer, const uint8_t* data, uint32_t size, uint32_t& sampleRate);

}  // namespace Vantu
