// The opus plug-in through DecodeStream, against opusdec (the references of
// the fixture CodecReferences.opus), and called directly for what
// DecodeStream cannot reach.
#include "CodecTestSupport.h"
#include "support/CaseName.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VantuTest;
using Vantu::AudioEncDesc;

AudioEncDesc OpusDesc(int channels) {
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecOpus, 48000, static_cast<uint8_t>(channels));
  return desc;
}

class OpusPluginTest : public ::testing::TestWithParam<OpusCase> {};

// Each Opus packet is one record. opusdec decodes at 48 kHz (libopusfile),
// resamples to 8000 Hz and starts after the stream's pre-skip; the plug-in,
// decoding at 8000 Hz packets without their container, starts at the first
// sample, so the two match once shifted by exactly the pre-skip.
TEST_P(OpusPluginTest, DecodeStream_MatchesOpusdec_ShiftedByThePreSkip) {
  const Reference r = LoadReference(OpusReference(GetParam()));
  const std::vector<Bytes>& packets = r.records;
  ASSERT_GT(packets.size(), 90u);
  ASSERT_GT(r.pcm.size(), 15000u);
  ASSERT_EQ(1u, r.values.count("preSkip"));

  DecodingHost host;
  const Samples ours = host.DecodeAll(OpusDesc(GetParam().channels), 1, packets);
  ASSERT_EQ(packets.size() * 160, ours.size()) << "20 ms packets, 160 samples each";
  const Match m = BestMatch(ours, r.pcm, 400, 160);
  RecordProperty("snr_db", std::to_string(m.snrDb));
  EXPECT_EQ(r.values.at("preSkip") / 6, m.lag);
  EXPECT_GE(m.snrDb, GetParam().minSnrDb)
      << "lag " << m.lag << m.fraction << " over " << m.compared;
}

INSTANTIATE_TEST_SUITE_P(Streams, OpusPluginTest, ::testing::ValuesIn(OpusCases()), CaseName());

// Packets whose framing libopus rejects. Nearly every other byte string is
// a valid Opus packet (a frame of code 0 is any bytes), so garbage in the
// frame data itself decodes to noise rather than to an error.
TEST(OpusPluginBadInput, DecodeStream_Refuses_EmptyAndMalformedPackets_AndGoesOn) {
  struct Case {
    const char* what;
    Bytes payload;
    int expected;
  };
  // 0xF8..0xFB: CELT full band, 20 ms, frame count codes 0 to 3.
  const Case cases[] = {
      {"empty", {}, Vantu::ResultInvalidParam},
      {"code 3 without its count byte", {0xFB}, Vantu::ResultFrameDamaged},
      {"code 3 with no frames", {0xFB, 0x00}, Vantu::ResultFrameDamaged},
      {"code 3 with 49 frames of 20 ms", {0xFB, 0x31, 0x00}, Vantu::ResultFrameDamaged},
      {"code 1 with an odd length", {0xF9, 0x11}, Vantu::ResultFrameDamaged},
      {"code 2 whose first frame runs past the end", {0xFA, 0x10, 0x00}, Vantu::ResultFrameDamaged},
  };
  DecodingHost host;
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, host.Decode(OpusDesc(1), 1, 0, c.payload, nullptr)) << c.what;
    // A lone TOC byte is a lost frame: libopus conceals it, 20 ms.
    Samples after;
    EXPECT_EQ(Vantu::ResultOk, host.Decode(OpusDesc(1), 1, 1, {0xF8}, &after)) << c.what;
    EXPECT_EQ(160u, after.size()) << c.what;
  }
}

// The room check happens before decoding: a packet refused for want of
// room leaves the decoder as it was, so that the stream decodes on as if
// the refused call had not happened.
TEST(OpusPluginDirect, Decode_RefusesTooLittleRoom_WithoutTouchingTheStream) {
  const std::vector<Bytes> packets = LoadReference(OpusShortStream).records;
  ASSERT_GE(packets.size(), 6u);

  DirectModule module(CodecModulePath("VantuCodecOpus"));
  ASSERT_TRUE(module.IsLoaded());
  DirectDecoder plain = OpenDirect(module, OpusDesc(1));
  DirectDecoder refused = OpenDirect(module, OpusDesc(1));
  ASSERT_NE(nullptr, plain.decoder);
  ASSERT_NE(nullptr, refused.decoder);
  for (size_t i = 0; i < 6; ++i) {
    const DirectResult expected = DecodeDirect(*plain.decoder, packets[i], 320);
    ASSERT_EQ(Vantu::ResultOk, expected.result);
    ASSERT_EQ(320u, expected.produced);
    if (i == 3) {
      const DirectResult small = DecodeDirect(*refused.decoder, packets[i], 319);
      EXPECT_EQ(Vantu::ResultFrameDamaged, small.result);
      EXPECT_EQ(0u, small.produced);
      EXPECT_TRUE(small.guardIntact);
    }
    const DirectResult got = DecodeDirect(*refused.decoder, packets[i], 320);
    ASSERT_EQ(Vantu::ResultOk, got.result);
    EXPECT_TRUE(got.guardIntact);
    EXPECT_EQ(expected.pcm, got.pcm) << "packet " << i;
  }
}

}  // namespace
