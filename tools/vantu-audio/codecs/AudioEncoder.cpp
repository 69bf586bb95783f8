/*
 * Turns blocks of mono 16-bit PCM into timed encoded frames, with one class per encoding library
 * behind a common interface. MakeAudioEncoder picks the class and opens it, so a caller receives
 * either a working encoder or null with a message. The caller then feeds blocks through Encode and
 * finishes with one Drain. G.711 and Opus yield one frame per block and hold nothing back, while
 * the libavcodec encoder buffers samples on the way in and, for G.726, bytes on the way out. Times
 * are derived from running positions, so blocks must arrive in order and without gaps.
 */
#include "codecs/AudioEncoder.h"

#include "codecs/G711.h"

#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstring>

namespace Vantu::Tool {

namespace {

constexpr uint32_t FrameMs = 20;

// Multiplies before dividing to keep the precision: 160 samples at 8000 Hz give 20000 us. Negative
// positions work too, as AAC priming needs: -1024 at 16000 Hz gives -64000. The cast keeps the
// division signed.
int64_t SamplesToUs(int64_t samples, uint32_t rate) {
  return samples * 1000000 / static_cast<int64_t>(rate);
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// G.711 codes each sample to one byte on its own, so a block of 160 samples becomes a frame of 160
// bytes and there is nothing to drain.
class G711Encoder final : public AudioEncoder {
 public:
  explicit G711Encoder(bool useMuLaw) : muLaw(useMuLaw) {}
  uint32_t GetInputRate() const override { return 8000; }
  uint32_t GetFrameSamples() const override { return 8000 * FrameMs / 1000; }
  bool Encode(std::span<const int16_t> pcm, std::vector<EncodedFrame>& out, std::string&) override {
    EncodedFrame frame;
    frame.timeUs = SamplesToUs(position, 8000);
    frame.data.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
      frame.data[i] = muLaw ? EncodeMuLaw(pcm[i]) : EncodeALaw(pcm[i]);
    }
    // Advances after the time was taken, so a frame is stamped with its first sample: 0, 20000,
    // 40000 us for 20 ms blocks.
    position += static_cast<int64_t>(pcm.size());
    out.push_back(std::move(frame));
    return true;
  }
  bool Drain(std::vector<EncodedFrame>&, std::string&) override { return true; }

 private:
  const bool muLaw;
  int64_t position = 0;
};

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Runs Opus on 8000 Hz input, 160 samples per block. Open must succeed before Encode, which uses
// the encoder without a check.
class OpusFrameEncoder final : public AudioEncoder {
 public:
  bool Open(std::string& error) {
    int err = OPUS_OK;
    encoder.reset(opus_encoder_create(Rate, 1, OPUS_APPLICATION_AUDIO, &err));
    if (err != OPUS_OK || !encoder) {
      error = std::string("cannot create the Opus encoder: ") + opus_strerror(err);
      return false;
    }
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(16000));
    return true;
  }
  uint32_t GetInputRate() const override { return Rate; }
  uint32_t GetFrameSamples() const override { return Rate * FrameMs / 1000; }
  bool Encode(std::span<const int16_t> pcm, std::vector<EncodedFrame>& out,
              std::string& error) override {
    EncodedFrame frame;
    frame.timeUs = SamplesToUs(position, Rate);
    // The buffer starts at the largest size a packet may take and is cut to the bytes written once
    // opus_encode has returned.
    frame.data.resize(MaxPacket);
    const int n = opus_encode(encoder.get(), pcm.data(), static_cast<int>(pcm.size()),
                              frame.data.data(), MaxPacket);
    if (n < 0) {
      error = std::string("Opus encoding failed: ") + opus_strerror(n);
      return false;
    }
    frame.data.resize(static_cast<size_t>(n));
    // Reached only on success, so a block that fails to encode does not move the clock.
    position += static_cast<int64_t>(pcm.size());
    out.push_back(std::move(frame));
    return true;
  }
  bool Drain(std::vector<EncodedFrame>&, std::string&) override { return true; }

 private:
  static constexpr uint32_t Rate = 8000;
  static constexpr int MaxPacket = 1500;
  std::unique_ptr<OpusEncoder, OpusEncoderDeleter> encoder;
  int64_t position = 0;
};

// The libavcodec free functions take the address of a pointer and set it to null; here that is the
// deleter's own parameter.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// An encoder of libavcodec. G.726 is a stream of codewords that libavcodec
// encodes in large frames; its output is cut into 20 ms frames here, which
// a decoder that keeps its state across records reads as one stream. AAC
// keeps its own 1024-sample frames.
class AvcodecEncoder final : public AudioEncoder {
 public:
  // Sets up the context fully before avcodec_open2, which reads these fields. The frame size is
  // known only after that call.
  bool Open(const CodecChoice& codecChoice, std::string& error) {
    // libavcodec's notes (the AAC encoder's statistics, say) are not for the
    // tool's user; errors are reported through the results.
    av_log_set_level(AV_LOG_ERROR);
    const bool aac = codecChoice.kind == CodecKind::Aac;
    const char* name = aac ? "aac" : "g726le";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
      error = std::string("libavcodec has no ") + name + " encoder";
      return false;
    }
    context.reset(avcodec_alloc_context3(codec));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!context || !frame || !packet) {
      error = "out of memory for the libavcodec encoder";
      return false;
    }
    rate = aac ? codecChoice.sampleRate : 8000;
    context->sample_rate = static_cast<int>(rate);
    // The AAC encoder takes planar floats, the G.726 one 16-bit integers; SendFrame converts
    // accordingly.
    context->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 1);
    // G.726 has a fixed rate of bits per sample times 8000: 4 bits give 32000 bit/s.
    context->bit_rate = aac ? 32000 : int64_t{codecChoice.g726Bits} * 8000;
    // One tick is one sample, so the pts values set and read below are sample positions.
    context->time_base = AVRational{1, static_cast<int>(rate)};
    const int err = avcodec_open2(context.get(), codec, nullptr);
    if (err < 0) {
      error = std::string("cannot open the ") + name + " encoder: " + AvError(err);
      return false;
    }
    aacFrames = aac;
    // G.726 takes frames of the size it chose; a codec without one takes 20 ms.
    codecFrameSamples = context->frame_size > 0 ? static_cast<uint32_t>(context->frame_size)
                                                : rate * FrameMs / 1000;
    // The bytes of 20 ms of G.726, or 160 samples: 4 bits give 80 bytes, 3 bits give 60, 5 bits
    // give 100.
    bytesPerFrame = codecChoice.g726Bits * (8000 * FrameMs / 1000) / 8;
    return true;
  }

  uint32_t GetInputRate() const override { return rate; }
  // For G.726 the caller's block stays at 160 samples whatever frame size the codec chose;
  // `pending` bridges the difference.
  uint32_t GetFrameSamples() const override {
    return aacFrames ? codecFrameSamples : 8000 * FrameMs / 1000;
  }

  bool Encode(std::span<const int16_t> pcm, std::vector<EncodedFrame>& out,
              std::string& error) override {
    pending.insert(pending.end(), pcm.begin(), pcm.end());
    // One call may send no frame, when too few samples are waiting, or several, when the codec's
    // frame is smaller than the block.
    while (pending.size() >= codecFrameSamples) {
      if (!SendFrame(codecFrameSamples, out, error)) return false;
    }
    return true;
  }

  bool Drain(std::vector<EncodedFrame>& out, std::string& error) override {
    // The remainder is shorter than a full codec frame, which libavcodec accepts only as the last
    // one, so it has to go in just before the flush.
    if (!pending.empty() && !SendFrame(pending.size(), out, error)) return false;
    // A null frame starts draining. The encoder takes no more input after it, so Encode cannot
    // follow Drain.
    const int err = avcodec_send_frame(context.get(), nullptr);
    if (err < 0) {
      error = "libavcodec encoder flush failed: " + AvError(err);
      return false;
    }
    return Receive(out, error);
  }

 private:
  bool SendFrame(size_t samples, std::vector<EncodedFrame>& out, std::string& error) {
    // Drops the previous buffer and resets the fields, which is why they are all set again. The
    // encoder may still hold a reference to the old data, so each frame gets a new buffer.
    av_frame_unref(frame.get());
    frame->nb_samples = static_cast<int>(samples);
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    // Format, sample count and channel layout must be set before this call, as they determine the
    // buffer's size.
    int err = av_frame_get_buffer(frame.get(), 0);
    if (err < 0) {
      error = "cannot allocate an encoder frame: " + AvError(err);
      return false;
    }
    if (aacFrames) {
      auto* dst = reinterpret_cast<float*>(frame->data[0]);
      // Scales to the range -1 to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5. With
      // one channel, plane 0 holds all samples.
      for (size_t i = 0; i < samples; ++i) dst[i] = static_cast<float>(pending[i]) / 32768.0f;
    } else {
      std::memcpy(frame->data[0], pending.data(), samples * sizeof(int16_t));
    }
    frame->pts = inputPosition;
    inputPosition += static_cast<int64_t>(samples);
    // Must follow the copy above, which reads from the front of `pending`.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(samples));
    err = avcodec_send_frame(context.get(), frame.get());
    if (err < 0) {
      error = "libavcodec encoding failed: " + AvError(err);
      return false;
    }
    // Emptying the encoder after each frame keeps it ready to accept the next one.
    return Receive(out, error);
  }

  bool Receive(std::vector<EncodedFrame>& out, std::string& error) {
    while (true) {
      const int err = avcodec_receive_packet(context.get(), packet.get());
      // EAGAIN means that it needs more input, EOF that draining is complete. Both are the normal
      // end of the loop, not failures.
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        error = "libavcodec encoding failed: " + AvError(err);
        return false;
      }
      if (aacFrames) {
        EncodedFrame encoded;
        // The first packets carry the encoder's priming and have negative
        // times; their samples play before the input's first.
        encoded.timeUs = SamplesToUs(packet->pts, rate);
        encoded.data.assign(packet->data, packet->data + packet->size);
        out.push_back(std::move(encoded));
      } else {
        stream.insert(stream.end(), packet->data, packet->data + packet->size);
        size_t offset = 0;
        // Cuts as many whole 20 ms frames as the bytes allow; the rest waits in `stream` for the
        // next packet.
        while (stream.size() - offset >= bytesPerFrame) {
          EncodedFrame encoded;
          // The time comes from the number of frames cut, since a packet's pts covers a larger
          // stretch. Frame 3 starts at 3 * 20 * 1000 = 60000 us.
          encoded.timeUs = static_cast<int64_t>(streamFrames) * FrameMs * 1000;
          encoded.data.assign(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                              stream.begin() + static_cast<std::ptrdiff_t>(offset + bytesPerFrame));
          out.push_back(std::move(encoded));
          offset += bytesPerFrame;
          ++streamFrames;
        }
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      av_packet_unref(packet.get());
    }
  }

  std::unique_ptr<AVCodecContext, CodecContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  uint32_t rate = 8000;
  bool aacFrames = false;
  uint32_t codecFrameSamples = 0;
  size_t bytesPerFrame = 0;
  // Samples taken from the caller but not yet sent; after Encode succeeds, fewer than one codec
  // frame.
  std::vector<int16_t> pending;
  std::vector<uint8_t> stream;
  int64_t inputPosition = 0;
  uint64_t streamFrames = 0;
};

}  // namespace

// Errors from Open pass through in `error`, and the half-opened encoder is freed by its unique_ptr
// on return.
std::unique_ptr<AudioEncoder> MakeAudioEncoder(const CodecChoice& codecChoice, std::string& error) {
  if (codecChoice.channels != 1) {
    error = "the demo encoders are mono";
    return nullptr;
  }
  switch (codecChoice.kind) {
    case CodecKind::MuLaw:
      return std::make_unique<G711Encoder>(true);
    case CodecKind::ALaw:
      return std::make_unique<G711Encoder>(false);
    case CodecKind::Opus: {
      auto encoder = std::make_unique<OpusFrameEncoder>();
      if (!encoder->Open(error)) return nullptr;
      return encoder;
    }
    case CodecKind::G726:
    case CodecKind::Aac: {
      auto encoder = std::make_unique<AvcodecEncoder>();
      if (!encoder->Open(codecChoice, error)) return nullptr;
      return encoder;
    }
    case CodecKind::G722:
    case CodecKind::L16:
      break;
  }
  error = "no demo encoder for " + CodecName(codecChoice);
  return nullptr;
}

}  // namespace Vantu::Tool
