// A bound UDP socket that closes itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Vantu::Tool {

// Whether `text` is an IPv4 or an IPv6 address (no names, no brackets).
bool IsIpAddress(const std::string& text);
// `address` with `port`, as "1.2.3.4:5" or "[::1]:5".
std::string JoinAddressPort(const std::string& address, uint16_t port);

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to `address`, an IPv4 (dotted quad) or IPv6 address, and `port`
  // (0: any free port). False, with a message naming the address, on failure.
  bool Bind(const std::string& address, uint16_t port, std::string& error);
  // The port bound to (the one chosen when 0 was asked for).
  uint16_t GetPort() const { return port; }
  const std::string& GetAddress() const { return address; }

  enum class Wait { Datagram, Timeout, Error };
  // Waits up to `timeoutMs` for a datagram.
  Wait WaitReadable(int timeoutMs) const;
  enum class Received { Datagram, Nothing, Error };
  // Receives one datagram, if one is waiting, into `buffer` and stores its
  // length in `size`. A datagram larger than the buffer is cut and its
  // whole length reported (MSG_TRUNC), so that the caller can drop it.
  Received Receive(std::span<uint8_t> buffer, size_t& size) const;
  // Sends `data` to `address` (IPv4 or IPv6, of the socket's family):`port`.
  bool SendTo(const std::string& address, uint16_t port, std::span<const uint8_t> data) const;

 private:
  int fd = -1;
  int family = 0;
  uint16_t port = 0;
  std::string address;
};

}  // namespace Vantu::Tool
