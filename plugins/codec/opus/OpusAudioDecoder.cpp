#include "OpusAudioDecoder.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#include <opus.h>

#include <cstring>

namespace Vantu {

namespace {

// The decoder is made for this rate and one channel; opus_decode writes
// 16-bit samples.
constexpr int OutputRate = static_cast<int>(DecodedAudioDesc.sampleRate);
static_assert(DecodedAudioDesc.channels == 1 && DecodedAudioDesc.bitsPerSample == 16,
              "a packet decodes to mono 16-bit samples");

bool Accepts(const void* format) {
  AudioFormat f;
  if (!GetAudioFormat(format, f) || f.codec != AudioCodecOpus) return false;
  switch (f.sampleRate) {
    case 0:
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
      break;
    default:
      return false;
  }
  return f.channels <= 2 && f.bitsPerCodeWord == 0 && f.framing == 0;
}

}  // namespace

void OpusAudioDecoder::DecoderDeleter::operator()(::OpusDecoder* d) const {
  opus_decoder_destroy(d);
}

OpusAudioDecoder::OpusAudioDecoder() noexcept = default;

OpusAudioDecoder::~OpusAudioDecoder() = default;

int OpusAudioDecoder::Start() { return ResultOk; }

int OpusAudioDecoder::Stop() {
  decoder.reset();
  return ResultOk;
}

const char* OpusAudioDecoder::GetName() const { return "opus"; }

int OpusAudioDecoder::IsSupported(const void* format, uint32_t& role) {
  return role == AudioDecoderCaps && Accepts(format) ? 1 : 0;
}

int OpusAudioDecoder::Open(const void* format, uint32_t& role) {
  decoder.reset();
  if (role != AudioDecoderCaps || !Accepts(format)) return ResultNotSupported;
  int error = OPUS_OK;
  decoder.reset(opus_decoder_create(OutputRate, DecodedAudioDesc.channels, &error));
  if (error != OPUS_OK) decoder.reset();
  return decoder ? ResultOk : ResultNoMemory;
}

int OpusAudioDecoder::Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                             UnalignedUInt32* outSize, AudioRawDesc* outDesc) {
  if (outSize != nullptr) outSize->value = 0;
  if (in == nullptr || inSize == 0 || out == nullptr || outSize == nullptr) {
    return ResultInvalidParam;
  }
  if (!decoder) return ResultFailed;
  // A packet longer than any valid one cannot be given to libopus, whose
  // length is an int.
  if (inSize > 0x7FFFFFFF) return ResultFrameDamaged;
  const int length = static_cast<int>(inSize);
  // Validates the packet's framing and counts its samples without touching
  // the decoder's state.
  const int samples = opus_decoder_get_nb_samples(decoder.get(), in, length);
  if (samples <= 0 || samples > MaxPacketSamples) return ResultFrameDamaged;
  if (uint64_t{static_cast<uint32_t>(samples)} * 2 > outRoom) return ResultFrameDamaged;
  const int decoded = opus_decode(decoder.get(), in, length, pcm.data(), MaxPacketSamples, 0);
  // With the decoder made, libopus allocates nothing here: every error is
  // about the packet.
  if (decoded < 0) return ResultFrameDamaged;
  std::memcpy(out, pcm.data(), static_cast<size_t>(decoded) * sizeof(int16_t));
  outSize->value = static_cast<uint32_t>(decoded) * 2;
  if (outDesc != nullptr) *outDesc = DecodedAudioDesc;
  return ResultOk;
}

}  // namespace Vantu
