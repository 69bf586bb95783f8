// The G.711 codec plug-in: mu-law and A-law at 8000 samples per second, one
// channel, into 16-bit PCM of the same rate.
#pragma once

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>

#include <cstdint>

#include "G711Tables.h"

namespace Vantu {

// Accepts AudioCodecPcmu and AudioCodecPcma at sampleRate 0 or 8000, channels
// 0 or 1 (other rates and channel counts are the avcodec plug-in's). Each
// code byte of a record decodes to one sample; the decoder keeps no state
// between records.
//
// Threads: one instance is used by one thread at a time; separate instances
// are independent. The tables and expanders are constant and shared.
class G711Decoder final : public Codec, public AudioDecoder {
 public:
  G711Decoder() noexcept = default;
  ~G711Decoder() override = default;
  G711Decoder(const G711Decoder&) = delete;
  G711Decoder& operator=(const G711Decoder&) = delete;

  int Start() override;
  // Forgets the law; Decode fails afterwards until Open.
  int Stop() override;
  const char* GetName() const override;
  // Nonzero for `role` AudioDecoderCaps and a format described above.
  int IsSupported(const void* format, uint32_t& role) override;
  // Chooses the expander for `format`. ResultOk, or ResultNotSupported when
  // IsSupported would answer 0 (then Decode fails until a good Open).
  int Open(const void* format, uint32_t& role) override;
  // Expands the `inSize` code bytes into 2 * inSize bytes of PCM. Every byte
  // is a valid code, so no record is damaged by its content. Results:
  //   ResultOk            the samples are in `out`
  //   ResultInvalidParam  an empty or null payload
  //   ResultFailed        no successful Open (or Stop since)
  //   ResultFrameDamaged  2 * inSize exceeds `outRoom`; nothing is written
  // Allocates nothing, so never ResultNoMemory. On failure `outSize` is set
  // to 0; the next record decodes as if this one had not come.
  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             UnalignedUInt32* outSize, AudioRawDesc* outDesc) override;

 private:
  // The fastest expander of the law opened; null until a successful Open.
  G711Expander expand = nullptr;
};

}  // namespace Vantu
