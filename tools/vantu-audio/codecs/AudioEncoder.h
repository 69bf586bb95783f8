// Encoders for the demo scene: G.711 by formula, G.726 and AAC through
// libavcodec, Opus through libopus.
#pragma once

#include "codecs/CodecChoice.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Vantu::Tool {

// One encoded frame: the payload of one record.
struct EncodedFrame {
  int64_t timeUs = 0;  // when its first sample plays, from the first sample of the input
  std::vector<uint8_t> data;
};

// Takes mono 16-bit PCM at GetInputRate() in blocks of GetFrameSamples()
// samples and yields encoded frames. Not thread-safe.
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  virtual uint32_t GetInputRate() const = 0;
  // Samples per input block: 20 ms for every format but AAC, whose frames
  // are 1024 samples.
  virtual uint32_t GetFrameSamples() const = 0;
  // Encodes one block of GetFrameSamples() samples and appends the frames
  // that are complete (none, one or, at the end, several). False, with a
  // message in `error`, when the encoder fails.
  virtual bool Encode(std::span<const int16_t> pcm, std::vector<EncodedFrame>& out,
                      std::string& error) = 0;
  // Appends what the encoder still holds.
  virtual bool Drain(std::vector<EncodedFrame>& out, std::string& error) = 0;
};

// An encoder for `codecChoice` (mono), or null with a message in `error`. G.722 and
// L16 are not offered: the demo has no source of them.
std::unique_ptr<AudioEncoder> MakeAudioEncoder(const CodecChoice& codecChoice, std::string& error);

}  // namespace Vantu::Tool
