/*
 * Runs a one-thread relay between an RTSP client on the loopback address and the camera. Start
 * opens the listener and a wake pipe, then launches Run, whose poll loop accepts a client,
 * connects to the camera and moves data both ways. TCP bytes are cut into whole messages by
 * MessageLength; fromClient and fromUpstream rewrite the SETUP exchange and note ports or channels
 * in a Stream, which relayUdp uses to forward datagrams. The Connection belongs to the relay
 * thread alone, while sections and failure are shared with callers under the mutex. Stop wakes the
 * poll, joins the thread and only then closes the descriptors.
 */
#include "network/RtspTap.h"

#include "network/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

namespace Vantu::Tool {

namespace {

bool ParsePort(const std::string& text, uint16_t& port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first non-digit without an error, so ptr must also have reached the
  // end: "554x" is refused, as are "", "0" and "65536". On failure port keeps its value.
  if (ec != std::errc() || ptr != end || value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of header `name` in the header block `head`, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Lowering keeps every byte at its offset, so a position found in the copy is valid in head,
  // from which the value is cut with its case intact.
  const std::string lowerHead = Lower(head);
  // The leading line break ties the match to the start of a line, so a name inside another header
  // or in the request line is not taken.
  const std::string key = "\r\n" + Lower(name) + ":";
  const size_t at = lowerHead.find(key);
  if (at == std::string::npos) return {};
  size_t start = at + key.size();
  // Callers pass head with the line break of its last header, so that even the last value has an
  // end to find.
  const size_t end = head.find("\r\n", start);
  while (start < end && head[start] == ' ') ++start;
  return head.substr(start, end - start);
}

// `head` with the value of header `name` replaced.
std::string ReplaceHeader(const std::string& head, const std::string& name,
                          const std::string& value) {
  const std::string lowerHead = Lower(head);
  const std::string key = "\r\n" + Lower(name) + ":";
  const size_t at = lowerHead.find(key);
  if (at == std::string::npos) return head;
  const size_t end = head.find("\r\n", at + key.size());
  // The header's name keeps its spelling, and the tail from `end` on brings its own line break.
  // Only the first header of that name is replaced.
  return head.substr(0, at + key.size()) + " " + value + head.substr(end);
}

// The parameters of a Transport value, "a;b=c;...", in order.
std::vector<std::string> SplitParameters(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = value.find(';', start);
    // For the last part end is npos, and substr clamps the oversized count to what is left. "a;b"
    // gives "a" and "b"; an empty value gives one empty part.
    parts.push_back(value.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Unlike ParsePort this accepts 0, since interleaved channels are counted from 0.
bool ParseNumber(const std::string& text, uint16_t& number) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value > 65535) return false;
  number = static_cast<uint16_t>(value);
  return true;
}

// "a-b" or "a" (then b is a + 1): ports, or interleaved channels.
bool ParseRange(const std::string& text, uint16_t& first, uint16_t& second) {
  const size_t dash = text.find('-');
  if (!ParseNumber(text.substr(0, dash), first)) return false;
  if (dash == std::string::npos) {
    // 65535 has no successor in 16 bits and would wrap to 0, so second then equals first.
    second = first == 65535 ? first : static_cast<uint16_t>(first + 1);
    return true;
  }
  return ParseNumber(text.substr(dash + 1), second);
}

// The length of the first whole message in `buffer` (an interleaved frame
// "$", channel, 16-bit length, data; or a request or answer with its body),
// or 0 while it is incomplete.
size_t MessageLength(const std::string& buffer) {
  if (buffer.empty()) return 0;
  if (buffer[0] == '$') {
    if (buffer.size() < 4) return 0;
    // The length is big-endian: the bytes 0x01 0x2C give 300, so the whole frame takes 304 bytes
    // with its 4-byte header.
    const size_t length =
        size_t{static_cast<uint8_t>(buffer[2])} << 8 | static_cast<uint8_t>(buffer[3]);
    return buffer.size() >= 4 + length ? 4 + length : 0;
  }
  const size_t headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  size_t body = 0;
  // The + 2 keeps the line break after the last header, which HeaderValue needs when
  // Content-Length comes last.
  const std::string length = HeaderValue(buffer.substr(0, headEnd + 2), "Content-Length");
  if (!length.empty()) {
    unsigned long value = 0;
    // Text that is no number leaves value at 0, and the message then counts as having no body.
    std::from_chars(length.data(), length.data() + length.size(), value);
    body = value;
  }
  return buffer.size() >= headEnd + 4 + body ? headEnd + 4 + body : 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The reset to -1 makes a repeated call do nothing, which Stop and Stream::Close rely on.
  fd = -1;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A UDP socket of `family` bound to `address` (null: any) and `port` (0:
// any); its port in `bound`. -1 on failure.
int BindUdp(int family, const char* address, uint16_t port, uint16_t& bound) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_storage a{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_any;
    if (address != nullptr) inet_pton(AF_INET6, address, &v6.sin6_addr);
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr) inet_pton(AF_INET, address, &v4.sin_addr);
    length = sizeof v4;
  }
  // A 1 MiB receive buffer is asked for to ride out bursts. The result is not checked, because the
  // socket also works with a smaller one.
  const int bufferBytes = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_storage b{};
  socklen_t blen = sizeof b;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&b), &blen);
  // With port 0 the kernel chooses, so the real port has to be read back from the socket.
  bound = ntohs(b.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(b).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(b).sin_port);
  return fd;
}

// Two sockets on neighbouring ports, the first even, as RTP and RTCP take
// them (RFC 3550 11).
bool BindPair(int family, const char* address, int& rtpFd, int& rtcpFd, uint16_t& rtpPort) {
  // The kernel proposes the first port and the next one is then tried. 40001 is odd and is
  // dropped; 40002 is kept if 40003 can be bound too. After 64 failed rounds the caller gets
  // false.
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint16_t port = 0;
    const int probe = BindUdp(family, address, 0, port);
    if (probe < 0) return false;
    if (port % 2 == 1 || port == 65534) {
      ::close(probe);
      continue;
    }
    uint16_t second = 0;
    const int next = BindUdp(family, address, static_cast<uint16_t>(port + 1), second);
    if (next < 0) {
      ::close(probe);
      continue;
    }
    // The outputs are written only once both sockets exist, so a failed call leaves the caller's
    // descriptors as they were.
    rtpFd = probe;
    rtcpFd = next;
    rtpPort = port;
    return true;
  }
  return false;
}

// Changes the port alone; the address and, for IPv6, the scope stay as connect used them.
void SetPort(sockaddr_storage& address, uint16_t port) {
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
  }
}

socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

bool ParseRtspUrl(const std::string& url, RtspUrl& parts, std::string& error) {
  const std::string scheme = "rtsp://";
  // substr clamps to the text's length, so a URL shorter than the scheme just fails the
  // comparison.
  if (Lower(url.substr(0, scheme.size())) != scheme) {
    error = "not an rtsp:// URL";
    return false;
  }
  const size_t authorityEnd = url.find_first_of("/?", scheme.size());
  std::string authority =
      url.substr(scheme.size(), authorityEnd == std::string::npos ? std::string::npos
                                                                  : authorityEnd - scheme.size());
  // Clears what an earlier call left and puts the port back to 554, which stays when the URL names
  // none.
  parts = RtspUrl{};
  parts.path = authorityEnd == std::string::npos ? "/" : url.substr(authorityEnd);
  if (parts.path[0] == '?') parts.path = "/" + parts.path;
  // The last '@' divides, so an '@' within the userinfo stays part of it.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    parts.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string portText;
  // Brackets mark an IPv6 address, whose own colons must not be taken for the one before the port.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "the host's ']' is missing";
      return false;
    }
    parts.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        error = "unexpected text after the host";
        return false;
      }
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (parts.host.empty()) {
    error = "no host";
    return false;
  }
  // An empty port text, as in "cam:", is accepted and leaves the default.
  if (!portText.empty() && !ParsePort(portText, parts.port)) {
    error = "the port is not 1 to 65535";
    return false;
  }
  return true;
}

// What one SETUP agreed on: either two UDP socket pairs with the ports of both ends, or two
// interleaved channels. Its index in Connection::streams is the stream number given to the sink.
struct RtspTap::Stream {
  // Towards the camera (its family), and towards libavformat (IPv4
  // loopback).
  int cameraRtp = -1, cameraRtcp = -1;
  int localRtp = -1, localRtcp = -1;
  uint16_t cameraPort = 0;                 // ours, as the camera's client_port
  uint16_t localPort = 0;                  // ours, as libavformat's server_port
  uint16_t clientRtp = 0, clientRtcp = 0;  // libavformat's
  uint16_t serverRtp = 0, serverRtcp = 0;  // the camera's
  // Held as int so that -1 matches no channel byte (0 to 255) before the camera's answer has named
  // the channels.
  int channelRtp = -1, channelRtcp = -1;   // interleaved channels
  // Set once both socket pairs are bound. While it is false the SETUP messages pass unchanged and
  // the stream adds nothing to the poll.
  bool udp = false;

  // An explicit call, not a destructor: streams are copied when the vector grows, and a destructor
  // would close descriptors that the copy still uses.
  void Close() {
    CloseFd(cameraRtp);
    CloseFd(cameraRtcp);
    CloseFd(localRtp);
    CloseFd(localRtcp);
  }
};

// One client connection with its camera connection. It lives inside Run, and dropping it closes
// both TCP sockets and the UDP sockets of all its streams.
struct RtspTap::Connection {
  int client = -1;
  int upstream = -1;
  sockaddr_storage cameraAddress{};
  // Bytes received from each side that do not yet make up a whole message.
  std::string fromClient, fromUpstream;
  std::vector<Stream> streams;
  std::map<std::string, size_t> pendingSetups;  // CSeq -> stream
  // The index for the next SETUP; a refused SETUP moves it back.
  size_t setups = 0;

  ~Connection() {
    CloseFd(client);
    CloseFd(upstream);
    for (Stream& s : streams) s.Close();
  }
};

RtspTap::RtspTap(RtspUrl cameraUrl, Sink packetSink)
    : camera(std::move(cameraUrl)), sink(std::move(packetSink)) {}

// After an earlier Stop this finds no joinable thread and all descriptors at -1, so it does
// nothing.
RtspTap::~RtspTap() { Stop(); }

bool RtspTap::Start(std::string& error) {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free one, which getsockname reads back below.
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd, 4) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(wakeFds, O_CLOEXEC) != 0) {
    error = std::string("cannot listen on the loopback address: ") + std::strerror(errno);
    CloseFd(listenFd);
    return false;
  }
  // Written before the thread starts and not changed by it, so GetLocalPort needs no lock.
  localPort = ntohs(a.sin_port);
  thread = std::thread([this] { Run(); });
  return true;
}

void RtspTap::Stop() {
  if (thread.joinable()) {
    // The flag is set before the byte is written, so the woken thread finds it set; the byte ends
    // a poll that could otherwise wait up to 500 ms.
    stopping = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
    thread.join();
  }
  // Closed only after the join, because the thread polls these descriptors until it ends.
  CloseFd(listenFd);
  CloseFd(wakeFds[0]);
  CloseFd(wakeFds[1]);
}

std::vector<SdpAudioSection> RtspTap::GetSections() const {
  // The copy is made under the lock because the relay thread replaces the list whenever another
  // SDP answer arrives.
  std::lock_guard<std::mutex> lock(mutex);
  return sections;
}

std::string RtspTap::GetFailure() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failure;
}

void RtspTap::Run() {
  std::unique_ptr<Connection> c;
  // Larger than any UDP datagram, so recv in relayUdp cuts none short.
  std::vector<uint8_t> datagram(65536);
  const auto fail = [this](const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first reason is kept, and a later connection that succeeds does not clear it.
    if (failure.empty()) failure = why;
  };
  const std::string where = JoinAddressPort(camera.host, camera.port);

  const auto connectCamera = [&](Connection& conn) -> bool {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(camera.host.c_str(), std::to_string(camera.port).c_str(), &hints, &found) !=
            0 ||
        found == nullptr) {
      fail("cannot resolve " + camera.host);
      return false;
    }
    // Reported when no address even yields a socket; otherwise the error of the last failed
    // connect takes its place.
    std::string why = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
        conn.upstream = fd;
        // The address that answered is kept for the UDP side, which needs its family and host;
        // relayUdp replaces the RTSP port in it.
        std::memcpy(&conn.cameraAddress, ai->ai_addr, ai->ai_addrlen);
        break;
      }
      why = std::strerror(errno);
      ::close(fd);
    }
    ::freeaddrinfo(found);
    if (conn.upstream < 0) {
      fail("cannot connect to " + where + ": " + why);
      return false;
    }
    return true;
  };

  // A request of libavformat on its way to the camera.
  const auto fromClient = [&](Connection& conn, std::string message) {
    if (message[0] == '$') return message;
    // The pump passes on whole messages only, so the blank line is there. The + 2 leaves the last
    // header's line break in head and the blank line's in body, so head + body is the message
    // again.
    const size_t headEnd = message.find("\r\n\r\n") + 2;
    std::string head = message.substr(0, headEnd);
    const std::string body = message.substr(headEnd);
    if (Lower(head.substr(0, 6)) != "setup ") return message;
    const size_t index = conn.setups++;
    // The vector may move its elements here, so the reference s is taken only afterwards.
    if (conn.streams.size() <= index) conn.streams.resize(index + 1);
    // The answer carries the same CSeq, by which fromUpstream finds this stream again.
    conn.pendingSetups[HeaderValue(head, "CSeq")] = index;
    Stream& s = conn.streams[index];
    const std::string transport = HeaderValue(head, "Transport");
    std::string rewritten;
    for (const std::string& p : SplitParameters(transport)) {
      // "client_port=" has 12 characters, hence substr(12). The client's own ports are stored in
      // the stream, since relayUdp sends the camera's packets there.
      if (Lower(p).rfind("client_port=", 0) == 0 &&
          ParseRange(p.substr(12), s.clientRtp, s.clientRtcp)) {
        s.Close();
        // The camera's side uses the family of the TCP connection, IPv4 or IPv6; the client's side
        // is always IPv4 loopback.
        if (!BindPair(conn.cameraAddress.ss_family, nullptr, s.cameraRtp, s.cameraRtcp,
                      s.cameraPort) ||
            !BindPair(AF_INET, "127.0.0.1", s.localRtp, s.localRtcp, s.localPort)) {
          fail("cannot bind UDP ports for the session");
          return message;
        }
        s.udp = true;
        // With client_port=5000-5001 from the client and 40002 as cameraPort, the camera reads
        // client_port=40002-40003.
        rewritten += (rewritten.empty() ? "" : ";") + std::string("client_port=") +
                     std::to_string(s.cameraPort) + "-" + std::to_string(s.cameraPort + 1);
        continue;
      }
      rewritten += (rewritten.empty() ? "" : ";") + p;
    }
    if (!s.udp) return message;
    return ReplaceHeader(head, "Transport", rewritten) + body;
  };

  // An answer (or request) of the camera on its way to libavformat.
  const auto fromUpstream = [&](Connection& conn, std::string message) {
    if (message[0] == '$') {
      const auto channel = static_cast<uint8_t>(message[1]);
      for (size_t i = 0; i < conn.streams.size(); ++i) {
        const Stream& s = conn.streams[i];
        if (channel == s.channelRtp || channel == s.channelRtcp) {
          // The sink gets the packet without the 4-byte frame header, just as it gets a UDP
          // datagram; the client still receives the whole frame.
          sink(i, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()) + 4,
                                           message.size() - 4));
          break;
        }
      }
      return message;
    }
    const size_t headEnd = message.find("\r\n\r\n") + 2;
    std::string head = message.substr(0, headEnd);
    const std::string body = message.substr(headEnd);
    // Only the start is compared, so a content type with parameters after it matches too.
    if (Lower(HeaderValue(head, "Content-Type")).rfind("application/sdp", 0) == 0) {
      std::vector<SdpAudioSection> parsed;
      std::string error;
      // The body starts with the blank line's break, which the parser skips as too short. If
      // parsing fails, the earlier sections stay and the answer is still passed on.
      if (ParseSdpAudio(body, parsed, error, true)) {
        std::lock_guard<std::mutex> lock(mutex);
        sections = parsed;
      }
    }
    const auto pending = conn.pendingSetups.find(HeaderValue(head, "CSeq"));
    // Only SETUPs are recorded, so other answers leave here unchanged.
    if (pending == conn.pendingSetups.end()) return message;
    const size_t index = pending->second;
    Stream& s = conn.streams[index];
    conn.pendingSetups.erase(pending);
    // In "RTSP/1.0 200 OK" the character at index 9 is the first digit of the status; anything but
    // a 2 counts as a refusal.
    if (head.size() < 12 || head[9] != '2') {
      // Refused (e.g. for want of credentials): libavformat sends it again,
      // for the same stream.
      s.Close();
      s = Stream{};
      // If stream 1 is refused while setups is 2, it returns to 1 and the repeated SETUP gets
      // index 1 again. min keeps it from rising when an earlier stream was refused too.
      conn.setups = std::min(conn.setups, index);
      return message;
    }
    std::string rewritten;
    for (const std::string& p : SplitParameters(HeaderValue(head, "Transport"))) {
      const std::string lower = Lower(p);
      uint16_t first = 0, second = 0;
      // The channels are taken from the answer, not from the request, because the camera has the
      // last word on them.
      if (lower.rfind("interleaved=", 0) == 0 && ParseRange(p.substr(12), first, second)) {
        s.channelRtp = first;
        s.channelRtcp = second;
      }
      // The client must find the ports it asked for, not the relay's pair that the camera echoes.
      if (s.udp && lower.rfind("client_port=", 0) == 0) {
        rewritten += (rewritten.empty() ? "" : ";") + std::string("client_port=") +
                     std::to_string(s.clientRtp) + "-" + std::to_string(s.clientRtcp);
        continue;
      }
      // The camera's ports are kept for relayUdp, and the client is given the relay's local pair
      // as the place to send its reports.
      if (s.udp && lower.rfind("server_port=", 0) == 0 && ParseRange(p.substr(12), first, second)) {
        s.serverRtp = first;
        s.serverRtcp = second;
        rewritten += (rewritten.empty() ? "" : ";") + std::string("server_port=") +
                     std::to_string(s.localPort) + "-" + std::to_string(s.localPort + 1);
        continue;
      }
      // The relay is the source that libavformat sees.
      if (s.udp && (lower.rfind("source=", 0) == 0 || lower.rfind("destination=", 0) == 0)) {
        continue;
      }
      rewritten += (rewritten.empty() ? "" : ";") + p;
    }
    if (!s.udp) return message;
    return ReplaceHeader(head, "Transport", rewritten) + body;
  };

  const auto relayUdp = [&](Connection& conn, size_t index, int fd, bool fromCamera, bool rtcp) {
    Stream& s = conn.streams[index];
    // Empties the socket, as one poll may stand for many datagrams; recv fails once none is left,
    // and that ends the loop.
    while (true) {
      const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
      if (n < 0) return;
      const std::span<const uint8_t> data(datagram.data(), static_cast<size_t>(n));
      if (fromCamera) {
        sink(index, data);
        // Sent from the local pair, so the source port is the server_port that the client was
        // told.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(rtcp ? s.clientRtcp : s.clientRtp);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(rtcp ? s.localRtcp : s.localRtp, data.data(), data.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
      } else {
        const uint16_t port = rtcp ? s.serverRtcp : s.serverRtp;
        // The camera has not named its ports yet, so there is nowhere to send this datagram and it
        // is dropped.
        if (port == 0) continue;
        sockaddr_storage to = conn.cameraAddress;
        SetPort(to, port);
        ::sendto(rtcp ? s.cameraRtcp : s.cameraRtp, data.data(), data.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), LengthOf(to));
      }
    }
  };

  std::vector<char> buffer(65536);
  while (!stopping.load()) {
    // Built anew each turn, since streams come and go. The order is fixed: 0 is the wake pipe, 1
    // the listener, 2 the client, 3 the camera, and 4 + k belongs to slots[k].
    std::vector<pollfd> fds;
    fds.push_back({wakeFds[0], POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    struct UdpSlot {
      size_t stream;
      int fd;
      bool fromCamera;
      bool rtcp;
    };
    std::vector<UdpSlot> slots;
    if (c) {
      fds.push_back({c->client, POLLIN, 0});
      fds.push_back({c->upstream, POLLIN, 0});
      for (size_t i = 0; i < c->streams.size(); ++i) {
        const Stream& s = c->streams[i];
        if (!s.udp) continue;
        for (const UdpSlot slot :
             {UdpSlot{i, s.cameraRtp, true, false}, UdpSlot{i, s.cameraRtcp, true, true},
              UdpSlot{i, s.localRtp, false, false}, UdpSlot{i, s.localRtcp, false, true}}) {
          if (slot.fd < 0) continue;
          slots.push_back(slot);
          fds.push_back({slot.fd, POLLIN, 0});
        }
      }
    }
    if (::poll(fds.data(), fds.size(), 500) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("the relay's poll failed: ") + std::strerror(errno));
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // libavformat opens a new connection when it tries again (another
        // transport): the old one is over.
        c = std::make_unique<Connection>();
        c->client = client;
        // On failure the reset also closes the client's socket, so libavformat sees the connection
        // end.
        if (!connectCamera(*c)) {
          c.reset();
          continue;
        }
      }
      // The poll results refer to the descriptors of the previous connection, so the loop starts
      // over with a new list.
      continue;
    }
    // Without a connection fds has two entries only, and the indexes used below do not exist.
    if (!c) continue;
    bool closed = false;
    const auto pump = [&](int fd, std::string& in, bool isClient) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      // A result of 0 means that the peer closed its side. EAGAIN and EINTR only mean that there
      // is nothing to read now.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed = true;
        return;
      }
      if (n < 0) return;
      in.append(buffer.data(), static_cast<size_t>(n));
      // One read may bring several messages or part of one; an incomplete rest stays in `in` for
      // the next read.
      while (true) {
        const size_t length = MessageLength(in);
        if (length == 0) break;
        std::string message = in.substr(0, length);
        in.erase(0, length);
        const std::string out =
            isClient ? fromClient(*c, std::move(message)) : fromUpstream(*c, std::move(message));
        if (!SendAll(isClient ? c->upstream : c->client, out)) {
          closed = true;
          return;
        }
      }
    };
    // A hang-up or an error also leads to recv, which takes what data is left and then reports the
    // end.
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump(c->client, c->fromClient, true);
    if (!closed && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      pump(c->upstream, c->fromUpstream, false);
    }
    for (size_t k = 0; !closed && k < slots.size(); ++k) {
      if ((fds[4 + k].revents & POLLIN) != 0) {
        relayUdp(*c, slots[k].stream, slots[k].fd, slots[k].fromCamera, slots[k].rtcp);
      }
    }
    // Ends both directions together; the listener stays open for the next client.
    if (closed) c.reset();
  }
}

}  // namespace Vantu::Tool
