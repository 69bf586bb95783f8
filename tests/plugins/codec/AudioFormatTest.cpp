// The AudioEncDesc layout of the codec plug-ins and its two helpers.
#include <Vantu/AudioFormat.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Vantu;

// The bytes are the contract with hosts that fill descriptors without the
// helper: codec and sample rate little-endian at 0 and 2, then one byte each.
TEST(AudioFormat, SetAudioFormat_WritesTheDocumentedBytes) {
  AudioEncDesc desc;
  std::memset(desc.data, 0xEE, sizeof desc.data);
  SetAudioFormat(desc, AudioCodecG726, 0x00012345, 2, 5, AudioFramingG726MsbFirst);
  const uint8_t expected[16] = {
      0x03, 0x00, 0x45, 0x23, 0x01, 0x00, 0x02, 0x05, 0x01, 0x00, AudioFormatVersion,
      0,    0,    0,    0,    0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], desc.data[i]) << "offset " << i;
}

TEST(AudioFormat, GetAudioFormat_ReadsBackWhatSetAudioFormatWrote_InARecord) {
  // Through the record's descriptor area, which is what plug-ins are given.
  uint8_t bytes[StreamHeaderSize] = {};
  auto* record = reinterpret_cast<Stream*>(bytes);
  SetAudioFormat(record->desc.audioEnc, AudioCodecAac, 44100, 2, 0, AudioFramingAacRaw);
  AudioFormat f{};
  ASSERT_EQ(1, GetAudioFormat(&record->desc, f));
  // Copied out: the fields of the packed struct may not be aligned, and the
  // checks bind references.
  const uint16_t codec = f.codec;
  const uint32_t sampleRate = f.sampleRate;
  EXPECT_EQ(AudioCodecAac, codec);
  EXPECT_EQ(44100u, sampleRate);
  EXPECT_EQ(2, f.channels);
  EXPECT_EQ(0, f.bitsPerCodeWord);
  EXPECT_EQ(AudioFramingAacRaw, f.framing);
}

// A descriptor of another layout, or of a later revision with flags or
// fields this one does not know, is not read as a format.
TEST(AudioFormat, GetAudioFormat_Refuses_OtherVersionsFlagsAndReservedBytes) {
  struct Case {
    const char* what;
    int offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"version 0 (a zeroed descriptor)", 10, 0},
      {"version 2", 10, 2},
      {"a flag", 9, 0x01},
      {"reserved byte 11", 11, 1},
      {"reserved byte 15", 15, 0x80},
  };
  for (const Case& c : cases) {
    AudioEncDesc desc;
    SetAudioFormat(desc, AudioCodecPcmu, 8000, 1);
    desc.data[c.offset] = c.value;
    AudioFormat f{};
    f.codec = 0x7777;
    EXPECT_EQ(0, GetAudioFormat(&desc, f)) << c.what;
    const uint16_t codec = f.codec;
    EXPECT_EQ(0x7777, codec) << c.what << ": written although refused";
  }
  AudioFormat f{};
  EXPECT_EQ(0, GetAudioFormat(nullptr, f));
}

}  // namespace
