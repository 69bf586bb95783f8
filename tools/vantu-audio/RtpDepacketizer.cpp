/*
 * Cuts one RTP payload into frames that point into it, so the payload must outlive them. AAC is
 * split by its table of AU headers, and any other codec passes through whole. The caller's vector
 * is reused from packet to packet and is therefore cleared first.
 */
#include "RtpDepacketizer.h"

namespace Vantu::Tool {

namespace {

constexpr int64_t AacFrameSamples = 1024;
constexpr size_t AuHeaderBits = 16;

PayloadError SplitAac(std::span<const uint8_t> payload, std::vector<PayloadFrame>& frames) {
  if (payload.size() < 2) return PayloadError::BadAuHeaders;
  // The bytes 00 20 mean 32 bits: two headers in 4 bytes, with the first access unit at offset 6.
  const size_t headerBits = size_t{payload[0]} << 8 | payload[1];
  if (headerBits == 0 || headerBits % AuHeaderBits != 0) return PayloadError::BadAuHeaders;
  const size_t headerBytes = headerBits / 8;
  if (payload.size() - 2 < headerBytes) return PayloadError::BadAuHeaders;
  const size_t count = headerBits / AuHeaderBits;
  size_t offset = 2 + headerBytes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* header = &payload[2 + 2 * i];
    // The shift drops the 3-bit index: 0A 40 is 2624, which gives a size of 328 bytes.
    const size_t size = (size_t{header[0]} << 8 | header[1]) >> 3;
    if (size == 0) {
      frames.clear();
      return PayloadError::BadAuHeaders;
    }
    // The subtraction cannot wrap, because offset starts within the payload and grows only by
    // sizes that passed this test.
    if (payload.size() - offset < size) {
      frames.clear();
      // One AU whose size exceeds the packet is the start of a fragmented
      // unit; several that do not add up is a broken packet.
      return count == 1 ? PayloadError::FragmentedAu : PayloadError::BadAuHeaders;
    }
    frames.push_back({payload.subspan(offset, size), static_cast<int64_t>(i) * AacFrameSamples});
    offset += size;
  }
  return PayloadError::None;
}

}  // namespace

const char* PayloadErrorName(PayloadError error) {
  switch (error) {
    case PayloadError::None:
      return "none";
    case PayloadError::Empty:
      return "empty payload";
    case PayloadError::BadAuHeaders:
      return "bad AAC AU headers";
    case PayloadError::FragmentedAu:
      return "fragmented AAC frame (not supported)";
  }
  return "unknown";
}

PayloadError SplitRtpPayload(const CodecSpec& codecSpec, std::span<const uint8_t> payload,
                             std::vector<PayloadFrame>& frames) {
  frames.clear();
  if (payload.empty()) return PayloadError::Empty;
  if (codecSpec.kind == CodecKind::Aac) return SplitAac(payload, frames);
  frames.push_back({payload, 0});
  return PayloadError::None;
}

}  // namespace Vantu::Tool
