// The audio formats the tool encodes and receives, by name.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Vantu::Tool {

enum class CodecKind { MuLaw, ALaw, G726, G722, Opus, Aac, L16 };

struct CodecChoice {
  CodecKind kind = CodecKind::MuLaw;
  uint32_t sampleRate = 8000;  // of the encoded signal
  uint16_t channels = 1;
  uint8_t g726Bits = 4;   // bits per sample of G.726: 2 to 5 (16 to 40 kbit/s)
  bool g726Aal2 = false;  // G.726 code words packed as AAL2 does (first in the high bits)

  bool operator==(const CodecChoice&) const = default;
};

// Parses a codec name with optional parameters:
//   pcmu (also mu-law, ulaw), pcma (also a-law, alaw): 8000 Hz mono
//   g726-16, g726-24, g726-32, g726-40: 8000 Hz mono, RTP's bit packing
//   aal2-g726-16 ... aal2-g726-40: the same, packed as AAL2 (RFC 3551 4.5.4)
//   g722: 16000 Hz mono (its RTP clock is 8000 Hz, RFC 3551)
//   opus[:channels]: RTP clock 48000 Hz, 1 or 2 channels (default 1)
//   aac:rate[:channels]: AAC-LC at one of the 13 AAC rates, channels
//     default 1 (the rate has no default: a wrong one plays at the wrong pitch)
//   l16:rate[:channels]: 16-bit big-endian PCM, channels default 1
// Names are case-insensitive. nullopt, with a message in `error`, for
// anything else.
std::optional<CodecChoice> ParseCodecChoice(const std::string& text, std::string& error);

// A short name for tables, such as "mu-law", "g726-32" or "aal2-g726-32".
std::string CodecName(const CodecChoice& codecChoice);

// The RTP clock rate of the format (RFC 3551, RFC 7587 for Opus).
uint32_t RtpClockRate(const CodecChoice& codecChoice);

// The descriptor that tells the codec plug-ins what the payload is.
AudioEncDesc MakeAudioEncDesc(const CodecChoice& codecChoice);

// An SDP session of one audio media section that carries `codecChoice` as RTP
// payload type `payloadType`, as a sender would describe it (RFC 3551,
// RFC 3640's AAC-hbr mode for AAC, RFC 7587 for Opus): what the depacketiser
// needs for a sender that has no SDP of its own.
std::string MakeRtpSdp(uint8_t payloadType, const CodecChoice& codecChoice);

}  // namespace Vantu::Tool
