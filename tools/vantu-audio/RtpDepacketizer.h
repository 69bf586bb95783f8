// The frames that one RTP payload carries.
#pragma once

#include "CodecSpec.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Vantu::Tool {

enum class PayloadError {
  None,
  Empty,         // no payload bytes at all
  BadAuHeaders,  // AAC: the AU-header section does not fit, or sizes run past the end
  FragmentedAu,  // AAC: an access unit split over several packets (not supported)
};

const char* PayloadErrorName(PayloadError error);

// One frame of a payload: its bytes (pointing into the payload) and its
// place, in samples at the RTP clock rate, after the packet's timestamp.
struct PayloadFrame {
  std::span<const uint8_t> data;
  int64_t sampleOffset = 0;
};

// Splits `payload` into the frames that become records. Every format but
// AAC is one frame per packet. AAC is RFC 3640's AAC-hbr mode (the
// mpeg4-generic payload that common senders use): a 16-bit AU-headers-length
// in bits, 16-bit AU headers of a 13-bit size and a 3-bit index, then the
// access units, 1024 samples apart. On any error `frames` is left empty.
PayloadError SplitRtpPayload(const CodecSpec& codecSpec, std::span<const uint8_t> payload,
                             std::vector<PayloadFrame>& frames);

}  // namespace Vantu::Tool
