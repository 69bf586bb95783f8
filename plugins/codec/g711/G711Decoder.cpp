/*
 * Turns G.711 code bytes into 16-bit samples through one function pointer. IsSupported and Open
 * put the format through the same ExpanderFor test, so they agree on what is accepted. Open keeps
 * the pointer, Decode calls it and Stop clears it, so Decode needs a successful Open first.
 */
#include "G711Decoder.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#include "G711Tables.h"

namespace Vantu {

namespace {

// Each code byte of 8000 Hz mono G.711 expands to one sample of the output.
static_assert(DecodedAudioDesc.sampleRate == 8000 && DecodedAudioDesc.channels == 1 &&
                  DecodedAudioDesc.bitsPerSample == 16,
              "G.711 expands into the decoded format sample by sample");

// The expander for `format`, or null when this plug-in does not decode it.
G711Expander ExpanderFor(const void* format) {
  AudioFormat f;
  if (!GetAudioFormat(format, f)) return nullptr;
  if (f.sampleRate != 0 && f.sampleRate != 8000) return nullptr;
  if (f.channels > 1 || f.bitsPerCodeWord != 0 || f.framing != 0) return nullptr;
  if (f.codec == AudioCodecPcmu) return FastestG711Expansion().For(G711Law::MuLaw);
  if (f.codec == AudioCodecPcma) return FastestG711Expansion().For(G711Law::ALaw);
  return nullptr;
}

}  // namespace

int G711Decoder::Start() { return ResultOk; }

int G711Decoder::Stop() {
  expand = nullptr;
  return ResultOk;
}

const char* G711Decoder::GetName() const { return "g711"; }

int G711Decoder::IsSupported(const void* format, uint32_t& role) {
  return role == AudioDecoderCaps && ExpanderFor(format) != nullptr ? 1 : 0;
}

int G711Decoder::Open(const void* format, uint32_t& role) {
  expand = role == AudioDecoderCaps ? ExpanderFor(format) : nullptr;
  return expand != nullptr ? ResultOk : ResultNotSupported;
}

int G711Decoder::Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                        UnalignedUInt32* outSize, AudioRawDesc* outDesc) {
  // Cleared before any check, so that each failure return below leaves a size of 0.
  if (outSize != nullptr) outSize->value = 0;
  if (in == nullptr || inSize == 0 || out == nullptr || outSize == nullptr) {
    return ResultInvalidParam;
  }
  if (expand == nullptr) return ResultFailed;
  // The product is taken in 64 bits: 0x80000000 codes would wrap to 0 in 32 bits and pass. Past
  // this check inSize * 2 fits 32 bits, as outRoom does.
  if (uint64_t{inSize} * 2 > outRoom) return ResultFrameDamaged;
  expand(in, inSize, out);
  outSize->value = inSize * 2;
  if (outDesc != nullptr) *outDesc = DecodedAudioDesc;
  return ResultOk;
}

}  // namespace Vantu
