/*
 * Owns one UDP socket and offers binding, waiting with a timeout, receiving without blocking and
 * sending. Bind has to succeed first, as it creates the descriptor and records the family that
 * SendTo checks. Addresses are numeric text turned into socket addresses by MakeAddress, so no
 * name is looked up. A moved-from object holds -1 and closes nothing.
 */
#include "network/UdpSocket.h"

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

// `text` and `port` as a socket address of either family; its length, or 0
// when `text` is not an address.
socklen_t MakeAddress(const std::string& text, uint16_t port, sockaddr_storage& out) {
  // Zeroing first leaves the fields not set below, such as the IPv6 scope, at 0.
  std::memset(&out, 0, sizeof out);
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

}  // namespace

bool IsIpAddress(const std::string& text) {
  sockaddr_storage address;
  // The port plays no part in whether the text is an address, so 0 will do.
  return MakeAddress(text, 0, address) != 0;
}

std::string JoinAddressPort(const std::string& address, uint16_t port) {
  // Only IPv6 text contains a colon; the brackets keep its colons apart from the port's, as in
  // "[::1]:5004".
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

UdpSocket::~UdpSocket() {
  if (fd >= 0) ::close(fd);
}

// exchange leaves -1 in other, so that its destructor does not close the descriptor now owned
// here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      family(other.family),
      port(other.port),
      address(std::move(other.address)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check a move onto itself would close the socket it is meant to keep.
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    family = other.family;
    port = other.port;
    address = std::move(other.address);
  }
  return *this;
}

bool UdpSocket::Bind(const std::string& bindAddress, uint16_t bindPort, std::string& error) {
  const std::string where = JoinAddressPort(bindAddress, bindPort);
  sockaddr_storage addr;
  const socklen_t addrLength = MakeAddress(bindAddress, bindPort, addr);
  if (addrLength == 0) {
    error = "not an IPv4 or IPv6 address: " + bindAddress;
    return false;
  }
  const int s = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = "cannot open a UDP socket: " + std::string(std::strerror(errno));
    return false;
  }
  // Room for bursts while the receiving thread is busy.
  const int bufferBytes = 1 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  if (addr.ss_family == AF_INET6) {
    // An IPv6 socket takes IPv6 only, so that "::" and "0.0.0.0" can be
    // bound side by side.
    const int on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), addrLength) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // Asks for the port in use, which differs from bindPort when that is 0 and the kernel chose.
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = "cannot read the port of " + where + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // The old socket is given up only now, so a Bind that fails leaves the object as it was.
  if (fd >= 0) ::close(fd);
  fd = s;
  family = addr.ss_family;
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  address = bindAddress;
  return true;
}

UdpSocket::Wait UdpSocket::WaitReadable(int timeoutMs) const {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  // poll can also return for an error condition alone, without POLLIN; that is no datagram to
  // read.
  if (n > 0) return (p.revents & POLLIN) != 0 ? Wait::Datagram : Wait::Error;
  // A wait cut short by a signal counts as a timeout, which may therefore come before timeoutMs is
  // over.
  if (n == 0 || errno == EINTR) return Wait::Timeout;
  return Wait::Error;
}

UdpSocket::Received UdpSocket::Receive(std::span<uint8_t> buffer, size_t& size) const {
  // With MSG_TRUNC Linux returns the datagram's full length even if the buffer is smaller: 1500
  // bytes into a buffer of 1000 give a size of 1500, by which a caller can tell that it was cut.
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
  sockaddr_storage addr;
  const socklen_t length = MakeAddress(to, toPort, addr);
  // A socket of one family is not used for an address of the other, so an IPv6 target fails here
  // on an IPv4 socket.
  if (length == 0 || addr.ss_family != family) return false;
  const ssize_t n =
      ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&addr), length);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace Vantu::Tool
