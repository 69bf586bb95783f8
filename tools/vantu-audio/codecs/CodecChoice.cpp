/*
 * Parses a codec given as text and describes the result in the forms other code needs: a short
 * name, an RTP clock rate, a stream descriptor and an SDP text. ParseCodecChoice is the gate: it
 * checks rates and channel counts, and the other functions switch on the kind without checking
 * again. Each codec has its own branch or case in all of them, so a new kind has to be added in
 * each place.
 */
#include "codecs/CodecChoice.h"

#include <Vantu/AudioFormat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

namespace Vantu::Tool {

namespace {

// Keeps empty parts: "opus:" gives "opus" and "", and empty text gives one empty part, so the
// first element is there in every case.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // For the last part `end` is npos, and the huge count that results is cut to the end of the
    // text by substr.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The order matters, because the position in this table is the index written into the SDP: 16000
// is at 8, 8000 at 11.
constexpr uint32_t AacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

// The sampling frequency index of AAC (ISO 14496-3), or -1.
int AacRateIndex(uint32_t rate) {
  for (int i = 0; i < 13; ++i) {
    if (AacRates[i] == rate) return i;
  }
  return -1;
}

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars takes no sign or leading space for an unsigned type and reports overflow. Comparing
  // `ptr` with the end rejects trailing characters, as in "16k". `value` may have been changed
  // even when the result is false.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= low && value <= high;
}

}  // namespace

// Names and parameters are matched in lower case, so "AAC:16000" works. On failure the result is
// empty and `error` quotes the text as the user typed it.
std::optional<CodecChoice> ParseCodecChoice(const std::string& text, std::string& error) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::vector<std::string> parts = Split(lower, ':');
  const std::string& name = parts[0];
  CodecChoice codecChoice;
  const auto fail = [&](const std::string& why) {
    error = "codec '" + text + "': " + why;
    // Returning nullopt lets each branch report and leave in a single statement.
    return std::nullopt;
  };
  const auto noParameters = [&]() { return parts.size() == 1; };

  if (name == "pcmu" || name == "mu-law" || name == "ulaw" || name == "mulaw") {
    if (!noParameters()) return fail("takes no parameters");
    codecChoice.kind = CodecKind::MuLaw;
    return codecChoice;
  }
  if (name == "pcma" || name == "a-law" || name == "alaw") {
    if (!noParameters()) return fail("takes no parameters");
    codecChoice.kind = CodecKind::ALaw;
    return codecChoice;
  }
  const bool aal2 = name.rfind("aal2-", 0) == 0;
  // rfind with a start position finds only matches at or before it, so equality makes this a
  // prefix test: at 0 for "g726-32", at 5 for "aal2-g726-32". The number then starts at 5 or 10.
  if (name.rfind("g726-", aal2 ? 5 : 0) == (aal2 ? 5u : 0u)) {
    if (!noParameters()) return fail("takes no parameters");
    uint32_t kbits = 0;
    // The range alone would let 20 through; the remainder test leaves 16, 24, 32 and 40.
    if (!ParseNumber(name.substr(aal2 ? 10 : 5), 16, 40, kbits) || kbits % 8 != 0) {
      return fail("G.726 rates are 16, 24, 32 and 40 kbit/s");
    }
    codecChoice.kind = CodecKind::G726;
    // At 8000 samples a second, kbit/s divided by 8 is the bits per sample: 32 gives 4.
    codecChoice.g726Bits = static_cast<uint8_t>(kbits / 8);
    codecChoice.g726Aal2 = aal2;
    return codecChoice;
  }
  if (name == "g722") {
    if (!noParameters()) return fail("takes no parameters");
    codecChoice.kind = CodecKind::G722;
    codecChoice.sampleRate = 16000;
    return codecChoice;
  }
  if (name == "opus") {
    if (parts.size() > 2) return fail("expected opus[:channels]");
    codecChoice.kind = CodecKind::Opus;
    codecChoice.sampleRate = 48000;
    uint32_t channels = 1;
    // Without a second part the channel count stays at 1. An empty one, as in "opus:", is refused
    // by ParseNumber.
    if (parts.size() == 2 && !ParseNumber(parts[1], 1, 2, channels)) {
      return fail("Opus has 1 or 2 channels");
    }
    codecChoice.channels = static_cast<uint16_t>(channels);
    return codecChoice;
  }
  if (name == "aac") {
    if (parts.size() < 2 || parts.size() > 3) {
      return fail("AAC needs its sample rate: aac:RATE[:CHANNELS], e.g. aac:16000");
    }
    codecChoice.kind = CodecKind::Aac;
    uint32_t rate = 0, channels = 1;
    // The range check passes values such as 20000 that AAC has no index for; the table lookup
    // rejects them.
    if (!ParseNumber(parts[1], 7350, 96000, rate) || AacRateIndex(rate) < 0) {
      return fail(
          "the rate must be one of AAC's: 8000, 11025, 12000, 16000, 22050, 24000, "
          "32000, 44100, 48000, 64000, 88200 or 96000 (or 7350)");
    }
    if (parts.size() == 3 && !ParseNumber(parts[2], 1, 2, channels)) {
      return fail("AAC here has 1 or 2 channels");
    }
    codecChoice.sampleRate = rate;
    codecChoice.channels = static_cast<uint16_t>(channels);
    return codecChoice;
  }
  if (name == "l16") {
    if (parts.size() < 2 || parts.size() > 3) return fail("expected l16:rate[:channels]");
    codecChoice.kind = CodecKind::L16;
    uint32_t rate = 0, channels = 1;
    if (!ParseNumber(parts[1], 8000, 96000, rate)) return fail("the rate must be 8000 to 96000");
    if (parts.size() == 3 && !ParseNumber(parts[2], 1, 2, channels)) {
      return fail("L16 here has 1 or 2 channels");
    }
    codecChoice.sampleRate = rate;
    codecChoice.channels = static_cast<uint16_t>(channels);
    return codecChoice;
  }
  return fail(
      "unknown; expected pcmu, pcma, g726-16/24/32/40, aal2-g726-16/24/32/40, g722, opus, "
      "aac:RATE or l16:RATE");
}

// Gives the name without rate or channels, so not every result can be parsed again: "aac" alone
// lacks its required rate. G.726 does include its rate, 4 bits giving "g726-32".
std::string CodecName(const CodecChoice& codecChoice) {
  switch (codecChoice.kind) {
    case CodecKind::MuLaw:
      return "mu-law";
    case CodecKind::ALaw:
      return "a-law";
    case CodecKind::G726:
      return std::string(codecChoice.g726Aal2 ? "aal2-" : "") + "g726-" +
             std::to_string(codecChoice.g726Bits * 8);
    case CodecKind::G722:
      return "g722";
    case CodecKind::Opus:
      return "opus";
    case CodecKind::Aac:
      return "aac";
    case CodecKind::L16:
      return "l16";
  }
  return "?";
}

// This is the unit of RTP timestamps, which need not be the sampling rate: G.722 samples at 16000
// Hz but its RTP clock runs at 8000. Opus uses 48000 whatever rate its encoder was fed.
uint32_t RtpClockRate(const CodecChoice& codecChoice) {
  switch (codecChoice.kind) {
    case CodecKind::MuLaw:
    case CodecKind::ALaw:
    case CodecKind::G726:
    case CodecKind::G722:
      return 8000;
    case CodecKind::Opus:
      return 48000;
    case CodecKind::Aac:
    case CodecKind::L16:
      return codecChoice.sampleRate;
  }
  return 8000;
}

}  // namespace Vantu::Tool

namespace Vantu::Tool {

// Formats with a fixed rate use literals here and ignore `sampleRate`; only AAC and L16 take
// theirs from the choice. The descriptor starts zeroed.
AudioEncDesc MakeAudioEncDesc(const CodecChoice& codecChoice) {
  AudioEncDesc desc{};
  // Narrowing is harmless for parsed choices, whose channel count is 1 or 2.
  const auto channels = static_cast<uint8_t>(codecChoice.channels);
  switch (codecChoice.kind) {
    case CodecKind::MuLaw:
      SetAudioFormat(desc, AudioCodecPcmu, 8000, 1);
      break;
    case CodecKind::ALaw:
      SetAudioFormat(desc, AudioCodecPcma, 8000, 1);
      break;
    case CodecKind::G726:
      // The same codewords can be packed into bytes from either end, so the framing must say
      // which; AAL2 packing starts at the most significant bit.
      SetAudioFormat(desc, AudioCodecG726, 8000, 1, codecChoice.g726Bits,
                     codecChoice.g726Aal2 ? AudioFramingG726MsbFirst : AudioFramingG726LsbFirst);
      break;
    case CodecKind::G722:
      SetAudioFormat(desc, AudioCodecG722, 16000, 1);
      break;
    case CodecKind::Opus:
      SetAudioFormat(desc, AudioCodecOpus, 48000, channels);
      break;
    case CodecKind::Aac:
      SetAudioFormat(desc, AudioCodecAac, codecChoice.sampleRate, channels, 0, AudioFramingAacRaw);
      break;
    case CodecKind::L16:
      SetAudioFormat(desc, AudioCodecL16, codecChoice.sampleRate, channels, 0,
                     AudioFramingL16BigEndian);
      break;
  }
  return desc;
}

}  // namespace Vantu::Tool

namespace Vantu::Tool {

// Builds a session description with one audio stream. The payload type appears in the m=, rtpmap
// and fmtp lines, and it must be the same in all of them for a reader to connect the format with
// its packets.
std::string MakeRtpSdp(uint8_t payloadType, const CodecChoice& codecChoice) {
  const std::string pt = std::to_string(payloadType);
  std::string rtpmap;
  std::string fmtp;
  const std::string channels = std::to_string(codecChoice.channels);
  switch (codecChoice.kind) {
    case CodecKind::MuLaw:
      rtpmap = "PCMU/8000";
      break;
    case CodecKind::ALaw:
      rtpmap = "PCMA/8000";
      break;
    case CodecKind::G726:
      rtpmap = std::string(codecChoice.g726Aal2 ? "AAL2-" : "") + "G726-" +
               std::to_string(codecChoice.g726Bits * 8) + "/8000";
      break;
    case CodecKind::G722:
      // States the RTP clock, which is 8000 for G.722, not the 16000 Hz it samples at.
      rtpmap = "G722/8000";
      break;
    case CodecKind::Opus:
      // Opus is announced as 48000/2 even when mono; the fmtp parameter below is what signals
      // stereo.
      rtpmap = "opus/48000/2";
      if (codecChoice.channels == 2) fmtp = "sprop-stereo=1";
      break;
    case CodecKind::Aac: {
      rtpmap = "mpeg4-generic/" + std::to_string(codecChoice.sampleRate) + "/" + channels;
      // AudioSpecificConfig of AAC-LC: object type 2, the rate's index, the
      // channel configuration.
      const int index = std::max(AacRateIndex(codecChoice.sampleRate), 0);
      // For 16000 Hz mono: 2 << 11 is 0x1000, index 8 << 7 is 0x400 and 1 << 3 is 0x8, together
      // "1408". The fields must not overlap, so the shifts belong together.
      const unsigned config = 2u << 11 | static_cast<unsigned>(index) << 7 |
                              static_cast<unsigned>(codecChoice.channels) << 3;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", config);
      fmtp = std::string("streamtype=5;profile-level-id=15;mode=AAC-hbr;config=") + hex +
             ";sizelength=13;indexlength=3;indexdeltalength=3";
      break;
    }
    case CodecKind::L16:
      rtpmap = "L16/" + std::to_string(codecChoice.sampleRate) + "/" + channels;
      break;
  }
  std::string sdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=vantu-audio\r\nc=IN IP4 127.0.0.1\r\n"
      "t=0 0\r\nm=audio 9 RTP/AVP " +
      pt + "\r\na=rtpmap:" + pt + " " + rtpmap + "\r\n";
  // Codecs without parameters get no fmtp line at all.
  if (!fmtp.empty()) sdp += "a=fmtp:" + pt + " " + fmtp + "\r\n";
  return sdp;
}

}  // namespace Vantu::Tool
