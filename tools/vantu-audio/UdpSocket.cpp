/*
 * Wraps one IPv4 UDP socket for receiving and sending datagrams. Bind opens the descriptor, and
 * the object owns it until it is destroyed, moved from or bound again. A receiving loop waits in
 * WaitReadable and then calls Receive, which itself does not block.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Vantu::Tool {

namespace {

// Accepts dotted IPv4 text only; host names fail, since inet_pton does no lookup. The port is
// stored in network byte order.
bool MakeAddress(const std::string& text, uint16_t port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

}  // namespace

UdpSocket::~UdpSocket() {
  if (fd >= 0) ::close(fd);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(other.port), address(std::move(other.address)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check a self-move would close the socket it is meant to keep.
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    port = other.port;
    address = std::move(other.address);
  }
  return *this;
}

bool UdpSocket::Bind(const std::string& bindAddress, uint16_t bindPort, std::string& error) {
  const std::string where = bindAddress + ":" + std::to_string(bindPort);
  sockaddr_in addr;
  if (!MakeAddress(bindAddress, bindPort, addr)) {
    error = "not an IPv4 address: " + bindAddress;
    return false;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = "cannot open a UDP socket: " + std::string(std::strerror(errno));
    return false;
  }
  // Room for bursts while the receiving thread is busy.
  const int bufferBytes = 1 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // Port 0 lets the system pick a port, so the real one is read back from the socket.
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = "cannot read the port of " + where + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // The old socket is replaced only after every step has succeeded; a failed Bind leaves the
  // object as it was.
  if (fd >= 0) ::close(fd);
  fd = s;
  port = ntohs(bound.sin_port);
  address = bindAddress;
  return true;
}

UdpSocket::Wait UdpSocket::WaitReadable(int timeoutMs) const {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  if (n > 0) return (p.revents & POLLIN) != 0 ? Wait::Datagram : Wait::Error;
  // A signal that interrupts the wait counts as a timeout, so the caller simply comes round again.
  if (n == 0 || errno == EINTR) return Wait::Timeout;
  return Wait::Error;
}

UdpSocket::Received UdpSocket::Receive(std::span<uint8_t> buffer, size_t& size) const {
  // MSG_TRUNC makes recv return the datagram's full length, so `size` can exceed the buffer; a
  // caller must compare the two before reading that many bytes.
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Received::Nothing
                                                                     : Received::Error;
  }
  size = static_cast<size_t>(n);
  return Received::Datagram;
}

bool UdpSocket::SendTo(const std::string& to, uint16_t toPort,
                       std::span<const uint8_t> data) const {
  sockaddr_in addr;
  if (!MakeAddress(to, toPort, addr)) return false;
  const ssize_t n = ::sendto(fd, data.data(), data.size(), 0,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace Vantu::Tool
