#include "AvAudioDecoder.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace Vantu {

namespace {

// The resampler's output: mono AV_SAMPLE_FMT_S16 at this rate.
constexpr int OutputRate = static_cast<int>(DecodedAudioDesc.sampleRate);
static_assert(DecodedAudioDesc.channels == 1 && DecodedAudioDesc.bitsPerSample == 16,
              "the resampler writes mono 16-bit samples");
// Added to the level of every message of the contexts this plug-in makes
// (its decoder's and its resampler's), which FFmpeg adds to each message's
// level. Their messages (AV_LOG_FATAL 8 to AV_LOG_TRACE 56) then lie at 136
// to 184: above every level a host can set, so that FFmpeg's default
// callback prints none of them, and still within 0 to 255, which is all of a
// level that the default callback reads (it keeps the low 8 bits: a larger
// offset would wrap a message to a low level that is printed). A callback
// of the host's own gets them at those levels.
constexpr int QuietLogOffset = 128;
static_assert(QuietLogOffset > AV_LOG_TRACE - AV_LOG_FATAL && QuietLogOffset + AV_LOG_TRACE <= 255);

// The sampling frequencies of an AAC AudioSpecificConfig, by index.
constexpr uint32_t AacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

// How a format is decoded: everything Open needs, worked out from the
// descriptor alone so that IsSupported and Open agree.
struct Plan {
  AVCodecID codecId = AV_CODEC_ID_NONE;
  AvFraming framing = AvFraming::Whole;
  uint32_t blockSize = 1;
  // The bytes of a group of code words that a packet must not split.
  uint32_t groupSize = 1;
  // Given to the decoder when nonzero; otherwise the stream says.
  int sampleRate = 0;
  int channels = 0;
  int bitsPerCodedSample = 0;
  // A raw AAC stream's AudioSpecificConfig, which the descriptor implies.
  uint8_t aacConfig[2] = {};
  bool hasAacConfig = false;
};

bool IsPcmRate(uint32_t rate) { return rate >= 1000 && rate <= 192000; }

// Fills `plan` for `format`; false when this plug-in does not decode it.
bool MakePlan(const AudioFormat& f, Plan& plan) {
  const int channels = f.channels == 0 ? 1 : f.channels;
  switch (f.codec) {
    case AudioCodecPcmu:
    case AudioCodecPcma:
      // 8000 Hz mono (or unstated) is the g711 plug-in's.
      if (f.bitsPerCodeWord != 0 || f.framing != 0 || channels > 8) return false;
      if (f.sampleRate == 0 || (f.sampleRate == 8000 && channels == 1)) return false;
      if (!IsPcmRate(f.sampleRate)) return false;
      plan.codecId = f.codec == AudioCodecPcmu ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_PCM_ALAW;
      plan.sampleRate = static_cast<int>(f.sampleRate);
      plan.channels = channels;
      plan.blockSize = static_cast<uint32_t>(channels);
      return true;
    case AudioCodecL16:
      if (f.bitsPerCodeWord != 0 || channels > 8 || !IsPcmRate(f.sampleRate)) return false;
      if (f.framing == AudioFramingL16BigEndian) {
        plan.codecId = AV_CODEC_ID_PCM_S16BE;
      } else if (f.framing == AudioFramingL16LittleEndian) {
        plan.codecId = AV_CODEC_ID_PCM_S16LE;
      } else {
        return false;
      }
      plan.sampleRate = static_cast<int>(f.sampleRate);
      plan.channels = channels;
      plan.blockSize = 2 * static_cast<uint32_t>(channels);
      return true;
    case AudioCodecG726:
      if (f.sampleRate != 0 && f.sampleRate != 8000) return false;
      if (channels != 1 || f.bitsPerCodeWord < 2 || f.bitsPerCodeWord > 5) return false;
      if (f.framing == AudioFramingG726LsbFirst) {
        plan.codecId = AV_CODEC_ID_ADPCM_G726LE;
      } else if (f.framing == AudioFramingG726MsbFirst) {
        plan.codecId = AV_CODEC_ID_ADPCM_G726;
      } else {
        return false;
      }
      plan.sampleRate = 8000;
      plan.channels = 1;
      plan.bitsPerCodedSample = f.bitsPerCodeWord;
      // 8 code words fill as many bytes as a code word has bits; at 2 and 4
      // bits whole code words already fill a byte.
      plan.groupSize = f.bitsPerCodeWord % 2 == 0 ? 1u : f.bitsPerCodeWord;
      return true;
    case AudioCodecG722:
      if (f.sampleRate != 0 && f.sampleRate != 8000 && f.sampleRate != 16000) return false;
      if (channels != 1 || (f.bitsPerCodeWord != 0 && f.bitsPerCodeWord != 8)) return false;
      if (f.framing != 0) return false;
      plan.codecId = AV_CODEC_ID_ADPCM_G722;
      plan.sampleRate = 16000;
      plan.channels = 1;
      plan.bitsPerCodedSample = 8;
      return true;
    case AudioCodecAac:
      if (f.bitsPerCodeWord != 0) return false;
      plan.codecId = AV_CODEC_ID_AAC;
      if (f.framing == AudioFramingAacAdts) {
        // The headers carry rate and channels; the descriptor's are hints.
        plan.framing = AvFraming::Adts;
        return f.channels <= 8 && f.sampleRate <= 96000;
      }
      if (f.framing == AudioFramingAacRaw) {
        // AAC-LC with the channel configurations 1 to 6 and 7 (8 channels).
        int rateIndex = -1;
        for (int i = 0; i < 13; ++i) {
          if (AacRates[i] == f.sampleRate) rateIndex = i;
        }
        if (rateIndex < 0 || f.channels == 0 || f.channels == 7 || f.channels > 8) return false;
        const unsigned config = f.channels == 8 ? 7u : f.channels;
        // audioObjectType 2 (5 bits), samplingFrequencyIndex (4),
        // channelConfiguration (4), then a GASpecificConfig of three 0 bits:
        // 1024-sample frames, no core coder, no extension.
        const unsigned asc = (2u << 11) | (static_cast<unsigned>(rateIndex) << 7) | (config << 3);
        plan.aacConfig[0] = static_cast<uint8_t>(asc >> 8);
        plan.aacConfig[1] = static_cast<uint8_t>(asc & 0xFF);
        plan.hasAacConfig = true;
        plan.framing = AvFraming::Whole;
        plan.sampleRate = static_cast<int>(f.sampleRate);
        plan.channels = f.channels;
        return true;
      }
      return false;
    case AudioCodecMp2:
    case AudioCodecMp3:
      if (f.bitsPerCodeWord != 0 || f.framing != 0) return false;
      if (f.channels > 2 || f.sampleRate > 48000) return false;
      plan.codecId = f.codec == AudioCodecMp2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
      plan.framing = f.codec == AudioCodecMp2 ? AvFraming::MpegLayer2 : AvFraming::MpegLayer3;
      return true;
    default:
      return false;
  }
}

// The result for a failure of libavcodec or libswresample while decoding:
// out of memory, or else the frame (or the format it announces) refused.
int FrameResult(int averror) {
  return averror == AVERROR(ENOMEM) ? ResultNoMemory : ResultFrameDamaged;
}

bool PlanFor(const void* format, Plan& plan) {
  AudioFormat f;
  if (!GetAudioFormat(format, f) || !MakePlan(f, plan)) return false;
  return avcodec_find_decoder(plan.codecId) != nullptr;
}

}  // namespace

void AvAudioDecoder::ContextDeleter::operator()(AVCodecContext* c) const {
  avcodec_free_context(&c);
}
void AvAudioDecoder::PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void AvAudioDecoder::FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void AvAudioDecoder::ResamplerDeleter::operator()(SwrContext* s) const { swr_free(&s); }

AvAudioDecoder::AvAudioDecoder() noexcept = default;

AvAudioDecoder::~AvAudioDecoder() = default;

int AvAudioDecoder::Start() { return ResultOk; }

int AvAudioDecoder::Stop() {
  resampler.reset();
  resamplerInput = ResamplerInput{};
  carried = 0;
  frame.reset();
  packet.reset();
  context.reset();
  return ResultOk;
}

const char* AvAudioDecoder::GetName() const { return "avcodec"; }

int AvAudioDecoder::IsSupported(const void* format, uint32_t& role) {
  Plan plan;
  return role == AudioDecoderCaps && PlanFor(format, plan) ? 1 : 0;
}

int AvAudioDecoder::Open(const void* format, uint32_t& role) {
  Stop();
  Plan plan;
  if (role != AudioDecoderCaps || !PlanFor(format, plan)) return ResultNotSupported;
  const AVCodec* codec = avcodec_find_decoder(plan.codecId);
  std::unique_ptr<AVCodecContext, ContextDeleter> c(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketDeleter> p(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> f(av_frame_alloc());
  if (!c || !p || !f) return ResultNoMemory;
  // Audio decoders run on the calling thread; no worker threads.
  c->thread_count = 1;
  // This decoder's messages (about damaged frames) are raised above any
  // level the process logs at: the plug-in reports through its results and
  // leaves FFmpeg's process-wide log settings (level, callback) to the host.
  c->log_level_offset = QuietLogOffset;
  if (plan.sampleRate != 0) c->sample_rate = plan.sampleRate;
  if (plan.channels != 0) av_channel_layout_default(&c->ch_layout, plan.channels);
  if (plan.bitsPerCodedSample != 0) c->bits_per_coded_sample = plan.bitsPerCodedSample;
  if (plan.hasAacConfig) {
    // libavcodec owns the extradata from here and frees it with the
    // context; it wants zeroed padding behind it.
    auto* extradata =
        static_cast<uint8_t*>(av_mallocz(sizeof plan.aacConfig + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return ResultNoMemory;
    std::memcpy(extradata, plan.aacConfig, sizeof plan.aacConfig);
    c->extradata = extradata;
    c->extradata_size = sizeof plan.aacConfig;
  }
  const int opened = avcodec_open2(c.get(), codec, nullptr);
  if (opened < 0) return opened == AVERROR(ENOMEM) ? ResultNoMemory : ResultFailed;
  context = std::move(c);
  packet = std::move(p);
  frame = std::move(f);
  framing = plan.framing;
  blockSize = plan.blockSize;
  groupSize = plan.groupSize;
  return ResultOk;
}

void AvAudioDecoder::Cap() {
  if (outSamples + pcm.size() > pcmLimit) {
    overflow = true;
    pcm.resize(pcmLimit - outSamples);
  }
}

int AvAudioDecoder::Convert(const uint8_t** input, int count, int bound) {
  const auto room = static_cast<size_t>(bound);
  if (pcm.empty() && room <= pcmLimit - outSamples) {
    // The bound fits what is left of the room: straight into the record.
    uint8_t* target = output + outSamples * sizeof(int16_t);
    const int produced = swr_convert(resampler.get(), &target, bound, input, count);
    if (produced > 0) outSamples += static_cast<size_t>(produced);
    return produced < 0 ? FrameResult(produced) : ResultOk;
  }
  // The room may be short: gathered aside, kept within it and copied behind
  // the samples already written when the record is done.
  const size_t start = pcm.size();
  pcm.resize(start + room);
  auto* target = reinterpret_cast<uint8_t*>(pcm.data() + start);
  const int produced = swr_convert(resampler.get(), &target, bound, input, count);
  pcm.resize(start + static_cast<size_t>(produced > 0 ? produced : 0));
  Cap();
  return produced < 0 ? FrameResult(produced) : ResultOk;
}

int AvAudioDecoder::Drain() {
  if (!resampler) return ResultOk;
  const int room = swr_get_out_samples(resampler.get(), 0);
  if (room <= 0) return ResultOk;
  return Convert(nullptr, 0, room);
}

int AvAudioDecoder::Resample(const AVFrame& f, uint32_t headerRate) {
  ResamplerInput input;
  input.format = f.format;
  input.sampleRate = headerRate != 0 ? static_cast<int>(headerRate) : f.sample_rate;
  input.channels = f.ch_layout.nb_channels;
  input.channelMask = f.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f.ch_layout.u.mask : 0;
  if (input.sampleRate <= 0 || input.channels <= 0) return ResultFrameDamaged;
  if (!resampler || input.format != resamplerInput.format ||
      input.sampleRate != resamplerInput.sampleRate || input.channels != resamplerInput.channels ||
      input.channelMask != resamplerInput.channelMask) {
    // A new stream format: what the old resampler holds belongs before the
    // new samples, so it goes out now.
    const int drained = Drain();
    resampler.reset();
    resamplerInput = ResamplerInput{};
    if (drained != ResultOk) return drained;
    AVChannelLayout inLayout{};
    if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&inLayout, input.channels);
    } else if (av_channel_layout_copy(&inLayout, &f.ch_layout) < 0) {
      return ResultNoMemory;
    }
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* s = nullptr;
    const int set = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, OutputRate, &inLayout,
                                        static_cast<AVSampleFormat>(f.format), input.sampleRate,
                                        QuietLogOffset, nullptr);
    av_channel_layout_uninit(&inLayout);
    std::unique_ptr<SwrContext, ResamplerDeleter> made(s);
    // On failure it has freed the context again.
    if (set < 0) return FrameResult(set);
    if (!made) return ResultNoMemory;
    const int initialised = swr_init(made.get());
    if (initialised < 0) return FrameResult(initialised);
    resampler = std::move(made);
    resamplerInput = input;
  }
  const int room = swr_get_out_samples(resampler.get(), f.nb_samples);
  if (room < 0) return ResultFrameDamaged;
  return Convert(const_cast<const uint8_t**>(f.extended_data), f.nb_samples, room);
}

int AvAudioDecoder::DecodePacket(const uint8_t* head, uint32_t headSize, const uint8_t* data,
                                 uint32_t size, uint32_t headerRate) {
  // The frame goes to the decoder in a reference-counted buffer with the
  // zeroed padding that libavcodec's bit readers may read into, so that the
  // decoder takes a reference instead of copying again; the record itself
  // has no such padding behind its payload. The buffer is the packet's own
  // from frame to frame: it is replaced only when it is too small or the
  // decoder still holds a reference to it.
  constexpr size_t Largest = INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
  const size_t total = size_t{headSize} + size;
  if (total > Largest) return ResultFrameDamaged;
  const AVBufferRef* buffer = packet->buf;
  if (buffer != nullptr && buffer->size >= total + AV_INPUT_BUFFER_PADDING_SIZE &&
      av_buffer_is_writable(buffer) != 0) {
    packet->data = buffer->data;
  } else {
    // For a larger frame, half as large again as before, so that a stream
    // whose frames grow little by little settles soon; for a buffer that the
    // decoder still holds, the same size again. Either way the buffer stays
    // within 1.5 times the largest frame of the stream.
    const size_t before = buffer != nullptr ? buffer->size - AV_INPUT_BUFFER_PADDING_SIZE : 0;
    const size_t grown = total > before ? before + before / 2 : before;
    const size_t capacity = std::min(Largest, std::max(total, grown));
    av_packet_unref(packet.get());
    if (av_new_packet(packet.get(), static_cast<int>(capacity)) < 0) return ResultNoMemory;
  }
  packet->size = static_cast<int>(total);
  // Behind a smaller frame lie the bytes of a larger one.
  std::memset(packet->data + total, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  if (headSize != 0) std::memcpy(packet->data, head, headSize);
  std::memcpy(packet->data + headSize, data, size);
  const int sent = avcodec_send_packet(context.get(), packet.get());
  if (sent < 0) return FrameResult(sent);
  for (;;) {
    const int received = avcodec_receive_frame(context.get(), frame.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return ResultOk;
    if (received < 0) return FrameResult(received);
    const int resampled = Resample(*frame, headerRate);
    av_frame_unref(frame.get());
    if (resampled != ResultOk) return resampled;
  }
}

int AvAudioDecoder::Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                           UnalignedUInt32* outSize, AudioRawDesc* outDesc) {
  if (outSize != nullptr) outSize->value = 0;
  if (in == nullptr || inSize == 0 || out == nullptr || outSize == nullptr) {
    return ResultInvalidParam;
  }
  if (!context) return ResultFailed;
  if (!SplitFrames(framing, blockSize, in, inSize, frames)) return ResultFrameDamaged;
  // Only whole groups of code words go to the decoder, behind the bytes of
  // a group that the source's last record left unfinished; the bytes of the
  // group that this record leaves unfinished wait for the next one.
  const uint8_t* head = nullptr;
  uint32_t headSize = 0;
  const uint8_t* tail = nullptr;
  uint32_t tailSize = 0;
  if (groupSize > 1) {
    // Whole framing: the one span is the whole record.
    const uint64_t total = uint64_t{carried} + inSize;
    if (total < groupSize) {
      std::memcpy(carry.data() + carried, in, inSize);
      carried = static_cast<uint32_t>(total);
      frames.clear();
    } else {
      head = carry.data();
      headSize = carried;
      tailSize = static_cast<uint32_t>(total % groupSize);
      tail = in + inSize - tailSize;
      frames[0].size = inSize - tailSize;
    }
  }
  output = out;
  outSamples = 0;
  pcm.clear();
  pcmLimit = outRoom / sizeof(int16_t);
  overflow = false;
  // Every frame goes to the decoder even once the room is exceeded, so that
  // the decoder and resampler state stays that of the stream.
  int result = ResultOk;
  for (const AvFrameSpan& span : frames) {
    const int decoded = DecodePacket(head, headSize, in + span.offset, span.size, span.sampleRate);
    head = nullptr;
    headSize = 0;
    if (decoded != ResultOk && result == ResultOk) result = decoded;
  }
  if (tail != nullptr) {
    // The head went into the packet already.
    std::memcpy(carry.data(), tail, tailSize);
    carried = tailSize;
  }
  output = nullptr;
  if (result == ResultOk && overflow) result = ResultFrameDamaged;
  if (result != ResultOk) return result;
  // A record may yield no sample yet (the resampler holds them).
  if (!pcm.empty()) {
    std::memcpy(out + outSamples * sizeof(int16_t), pcm.data(), pcm.size() * sizeof(int16_t));
  }
  outSize->value = static_cast<uint32_t>((outSamples + pcm.size()) * sizeof(int16_t));
  if (outDesc != nullptr) *outDesc = DecodedAudioDesc;
  return ResultOk;
}

}  // namespace Vantu
