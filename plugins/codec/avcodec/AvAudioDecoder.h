// The avcodec codec plug-in: the formats that FFmpeg's libavcodec decodes
// for us, mixed down and resampled by libswresample to 8000 samples per
// second, one channel, 16 bits.
#pragma once

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>

#include "AvFraming.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace Vantu {

// Accepts (docs/codecs.md has the full table): AudioCodecAac (ADTS, or raw
// access units with sampleRate and channels given), AudioCodecG726 (2 to 5
// bits per code word, either packing), AudioCodecG722, AudioCodecMp2,
// AudioCodecMp3, AudioCodecL16 (either byte order, sampleRate given), and
// AudioCodecPcmu / AudioCodecPcma at any other rate or channel count than
// the g711 plug-in's 8000 Hz mono.
//
// The decoder and the resampler keep their state from record to record, so
// that a stream decoded record by record gives the audio of the stream
// decoded in one piece. The resampler holds back the last few input samples
// of a record (its filter needs the samples that follow them) and puts them
// out at the start of the next record: nothing is flushed between records,
// which would insert the filter's tail and shift the audio that follows.
// The output starts aligned with the input's first sample. G.726 at 24 and
// 40 kbit/s is decoded in whole groups of 8 code words: a record that ends
// inside a group yields the samples of the groups it completes, and the
// rest of its last group comes out with the source's next record.
//
// Threads: one instance is used by one thread at a time; separate instances
// are independent.
class AvAudioDecoder final : public Codec, public AudioDecoder {
 public:
  AvAudioDecoder() noexcept;
  ~AvAudioDecoder() override;
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  int Start() override;
  // Releases the decoder and the resampler; Decode fails afterwards until
  // Open.
  int Stop() override;
  const char* GetName() const override;
  // Nonzero for `role` AudioDecoderCaps and a format of the table above
  // whose decoder the installed libavcodec has.
  int IsSupported(const void* format, uint32_t& role) override;
  // Opens a new decoder for `format`, replacing any earlier state.
  // ResultOk; ResultNotSupported when IsSupported would answer 0;
  // ResultNoMemory or ResultFailed when libavcodec cannot open it. After a
  // failure Decode fails until a good Open.
  int Open(const void* format, uint32_t& role) override;
  // Decodes the frames of one record. Results:
  //   ResultOk            the samples are in `out` (possibly none yet)
  //   ResultInvalidParam  an empty or null payload
  //   ResultFailed        no decoder (no good Open, or Stop since)
  //   ResultFrameDamaged  the record is not whole frames of the format
  //                       (garbage, a truncated frame, an odd byte of L16;
  //                       found before decoding, so the state is untouched);
  //                       libavcodec or libswresample refused a frame; or
  //                       the decoded samples exceed `outRoom` (nothing is
  //                       written beyond the room)
  //   ResultNoMemory      memory ran out in libavcodec, libswresample or here
  // After a failure found while decoding, the state has taken in the
  // record's frames, as the stream goes on. On failure `outSize` is set to 0
  // and what the room holds is undefined.
  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             UnalignedUInt32* outSize, AudioRawDesc* outDesc) override;

 private:
  struct ContextDeleter {
    void operator()(AVCodecContext* context) const;
  };
  struct PacketDeleter {
    void operator()(AVPacket* packet) const;
  };
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct ResamplerDeleter {
    void operator()(SwrContext* resampler) const;
  };
  // The input side of the resampler as it was set up.
  struct ResamplerInput {
    int format = -1;
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0;
  };

  // Gives one packet, the `headSize` bytes at `head` followed by the `size`
  // bytes at `data`, to the decoder and resamples every frame it yields.
  // `headerRate`, when not 0, is the packet's rate as its header gives it.
  int DecodePacket(const uint8_t* head, uint32_t headSize, const uint8_t* data, uint32_t size,
                   uint32_t headerRate);
  // Resamples `frame` into `pcm`, setting the resampler up again (after
  // draining it) when the frame's format differs from the last one. The
  // frame's rate is `headerRate` when that is not 0: libavcodec's MPEG audio
  // decoder keeps the rate of the first frame when a stream changes rate.
  int Resample(const AVFrame& frame, uint32_t headerRate);
  // Puts out what the resampler still holds.
  int Drain();
  // Resamples `count` samples of `input` (none: what the resampler still
  // holds) with room for `bound` samples out: into `output` while `bound`
  // fits what is left of the room and nothing waits in `pcm`, else appended
  // to `pcm`.
  int Convert(const uint8_t** input, int count, int bound);
  // Keeps `outSamples` and `pcm` together within `pcmLimit` samples, noting
  // an overflow.
  void Cap();

  std::unique_ptr<AVCodecContext, ContextDeleter> context;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
  ResamplerInput resamplerInput;
  AvFraming framing = AvFraming::Whole;
  uint32_t blockSize = 1;
  // G.726 at 3 and 5 bits per code word packs 8 code words into 3 or 5
  // bytes, and libavcodec's decoder reads each packet from the first code
  // word of a group, dropping the bits of an unfinished one: a packet holds
  // whole groups only, and the `carried` bytes of a group that a record
  // left unfinished wait here for the source's next record. `groupSize` is
  // 1 for every other format, which carries nothing.
  uint32_t groupSize = 1;
  std::array<uint8_t, 4> carry{};
  uint32_t carried = 0;
  // Reused from record to record: they only grow.
  std::vector<AvFrameSpan> frames;
  std::vector<int16_t> pcm;
  // During one Decode: the record's output and the samples written to it,
  // the samples that fit the room, and whether more came. The samples go
  // straight into `output` while the resampler's bound for a frame fits what
  // is left of the room; from the first frame whose bound does not, they
  // gather in `pcm` and are copied behind the others once the record is
  // done.
  uint8_t* output = nullptr;
  size_t outSamples = 0;
  size_t pcmLimit = 0;
  bool overflow = false;
};

}  // namespace Vantu
