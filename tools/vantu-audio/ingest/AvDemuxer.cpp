/*
 * Turns RTP audio into timestamped encoded frames with libavformat, either from datagrams that the
 * caller hands over one at a time or from an RTSP session that libavformat runs itself. Each way
 * starts with a static Open, which prepares the library, opens a context and has
 * DescribeAudioStream translate libavformat's codec parameters into the format used for decoding.
 * After that, every packet read goes through TakeFrame, which copies its bytes out and settles its
 * time. The packet, the context and the last times are reused from call to call with no lock here,
 * and the destructors cope with an Open that stopped halfway.
 */
#include "ingest/AvDemuxer.h"

#include <Vantu/AudioFormat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <deque>
#include <mutex>

namespace Vantu::Tool {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The object type and channel configuration of an AudioSpecificConfig
// (ISO 14496-3 1.6.2.1).
bool ReadAacConfig(const uint8_t* config, int size, int& objectType) {
  // Two bytes are the least needed, because the escape form below reads into the second one.
  if (config == nullptr || size < 2) return false;
  // The type is the top five bits: a first byte of 0x12 gives 2, AAC-LC. The value 31 is an
  // escape, and the next six bits plus 32 then give the type: 0xF9 0x40 gives 32 + (1 << 3 | 2) =
  // 42.
  objectType = config[0] >> 3;
  if (objectType == 31) objectType = 32 + ((config[0] & 0x07) << 3 | config[1] >> 5);
  return true;
}

// Frees the buffer through the context, not through the pointer first allocated, because
// libavformat may have replaced it; avio_context_free leaves the buffer to its owner. Null is
// accepted, so a half-built demuxer can be destroyed.
void FreeIo(AVIOContext*& io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

// The sender's wall-clock time in microseconds, if libavformat attached one as side data.
// `present` is set on every path, so a returned 0 need not be taken for a time. The structure is
// copied out because the side data is only a byte pointer.
int64_t WallclockOf(const AVPacket* packet, bool& present) {
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_PRFT, &size);
  present = data != nullptr && size >= sizeof(AVProducerReferenceTime);
  if (!present) return 0;
  AVProducerReferenceTime prft;
  std::memcpy(&prft, data, sizeof prft);
  return prft.wallclock;
}

// The frame of `packet`, its time completed from the stream's previous one
// when the depacketiser gave none.
bool TakeFrame(const AVPacket* packet, const AudioStreamFormat& format, int64_t& lastPts,
               bool& havePts, DemuxedFrame& frame) {
  // An empty packet leaves the stream's time state untouched.
  if (packet->size <= 0) return false;
  int64_t pts = packet->pts;
  if (pts == AV_NOPTS_VALUE) {
    // Before the first known time there is nothing to count from, so the frame is dropped.
    if (!havePts) return false;
    // One frame after the previous: for AAC at 48000 Hz on a 90000 Hz clock, frameTicks is 1024 *
    // 90000 / 48000 = 1920. The result becomes lastPts, so several untimed frames in a row keep
    // advancing.
    pts = lastPts + format.frameTicks;
  }
  lastPts = pts;
  havePts = true;
  frame.stream = packet->stream_index;
  frame.pts = pts;
  frame.wallclockUs = WallclockOf(packet, frame.hasWallclock);
  // The bytes must be copied, since the callers unreference the packet and reuse it for the next
  // read.
  frame.data.assign(packet->data, packet->data + packet->size);
  return true;
}

}  // namespace

// Both Open functions call this first; call_once makes concurrent callers wait until the set-up is
// done. The log level applies to the whole process.
void InitAvFormat() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    avformat_network_init();
  });
}

// On false, `error` holds the reason and `format` may be partly filled, so it is of use only after
// true.
bool DescribeAudioStream(const AVStream* stream, AudioStreamFormat& format, std::string& error) {
  const AVCodecParameters* par = stream->codecpar;
  format = AudioStreamFormat{};
  const char* avName = avcodec_get_name(par->codec_id);
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) {
    error = std::string("not audio (") + avName + ")";
    return false;
  }
  // Packet times count in units of the time base, so a base of 1/8000 means a clock rate of 8000.
  if (stream->time_base.num != 1 || stream->time_base.den <= 0) {
    error = "no RTP clock rate";
    return false;
  }
  format.clockRate = static_cast<uint32_t>(stream->time_base.den);
  const auto rate = static_cast<uint32_t>(par->sample_rate > 0 ? par->sample_rate : 0);
  const int channelCount = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
  const auto channels = static_cast<uint8_t>(channelCount);
  AudioEncDesc& desc = format.desc;
  switch (par->codec_id) {
    case AV_CODEC_ID_PCM_MULAW:
      SetAudioFormat(desc, AudioCodecPcmu, rate, channels);
      format.codecName = "mu-law";
      return true;
    case AV_CODEC_ID_PCM_ALAW:
      SetAudioFormat(desc, AudioCodecPcma, rate, channels);
      format.codecName = "a-law";
      return true;
    case AV_CODEC_ID_ADPCM_G726LE:
    case AV_CODEC_ID_ADPCM_G726: {
      int bits = par->bits_per_coded_sample;
      // At 8000 samples a second, the bit rate gives the bits per sample: 32000 / 8000 = 4, later
      // named "g726-32". The range 2 to 5 covers 16 to 40 kbit/s.
      if (bits == 0 && par->bit_rate > 0) bits = static_cast<int>(par->bit_rate / 8000);
      if (bits < 2 || bits > 5) {
        error = "G.726 without its bit rate";
        return false;
      }
      // The two codec ids differ in how code words are packed into bytes; choosing the wrong
      // framing would decode to noise.
      const bool aal2 = par->codec_id == AV_CODEC_ID_ADPCM_G726;
      SetAudioFormat(desc, AudioCodecG726, 8000, 1, static_cast<uint8_t>(bits),
                     aal2 ? AudioFramingG726MsbFirst : AudioFramingG726LsbFirst);
      format.codecName = std::string(aal2 ? "aal2-" : "") + "g726-" + std::to_string(bits * 8);
      return true;
    }
    case AV_CODEC_ID_ADPCM_G722:
      // G.722 samples at 16000 Hz, but its RTP clock runs at 8000, so clockRate must not be taken
      // for the audio's sampling rate.
      SetAudioFormat(desc, AudioCodecG722, 16000, 1);
      format.codecName = "g722";
      return true;
    case AV_CODEC_ID_AAC: {
      int objectType = 0;
      if (!ReadAacConfig(par->extradata, par->extradata_size, objectType)) {
        error = "AAC without its configuration";
        return false;
      }
      if (objectType != 2) {
        error = "AAC of object type " + std::to_string(objectType) + " (only AAC-LC, 2, decodes)";
        return false;
      }
      SetAudioFormat(desc, AudioCodecAac, rate, channels, 0, AudioFramingAacRaw);
      format.codecName = "aac";
      // Access units of AAC-LC are 1024 samples.
      if (rate > 0) format.frameTicks = int64_t{1024} * format.clockRate / rate;
      return true;
    }
    case AV_CODEC_ID_OPUS:
      // RTP carries Opus at a fixed 48000 Hz clock, whatever rate the sender encoded; more than
      // two channels are described as two.
      SetAudioFormat(desc, AudioCodecOpus, 48000,
                     static_cast<uint8_t>(channelCount > 2 ? 2 : channels));
      format.codecName = "opus";
      return true;
    case AV_CODEC_ID_PCM_S16BE:
      SetAudioFormat(desc, AudioCodecL16, rate, channels, 0, AudioFramingL16BigEndian);
      format.codecName = "l16";
      return true;
    case AV_CODEC_ID_MP2:
      SetAudioFormat(desc, AudioCodecMp2, rate, channels);
      format.codecName = "mp2";
      return true;
    case AV_CODEC_ID_MP3:
      // RTP's MPA carries either layer; the frames say which (the source
      // looks at the first one).
      SetAudioFormat(desc, AudioCodecMp3, rate, channels);
      format.codecName = "mp3";
      return true;
    default:
      error = std::string("no codec plug-in decodes ") + avName;
      return false;
  }
}

// The two I/O channels of an RtpPacketDemuxer: the SDP text, read once, and
// the datagrams, one per read; what libavformat writes (receiver reports) is
// dropped.
struct RtpPacketDemuxer::Io {
  std::string sdp;
  size_t sdpRead = 0;
  std::deque<std::vector<uint8_t>> datagrams;

  // Hands out the text in pieces as libavformat asks: 5000 bytes read through a 4096-byte buffer
  // come as 4096 and then 904. The end is reported as AVERROR_EOF, since a read callback must not
  // return 0 for it.
  static int ReadSdp(void* opaque, uint8_t* buffer, int size) {
    Io& self = *static_cast<Io*>(opaque);
    const size_t left = self.sdp.size() - self.sdpRead;
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, self.sdp.data() + self.sdpRead, n);
    self.sdpRead += n;
    return static_cast<int>(n);
  }
  static int ReadDatagram(void* opaque, uint8_t* buffer, int size) {
    Io& self = *static_cast<Io*>(opaque);
    // EAGAIN and not end of file, because a later Feed brings more datagrams.
    if (self.datagrams.empty()) return AVERROR(EAGAIN);
    const std::vector<uint8_t> datagram = std::move(self.datagrams.front());
    self.datagrams.pop_front();
    // A read never joins two datagrams, since RTP packet boundaries are the datagram boundaries.
    // Bytes beyond `size` are not kept for the next read.
    const size_t n = std::min(datagram.size(), static_cast<size_t>(size));
    std::memcpy(buffer, datagram.data(), n);
    return static_cast<int>(n);
  }
  // Claims that everything was written, so that libavformat sees no write error.
  static int Discard(void*, uint8_t*, int size) { return size; }
};

RtpPacketDemuxer::RtpPacketDemuxer() : io(std::make_unique<Io>()) {}

RtpPacketDemuxer::~RtpPacketDemuxer() {
  if (context != nullptr) {
    // The I/O is ours: libavformat leaves it alone (AVFMT_FLAG_CUSTOM_IO).
    context->pb = nullptr;
    avformat_close_input(&context);
  }
  FreeIo(sdpIo);
  FreeIo(packetIo);
  av_packet_free(&packet);
}

std::unique_ptr<RtpPacketDemuxer> RtpPacketDemuxer::Open(const std::string& sdp,
                                                         std::string& error) {
  InitAvFormat();
  std::unique_ptr<RtpPacketDemuxer> self(new RtpPacketDemuxer());
  self->io->sdp = sdp;
  constexpr int BufferSize = 4096;
  // The buffers come from av_malloc because libavformat may free or reallocate them.
  auto* sdpBuffer = static_cast<uint8_t*>(av_malloc(BufferSize));
  self->sdpIo =
      avio_alloc_context(sdpBuffer, BufferSize, 0, self->io.get(), &Io::ReadSdp, nullptr, nullptr);
  auto* packetBuffer = static_cast<uint8_t*>(av_malloc(BufferSize));
  self->packetIo = avio_alloc_context(packetBuffer, BufferSize, 1, self->io.get(),
                                      &Io::ReadDatagram, &Io::Discard, nullptr);
  self->packet = av_packet_alloc();
  self->context = avformat_alloc_context();
  if (self->sdpIo == nullptr || self->packetIo == nullptr || self->packet == nullptr ||
      self->context == nullptr) {
    // Once an I/O context exists it holds its buffer, and the destructor frees both; only a buffer
    // whose context failed is freed here.
    if (self->sdpIo == nullptr) av_free(sdpBuffer);
    if (self->packetIo == nullptr) av_free(packetBuffer);
    error = "out of memory";
    return nullptr;
  }
  self->context->pb = self->sdpIo;
  AVDictionary* options = nullptr;
  // With custom_io, packets are read from the context's `pb` instead of from sockets. A reorder
  // queue of 0 passes them on in arrival order, without waiting for missing ones.
  av_dict_set(&options, "sdp_flags", "custom_io", 0);
  av_dict_set(&options, "reorder_queue_size", "0", 0);
  av_dict_set(&options, "allowed_media_types", "audio", 0);
  const int r = avformat_open_input(&self->context, "", av_find_input_format("sdp"), &options);
  av_dict_free(&options);
  if (r < 0) {
    // avformat_open_input frees the context on failure.
    self->context = nullptr;
    error = "libavformat refuses the SDP: " + AvError(r);
    return nullptr;
  }
  // Feed keeps a single format and a single last time, which fit one stream only.
  if (self->context->nb_streams != 1) {
    error = "the SDP has " + std::to_string(self->context->nb_streams) +
            " audio streams where one was expected";
    return nullptr;
  }
  if (!DescribeAudioStream(self->context->streams[0], self->format, error)) return nullptr;
  // The SDP has been parsed, so reads now switch to the datagram queue. This has to follow the
  // opening and precede the first Feed.
  self->context->pb = self->packetIo;
  return self;
}

// Appends whatever frames the datagram completes: none, one or several. The loop ends at the first
// negative result, normally the EAGAIN of the emptied queue; other errors end it the same way and
// are not reported.
void RtpPacketDemuxer::Feed(std::span<const uint8_t> datagram, std::vector<DemuxedFrame>& frames) {
  io->datagrams.emplace_back(datagram.begin(), datagram.end());
  while (av_read_frame(context, packet) >= 0) {
    DemuxedFrame frame;
    if (TakeFrame(packet, format, lastPts, havePts, frame)) frames.push_back(std::move(frame));
    av_packet_unref(packet);
  }
  // After an error a datagram may still be queued; clearing keeps it out of the next call.
  io->datagrams.clear();
}

RtspDemuxer::RtspDemuxer() = default;

RtspDemuxer::~RtspDemuxer() {
  if (context != nullptr) avformat_close_input(&context);
  av_packet_free(&packet);
}

// libavformat polls this while it blocks; a nonzero result makes the operation give up.
int RtspDemuxer::OnInterrupt(void* self) {
  return static_cast<RtspDemuxer*>(self)->interrupted.load() ? 1 : 0;
}

std::unique_ptr<RtspDemuxer> RtspDemuxer::Open(const std::string& url, bool tcp,
                                               std::string& error) {
  InitAvFormat();
  std::unique_ptr<RtspDemuxer> self(new RtspDemuxer());
  self->packet = av_packet_alloc();
  self->context = avformat_alloc_context();
  if (self->packet == nullptr || self->context == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  // Set before opening, so that connecting can be interrupted too. The raw pointer stays valid
  // when the unique_ptr is moved, as the object itself does not move.
  self->context->interrupt_callback.callback = &RtspDemuxer::OnInterrupt;
  self->context->interrupt_callback.opaque = self.get();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtsp_transport", tcp ? "tcp" : "udp", 0);
  av_dict_set(&options, "allowed_media_types", "audio", 0);
  av_dict_set(&options, "reorder_queue_size", "0", 0);
  // Socket operations give up after 10 s.
  av_dict_set(&options, "timeout", "10000000", 0);
  const int r =
      avformat_open_input(&self->context, url.c_str(), av_find_input_format("rtsp"), &options);
  av_dict_free(&options);
  if (r < 0) {
    // The failed open has already freed the context; the destructor must not close it again.
    self->context = nullptr;
    error = AvError(r);
    return nullptr;
  }
  const size_t count = self->context->nb_streams;
  if (count == 0) {
    error = "the session has no audio stream";
    return nullptr;
  }
  // These vectors run parallel, indexed by libavformat's stream index. An unusable stream does not
  // fail the opening: its reason is kept and Read skips its packets.
  self->formats.resize(count);
  self->usable.resize(count);
  self->reasons.resize(count);
  self->lastPts.resize(count);
  self->havePts.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::string why;
    self->usable[i] = DescribeAudioStream(self->context->streams[i], self->formats[i], why);
    self->reasons[i] = why;
  }
  return self;
}

// Blocks until there is a frame, the end or an error. `frame` is written only for Frame, `error`
// only for Error.
RtspDemuxer::ReadResult RtspDemuxer::Read(DemuxedFrame& frame, std::string& error) {
  while (true) {
    if (interrupted) return ReadResult::End;
    const int r = av_read_frame(context, packet);
    if (r < 0) {
      // An interrupted read can fail with various codes, so the flag is tested first and a
      // requested stop counts as an end, not an error.
      if (interrupted || r == AVERROR_EOF || r == AVERROR_EXIT) return ReadResult::End;
      if (r == AVERROR(EAGAIN)) continue;
      error = AvError(r);
      return ReadResult::Error;
    }
    const auto index = static_cast<size_t>(packet->stream_index);
    bool taken = false;
    // The bounds test covers streams that appear after opening, for which no format was recorded.
    if (index < formats.size() && usable[index]) {
      // TakeFrame needs a bool&, which an element of std::vector<bool> cannot provide, hence the
      // copy in and back.
      bool have = havePts[index];
      taken = TakeFrame(packet, formats[index], lastPts[index], have, frame);
      havePts[index] = have;
    }
    av_packet_unref(packet);
    if (taken) return ReadResult::Frame;
  }
}

// Removes the user information from a URL, so that it can be shown without credentials. A URL
// without "://" or without user information comes back unchanged.
std::string RedactUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authorityStart = scheme + 3;
  // The search for '@' stops at the path, query or fragment, where that character may occur
  // without marking credentials.
  const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const std::string authority =
      url.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                   : authorityEnd - authorityStart);
  // The last '@' counts, as a password may contain one: `u:p@q@h` leaves `h`.
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, authorityStart) + authority.substr(at + 1) +
         (authorityEnd == std::string::npos ? "" : url.substr(authorityEnd));
}

}  // namespace Vantu::Tool
