// libavformat as the tool's depacketiser: RTP payloads of an SDP session
// that the tool itself receives, and RTSP sessions that libavformat runs.
#pragma once

#include <Vantu/Stream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace Vantu::Tool {

// What the records of one audio stream carry, from the stream's SDP.
struct AudioStreamFormat {
  AudioEncDesc desc{};
  std::string codecName;   // e.g. "mu-law", "aal2-g726-32", "aac"
  uint32_t clockRate = 0;  // RTP clock: the stream's time base is 1 / clockRate
  // RTP ticks of one frame, for frames that the depacketiser hands out
  // without a time of their own (the 2nd and later AAC access units of a
  // packet); 0 when every frame has its time.
  int64_t frameTicks = 0;
};

// The record format of `stream`; false, with the reason in `error`, for a
// stream that is not audio or whose format no codec plug-in decodes.
bool DescribeAudioStream(const AVStream* stream, AudioStreamFormat& format, std::string& error);

// One frame as libavformat's depacketiser hands it out.
struct DemuxedFrame {
  int stream = 0;
  int64_t pts = 0;  // RTP ticks, unwrapped, from the stream's first packet
  // The sender's wall-clock time of the frame's first sample, in
  // microseconds since 1970, from the latest RTCP sender report (libavformat's
  // AV_PKT_DATA_PRFT side data); absent before the first report.
  bool hasWallclock = false;
  int64_t wallclockUs = 0;
  std::vector<uint8_t> data;
};

// Process-wide: libavformat's messages go nowhere (the tool reports from
// results), and its network layer is initialised. Any thread, idempotent.
void InitAvFormat();

// The depacketiser of one source that the tool receives itself: an SDP
// session of one media section (libavformat's "sdp" demuxer with its own
// I/O), fed one datagram (RTP or RTCP) at a time. libavformat's reorder
// queue is off: the packets come in order (RtpReception). Not thread-safe.
class RtpPacketDemuxer {
 public:
  ~RtpPacketDemuxer();
  RtpPacketDemuxer(const RtpPacketDemuxer&) = delete;
  RtpPacketDemuxer& operator=(const RtpPacketDemuxer&) = delete;

  // Parses `sdp` (one audio media section); null, with a message, when
  // libavformat refuses it or the stream is not a format the tool decodes.
  static std::unique_ptr<RtpPacketDemuxer> Open(const std::string& sdp, std::string& error);

  const AudioStreamFormat& GetFormat() const { return format; }
  // Depacketises one datagram and appends the frames it completes.
  void Feed(std::span<const uint8_t> datagram, std::vector<DemuxedFrame>& frames);

 private:
  struct Io;
  RtpPacketDemuxer();

  AVFormatContext* context = nullptr;
  AVIOContext* sdpIo = nullptr;
  AVIOContext* packetIo = nullptr;
  AVPacket* packet = nullptr;
  std::unique_ptr<Io> io;
  AudioStreamFormat format;
  int64_t lastPts = 0;
  bool havePts = false;
};

// An RTSP session run by libavformat: its audio streams, read one frame at a
// time. libavformat's reorder queue is off (packets reach it in order).
// Open and Read block; Interrupt (any thread) makes them return.
class RtspDemuxer {
 public:
  ~RtspDemuxer();
  RtspDemuxer(const RtspDemuxer&) = delete;
  RtspDemuxer& operator=(const RtspDemuxer&) = delete;

  // Opens `url` (credentials in it are used, never shown) over TCP
  // (interleaved) or UDP. Null, with a message, when the session cannot be
  // set up or has no audio stream at all.
  static std::unique_ptr<RtspDemuxer> Open(const std::string& url, bool tcp, std::string& error);

  size_t GetStreamCount() const { return formats.size(); }
  // The format of stream `index`; `usable` false with the reason in `why`.
  const AudioStreamFormat& GetFormat(size_t index) const { return formats[index]; }
  bool IsUsable(size_t index) const { return usable[index]; }
  const std::string& GetUnusableReason(size_t index) const { return reasons[index]; }

  enum class ReadResult { Frame, End, Error };
  // The next frame; End when the session ended or was interrupted.
  ReadResult Read(DemuxedFrame& frame, std::string& error);
  void Interrupt() { interrupted = true; }

 private:
  RtspDemuxer();
  static int OnInterrupt(void* self);

  AVFormatContext* context = nullptr;
  AVPacket* packet = nullptr;
  std::atomic<bool> interrupted{false};
  std::vector<AudioStreamFormat> formats;
  std::vector<bool> usable;
  std::vector<std::string> reasons;
  std::vector<int64_t> lastPts;
  std::vector<bool> havePts;
};

// `url` without its user name and password, for messages and summaries.
std::string RedactUrl(const std::string& url);

}  // namespace Vantu::Tool
