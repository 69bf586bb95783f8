// Decoding on one thread. G.711 through the stream manager's plug-in, in MB/s
// of input; Opus and AAC through the stream manager's plug-ins against
// libopus and libavcodec + libswresample called directly on the same frames.
// Every plug-in goes the host's way: CreateAudioStreamMgr, SetObserver,
// LoadCodecs, DecodeStream.
#include "harness/Clock.h"
#include "harness/Options.h"
#include "harness/Record.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <benchmark/benchmark.h>
#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Vantu::Bench {

namespace {

// Hands out one output buffer over and over: a host's pool at its best, so
// that the figure is the decode path's own.
class ReusedBuffer final : public MallocObserver {
 public:
  void* Malloc(const uint64_t& size) override {
    // The vector only grows, so after the largest output has been seen a request costs one
    // comparison and no allocation. Growing may move the memory, and every request gets the same
    // block, so a pointer from an earlier call is good only until the next one.
    if (size > buffer.size()) buffer.resize(size);
    return buffer.data();
  }
  // The vector owns the memory, so there is nothing to give back here.
  void Free(void* /*stream*/) override {}

 private:
  std::vector<uint8_t> buffer;
};

struct MgrDeleter {
  void operator()(StreamMgr* mgr) const { delete mgr; }
};
using MgrPtr = std::unique_ptr<StreamMgr, MgrDeleter>;

// Encoded frames of one stream, each as a record ready for DecodeStream.
struct EncodedStream {
  // The bare payloads, which the direct library calls decode. `records` holds the same payloads in
  // the same order behind a header, so the PCM of both ways can be compared byte by byte.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> records;
  uint64_t bytes = 0;  // payload bytes over all frames
};

// Call it once, after `frames` is complete: it appends to `records` and adds to `bytes`, so a
// second call would double both.
void MakeRecords(EncodedStream& stream, const AudioEncDesc& desc) {
  StreamId id{};
  // Every record carries this one id, which makes the frames a single stream.
  id.guid.Data1 = 0xDEC0DE;
  for (const std::vector<uint8_t>& frame : stream.frames) {
    // Header and payload share one zero-filled block, so header fields that are not set below are
    // 0.
    std::vector<uint8_t> bytes(StreamHeaderSize + frame.size(), 0);
    auto* record = reinterpret_cast<Stream*>(bytes.data());
    record->magic = StreamMagic;
    record->mediaType = MediaTypeAudio;
    record->encoded = 1;
    record->desc.audioEnc = desc;
    record->streamId = id;
    record->dataSize = static_cast<uint32_t>(frame.size());
    std::memcpy(bytes.data() + StreamHeaderSize, frame.data(), frame.size());
    stream.bytes += frame.size();
    stream.records.push_back(std::move(bytes));
  }
}

// A test signal: two tones and a little noise, `seconds` long at `rate`.
std::vector<float> Signal(int rate, double seconds) {
  std::vector<float> samples(static_cast<size_t>(rate * seconds));
  // The fixed seed gives the same samples on each call, so plug-in and library runs encode the
  // same input.
  uint32_t noise = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    // `noise >> 8` has 24 bits, so the quotient lies in [0, 1) and the noise within ±0.025. The
    // sum stays within ±0.625, clear of clipping at ±1.
    samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t) +
                                    0.2 * std::sin(2 * M_PI * 1250 * t) +
                                    0.05 * ((noise >> 8) / 16777216.0 - 0.5));
  }
  return samples;
}

// Returns null and sets `error` on failure. The manager is given the address of `buffers`, so
// `buffers` must outlive it; callers declare it before the manager, which is then destroyed first.
MgrPtr MakeDecodingMgr(ReusedBuffer& buffers, std::string& error) {
  StreamMgr* made = nullptr;
  if (CreateAudioStreamMgr(made) != ResultOk || made == nullptr) {
    error = "CreateAudioStreamMgr failed";
    return nullptr;
  }
  MgrPtr mgr(made);
  mgr->SetObserver(&buffers);
  mgr->LoadCodecs();
  return mgr;
}

// Decodes every record once through `mgr`, appending the PCM to `pcm`.
bool DecodeAll(StreamMgr& mgr, EncodedStream& stream, std::vector<uint8_t>* pcm,
               std::string& error) {
  // Stops at the first record that fails. The timed passes give a null `pcm`, so they pay for
  // decoding but not for collecting the output.
  for (std::vector<uint8_t>& bytes : stream.records) {
    Stream* out = nullptr;
    const int r = mgr.DecodeStream(reinterpret_cast<Stream*>(bytes.data()), &out);
    if (r != ResultOk || out == nullptr) {
      error = "DecodeStream returned " + std::to_string(r);
      return false;
    }
    if (pcm != nullptr) {
      const uint8_t* data = StreamPayload(out);
      // Copied before the next DecodeStream, because ReusedBuffer hands out the same memory again.
      pcm->insert(pcm->end(), data, data + out->dataSize);
    }
  }
  return true;
}

// Runs `pass` (one decode of every frame) until the benchmark has enough
// time and reports MB/s of input.
template <typename Pass>
void Measure(benchmark::State& state, uint64_t bytesPerPass, Pass pass) {
  // The clock is read once before and once after the whole loop, so the reads add nothing to a
  // single pass. A failing pass leaves the loop at once and no figure is reported.
  std::string error;
  uint64_t bytes = 0;
  const int64_t t0 = NowNs();
  for (auto _ : state) {
    if (!pass(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    bytes += bytesPerPass;
  }
  const int64_t t1 = NowNs();
  // Nanoseconds times 1e-3 are microseconds, and bytes per microsecond are MB/s with 1 MB =
  // 1,000,000 bytes. For example, 3,000,000 bytes in 1e9 ns give 3e6 / 1e6 = 3.
  state.counters["mbps"] = static_cast<double>(bytes) / (static_cast<double>(t1 - t0) * 1e-3);
}

// G.711 mu-law as the standard defines it, independent of the plug-in's
// tables: the check of its output.
int16_t MuLawToLinear(uint8_t code) {
  // Codes travel with all bits inverted. Code 0xFF becomes 0, so t is 0x84 and the result 0. Code
  // 0x00 becomes 0xFF: t = (120 + 132) << 7 = 32256, and the set sign bit gives 132 - 32256 =
  // -32124.
  const uint8_t u = static_cast<uint8_t>(~code);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// Decodes 64 frames of pseudo-random codes once and checks every sample before timing starts, so
// wrong output ends in an error and not in a speed figure.
void G711Plugin(benchmark::State& state, uint32_t frameSize) {
  EncodedStream stream;
  uint32_t seed = 7;
  for (int f = 0; f < 64; ++f) {
    std::vector<uint8_t> frame(frameSize);
    for (uint8_t& byte : frame) {
      seed = seed * 1103515245u + 12345u;
      // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
      byte = static_cast<uint8_t>(seed >> 16);
    }
    stream.frames.push_back(std::move(frame));
  }
  AudioEncDesc desc{};
  SetAudioFormat(desc, AudioCodecPcmu, 8000, 1);
  MakeRecords(stream, desc);
  ReusedBuffer buffers;
  std::string error;
  MgrPtr mgr = MakeDecodingMgr(buffers, error);
  std::vector<uint8_t> pcm;
  // The order matters: a null manager is never dereferenced, and whichever step failed has already
  // filled `error`.
  if (!mgr || !DecodeAll(*mgr, stream, &pcm, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Each code byte becomes one 16-bit sample, so `at` advances two bytes per code and runs on
  // across frames: a 160-byte frame covers 320 bytes of PCM.
  size_t at = 0;
  for (const std::vector<uint8_t>& frame : stream.frames) {
    for (uint8_t code : frame) {
      int16_t sample = 0;
      std::memcpy(&sample, pcm.data() + at, sizeof sample);
      at += 2;
      if (sample != MuLawToLinear(code)) {
        state.SkipWithError("the plug-in's mu-law output differs from G.711");
        return;
      }
    }
  }
  Measure(state, stream.bytes,
          [&](std::string& err) { return DecodeAll(*mgr, stream, nullptr, err); });
}

// Opus: 16 kHz mono, 20 ms packets at 24 kbit/s, decoded at 8 kHz mono as
// the plug-in does.
constexpr int OpusInputRate = 16000;

// Fills `stream` with packets and their records. The encoder is destroyed on every path after its
// creation succeeded.
bool EncodeOpus(EncodedStream& stream, std::string& error) {
  int status = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(OpusInputRate, 1, OPUS_APPLICATION_VOIP, &status);
  if (status != OPUS_OK) {
    error = "opus_encoder_create failed";
    return false;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
  const std::vector<float> signal = Signal(OpusInputRate, 4.0);
  // A fiftieth of a second is 20 ms, here 320 samples. The 64,000 samples of the 4 s signal make
  // 200 packets; a shorter rest at the end would be dropped.
  const int frame = OpusInputRate / 50;
  for (size_t at = 0; at + frame <= signal.size(); at += frame) {
    // Room for one packet, cut to the encoded size below. At 24 kbit/s a 20 ms packet averages
    // about 60 bytes.
    std::vector<uint8_t> packet(1500);
    const int size = opus_encode_float(encoder, signal.data() + at, frame, packet.data(),
                                       static_cast<opus_int32>(packet.size()));
    if (size <= 0) {
      opus_encoder_destroy(encoder);
      error = "opus_encode failed";
      return false;
    }
    packet.resize(static_cast<size_t>(size));
    stream.frames.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  AudioEncDesc desc{};
  SetAudioFormat(desc, AudioCodecOpus, OpusInputRate, 1);
  MakeRecords(stream, desc);
  return true;
}

struct OpusDirect {
  OpusDecoder* decoder = nullptr;
  // 5760 samples hold the longest Opus packet, 120 ms, even at 48 kHz. At 8 kHz a 20 ms packet
  // fills only 160 of them.
  std::vector<int16_t> pcm = std::vector<int16_t>(5760);
  OpusDirect() {
    int status = OPUS_OK;
    decoder = opus_decoder_create(8000, 1, &status);
  }
  ~OpusDirect() { opus_decoder_destroy(decoder); }
  // A copy would share the decoder pointer and destroy it twice.
  OpusDirect(const OpusDirect&) = delete;
  OpusDirect& operator=(const OpusDirect&) = delete;
  // The decoder keeps its state from packet to packet and from one call to the next. Only the
  // first call starts fresh, so that is the one to compare with the plug-in's output.
  bool DecodeAll(const EncodedStream& stream, std::vector<uint8_t>* out, std::string& error) {
    for (const std::vector<uint8_t>& frame : stream.frames) {
      const int n = opus_decode(decoder, frame.data(), static_cast<opus_int32>(frame.size()),
                                pcm.data(), static_cast<int>(pcm.size()), 0);
      if (n < 0) {
        error = "opus_decode failed";
        return false;
      }
      if (out != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        // `n` counts samples of the single channel, two bytes each: 160 samples append 320 bytes.
        out->insert(out->end(), bytes, bytes + n * 2);
      }
    }
    return true;
  }
};

// Both ways are set up and compared whatever `plugin` says; the flag only chooses which one is
// timed.
void Opus(benchmark::State& state, bool plugin) {
  EncodedStream stream;
  std::string error;
  if (!EncodeOpus(stream, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Both ways decode the stream once from a fresh decoder, and must agree.
  ReusedBuffer buffers;
  MgrPtr mgr = MakeDecodingMgr(buffers, error);
  OpusDirect direct;
  std::vector<uint8_t> viaPlugin;
  std::vector<uint8_t> viaLibrary;
  if (!mgr || !DecodeAll(*mgr, stream, &viaPlugin, error) ||
      !direct.DecodeAll(stream, &viaLibrary, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (viaPlugin != viaLibrary) {
    state.SkipWithError("the plug-in's PCM differs from libopus's");
    return;
  }
  if (plugin) {
    Measure(state, stream.bytes,
            [&](std::string& err) { return DecodeAll(*mgr, stream, nullptr, err); });
  } else {
    Measure(state, stream.bytes,
            [&](std::string& err) { return direct.DecodeAll(stream, nullptr, err); });
  }
}

// AAC-LC: 16 kHz mono at 32 kbit/s from libavcodec's encoder, one raw access
// unit per record, decoded and resampled to 8 kHz mono 16-bit.
constexpr int AacInputRate = 16000;

// `config` receives the encoder's extradata. Raw access units carry no header describing the
// stream, so AvDirect's decoder is given it separately; the records themselves hold only the
// frames and the format description.
bool EncodeAac(EncodedStream& stream, std::vector<uint8_t>& config, std::string& error) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    error = "no AAC encoder";
    return false;
  }
  c->sample_rate = AacInputRate;
  // Planar float matches the output of Signal, so with one channel the samples can be copied
  // straight into plane 0.
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = 32000;
  av_channel_layout_default(&c->ch_layout, 1);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    error = "the AAC encoder did not open";
    return false;
  }
  // Read after avcodec_open2, which is where the encoder fills in its extradata and `frame_size`.
  config.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->nb_samples = c->frame_size;
  frame->format = c->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
  av_frame_get_buffer(frame, 0);
  const std::vector<float> signal = Signal(AacInputRate, 4.0);
  // One frame sent does not mean one packet out: the encoder may hold input back. This takes
  // whatever is ready and stops when the encoder wants more input or has ended.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      stream.frames.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  // Only whole frames are sent. With 1024 samples per frame, 64,000 samples give 62 frames and the
  // last 512 samples are left out.
  for (size_t at = 0; at + static_cast<size_t>(c->frame_size) <= signal.size();
       at += static_cast<size_t>(c->frame_size)) {
    // The encoder may still hold a reference to the buffer of the previous frame; this gives the
    // frame a buffer of its own before it is overwritten.
    av_frame_make_writable(frame);
    std::memcpy(frame->data[0], signal.data() + at, sizeof(float) * c->frame_size);
    avcodec_send_frame(c, frame);
    drain();
  }
  // A null frame signals the end of the input, so that the encoder releases the packets it still
  // holds.
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  AudioEncDesc desc{};
  SetAudioFormat(desc, AudioCodecAac, AacInputRate, 1, 0, AudioFramingAacRaw);
  MakeRecords(stream, desc);
  return !stream.frames.empty();
}

// libavcodec and libswresample as a host would call them: packets kept with
// their padding, one resampler made at the first frame.
struct AvDirect {
  // The struct owns everything it points to and frees it in the destructor. The free functions
  // accept null, so destruction also works when Open was never called or no resampler was made.
  AVCodecContext* context = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = av_frame_alloc();
  std::vector<AVPacket*> packets;
  std::vector<int16_t> pcm = std::vector<int16_t>(8192);

  // Call once, before DecodeAll. The packets are built here so that the timed passes reuse them
  // and do not pay for allocation and copying.
  bool Open(const EncodedStream& stream, const std::vector<uint8_t>& config) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->sample_rate = AacInputRate;
    av_channel_layout_default(&context->ch_layout, 1);
    // The context frees its extradata itself, so it must come from libavutil's allocator. The
    // zeroed padding is required because bitstream readers may read past the end.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    if (avcodec_open2(context, codec, nullptr) < 0) return false;
    for (const std::vector<uint8_t>& data : stream.frames) {
      AVPacket* packet = av_packet_alloc();
      av_new_packet(packet, static_cast<int>(data.size()));
      std::memcpy(packet->data, data.data(), data.size());
      packets.push_back(packet);
    }
    return true;
  }
  ~AvDirect() {
    for (AVPacket* packet : packets) av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&resampler);
    avcodec_free_context(&context);
  }
  AvDirect() = default;
  AvDirect(const AvDirect&) = delete;
  AvDirect& operator=(const AvDirect&) = delete;

  // No null packet is sent at the end: a drained decoder accepts no more input until it is
  // flushed, and the next pass continues with this one.
  bool DecodeAll(std::vector<uint8_t>* out, std::string& error) {
    for (AVPacket* packet : packets) {
      if (avcodec_send_packet(context, packet) < 0) {
        error = "avcodec_send_packet failed";
        return false;
      }
      // All ready frames are taken before the next packet is sent, since a decoder with a full
      // output refuses input.
      while (avcodec_receive_frame(context, frame) == 0) {
        // Built from the first decoded frame, whose format, rate and layout are then known, and
        // kept for later passes together with its filter history.
        if (resampler == nullptr) {
          AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
          swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, 8000, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                              nullptr);
          if (resampler == nullptr || swr_init(resampler) < 0) {
            error = "swr_init failed";
            return false;
          }
        }
        // An upper bound that includes samples still held in the resampler; `n` below is the true
        // count, roughly 512 for 1024 samples at half the rate.
        const int room = swr_get_out_samples(resampler, frame->nb_samples);
        if (room > static_cast<int>(pcm.size())) pcm.resize(static_cast<size_t>(room));
        auto* target = reinterpret_cast<uint8_t*>(pcm.data());
        const int n =
            swr_convert(resampler, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
        // Released before the check of `n`, so the error path drops the frame's data too.
        av_frame_unref(frame);
        if (n < 0) {
          error = "swr_convert failed";
          return false;
        }
        if (out != nullptr) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
          out->insert(out->end(), bytes, bytes + n * 2);
        }
      }
    }
    return true;
  }
};

void Aac(benchmark::State& state, bool plugin) {
  EncodedStream stream;
  std::vector<uint8_t> config;
  std::string error;
  if (!EncodeAac(stream, config, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  ReusedBuffer buffers;
  MgrPtr mgr = MakeDecodingMgr(buffers, error);
  AvDirect direct;
  std::vector<uint8_t> viaPlugin;
  std::vector<uint8_t> viaLibrary;
  // Open must come before `direct.DecodeAll`, which needs its context and packets; the `||` chain
  // keeps that order and stops at the first failure.
  if (!mgr || !DecodeAll(*mgr, stream, &viaPlugin, error) || !direct.Open(stream, config) ||
      !direct.DecodeAll(&viaLibrary, error)) {
    // Open reports failure without a text, so an empty `error` here points to it.
    state.SkipWithError(error.empty() ? "the AAC decoder did not open" : error.c_str());
    return;
  }
  if (viaPlugin != viaLibrary) {
    state.SkipWithError("the plug-in's PCM differs from libavcodec's");
    return;
  }
  if (plugin) {
    Measure(state, stream.bytes,
            [&](std::string& err) { return DecodeAll(*mgr, stream, nullptr, err); });
  } else {
    Measure(state, stream.bytes, [&](std::string& err) { return direct.DecodeAll(nullptr, err); });
  }
}

}  // namespace

void RegisterDecode() {
  const double minTime = GetOptions().quick ? 0.05 : 0.5;
  // At 8 kHz, 160 bytes are 20 ms and 16,000 bytes are 2 s of sound. A pass of 64 frames thus
  // reads 10,240 or 1,024,000 bytes, which shows how much of the cost is per call and how much per
  // byte.
  for (uint32_t frame : {160u, 16000u}) {
    benchmark::RegisterBenchmark(("decode/g711/plugin/" + std::to_string(frame)).c_str(),
                                 G711Plugin, frame)
        ->MinTime(minTime)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("decode/opus/plugin", Opus, true)->MinTime(minTime);
  benchmark::RegisterBenchmark("decode/opus/library", Opus, false)->MinTime(minTime);
  benchmark::RegisterBenchmark("decode/avcodec/plugin", Aac, true)->MinTime(minTime);
  benchmark::RegisterBenchmark("decode/avcodec/library", Aac, false)->MinTime(minTime);
}

}  // namespace Vantu::Bench
