// The g711 plug-in through DecodeStream, against sox's G.711 (made by the
// fixture CodecReferences.g711).
#include "CodecTestSupport.h"
#include "support/CaseName.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VantuTest;
using Vantu::AudioEncDesc;

class G711PluginTest : public ::testing::TestWithParam<G711Case> {
 protected:
  AudioEncDesc Desc() const {
    AudioEncDesc desc;
    Vantu::SetAudioFormat(desc, GetParam().codec, 8000, 1);
    return desc;
  }

  DecodingHost host;
};

// sox encodes a generated signal and decodes it again with its own tables;
// every decoded sample must equal sox's, record by record and in one piece.
TEST_P(G711PluginTest, DecodeStream_IsBitExactWithSox_RecordByRecordAndInOnePiece) {
  const Reference r = LoadReference(G711Reference(GetParam()));
  ASSERT_EQ(1u, r.records.size());
  const Bytes& encoded = r.records[0];
  const Samples& reference = r.pcm;
  ASSERT_EQ(16000u, encoded.size());
  ASSERT_EQ(encoded.size(), reference.size());

  // 20 ms records, as RTP carries G.711.
  const Samples byRecord = host.DecodeAll(Desc(), 1, Chunks(encoded, 160));
  EXPECT_EQ(reference, byRecord);
  const Samples onePiece = host.DecodeAll(Desc(), 2, {encoded});
  EXPECT_EQ(reference, onePiece);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711PluginTest, ::testing::ValuesIn(G711Cases()), CaseName());

// Every byte is a valid G.711 code, so there is no garbage or truncation to
// find: what the plug-in can refuse is an empty record and one whose
// samples do not fit the 512000 bytes of room of a decoded record. Each
// failure leaves the source decodable.
TEST(G711PluginBadInput, DecodeStream_Refuses_EmptyAndTooLarge_AndGoesOn) {
  DecodingHost host;
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecPcmu, 8000, 1);
  struct Case {
    const char* what;
    Bytes payload;
    int expected;
  };
  const Case cases[] = {
      {"empty", {}, Vantu::ResultInvalidParam},
      {"one sample over the room", Bytes(256001, 0x55), Vantu::ResultFrameDamaged},
      {"exactly the room", Bytes(256000, 0x55), Vantu::ResultOk},
  };
  for (const Case& c : cases) {
    const int64_t mallocs = host.Observer().Mallocs();
    Samples pcm;
    EXPECT_EQ(c.expected, host.Decode(desc, 1, 7, c.payload, &pcm)) << c.what;
    EXPECT_EQ(0, host.Observer().Outstanding()) << c.what;
    EXPECT_EQ(mallocs + 1, host.Observer().Mallocs()) << c.what;
    Samples after;
    EXPECT_EQ(Vantu::ResultOk, host.Decode(desc, 1, 8, Bytes{0xFF, 0x80, 0x00}, &after)) << c.what;
    EXPECT_EQ((Samples{0, 32124, -32124}), after) << c.what;
  }
}

// A format that no plug-in decodes finds no decoder.
TEST(G711PluginBadInput, DecodeStream_FindsNoDecoder_ForAFormatNoPluginDecodes) {
  DecodingHost host;
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecPcmu, 8000, 1, 0, 7);
  EXPECT_EQ(Vantu::ResultDecoderFailed, host.Decode(desc, 3, 0, Bytes(160, 0xFF), nullptr));
  Vantu::SetAudioFormat(desc, 0x7FFF, 8000, 1);
  EXPECT_EQ(Vantu::ResultDecoderFailed, host.Decode(desc, 4, 0, Bytes(160, 0xFF), nullptr));
}

}  // namespace
