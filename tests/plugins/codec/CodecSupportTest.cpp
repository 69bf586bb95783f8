// The three codec modules opened directly: what each declares, which
// formats each accepts, and the life of an instance.
#include "CodecTestSupport.h"

#include "CodecPluginIds.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Codec.h>
#include <Vantu/Result.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace VantuTest;
using namespace Vantu;

class CodecSupportTest : public ::testing::Test {
 protected:
  // In the loader's order (file names sorted).
  const std::array<std::unique_ptr<DirectModule>, 3> modules = {
      std::make_unique<DirectModule>(CodecModulePath("VantuCodecAvcodec")),
      std::make_unique<DirectModule>(CodecModulePath("VantuCodecG711")),
      std::make_unique<DirectModule>(CodecModulePath("VantuCodecOpus"))};

  // The names of the modules whose plug-in accepts `desc` for `role`.
  std::string Acceptors(const AudioEncDesc& desc, uint32_t role = AudioDecoderCaps) {
    std::string names;
    for (const auto& module : modules) {
      PluginPtr plugin = module->New();
      auto* codec = dynamic_cast<Codec*>(plugin.get());
      if (codec == nullptr) continue;
      uint32_t r = role;
      // IsSupported is given the record's descriptor area, 48 bytes.
      StreamDesc area{};
      area.audioEnc = desc;
      if (codec->IsSupported(&area, r) != 0)
        names += std::string(names.empty() ? "" : ",") + codec->GetName();
    }
    return names;
  }
};

TEST_F(CodecSupportTest, EachModule_DeclaresOneCodecPlugin_OfItsOwnId) {
  const Guid ids[] = {AvcodecPluginId, G711PluginId, OpusPluginId};
  const char* names[] = {"avcodec", "g711", "opus"};
  for (size_t i = 0; i < modules.size(); ++i) {
    ASSERT_TRUE(modules[i]->IsLoaded()) << names[i];
    const VantuPluginInfo& info = modules[i]->Info();
    EXPECT_EQ(sizeof(VantuPluginInfo), info.structSize);
    EXPECT_TRUE(info.typeId == CodecPluginTypeId) << names[i];
    EXPECT_TRUE(info.pluginId == ids[i]) << names[i];
    EXPECT_STREQ(names[i], info.name);
    PluginPtr plugin = modules[i]->New();
    EXPECT_NE(nullptr, dynamic_cast<Codec*>(plugin.get())) << names[i];
    EXPECT_NE(nullptr, dynamic_cast<AudioDecoder*>(plugin.get())) << names[i];
    // A loader of another version is turned away.
    const VantuPluginInfo* infos = nullptr;
    uint32_t count = 0;
    EXPECT_NE(0, modules[i]->Entry()(VANTU_PLUGIN_LOADER_VERSION + 1, &infos, &count));
  }
}

// Each format that the plug-ins decode is accepted by exactly one of them,
// so that the codec manager's choice does not hang on the order of the
// modules; the others are accepted by none.
TEST_F(CodecSupportTest, IsSupported_AcceptsEachFormatInExactlyOnePlugin) {
  struct Row {
    const char* what;
    uint16_t codec;
    uint32_t rate;
    uint8_t channels;
    uint8_t bits;
    uint8_t framing;
    const char* acceptors;
  };
  const Row rows[] = {
      {"mu-law 8000 mono", AudioCodecPcmu, 8000, 1, 0, 0, "g711"},
      {"A-law, rate and channels unstated", AudioCodecPcma, 0, 0, 0, 0, "g711"},
      {"mu-law 16000 mono", AudioCodecPcmu, 16000, 1, 0, 0, "avcodec"},
      {"A-law 8000 stereo", AudioCodecPcma, 8000, 2, 0, 0, "avcodec"},
      {"mu-law with a framing", AudioCodecPcmu, 8000, 1, 0, 1, ""},
      {"A-law with bits per code word", AudioCodecPcma, 8000, 1, 8, 0, ""},
      {"G.726 2 bits", AudioCodecG726, 8000, 1, 2, 0, "avcodec"},
      {"G.726 5 bits, MSB first", AudioCodecG726, 0, 0, 5, 1, "avcodec"},
      {"G.726 without bits per code word", AudioCodecG726, 8000, 1, 0, 0, ""},
      {"G.726 6 bits", AudioCodecG726, 8000, 1, 6, 0, ""},
      {"G.726 at 16000", AudioCodecG726, 16000, 1, 4, 0, ""},
      {"G.726 unknown packing", AudioCodecG726, 8000, 1, 4, 2, ""},
      {"G.722 at its RTP clock rate", AudioCodecG722, 8000, 1, 0, 0, "avcodec"},
      {"G.722 16000, 8 bits", AudioCodecG722, 16000, 1, 8, 0, "avcodec"},
      {"G.722 56 kbit/s", AudioCodecG722, 16000, 1, 7, 0, ""},
      {"G.722 stereo", AudioCodecG722, 16000, 2, 0, 0, ""},
      {"AAC ADTS, hints unstated", AudioCodecAac, 0, 0, 0, 0, "avcodec"},
      {"AAC raw 44100 stereo", AudioCodecAac, 44100, 2, 0, 1, "avcodec"},
      {"AAC raw 5.1", AudioCodecAac, 48000, 6, 0, 1, "avcodec"},
      {"AAC raw at no AAC rate", AudioCodecAac, 44000, 2, 0, 1, ""},
      {"AAC raw without channels", AudioCodecAac, 44100, 0, 0, 1, ""},
      {"AAC unknown framing", AudioCodecAac, 44100, 2, 0, 2, ""},
      {"MP2", AudioCodecMp2, 48000, 2, 0, 0, "avcodec"},
      {"MP3", AudioCodecMp3, 0, 0, 0, 0, "avcodec"},
      {"MP3 with three channels", AudioCodecMp3, 44100, 3, 0, 0, ""},
      {"L16 big-endian 44100 stereo", AudioCodecL16, 44100, 2, 0, 0, "avcodec"},
      {"L16 little-endian 8000", AudioCodecL16, 8000, 0, 0, 1, "avcodec"},
      {"L16 without a rate", AudioCodecL16, 0, 1, 0, 0, ""},
      {"L16 unknown byte order", AudioCodecL16, 8000, 1, 0, 2, ""},
      {"Opus 48000 stereo", AudioCodecOpus, 48000, 2, 0, 0, "opus"},
      {"Opus, unstated", AudioCodecOpus, 0, 0, 0, 0, "opus"},
      {"Opus at no Opus rate", AudioCodecOpus, 44100, 2, 0, 0, ""},
      {"Opus with three channels", AudioCodecOpus, 48000, 3, 0, 0, ""},
      {"no codec", AudioCodecNone, 8000, 1, 0, 0, ""},
      {"an unknown codec", 0x0100, 8000, 1, 0, 0, ""},
  };
  for (const Row& row : rows) {
    AudioEncDesc desc;
    SetAudioFormat(desc, row.codec, row.rate, row.channels, row.bits, row.framing);
    EXPECT_EQ(row.acceptors, Acceptors(desc)) << row.what;
  }
}

TEST_F(CodecSupportTest, IsSupported_RefusesOtherRolesAndLayouts) {
  AudioEncDesc desc;
  SetAudioFormat(desc, AudioCodecPcmu, 8000, 1);
  ASSERT_EQ("g711", Acceptors(desc));
  EXPECT_EQ("", Acceptors(desc, VideoDecoderCaps));
  EXPECT_EQ("", Acceptors(desc, 0));
  // A descriptor that is not of this layout's version.
  desc.data[10] = AudioFormatVersion + 1;
  EXPECT_EQ("", Acceptors(desc));
  for (const auto& module : modules) {
    PluginPtr plugin = module->New();
    auto* codec = dynamic_cast<Codec*>(plugin.get());
    ASSERT_NE(nullptr, codec);
    uint32_t role = AudioDecoderCaps;
    EXPECT_EQ(0, codec->IsSupported(nullptr, role)) << codec->GetName();
  }
}

// One payload per plug-in that needs no encoder: G.711 codes, a lone Opus
// TOC byte (a lost 20 ms frame, concealed), L16 samples.
struct Sample {
  const char* module;
  uint16_t codec;
  uint8_t channels;
  Bytes payload;
  uint32_t produced;
};

const Sample DirectSamples[] = {
    {"VantuCodecG711", AudioCodecPcmu, 1, Bytes(80, 0x80), 160},
    {"VantuCodecOpus", AudioCodecOpus, 1, Bytes{0xF8}, 320},
    {"VantuCodecAvcodec", AudioCodecL16, 1, Bytes(160, 0x40), 160},
};

AudioEncDesc DescOf(const Sample& s) {
  AudioEncDesc desc;
  SetAudioFormat(desc, s.codec, s.codec == AudioCodecOpus ? 48000 : 8000, s.channels);
  return desc;
}

// Decode works only between a good Open and Stop; a failed Open leaves
// nothing to decode with.
TEST(CodecInstance, Decode_FailsBeforeOpen_AfterABadOpen_AndAfterStop) {
  for (const Sample& s : DirectSamples) {
    DirectModule module(CodecModulePath(s.module));
    ASSERT_TRUE(module.IsLoaded());
    PluginPtr plugin = module.New();
    auto* codec = dynamic_cast<Codec*>(plugin.get());
    auto* decoder = dynamic_cast<AudioDecoder*>(plugin.get());
    ASSERT_NE(nullptr, decoder);
    EXPECT_EQ(ResultFailed, DecodeDirect(*decoder, s.payload, 4096).result) << s.module;

    uint32_t role = AudioDecoderCaps;
    AudioEncDesc other;
    SetAudioFormat(other, 0x0100, 8000, 1);
    EXPECT_NE(ResultOk, codec->Open(&other, role)) << s.module;
    EXPECT_EQ(ResultFailed, DecodeDirect(*decoder, s.payload, 4096).result) << s.module;

    const AudioEncDesc desc = DescOf(s);
    EXPECT_EQ(ResultOk, codec->Open(&desc, role)) << s.module;
    EXPECT_EQ(ResultOk, plugin->Start());
    const DirectResult ok = DecodeDirect(*decoder, s.payload, 4096);
    EXPECT_EQ(ResultOk, ok.result) << s.module;
    EXPECT_EQ(s.produced, ok.produced) << s.module;

    EXPECT_EQ(ResultOk, plugin->Stop());
    EXPECT_EQ(ResultFailed, DecodeDirect(*decoder, s.payload, 4096).result) << s.module;
  }
}

// The room is a hard limit: one byte short is refused with nothing written
// past it, and `outSize` says 0; exactly the room is fine.
TEST(CodecInstance, Decode_FillsExactlyTheRoom_AndRefusesOneByteLess) {
  for (const Sample& s : DirectSamples) {
    DirectModule module(CodecModulePath(s.module));
    ASSERT_TRUE(module.IsLoaded());
    DirectDecoder d = OpenDirect(module, DescOf(s));
    ASSERT_NE(nullptr, d.decoder);
    const DirectResult shortRoom = DecodeDirect(*d.decoder, s.payload, s.produced - 1);
    EXPECT_EQ(ResultFrameDamaged, shortRoom.result) << s.module;
    EXPECT_EQ(0u, shortRoom.produced) << s.module;
    EXPECT_TRUE(shortRoom.guardIntact) << s.module;
    const DirectResult exact = DecodeDirect(*d.decoder, s.payload, s.produced);
    EXPECT_EQ(ResultOk, exact.result) << s.module;
    EXPECT_EQ(s.produced, exact.produced) << s.module;
    EXPECT_TRUE(exact.guardIntact) << s.module;
    const DirectResult empty = DecodeDirect(*d.decoder, {}, s.produced);
    EXPECT_EQ(ResultInvalidParam, empty.result) << s.module;
    EXPECT_EQ(0u, empty.produced) << s.module;
  }
}

// Through DecodeStream, as a host sees it: a record that a plug-in's
// decoder refuses is a damaged frame of that source (ResultFrameDamaged),
// which the next record of the source decodes past; only a format that no
// plug-in takes means that there is no decoder (ResultDecoderFailed).
TEST(CodecResults, DecodeStream_TellsADamagedFrame_FromNoDecoder) {
  struct Row {
    const char* what;
    uint16_t codec;
    uint32_t rate;
    Bytes bad;
    int expected;
    Bytes good;
  };
  const Row rows[] = {
      {"g711: more samples than the room", AudioCodecPcmu, 8000, Bytes(256001, 0x55),
       ResultFrameDamaged, Bytes(160, 0x55)},
      {"opus: a code 3 packet without its count byte", AudioCodecOpus, 48000, Bytes{0xFB},
       ResultFrameDamaged, Bytes{0xF8}},
      {"avcodec: L16 with an odd byte", AudioCodecL16, 8000, Bytes(161, 0x40), ResultFrameDamaged,
       Bytes(160, 0x40)},
      {"avcodec: MP3 that is not a frame",
       AudioCodecMp3,
       0,
       Bytes(417, 0x00),
       ResultFrameDamaged,
       {}},
      {"no plug-in: an unknown codec", 0x0100, 8000, Bytes(160, 0x55), ResultDecoderFailed, {}},
  };
  DecodingHost host;
  uint8_t source = 1;
  for (const Row& row : rows) {
    AudioEncDesc desc;
    SetAudioFormat(desc, row.codec, row.rate, 1);
    EXPECT_EQ(row.expected, host.Decode(desc, source, 10, row.bad, nullptr)) << row.what;
    EXPECT_EQ(0, host.Observer().Outstanding()) << row.what;
    if (!row.good.empty()) {
      Samples pcm;
      EXPECT_EQ(ResultOk, host.Decode(desc, source, 11, row.good, &pcm)) << row.what;
      EXPECT_FALSE(pcm.empty()) << row.what;
    }
    ++source;
  }
}

}  // namespace
