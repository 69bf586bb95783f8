/*
 * Checks how codec text is parsed into a CodecChoice, how a choice becomes the shared audio
 * descriptor, and how an RTP payload map ties payload numbers to choices. The parse and descriptor
 * tables build their choices with Make, so both depend on its defaults. The refusal tests also
 * want the refused text repeated in the error message.
 */
#include "codecs/CodecChoice.h"
#include "rtp/RtpPayloadMap.h"

#include <Vantu/AudioFormat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Vantu::Tool {
namespace {

// The G.726 defaults apply to every kind, so a mu-law choice made here also carries 4 bits.
CodecChoice Make(CodecKind kind, uint32_t rate, uint16_t channels, uint8_t g726Bits = 4,
                 bool aal2 = false) {
  CodecChoice s;
  s.kind = kind;
  s.sampleRate = rate;
  s.channels = channels;
  s.g726Bits = g726Bits;
  s.g726Aal2 = aal2;
  return s;
}

TEST(CodecChoiceTest, Parse_AcceptsTheNamesAndParameters) {
  struct Case {
    const char* text;
    CodecChoice expected;
  };
  // The G.726 suffix is a bit rate in kbit/s: at 8000 samples a second, g726-16 means 2 bits per
  // sample and g726-40 means 5. Letter case does not matter, and a channel count left out becomes
  // 1.
  const Case cases[] = {
      {"pcmu", Make(CodecKind::MuLaw, 8000, 1)},
      {"ULAW", Make(CodecKind::MuLaw, 8000, 1)},
      {"a-law", Make(CodecKind::ALaw, 8000, 1)},
      {"g726-16", Make(CodecKind::G726, 8000, 1, 2)},
      {"g726-40", Make(CodecKind::G726, 8000, 1, 5)},
      {"aal2-g726-32", Make(CodecKind::G726, 8000, 1, 4, true)},
      {"AAL2-G726-24", Make(CodecKind::G726, 8000, 1, 3, true)},
      {"g722", Make(CodecKind::G722, 16000, 1)},
      {"opus", Make(CodecKind::Opus, 48000, 1)},
      {"opus:2", Make(CodecKind::Opus, 48000, 2)},
      {"aac:16000", Make(CodecKind::Aac, 16000, 1)},
      {"aac:48000:2", Make(CodecKind::Aac, 48000, 2)},
      {"l16:8000", Make(CodecKind::L16, 8000, 1)},
      {"L16:44100:2", Make(CodecKind::L16, 44100, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<CodecChoice> codecChoice = ParseCodecChoice(c.text, error);
    ASSERT_TRUE(codecChoice.has_value()) << error;
    EXPECT_TRUE(*codecChoice == c.expected);
  }
}

TEST(CodecChoiceTest, Parse_RefusesWhatItCannotDescribe) {
  // G.726 has the rates 16, 24, 32 and 40, which rules out 8, 33 and 48. Numbers must be bare
  // digits, so 16k and +16000 fail, and so do surplus or empty fields, as in opus:1:2 and l16::1.
  for (const char* text : {"", "mp3", "pcmu:8000", "g726", "g726-33", "g726-8", "g726-48", "opus:3",
                           "opus:1:2", "aac:7000", "aac:16000:0", "aac:16k",
                           // AAC without its rate; a rate AAC does not have.
                           "aac", "aac:17000", "aal2-g726", "aal2-g726-33", "aal2-pcmu", "l16",
                           "l16:8000:3", "l16:8000:1:1", "l16::1", "aac:+16000"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseCodecChoice(text, error).has_value());
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

// The descriptors must be what the plug-ins accept (the layout of
// AudioFormat.h): checked through the header's own reader.
TEST(CodecChoiceTest, MakeAudioEncDesc_FillsTheSharedFormatLayout) {
  struct Case {
    CodecChoice codecChoice;
    uint16_t codec;
    uint32_t rate;
    uint8_t channels;
    uint8_t bits;
    uint8_t framing;
  };
  // Bits are expected for G.726 alone: the mu-law choice holds g726Bits 4, yet its descriptor must
  // report 0. The AAL2 flag changes only the framing, from LSB first to MSB first.
  const Case cases[] = {
      {Make(CodecKind::MuLaw, 8000, 1), AudioCodecPcmu, 8000, 1, 0, 0},
      {Make(CodecKind::ALaw, 8000, 1), AudioCodecPcma, 8000, 1, 0, 0},
      {Make(CodecKind::G726, 8000, 1, 3), AudioCodecG726, 8000, 1, 3, AudioFramingG726LsbFirst},
      {Make(CodecKind::G726, 8000, 1, 4, true), AudioCodecG726, 8000, 1, 4,
       AudioFramingG726MsbFirst},
      {Make(CodecKind::G722, 16000, 1), AudioCodecG722, 16000, 1, 0, 0},
      {Make(CodecKind::Opus, 48000, 2), AudioCodecOpus, 48000, 2, 0, 0},
      {Make(CodecKind::Aac, 16000, 1), AudioCodecAac, 16000, 1, 0, AudioFramingAacRaw},
      {Make(CodecKind::L16, 44100, 2), AudioCodecL16, 44100, 2, 0, AudioFramingL16BigEndian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CodecName(c.codecChoice));
    const AudioEncDesc desc = MakeAudioEncDesc(c.codecChoice);
    AudioFormat format{};
    ASSERT_EQ(GetAudioFormat(&desc, format), 1);
    // Copied out: the packed fields cannot be bound to references.
    const uint16_t codec = format.codec;
    const uint32_t rate = format.sampleRate;
    EXPECT_EQ(codec, c.codec);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.bitsPerCodeWord, c.bits);
    EXPECT_EQ(format.framing, c.framing);
  }
}

TEST(RtpPayloadMapTest, StaticTypes_AndMappings) {
  RtpPayloadMap map;
  ASSERT_NE(map.Find(0), nullptr);
  EXPECT_EQ(map.Find(0)->kind, CodecKind::MuLaw);
  EXPECT_EQ(map.Find(8)->kind, CodecKind::ALaw);
  EXPECT_EQ(map.Find(9)->kind, CodecKind::G722);
  // 96 has no codec until a mapping gives it one, and 200 does not fit the seven bits of a payload
  // type.
  EXPECT_EQ(map.Find(96), nullptr);
  EXPECT_EQ(map.Find(200), nullptr);

  std::string error;
  // These are ASSERTs because the lookups below dereference the result of Find, which is null for
  // an unmapped type.
  ASSERT_TRUE(map.Add("96=opus", error)) << error;
  ASSERT_TRUE(map.Add("98=aac:16000", error)) << error;
  ASSERT_TRUE(map.Add("0=l16:8000:1", error)) << error;  // a static type may be remapped
  EXPECT_EQ(map.Find(96)->kind, CodecKind::Opus);
  EXPECT_EQ(map.Find(98)->sampleRate, 16000u);
  EXPECT_EQ(map.Find(0)->kind, CodecKind::L16);
}

TEST(RtpPayloadMapTest, Add_RefusesBadMappings_WithTheMappingInTheMessage) {
  // 64 to 95 are refused because they collide with RTCP when both share a port: RTCP type 200
  // without its top bit reads as payload type 72. 128 needs an eighth bit, and "96 =opus" and
  // "1e2=opus" show that only plain digits count as a number.
  for (const char* text : {"96", "=opus", "96=", "96=mp3", "128=opus", "-1=opus", "x=opus",
                           "72=opus", "64=opus", "95=opus", "96 =opus", "1e2=opus"}) {
    SCOPED_TRACE(text);
    RtpPayloadMap map;
    std::string error;
    EXPECT_FALSE(map.Add(text, error));
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace Vantu::Tool
