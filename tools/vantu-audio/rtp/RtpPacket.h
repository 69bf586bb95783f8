// One RTP packet (RFC 3550), parsed in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Vantu::Tool {

// Why a datagram is not a usable RTP packet.
enum class RtpError {
  None,
  TooShort,          // fewer than the 12 bytes of the fixed header
  BadVersion,        // version is not 2
  CsrcPastEnd,       // the CSRC list that the count announces does not fit
  ExtensionPastEnd,  // the extension head or its announced length does not fit
  BadPadding,        // padding count 0, or larger than what follows the headers
};

const char* RtpErrorName(RtpError error);

// The fields of a packet. `payload` and `extension` point into the datagram
// that was parsed, which must outlive them.
struct RtpPacket {
  bool padding = false;
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrcCount = 0;
  std::array<uint32_t, 15> csrc{};
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  std::span<const uint8_t> extension;  // the extension data, without its 4-byte head
  std::span<const uint8_t> payload;    // padding removed
};

// Parses `datagram`. On RtpError::None `packet` holds every field; on any
// other result `packet` is unspecified. Never reads outside `datagram`.
RtpError ParseRtpPacket(std::span<const uint8_t> datagram, RtpPacket& packet);

}  // namespace Vantu::Tool
