// Sits between libavformat's RTSP client and the camera, on this machine,
// to see every RTP and RTCP packet: libavformat runs the session but hands
// out no sequence numbers, arrival times or duplicates, which the network
// counts need.
#pragma once

#include "network/SdpAudio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Vantu::Tool {

// A URL's parts: rtsp://[userinfo@]host[:port][path].
struct RtspUrl {
  std::string userinfo;  // "user:password", or empty
  std::string host;      // without brackets
  uint16_t port = 554;
  std::string path;  // from the first '/', query included; "/" when none
};

// False, with a message (without the credentials), for what is not an
// rtsp:// URL.
bool ParseRtspUrl(const std::string& url, RtspUrl& parts, std::string& error);

// Listens on the loopback address; each connection libavformat makes is
// relayed to the camera. The relay reads along (it never changes a byte but
// the transports of SETUP, see below): it keeps the audio sections of the
// DESCRIBE answer's SDP and hands every RTP and RTCP packet of the session,
// with its arrival time and the number of the stream it belongs to (the
// order of the SETUPs), to `sink`, before it passes it on.
//
// For RTP over TCP the packets are the interleaved frames of the
// connection. For RTP over UDP the relay puts its own ports between the
// camera and libavformat's: the client_port of each SETUP becomes a pair of
// the relay's, and the answer's client_port and server_port become
// libavformat's and the relay's, so that the camera sends to the relay, and
// libavformat sends its reports to the relay, which passes each on. The
// sink and the SDP are used on the relay's own thread.
class RtspTap {
 public:
  using Sink = std::function<void(size_t stream, std::span<const uint8_t> datagram)>;

  RtspTap(RtspUrl camera, Sink sink);
  ~RtspTap();
  RtspTap(const RtspTap&) = delete;
  RtspTap& operator=(const RtspTap&) = delete;

  // Listens and starts the relay's thread. False, with a message.
  bool Start(std::string& error);
  // The port that libavformat is to connect to on 127.0.0.1.
  uint16_t GetLocalPort() const { return localPort; }
  // Ends the relay and its connections.
  void Stop();

  // The audio sections of the session's SDP (from the DESCRIBE answer).
  // Any thread.
  std::vector<SdpAudioSection> GetSections() const;
  // What went wrong in the relay (the camera cannot be reached), or empty.
  std::string GetFailure() const;

 private:
  struct Stream;
  struct Connection;
  void Run();

  const RtspUrl camera;
  const Sink sink;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  uint16_t localPort = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<SdpAudioSection> sections;
  std::string failure;
};

}  // namespace Vantu::Tool
