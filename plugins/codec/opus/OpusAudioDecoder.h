// The Opus codec plug-in: one Opus packet per record, decoded by libopus
// straight to 8000 samples per second, one channel.
#pragma once

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>

#include <array>
#include <cstdint>
#include <memory>

struct OpusDecoder;

namespace Vantu {

// Accepts AudioCodecOpus with sampleRate 0 or one of Opus' rates (8000,
// 12000, 16000, 24000, 48000; the payload does not depend on it) and
// channels 0, 1 or 2 (a stereo stream is mixed down by libopus). The
// libopus decoder, made by Open, keeps its state from packet to packet, as a
// stream of packets needs.
//
// Threads: one instance is used by one thread at a time; separate instances
// are independent.
class OpusAudioDecoder final : public Codec, public AudioDecoder {
 public:
  OpusAudioDecoder() noexcept;
  ~OpusAudioDecoder() override;
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  int Start() override;
  // Releases the libopus decoder; Decode fails afterwards until Open.
  int Stop() override;
  const char* GetName() const override;
  // Nonzero for `role` AudioDecoderCaps and a format described above.
  int IsSupported(const void* format, uint32_t& role) override;
  // Makes a new libopus decoder at 8000 Hz, one channel, replacing any
  // earlier one. ResultOk; ResultNotSupported when IsSupported would answer
  // 0; ResultNoMemory when libopus cannot make the decoder. After a failure
  // Decode fails until a good Open.
  int Open(const void* format, uint32_t& role) override;
  // Decodes the one packet of `inSize` bytes. Results:
  //   ResultOk            the samples are in `out`
  //   ResultInvalidParam  an empty or null payload
  //   ResultFailed        no decoder (no good Open, or Stop since)
  //   ResultFrameDamaged  a packet whose framing is not valid Opus, or whose
  //                       samples exceed `outRoom`: both found before
  //                       decoding, so the decoder state is untouched and
  //                       nothing is written; or a packet libopus refuses
  // Allocates nothing, so never ResultNoMemory. On failure `outSize` is set
  // to 0; the source's next packet decodes.
  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             UnalignedUInt32* outSize, AudioRawDesc* outDesc) override;

 private:
  struct DecoderDeleter {
    void operator()(::OpusDecoder* decoder) const;
  };

  // The longest packet Opus has: 120 ms, at 8000 samples per second.
  static constexpr int MaxPacketSamples = 960;

  std::unique_ptr<::OpusDecoder, DecoderDeleter> decoder;
  // libopus writes aligned 16-bit samples; the output payload may be at any
  // address, so the samples pass through here.
  std::array<int16_t, MaxPacketSamples> pcm{};
};

}  // namespace Vantu
