// The avcodec plug-in through DecodeStream, against decoders that do not go
// through it: sox (its own PCM and G.711 code, libmad for MPEG audio),
// faad2 for AAC, and the ffmpeg tool where no other decoder exists (G.726,
// G.722).
#include "CodecTestSupport.h"
#include "support/CaseName.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace VantuTest;
using Vantu::AudioEncDesc;

AudioEncDesc DescOf(const AvCase& c) {
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, c.codec, c.rate, c.channels, c.bits, c.framing);
  return desc;
}

// The streams of the table AvFormatCases: 20 ms records or one frame each,
// and the reference decoding (fixture CodecReferences.avcodec).
class AvcodecPluginTest : public ::testing::TestWithParam<AvCase> {};

// The stream, record by record, against the reference; then the same
// stream in one record (for the framed formats: every frame in one record),
// which must give the same samples.
TEST_P(AvcodecPluginTest, DecodeStream_MatchesTheReference_RecordByRecordAndInOnePiece) {
  const AvCase& c = GetParam();
  const Reference e = LoadReference(AvFormatReference(c));
  ASSERT_GT(e.records.size(), 10u);
  ASSERT_GT(e.pcm.size(), 14000u);

  DecodingHost host;
  const Samples ours = host.DecodeAll(DescOf(c), 1, e.records);
  if (c.minSnrDb == 0) {
    EXPECT_EQ(e.pcm, ours);
  } else {
    const Match m = BestMatch(ours, e.pcm, 400, 160);
    RecordProperty("snr_db", std::to_string(m.snrDb));
    RecordProperty("lag", std::to_string(m.lag + m.fraction));
    EXPECT_GE(m.snrDb, c.minSnrDb)
        << "lag " << m.lag << " + " << m.fraction << " over " << m.compared;
    // The output keeps the stream's duration: at most a resampler's
    // filter and a codec's frame of priming apart.
    EXPECT_NEAR(static_cast<double>(e.pcm.size()), static_cast<double>(ours.size()), 1200);
  }
  // A raw access unit is one record by definition.
  if (c.family == Family::Aac && c.framing == Vantu::AudioFramingAacRaw) return;
  const Samples onePiece = host.DecodeAll(DescOf(c), 2, {Join(e.records)});
  EXPECT_EQ(ours, onePiece);
}

// The tolerances: CodecReferences.cpp.
INSTANTIATE_TEST_SUITE_P(Formats, AvcodecPluginTest, ::testing::ValuesIn(AvFormatCases()),
                         CaseName());

// G.726 has no decoder in Debian but FFmpeg's, which the plug-in uses too.
// sox carries an independent one (the G.721/G.723 code of the .au format)
// that reads the RTP packing: against it the plug-in shows that the code
// words are read in the right order and width. The two implementations
// round differently near full scale. sox's 40 kbit/s reader is left out: its
// output is far from the source signal itself (6 dB), where FFmpeg's is
// as close as G.726 allows (29 dB).
TEST(AvcodecPluginG726, DecodeStream_MatchesSoxsG72x_At24And32Kbps) {
  for (const G726SoxCase& r : G726SoxCases()) {
    const Reference sox = LoadReference(G726SoxReference(r));
    ASSERT_EQ(1u, sox.records.size());
    const Bytes& encoded = sox.records[0];
    const Samples& reference = sox.pcm;
    ASSERT_GT(reference.size(), 15000u);

    AudioEncDesc desc;
    Vantu::SetAudioFormat(desc, Vantu::AudioCodecG726, 8000, 1, static_cast<uint8_t>(r.bits),
                          Vantu::AudioFramingG726LsbFirst);
    DecodingHost host;
    const Samples ours = host.DecodeAll(desc, 1, Chunks(encoded, 20u * r.bits));
    ASSERT_EQ(reference.size(), ours.size());
    const Match m = BestMatch(ours, reference, 4, 0);
    RecordProperty("snr_db_" + std::to_string(r.bits), std::to_string(m.snrDb));
    EXPECT_EQ(0, m.lag) << r.bits << " bits";
    EXPECT_GE(m.snrDb, r.minSnrDb) << r.bits << " bits";
  }
}

// G.726 packs 8 code words into as many bytes as a code word has bits: at
// 24 and 40 kbit/s a record can end inside such a group. Record by record,
// whatever the split, a stream decodes to ffmpeg's decoding of it in one
// piece: every record size from 1 byte to three groups and more, and uneven
// sequences, each on a source of its own, the sources decoded in turn. A
// record puts out the code words of the groups it completes; the rest of
// its last group comes out with the source's next record.
class AvcodecPluginG726Splits : public ::testing::TestWithParam<AvCase> {};

TEST_P(AvcodecPluginG726Splits, DecodeStream_EqualsTheStreamInOnePiece_WhereverItIsSplit) {
  const AvCase& c = GetParam();
  const Reference e = LoadReference(G726SplitReference(c));
  ASSERT_EQ(1u, e.records.size());
  const Bytes& stream = e.records[0];
  ASSERT_EQ(4000u, e.pcm.size());
  ASSERT_EQ(4000u * c.bits / 8, stream.size());
  // 8 code words of `bits` each: a group of `bits` bytes, or of 1 byte
  // where whole code words fill a byte.
  const size_t group = c.bits % 2 == 0 ? 1 : c.bits;

  std::vector<std::vector<size_t>> patterns;
  for (size_t size = 1; size <= 16; ++size) patterns.push_back({size});
  patterns.push_back({1, 2, 4, 7, 11, 3, 5, 6});
  patterns.push_back({2 * group - 1, 1, group + 1, 3 * group + 2, group});
  patterns.push_back({13, 1, 1, 1, 29, 2, 160, 4});
  std::vector<std::vector<Bytes>> records(patterns.size());
  size_t most = 0;
  for (size_t p = 0; p < patterns.size(); ++p) {
    for (size_t at = 0, i = 0; at < stream.size(); ++i) {
      const size_t size = std::min(patterns[p][i % patterns[p].size()], stream.size() - at);
      records[p].emplace_back(stream.begin() + static_cast<long>(at),
                              stream.begin() + static_cast<long>(at + size));
      at += size;
    }
    most = std::max(most, records[p].size());
  }

  DecodingHost host;
  std::vector<Samples> decoded(patterns.size());
  std::vector<size_t> taken(patterns.size(), 0);
  for (size_t r = 0; r < most; ++r) {
    for (size_t p = 0; p < patterns.size(); ++p) {
      if (r >= records[p].size()) continue;
      const auto source = static_cast<uint8_t>(p + 1);
      ASSERT_EQ(Vantu::ResultOk,
                host.Decode(DescOf(c), source, static_cast<int64_t>(r), records[p][r], &decoded[p]))
          << "pattern " << p << ", record " << r;
      taken[p] += records[p][r].size();
      // One sample per code word of the whole groups taken so far.
      ASSERT_EQ((taken[p] - taken[p] % group) * 8 / c.bits, decoded[p].size())
          << "pattern " << p << ", record " << r;
    }
  }
  for (size_t p = 0; p < patterns.size(); ++p) {
    EXPECT_EQ(e.pcm, decoded[p]) << "pattern " << p << " (first size " << patterns[p][0] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Packings, AvcodecPluginG726Splits, ::testing::ValuesIn(G726SplitCases()),
                         CaseName());

// A stream whose sample rate changes (MPEG audio at 48 kHz, then at 24 kHz;
// the frame headers say so): the resampler is set up anew, and what it held
// of the old rate comes out first, so that neither part loses a sample and
// the second starts exactly where the first ends. Each part, decoded alone
// on a source of its own, is what the mixed stream must contain: the first
// part sample for sample, the second once the decoder's filter bank has
// forgotten the first part (its rounding state stays, hence not bit-exact).
TEST(AvcodecPluginRateChange, DecodeStream_KeepsBothPartsWhole_WhenTheRateChanges) {
  std::vector<Bytes> parts[2];
  const int rates[2] = {48000, 24000};
  for (int i = 0; i < 2; ++i) {
    parts[i] = LoadReference(Mp2RateReference(rates[i])).records;
    ASSERT_GT(parts[i].size(), 10u);
  }
  std::vector<Bytes> both = parts[0];
  both.insert(both.end(), parts[1].begin(), parts[1].end());
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecMp2, 0, 0);
  DecodingHost host;
  const Samples mixed = host.DecodeAll(desc, 1, both);
  const Samples first = host.DecodeAll(desc, 2, parts[0]);
  const Samples second = host.DecodeAll(desc, 3, parts[1]);

  // The first part's frames of 1152 samples at 48 kHz, at 8000 Hz: all of
  // them, where decoded alone the resampler still holds the last few.
  const size_t firstLength = parts[0].size() * 1152 / 6;
  ASSERT_LT(first.size(), firstLength);
  ASSERT_GT(mixed.size(), firstLength);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), mixed.begin()));
  const Samples rest(mixed.begin() + static_cast<long>(firstLength), mixed.end());
  ASSERT_EQ(second.size(), rest.size());
  // Past the first frames of the second part (384 samples each at 8000 Hz).
  const long settled = 800;
  const Match m = BestMatch(Samples(rest.begin() + settled, rest.end()),
                            Samples(second.begin() + settled, second.end()), 50, 0);
  EXPECT_EQ(0, m.lag);
  EXPECT_GE(m.snrDb, 70.0);
}

// Records that are not whole frames of their format. The plug-in checks a
// record's framing before any of it reaches the decoder, so a refused record
// leaves no trace: the stream around it decodes as if it had not come.
// The frames of half a second of 48 kHz mono come from the fixture
// CodecReferences.avcodec.
class AvcodecPluginBadInput : public ::testing::Test {};

struct BadRecord {
  std::string what;
  Bytes payload;
  int expected;
};

// Decodes `frames` on one source, with `bad` pushed between the fourth and
// the fifth, each refused as expected; the samples must be those of the
// frames alone.
void ExpectBadRecordsLeaveNoTrace(const AudioEncDesc& desc, const std::vector<Bytes>& frames,
                                  const std::vector<BadRecord>& bad) {
  ASSERT_GT(frames.size(), 8u);
  DecodingHost host;
  const Samples clean = host.DecodeAll(desc, 1, frames);
  ASSERT_FALSE(clean.empty());
  Samples mixed;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 4) {
      for (const BadRecord& b : bad) {
        EXPECT_EQ(b.expected, host.Decode(desc, 2, 0, b.payload, &mixed)) << b.what;
      }
    }
    ASSERT_EQ(Vantu::ResultOk, host.Decode(desc, 2, 0, frames[i], &mixed)) << "frame " << i;
  }
  EXPECT_EQ(clean, mixed);
}

Bytes Garbage(size_t size) {
  std::mt19937 random(7);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = 0x00;  // never a sync byte
  return bytes;
}

// The bad records of a framed format, made of its good frame `f` and of a
// frame `other` of another framed format.
std::vector<BadRecord> FramingFaults(const Bytes& f, const Bytes& other) {
  Bytes cut(f.begin(), f.end() - 1);
  Bytes tail = f;
  tail.push_back(0x00);
  Bytes twoAndAHalf = f;
  twoAndAHalf.insert(twoAndAHalf.end(), f.begin(), f.end());
  twoAndAHalf.insert(twoAndAHalf.end(), f.begin(), f.begin() + static_cast<long>(f.size() / 2));
  Bytes shifted{0x00};
  shifted.insert(shifted.end(), f.begin(), f.end());
  Bytes header(f.begin(), f.begin() + 4);
  return {
      {"empty", {}, Vantu::ResultInvalidParam},
      {"a frame cut by one byte", cut, Vantu::ResultFrameDamaged},
      {"a frame and a stray byte", tail, Vantu::ResultFrameDamaged},
      {"two frames and half of one", twoAndAHalf, Vantu::ResultFrameDamaged},
      {"a stray byte and a frame", shifted, Vantu::ResultFrameDamaged},
      {"a header alone", header, Vantu::ResultFrameDamaged},
      {"garbage", Garbage(417), Vantu::ResultFrameDamaged},
      {"a frame of another format", other, Vantu::ResultFrameDamaged},
  };
}

TEST_F(AvcodecPluginBadInput, Adts_RefusesWhatIsNotWholeFrames_AndTheStreamGoesOn) {
  const std::vector<Bytes> adts = LoadReference(AdtsFrames).records;
  const std::vector<Bytes> mp3 = LoadReference(Mp3Frames).records;
  ASSERT_FALSE(adts.empty());
  ASSERT_FALSE(mp3.empty());
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecAac, 48000, 1);
  ExpectBadRecordsLeaveNoTrace(desc, adts, FramingFaults(adts[5], mp3[5]));
}

TEST_F(AvcodecPluginBadInput, MpegAudio_RefusesWhatIsNotWholeFramesOfItsLayer_AndGoesOn) {
  const std::vector<Bytes> mp2 = LoadReference(Mp2Frames).records;
  const std::vector<Bytes> mp3 = LoadReference(Mp3Frames).records;
  ASSERT_FALSE(mp2.empty());
  ASSERT_FALSE(mp3.empty());
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecMp2, 48000, 1);
  ExpectBadRecordsLeaveNoTrace(desc, mp2, FramingFaults(mp2[5], mp3[5]));
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecMp3, 48000, 1);
  ExpectBadRecordsLeaveNoTrace(desc, mp3, FramingFaults(mp3[5], mp2[5]));
}

// PCM has no frames, only samples: a record must hold whole samples of
// every channel. G.726 and G.722 are bit streams in which any byte is
// valid, so of them only the empty record can be refused.
TEST(AvcodecPluginUnframed, Unframed_RefuseEmptyAndPartialSamples_AndGoOn) {
  const Bytes pcm = [] {
    Bytes bytes;
    for (int16_t s : TestSignal(8000, 2, 0.2)) {
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
      bytes.push_back(static_cast<uint8_t>(s));
    }
    return bytes;
  }();
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecL16, 8000, 2);
  ExpectBadRecordsLeaveNoTrace(desc, Chunks(pcm, 640),
                               {{"empty", {}, Vantu::ResultInvalidParam},
                                {"one byte", {0x12}, Vantu::ResultFrameDamaged},
                                {"one sample of two channels", {1, 2}, Vantu::ResultFrameDamaged},
                                {"three samples", {1, 2, 3, 4, 5, 6}, Vantu::ResultFrameDamaged}});
  for (uint16_t codec : {Vantu::AudioCodecG726, Vantu::AudioCodecG722}) {
    Vantu::SetAudioFormat(desc, codec, 0, 1, codec == Vantu::AudioCodecG726 ? 4 : 0);
    ExpectBadRecordsLeaveNoTrace(desc, Chunks(Garbage(1600), 80),
                                 {{"empty", {}, Vantu::ResultInvalidParam}});
  }
}

// Records of a single sample at 16 kHz: most yield no sample at 8000 Hz, or
// one, as the resampler gathers its input; together they are the audio of
// the same samples in one record.
TEST(AvcodecPluginTinyRecords, DecodeStream_GivesTheSameAudio_OneSampleAtATime) {
  Bytes pcm;
  for (int16_t s : TestSignal(16000, 1, 0.1)) {
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    pcm.push_back(static_cast<uint8_t>(s));
  }
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecL16, 16000, 1);
  DecodingHost host;
  const Samples tiny = host.DecodeAll(desc, 1, Chunks(pcm, 2));
  const Samples whole = host.DecodeAll(desc, 2, {pcm});
  EXPECT_GT(whole.size(), 780u);
  EXPECT_EQ(whole, tiny);
}

// Records of L16 whose sizes go up and down, each case with a record larger
// than any before it after smaller ones: decoded one after another they
// give the audio of the same bytes in one record, and at 8000 Hz mono the
// samples themselves.
struct SizesCase {
  const char* name;
  uint32_t rate;
  uint8_t channels;
  // Record sizes in sample frames (one sample of every channel), repeated
  // until the signal ends.
  std::vector<size_t> frames;
};

void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.name; }

class AvcodecPluginRecordSizes : public ::testing::TestWithParam<SizesCase> {};

TEST_P(AvcodecPluginRecordSizes, DecodeStream_GivesTheAudioOfOneRecord_WhateverTheSizes) {
  const SizesCase& c = GetParam();
  const Samples signal = TestSignal(static_cast<int>(c.rate), c.channels, 3.0);
  Bytes pcm;
  for (int16_t s : signal) {
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    pcm.push_back(static_cast<uint8_t>(s));
  }
  const size_t frameBytes = 2u * c.channels;
  std::vector<Bytes> records;
  size_t largest = 0;
  bool grewPastAll = false;
  for (size_t at = 0, i = 0; at < pcm.size(); ++i) {
    const size_t size = std::min(c.frames[i % c.frames.size()] * frameBytes, pcm.size() - at);
    grewPastAll = grewPastAll || (i > 0 && size > largest);
    largest = std::max(largest, size);
    records.emplace_back(pcm.begin() + static_cast<long>(at),
                         pcm.begin() + static_cast<long>(at + size));
    at += size;
  }
  ASSERT_TRUE(grewPastAll) << "no record outgrows those before it";
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecL16, c.rate, c.channels, 0,
                        Vantu::AudioFramingL16BigEndian);
  DecodingHost host;
  const Samples pieces = host.DecodeAll(desc, 1, records);
  const Samples whole = host.DecodeAll(desc, 2, {pcm});
  EXPECT_GT(whole.size(), 23000u);
  EXPECT_EQ(whole, pieces);
  if (c.rate == 8000 && c.channels == 1) {
    EXPECT_EQ(signal, pieces);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AvcodecPluginRecordSizes,
    ::testing::Values(
        SizesCase{"GrowingBySteps8kMono", 8000, 1, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233}},
        SizesCase{"ShrinkingThenLarger8kMono", 8000, 1, {800, 1, 160, 4000, 7, 12000, 2}},
        SizesCase{"LargeAndSmallInTurn16kMono", 16000, 1, {3200, 1, 6400, 3, 9600, 2}},
        SizesCase{"ShrinkingThenLarger44kStereo", 44100, 2, {882, 1, 441, 13230, 5, 26460}}),
    CaseName());

// The samples of a record go straight into its room while the resampler's
// bound for a frame fits what is left, then aside: with the room exactly the
// record's output, or one sample short, the record is decoded the same as
// with plenty, or refused with nothing beyond the room written. Either way
// the stream goes on as the stream.
TEST_F(AvcodecPluginBadInput, Decode_FillsTheRoomToTheLastSample_OrRefusesOneSampleMore) {
  const std::vector<Bytes> adts = LoadReference(AdtsFrames).records;
  ASSERT_GT(adts.size(), 12u);
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecAac, 48000, 1);
  DirectModule module(CodecModulePath("VantuCodecAvcodec"));
  ASSERT_TRUE(module.IsLoaded());
  const Bytes ten = Join(std::vector<Bytes>(adts.begin(), adts.begin() + 10));

  DirectDecoder plenty = OpenDirect(module, desc);
  ASSERT_NE(nullptr, plenty.decoder);
  const DirectResult all = DecodeDirect(*plenty.decoder, ten, 100000);
  ASSERT_EQ(Vantu::ResultOk, all.result);
  ASSERT_GT(all.pcm.size(), 1000u);
  const DirectResult allNext = DecodeDirect(*plenty.decoder, adts[10], 100000);
  ASSERT_EQ(Vantu::ResultOk, allNext.result);
  const auto exact = static_cast<uint32_t>(all.pcm.size() * 2);

  struct Room {
    const char* what;
    uint32_t bytes;
    int expected;
  };
  for (const Room& room : {Room{"exactly the output", exact, Vantu::ResultOk},
                           Room{"an odd byte more", exact + 1, Vantu::ResultOk},
                           Room{"one byte short", exact - 1, Vantu::ResultFrameDamaged},
                           Room{"one sample short", exact - 2, Vantu::ResultFrameDamaged}}) {
    DirectDecoder d = OpenDirect(module, desc);
    ASSERT_NE(nullptr, d.decoder);
    const DirectResult r = DecodeDirect(*d.decoder, ten, room.bytes);
    EXPECT_EQ(room.expected, r.result) << room.what;
    EXPECT_TRUE(r.guardIntact) << room.what;
    if (room.expected == Vantu::ResultOk) {
      EXPECT_EQ(all.pcm, r.pcm) << room.what;
    } else {
      EXPECT_EQ(0u, r.produced) << room.what;
    }
    const DirectResult next = DecodeDirect(*d.decoder, adts[10], 100000);
    EXPECT_EQ(Vantu::ResultOk, next.result) << room.what;
    EXPECT_EQ(allNext.pcm, next.pcm) << room.what;
  }
}

// A decoded record has 512000 bytes of room. A record whose samples would
// exceed it is refused; being PCM at 8000 Hz, the source then goes on.
TEST(AvcodecPluginRoom, DecodeStream_RefusesOutputBeyondTheRoom) {
  DecodingHost host;
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecL16, 8000, 1);
  EXPECT_EQ(Vantu::ResultFrameDamaged, host.Decode(desc, 1, 0, Bytes(512002, 0x01), nullptr));
  EXPECT_EQ(0, host.Observer().Outstanding());
  Samples fits;
  EXPECT_EQ(Vantu::ResultOk, host.Decode(desc, 1, 1, Bytes(512000, 0x01), &fits));
  EXPECT_EQ(256000u, fits.size());
  EXPECT_EQ(0x0101, fits.back());
}

// Called directly with a small room: the frames of the record decode (the
// stream goes on), but nothing is written beyond the room, and the record
// is refused.
TEST_F(AvcodecPluginBadInput, Decode_WritesNothingBeyondASmallRoom) {
  const std::vector<Bytes> adts = LoadReference(AdtsFrames).records;
  ASSERT_GT(adts.size(), 12u);
  AudioEncDesc desc;
  Vantu::SetAudioFormat(desc, Vantu::AudioCodecAac, 48000, 1);
  DirectModule module(CodecModulePath("VantuCodecAvcodec"));
  ASSERT_TRUE(module.IsLoaded());
  DirectDecoder d = OpenDirect(module, desc);
  ASSERT_NE(nullptr, d.decoder);
  // Ten frames of 1024 samples at 48 kHz are about 1707 samples at 8000 Hz.
  const Bytes ten = Join(std::vector<Bytes>(adts.begin(), adts.begin() + 10));
  const DirectResult small = DecodeDirect(*d.decoder, ten, 1000);
  EXPECT_EQ(Vantu::ResultFrameDamaged, small.result);
  EXPECT_EQ(0u, small.produced);
  EXPECT_TRUE(small.guardIntact);
  const DirectResult next = DecodeDirect(*d.decoder, adts[10], 1000);
  EXPECT_EQ(Vantu::ResultOk, next.result);
  EXPECT_TRUE(next.guardIntact);
  EXPECT_NEAR(170.0, static_cast<double>(next.pcm.size()), 1.0);
}

}  // namespace
