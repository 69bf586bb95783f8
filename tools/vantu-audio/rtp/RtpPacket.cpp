/*
 * Splits a datagram into the RTP header fields, the CSRC list, the header extension and the
 * payload. An offset moves forward past each part, and each length is checked against the bytes
 * left before it is used. Nothing is copied for the extension and payload: they are views into the
 * datagram.
 */
#include "rtp/RtpPacket.h"

namespace Vantu::Tool {

namespace {

constexpr size_t FixedHeaderSize = 12;
constexpr size_t ExtensionHeadSize = 4;

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t LoadBe32(const uint8_t* p) {
  // Each byte is widened before the shift, because a first byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

const char* RtpErrorName(RtpError error) {
  switch (error) {
    case RtpError::None:
      return "none";
    case RtpError::TooShort:
      return "shorter than the RTP header";
    case RtpError::BadVersion:
      return "not RTP version 2";
    case RtpError::CsrcPastEnd:
      return "CSRC list past the end";
    case RtpError::ExtensionPastEnd:
      return "header extension past the end";
    case RtpError::BadPadding:
      return "bad padding";
  }
  return "unknown";
}

// The datagram must outlive `packet`, whose spans point into it. After an error some fields may
// already be overwritten, so use them only on None.
RtpError ParseRtpPacket(std::span<const uint8_t> datagram, RtpPacket& packet) {
  if (datagram.size() < FixedHeaderSize) return RtpError::TooShort;
  const uint8_t* p = datagram.data();
  if ((p[0] >> 6) != 2) return RtpError::BadVersion;
  packet.padding = (p[0] & 0x20) != 0;
  packet.hasExtension = (p[0] & 0x10) != 0;
  packet.csrcCount = p[0] & 0x0F;
  packet.marker = (p[1] & 0x80) != 0;
  packet.payloadType = p[1] & 0x7F;
  packet.sequence = LoadBe16(p + 2);
  packet.timestamp = LoadBe32(p + 4);
  packet.ssrc = LoadBe32(p + 8);

  size_t offset = FixedHeaderSize;
  const size_t csrcBytes = size_t{packet.csrcCount} * 4;
  // Subtracting from the size cannot wrap, since `offset` never exceeds it.
  if (datagram.size() - offset < csrcBytes) return RtpError::CsrcPastEnd;
  packet.csrc = {};
  for (size_t i = 0; i < packet.csrcCount; ++i) packet.csrc[i] = LoadBe32(p + offset + 4 * i);
  offset += csrcBytes;

  packet.extensionProfile = 0;
  packet.extension = {};
  if (packet.hasExtension) {
    if (datagram.size() - offset < ExtensionHeadSize) return RtpError::ExtensionPastEnd;
    packet.extensionProfile = LoadBe16(p + offset);
    // The length counts 32-bit words without the 4-byte head: a value of 2 means 8 more bytes.
    const size_t extensionBytes = size_t{LoadBe16(p + offset + 2)} * 4;
    offset += ExtensionHeadSize;
    if (datagram.size() - offset < extensionBytes) return RtpError::ExtensionPastEnd;
    packet.extension = datagram.subspan(offset, extensionBytes);
    offset += extensionBytes;
  }

  size_t end = datagram.size();
  if (packet.padding) {
    // The last byte counts the padding, itself included, so it is at least 1
    // and must not reach back into the headers.
    const size_t paddingBytes = p[end - 1];
    // With 20 bytes and headers ending at 12, a count of 8 leaves an empty payload and 9 is
    // refused.
    if (paddingBytes == 0 || paddingBytes > end - offset) return RtpError::BadPadding;
    end -= paddingBytes;
  }
  packet.payload = datagram.subspan(offset, end - offset);
  return RtpError::None;
}

}  // namespace Vantu::Tool
