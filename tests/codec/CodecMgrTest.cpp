// The codec manager through the real plug-in loader and the test plug-in
// modules of tests/plugins, whose calls the probe records.
#include "codec/CodecMgr.h"

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/VideoDecoder.h>

#include "plugins/ModuleFiles.h"
#include "plugins/TestPluginProbe.h"
#include "support/CaseName.h"
#include "support/PluginSets.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::DecodeBehaviour;
using VantuTest::LastCreate;
using VantuTest::MakeRecord;
using VantuTest::PluginCall;
using VantuTest::PluginSetDir;
using VantuTest::RecordFields;
using VantuTest::RecordPtr;
using VantuTest::TestPluginProbe;
using VantuTest::ThrowKind;

// The video formats of the preferred table, and a near miss of the first.
constexpr Guid FirstVideoFormat = {
    0x657A52C2, 0xF5E8, 0x444D, {0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32}};
// The plug-in preferred for this format is not in codec-preferred, so a request with it has to
// fall back to the scan, where pref.other accepts.
constexpr Guid SecondVideoFormat = {
    0x2904961E, 0x205E, 0x4AA5, {0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3, 0x82}};
constexpr Guid ThirdVideoFormat = {
    0x7CCF1BBE, 0x90F1, 0x4B8C, {0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC, 0xF4}};
// Equal to the first format except for the last byte, 0x33 in place of 0x32. A table lookup that
// compared fewer than all 16 bytes would take pref.first for it, while the test expects the scan
// to reach pref.other.
constexpr Guid NearFirstVideoFormat = {
    0x657A52C2, 0xF5E8, 0x444D, {0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x33}};
// Must stay out of the preferred table: the scan tests need GetVideoDecoder to walk the candidates
// in index order, which a listed format would bypass.
constexpr Guid UnlistedVideoFormat = {
    0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// A 48-byte descriptor area: a video format's Guid at its start, or the
// bytes of an encoded audio format.
StreamDesc VideoFormat(const Guid& format) {
  StreamDesc desc{};
  std::memcpy(desc.bytes, &format, sizeof format);
  return desc;
}

// The bytes count up from the seed, so with the default they run from 0xA0 to 0xCF over the 48
// bytes and no two are alike. A descriptor that reaches a plug-in shifted or cut short therefore
// differs from what was sent.
StreamDesc AudioFormat(uint8_t seed = 0xA0) {
  StreamDesc desc{};
  for (size_t i = 0; i < sizeof desc.bytes; ++i) desc.bytes[i] = static_cast<uint8_t>(seed + i);
  return desc;
}

// Cuts a descriptor down to its first 16 bytes, the span that the probe keeps in
// PluginCall::format, so that the two compare directly.
std::array<uint8_t, 16> FirstBytes(const StreamDesc& desc) {
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), desc.bytes, bytes.size());
  return bytes;
}

// Two ids with the same data1 share the whole Guid and differ in the index alone, which the tests
// use for sibling streams. Different data1 values give different Guids whose other fields agree.
StreamId MakeStreamId(uint32_t data1, uint8_t index) {
  return StreamId{{data1, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}}, index};
}

// "plugin call", with the role word of IsSupported and Open.
std::string Describe(const PluginCall& call) {
  // A call with neither role keeps its bare name: the results look like "scan.video Open(video)"
  // and "dec.audio Stop". The expected logs are built from the same texts, so a change here must
  // be made in Skipped, Refused, Taken and the literal rows too.
  std::string text = call.plugin + " " + call.call;
  if (call.role == AudioDecoderCaps) text += "(audio)";
  if (call.role == VideoDecoderCaps) text += "(video)";
  return text;
}

using Log = std::vector<std::string>;

// The calls that a candidate receives when it is created and dropped without
// being asked, asked and refused, or asked and taken, for `role` "audio" or
// "video".
Log Skipped(const std::string& p) { return {p + " create", p + " Stop", p + " delete"}; }
// A refused candidate gets a Stop before its deletion although it was neither opened nor started.
Log Refused(const std::string& p, const std::string& role) {
  return {p + " create", p + " IsSupported(" + role + ")", p + " Stop", p + " delete"};
}
// Ends at Start because the instance stays alive in the manager's cache. Its Stop and delete turn
// up later, when the stream is released.
Log Taken(const std::string& p, const std::string& role) {
  return {p + " create", p + " IsSupported(" + role + ")", p + " Open(" + role + ")", p + " Start"};
}
// Joins the parts in the order given. Order matters, because the tests compare whole logs entry by
// entry and so check the sequence of calls as well as their presence.
Log Concat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Records as the stream manager hands them over: an encoded audio source,
// and an output whose dataSize is the room behind the header and whose
// descriptor is preset to 1 channel, 8000 samples per second, 16 bits.
RecordPtr SourceRecord(const StreamId& id, uint32_t payloadSize) {
  RecordFields fields;
  fields.encoded = 1;
  const StreamDesc format = AudioFormat();
  fields.desc.assign(format.bytes, format.bytes + sizeof format.bytes);
  fields.id = id;
  // The payload runs 1, 8, 15 and so on, modulo 256. As 7 is odd, no value comes back within 256
  // bytes, so in the payloads used here a copy from a wrong offset fails the comparison with the
  // output.
  for (uint32_t i = 0; i < payloadSize; ++i) {
    fields.payload.push_back(static_cast<uint8_t>(i * 7 + 1));
  }
  return RecordPtr(MakeRecord(fields));
}

// A decode replaces dataSize with the number of bytes produced, so a used record no longer tells
// the room it had. The tests build a new output record for each decode, while one source record
// serves several.
RecordPtr OutputRecord(uint32_t room) {
  RecordFields fields;
  const AudioRawDesc preset{1, 8000, 16};
  fields.desc.resize(sizeof preset);
  std::memcpy(fields.desc.data(), &preset, sizeof preset);
  fields.payload.assign(room, 0);
  return RecordPtr(MakeRecord(fields));
}

// Joins one manager with a cursor into the probe's growing list of calls. A test usually loads a
// plug-in set, makes requests, and takes the calls made since the last look. Taking them in steps
// lets each step be checked without the setup calls before it.
class CodecMgrTest : public VantuTest::PluginSetTest {
 protected:
  // Destroying the manager also stops and deletes the decoders it still caches. Resetting an empty
  // pointer does nothing, so a test may have destroyed the manager itself before this runs.
  void ReleaseUnderTest() override { mgr.reset(); }

  // Returns void because gtest's ASSERT macros need that. A failed assertion ends this helper,
  // while the calling test runs on and its own checks report as well.
  void Load(const char* set) { ASSERT_EQ(mgr->LoadCodecs(PluginSetDir(set)), 1); }

  // The calls since the last TakeCalls.
  std::vector<PluginCall> TakeCalls() {
    // The probe's list holds the calls from the start of the test, so the part already handed out
    // is cut off the front of a local copy. With 4 calls seen and 6 recorded, the last 2 are
    // returned and seen becomes 6. The probe's list must not shrink in between, or the erased
    // range would run past its end.
    std::vector<PluginCall> calls = TestPluginProbe::Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<ptrdiff_t>(seen));
    seen += calls.size();
    return calls;
  }
  Log TakeLog() {
    // Uses up the calls just as TakeCalls does. Several tests call one of the two and ignore the
    // result, to drop the setup calls before the step under test.
    Log log;
    for (const PluginCall& call : TakeCalls()) log.push_back(Describe(call));
    return log;
  }
  // Starts without plug-ins; they arrive with Load or LoadCodecs. Held by pointer so that a test
  // can destroy the manager midway and still read from the probe which calls the destructor made.
  std::unique_ptr<CodecMgr> mgr = std::make_unique<CodecMgr>();
  // The number of entries of the probe's list that TakeCalls has already returned.
  size_t seen = 0;
};

// The name of the plug-in behind a decoder.
template <class Decoder>
std::string NameOf(Decoder* decoder) {
  // The cast looks at the real object behind the decoder interface. It gives null both for a null
  // decoder and for an object that is no Codec, and either case yields the marker text instead of
  // a crash.
  const Codec* codec = dynamic_cast<const Codec*>(decoder);
  return codec ? codec->GetName() : "<no codec>";
}

// One request against codec-scan. The log is the complete list of calls for a single attempt, so
// an extra candidate that is created, or a Stop that comes late, fails the row just as a wrong
// winner does.
struct ScanCase {
  const char* name;
  bool video;  // GetVideoDecoder with a format outside the table; else GetAudioDecoder
  std::vector<const char*> refusing;  // plug-ins whose IsSupported says no
  const char* winner;                 // null: the request fails
  Log log;
};

// gtest names a failing row by its name.
void PrintTo(const ScanCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrScanTest : public CodecMgrTest, public ::testing::WithParamInterface<ScanCase> {};

// codec-scan holds, in index order: scan.plain (no codec), scan.codec (no
// decoder), scan.video, scan.audio1, scan.audio2, scan.video2.
TEST_P(CodecMgrScanTest, TriesCandidatesInIndexOrder_DroppingEachBeforeTheNext) {
  const ScanCase& c = GetParam();
  Load("codec-scan");
  for (const char* plugin : c.refusing) TestPluginProbe::SetAccept(plugin, false);
  const StreamDesc format = c.video ? VideoFormat(UnlistedVideoFormat) : AudioFormat();
  const StreamId id = MakeStreamId(1, 0);

  // A failed request caches nothing, so a repeat searches again, alike.
  for (int attempt = 0; attempt < (c.winner ? 1 : 2); ++attempt) {
    // The audio and video requests have decoder pointers of different types, so each branch
    // reduces its answer to a result and a name, which the shared checks below can read.
    int result = ResultFailed;
    std::string name;
    if (c.video) {
      VideoDecoder* decoder = nullptr;
      result = mgr->GetVideoDecoder(id, &format, decoder);
      if (decoder != nullptr) name = NameOf(decoder);
    } else {
      AudioDecoder* decoder = nullptr;
      result = mgr->GetAudioDecoder(id, &format, decoder);
      if (decoder != nullptr) name = NameOf(decoder);
    }
    Log log;
    for (const PluginCall& call : TakeCalls()) {
      log.push_back(Describe(call));
      // These are the two calls that are handed the stream's format. Comparing it for every
      // candidate shows that a refusal does not change what the next one is asked about.
      if (call.call == "IsSupported" || call.call == "Open") {
        EXPECT_EQ(call.format, FirstBytes(format)) << log.back() << " got another format";
      }
    }

    // Comparing the full sequence also proves the hand-over: a dropped candidate's delete has to
    // appear before the create of the one behind it.
    EXPECT_EQ(log, c.log) << "attempt " << attempt;
    if (c.winner) {
      EXPECT_EQ(result, ResultOk);
      EXPECT_EQ(name, c.winner);
      EXPECT_EQ(mgr->GetDecoderCount(), 1u);
      // The winner is the single instance left alive, so the candidates tried ahead of it are gone
      // by the time the request returns.
      EXPECT_EQ(TestPluginProbe::LiveInstances(), 1);
    } else {
      EXPECT_EQ(result, ResultFailed);
      EXPECT_EQ(mgr->GetDecoderCount(), 0u);
      EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
    }
  }
}

// A video request creates these two and drops them unasked, since neither is a decoder.
const Log SkippedAheadOfVideo = Concat({Skipped("scan.plain"), Skipped("scan.codec")});
// An audio request passes over scan.video in the same unasked way. This constant is built from the
// one above and has to stay below it, because constants of one file are initialized in the order
// of their definitions.
const Log SkippedAheadOfAudio = Concat({SkippedAheadOfVideo, Skipped("scan.video")});

INSTANTIATE_TEST_SUITE_P(
    Candidates, CodecMgrScanTest,
    ::testing::Values(ScanCase{"AudioFirstAcceptingWins_NothingBehindIsCreated",
                               false,
                               {},
                               "scan.audio1",
                               Concat({SkippedAheadOfAudio, Taken("scan.audio1", "audio")})},
                      ScanCase{"AudioRefusedCandidateIsStoppedBeforeTheNext",
                               false,
                               {"scan.audio1"},
                               "scan.audio2",
                               Concat({SkippedAheadOfAudio, Refused("scan.audio1", "audio"),
                                       Taken("scan.audio2", "audio")})},
                      ScanCase{"AudioNoneAccepts",
                               false,
                               {"scan.audio1", "scan.audio2"},
                               nullptr,
                               Concat({SkippedAheadOfAudio, Refused("scan.audio1", "audio"),
                                       Refused("scan.audio2", "audio"), Skipped("scan.video2")})},
                      ScanCase{"VideoFirstAcceptingWins",
                               true,
                               {},
                               "scan.video",
                               Concat({SkippedAheadOfVideo, Taken("scan.video", "video")})},
                      ScanCase{"VideoSkipsAudioDecodersUnasked",
                               true,
                               {"scan.video"},
                               "scan.video2",
                               Concat({SkippedAheadOfVideo, Refused("scan.video", "video"),
                                       Skipped("scan.audio1"), Skipped("scan.audio2"),
                                       Taken("scan.video2", "video")})},
                      ScanCase{"VideoNoneAccepts",
                               true,
                               {"scan.video", "scan.video2"},
                               nullptr,
                               Concat({SkippedAheadOfVideo, Refused("scan.video", "video"),
                                       Skipped("scan.audio1"), Skipped("scan.audio2"),
                                       Refused("scan.video2", "video")})}),
    CaseName());

// Result and decoder are separate expectations because a request can succeed with a null decoder,
// as the row for the third format shows.
struct PreferredCase {
  const char* name;
  bool audio;  // GetAudioDecoder with the same bytes; else GetVideoDecoder
  Guid format;
  int result;
  const char* decoder;  // the plug-in behind the decoder; null: a null decoder
  Log log;
};

// gtest names a failing row by its name.
void PrintTo(const PreferredCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrPreferredTest : public CodecMgrTest,
                              public ::testing::WithParamInterface<PreferredCase> {};

// codec-preferred holds, in index order: pref.other (a video decoder that
// accepts), pref.first (the first format's preferred plug-in, refusing
// everything), pref.codeconly (the third format's, a codec but no video
// decoder). The second format's preferred plug-in is absent.
TEST_P(CodecMgrPreferredTest, TakesTheTablesPluginById_OrScans) {
  const PreferredCase& c = GetParam();
  Load("codec-preferred");
  // With its IsSupported set to refuse, pref.first can win only if it is taken without being
  // asked. That tells the table's path apart from a scan, which would pass it over.
  TestPluginProbe::SetAccept("pref.first", false);
  const StreamDesc format = VideoFormat(c.format);
  const StreamId id = MakeStreamId(2, 0);

  int result = ResultFailed;
  // The decoder pointers live in the branches and differ in type, so whether one was received is
  // noted here for the check that is common to both.
  bool gotDecoder = false;
  std::string name;
  if (c.audio) {
    AudioDecoder* decoder = nullptr;
    result = mgr->GetAudioDecoder(id, &format, decoder);
    gotDecoder = decoder != nullptr;
    if (gotDecoder) name = NameOf(decoder);
  } else {
    VideoDecoder* decoder = nullptr;
    result = mgr->GetVideoDecoder(id, &format, decoder);
    gotDecoder = decoder != nullptr;
    if (gotDecoder) name = NameOf(decoder);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(TakeLog(), c.log);
  if (c.decoder) {
    EXPECT_EQ(name, c.decoder);
  } else {
    EXPECT_FALSE(gotDecoder);
  }
  // The count follows the result and not the decoder: the third format's plug-in is opened,
  // started and cached although the caller gets a null decoder.
  EXPECT_EQ(mgr->GetDecoderCount(), c.result == ResultOk ? 1u : 0u);
}

// The first row's log has no IsSupported and no trace of pref.other, which comes first in the
// index. The audio row sends the very same bytes and gets a plain scan: none of the three plug-ins
// is an audio decoder, so each is created, stopped and deleted, and the request fails.
INSTANTIATE_TEST_SUITE_P(
    Formats, CodecMgrPreferredTest,
    ::testing::Values(
        PreferredCase{"FirstFormat_TakesItsPluginUnasked_WithoutAScan",
                      false,
                      FirstVideoFormat,
                      ResultOk,
                      "pref.first",
                      {"pref.first create", "pref.first Open(video)", "pref.first Start"}},
        PreferredCase{"SecondFormat_PluginAbsent_Scans", false, SecondVideoFormat, ResultOk,
                      "pref.other", Taken("pref.other", "video")},
        PreferredCase{
            "ThirdFormat_PluginIsNoVideoDecoder_CachedWithNullDecoder",
            false,
            ThirdVideoFormat,
            ResultOk,
            nullptr,
            {"pref.codeconly create", "pref.codeconly Open(video)", "pref.codeconly Start"}},
        PreferredCase{"FormatOneByteOff_Scans", false, NearFirstVideoFormat, ResultOk, "pref.other",
                      Taken("pref.other", "video")},
        PreferredCase{
            "AudioRequestWithTheSameBytes_HasNoTable", true, FirstVideoFormat, ResultFailed,
            nullptr,
            Concat({Skipped("pref.other"), Skipped("pref.first"), Skipped("pref.codeconly")})}),
    CaseName());

TEST_F(CodecMgrTest, PreferredPluginThatIsNoCodec_FailsWithoutAScan_DeletedWithoutStop) {
  // codec-prefplain: prefplain.video would accept; prefplain.plain holds the
  // first format's preferred id and is no codec.
  Load("codec-prefplain");
  const StreamDesc format = VideoFormat(FirstVideoFormat);
  for (int attempt = 0; attempt < 2; ++attempt) {
    VideoDecoder* decoder = nullptr;
    EXPECT_EQ(mgr->GetVideoDecoder(MakeStreamId(3, 0), &format, decoder), ResultFailed);
    EXPECT_EQ(decoder, nullptr);
    // The log shows two things. There is no Stop, whereas the scan stops even scan.plain, which is
    // no codec, before deleting it. And prefplain.video is not created, so the failure of the
    // preferred plug-in does not lead on to a scan. The same log on the second attempt shows that
    // the failure was not cached.
    EXPECT_EQ(TakeLog(), (Log{"prefplain.plain create", "prefplain.plain delete"}));
    EXPECT_EQ(mgr->GetDecoderCount(), 0u);
  }
}

TEST_F(CodecMgrTest, SecondRequestForAStream_IsTheCachedInstance_WithoutPluginCalls) {
  Load("codec-decode");
  const StreamDesc audio = AudioFormat();
  const StreamId id = MakeStreamId(4, 0x10);
  AudioDecoder* first = nullptr;
  ASSERT_EQ(mgr->GetAudioDecoder(id, &audio, first), ResultOk);
  ASSERT_NE(first, nullptr);
  TakeLog();

  // Neither the format nor the plug-in's opinion matters any more: a new
  // search for this format would fail.
  TestPluginProbe::SetAccept("dec.audio", false);
  // A format that no audio decoder was asked about. The cache is looked up by stream id alone, so
  // the request still returns the first instance.
  const StreamDesc other = VideoFormat(FirstVideoFormat);
  AudioDecoder* again = nullptr;
  EXPECT_EQ(mgr->GetAudioDecoder(id, &other, again), ResultOk);
  EXPECT_EQ(again, first);
  EXPECT_EQ(TakeLog(), Log{});

  // The same Guid with another index is another stream.
  TestPluginProbe::SetAccept("dec.audio", true);
  AudioDecoder* sibling = nullptr;
  ASSERT_EQ(mgr->GetAudioDecoder(MakeStreamId(4, 0x11), &audio, sibling), ResultOk);
  EXPECT_NE(sibling, first);
  EXPECT_EQ(TakeLog(), Taken("dec.audio", "audio"));
  EXPECT_EQ(mgr->GetDecoderCount(), 2u);
}

TEST_F(CodecMgrTest, StreamOfTheOtherKind_GivesANullDecoder_AndNoDecode) {
  Load("codec-decode");
  const StreamId videoStream = MakeStreamId(5, 0);
  const StreamId audioStream = MakeStreamId(5, 1);
  const StreamDesc videoFormat = VideoFormat(UnlistedVideoFormat);
  const StreamDesc audioFormat = AudioFormat();
  VideoDecoder* video = nullptr;
  AudioDecoder* audio = nullptr;
  ASSERT_EQ(mgr->GetVideoDecoder(videoStream, &videoFormat, video), ResultOk);
  ASSERT_EQ(NameOf(video), "dec.video");
  ASSERT_EQ(mgr->GetAudioDecoder(audioStream, &audioFormat, audio), ResultOk);
  ASSERT_EQ(NameOf(audio), "dec.audio");
  TakeLog();

  // Both cross pointers start out holding a valid decoder, so the null checks prove that the
  // manager overwrites the caller's pointer when the cached codec is of the other kind.
  AudioDecoder* crossAudio = audio;
  EXPECT_EQ(mgr->GetAudioDecoder(videoStream, &audioFormat, crossAudio), ResultOk);
  EXPECT_EQ(crossAudio, nullptr);
  VideoDecoder* crossVideo = video;
  EXPECT_EQ(mgr->GetVideoDecoder(audioStream, &videoFormat, crossVideo), ResultOk);
  EXPECT_EQ(crossVideo, nullptr);

  // The record carries the id of the video stream, so the decode finds dec.video in the cache. It
  // fails without calling that plug-in and without searching for an audio decoder to put in its
  // place, and the count stays at 2.
  RecordPtr in = SourceRecord(videoStream, 16);
  RecordPtr out = OutputRecord(64);
  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultDecoderFailed);
  EXPECT_EQ(TakeLog(), Log{});
  EXPECT_EQ(mgr->GetDecoderCount(), 2u);
}

// The ways in which the manager drops its whole cache at once. A load drops it too, even when the
// new folder turns out to be missing.
enum class ReleaseWay { ReleaseAll, Unload, ReloadSameFolder, ReloadMissingFolder, Destroy };

// loadedAfter says whether plug-ins are there afterwards, and so whether a new request can
// succeed. For Destroy it is not read, because the test returns before that check.
struct ReleaseCase {
  const char* name;
  ReleaseWay way;
  bool loadedAfter;
};

// gtest names a failing row by its name.
void PrintTo(const ReleaseCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrReleaseTest : public CodecMgrTest,
                            public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(CodecMgrReleaseTest, StopsAndDeletesEveryDecoderInStreamIdOrder) {
  const ReleaseCase& c = GetParam();
  Load("codec-decode");
  const StreamDesc format = AudioFormat();
  // Requested out of order; 0x80 must follow 0x7F as an unsigned byte.
  const StreamId keys[] = {MakeStreamId(0x20000000, 0x00), MakeStreamId(0x10000000, 0x80),
                           MakeStreamId(0x10000000, 0x7F), MakeStreamId(0x10000000, 0x01)};
  uint64_t instance[4] = {};
  for (int i = 0; i < 4; ++i) {
    AudioDecoder* decoder = nullptr;
    ASSERT_EQ(mgr->GetAudioDecoder(keys[i], &format, decoder), ResultOk);
    // LastCreate tells which instance was made most recently. That is this stream's decoder,
    // because dec.audio accepts and nothing else is created between the request and this line.
    instance[i] = LastCreate().instance;
  }
  TakeCalls();

  switch (c.way) {
    case ReleaseWay::ReleaseAll:
      mgr->ReleaseAllDecoders();
      break;
    case ReleaseWay::Unload:
      mgr->UnloadCodecs();
      break;
    case ReleaseWay::ReloadSameFolder:
      EXPECT_EQ(mgr->LoadCodecs(PluginSetDir("codec-decode")), 1);
      break;
    case ReleaseWay::ReloadMissingFolder:
      EXPECT_EQ(mgr->LoadCodecs(PluginSetDir("does-not-exist")), 0);
      break;
    case ReleaseWay::Destroy:
      mgr.reset();
      break;
  }

  std::vector<std::pair<std::string, uint64_t>> calls;
  for (const PluginCall& call : TakeCalls()) calls.emplace_back(call.call, call.instance);
  // Sorted by id, the keys come as 0x10000000 with index 0x01, 0x7F and 0x80, then 0x20000000,
  // which are the entries 3, 2, 1, 0 of the request order. Compared as signed bytes, 0x80 would be
  // -128 and come first. Each decoder is stopped and deleted before the next one is stopped.
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"Stop", instance[3]},   {"delete", instance[3]}, {"Stop", instance[2]},
      {"delete", instance[2]}, {"Stop", instance[1]},   {"delete", instance[1]},
      {"Stop", instance[0]},   {"delete", instance[0]}};
  EXPECT_EQ(calls, expected);
  // The manager is gone at this point and the remaining checks would go through a null pointer.
  if (c.way == ReleaseWay::Destroy) return;

  EXPECT_EQ(mgr->GetDecoderCount(), 0u);
  EXPECT_EQ(mgr->IsLoaded(), c.loadedAfter ? 1 : 0);
  AudioDecoder* decoder = nullptr;
  // Asks again for a stream that was cached before. With plug-ins loaded this runs a full new
  // search; without them it fails and no plug-in is called.
  EXPECT_EQ(mgr->GetAudioDecoder(keys[1], &format, decoder),
            c.loadedAfter ? ResultOk : ResultFailed);
  EXPECT_EQ(TakeLog(), c.loadedAfter ? Taken("dec.audio", "audio") : Log{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CodecMgrReleaseTest,
    ::testing::Values(ReleaseCase{"ReleaseAllDecoders", ReleaseWay::ReleaseAll, true},
                      ReleaseCase{"UnloadCodecs", ReleaseWay::Unload, false},
                      ReleaseCase{"LoadCodecsAgain", ReleaseWay::ReloadSameFolder, true},
                      ReleaseCase{"FailedLoadCodecs", ReleaseWay::ReloadMissingFolder, false},
                      ReleaseCase{"Destructor", ReleaseWay::Destroy, false}),
    CaseName());

TEST_F(CodecMgrTest, ReleaseDecoder_EndsOnlyThatStream_AndTheNextRequestSearchesAgain) {
  Load("codec-decode");
  const StreamDesc format = AudioFormat();
  const StreamId a = MakeStreamId(6, 0);
  const StreamId b = MakeStreamId(6, 1);
  AudioDecoder* decoder = nullptr;
  ASSERT_EQ(mgr->GetAudioDecoder(a, &format, decoder), ResultOk);
  const uint64_t first = LastCreate().instance;
  ASSERT_EQ(mgr->GetAudioDecoder(b, &format, decoder), ResultOk);
  TakeLog();

  mgr->ReleaseDecoder(a);
  const std::vector<PluginCall> calls = TakeCalls();
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "Stop");
  EXPECT_EQ(calls[0].instance, first);
  EXPECT_EQ(calls[1].call, "delete");
  EXPECT_EQ(calls[1].instance, first);
  EXPECT_EQ(mgr->GetDecoderCount(), 1u);

  // Not cached (any more): nothing happens.
  mgr->ReleaseDecoder(a);
  mgr->ReleaseDecoder(MakeStreamId(7, 0));
  EXPECT_EQ(TakeLog(), Log{});
  EXPECT_EQ(mgr->GetDecoderCount(), 1u);

  ASSERT_EQ(mgr->GetAudioDecoder(a, &format, decoder), ResultOk);
  EXPECT_EQ(TakeLog(), Taken("dec.audio", "audio"));
  EXPECT_NE(LastCreate().instance, first);
}

// Like ReleaseWay, with the release of a single stream added and destruction left out, since the
// test goes on to decode with the same manager.
enum class DropWay { ReleaseDecoder, ReleaseAll, Unload, LoadAgain, FailedLoad };

struct DropCase {
  const char* name;
  DropWay way;
  bool loadedAfter;
};

// gtest names a failing row by its name.
void PrintTo(const DropCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrDroppedDecoderTest : public CodecMgrTest,
                                   public ::testing::WithParamInterface<DropCase> {};

// The stream just decoded is the one whose instance the manager keeps at
// hand; once that instance is dropped, a decode of the stream must get a new
// one (or none without plug-ins), never reach the deleted one.
TEST_P(CodecMgrDroppedDecoderTest, NextDecodeOfTheLastStream_GetsANewInstance) {
  const DropCase& c = GetParam();
  Load("codec-decode");
  const StreamId id = MakeStreamId(12, 3);
  RecordPtr in = SourceRecord(id, 8);
  // The first decode searches for and creates the decoder, the second reuses it. LastCreate below
  // therefore still names the instance that both went to.
  for (int i = 0; i < 2; ++i) {
    RecordPtr out = OutputRecord(64);
    ASSERT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultOk);
  }
  const uint64_t dropped = LastCreate().instance;
  TakeCalls();

  switch (c.way) {
    case DropWay::ReleaseDecoder:
      mgr->ReleaseDecoder(id);
      break;
    case DropWay::ReleaseAll:
      mgr->ReleaseAllDecoders();
      break;
    case DropWay::Unload:
      mgr->UnloadCodecs();
      break;
    case DropWay::LoadAgain:
      ASSERT_EQ(mgr->LoadCodecs(PluginSetDir("codec-decode")), 1);
      break;
    case DropWay::FailedLoad:
      ASSERT_EQ(mgr->LoadCodecs(PluginSetDir("does-not-exist")), 0);
      break;
  }
  // Checked before the next decode, so the old instance is known to be deleted by the drop itself
  // and not by the search that follows.
  EXPECT_EQ(TakeLog(), (Log{"dec.audio Stop", "dec.audio delete"}));

  // Two decodes again: the first has to find a new instance and the second has to stay with it.
  // The expected log therefore holds one create, IsSupported, Open and Start, followed by two
  // Decode calls. Without plug-ins both decodes fail and the log is empty.
  for (int i = 0; i < 2; ++i) {
    RecordPtr out = OutputRecord(64);
    EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()),
              c.loadedAfter ? ResultOk : ResultDecoderFailed);
  }
  const std::vector<PluginCall> calls = TakeCalls();
  Log log;
  for (const PluginCall& call : calls) {
    log.push_back(Describe(call));
    EXPECT_NE(call.instance, dropped) << log.back() << " reached the dropped instance";
  }
  EXPECT_EQ(log, c.loadedAfter ? Concat({Taken("dec.audio", "audio"),
                                         {"dec.audio Decode", "dec.audio Decode"}})
                               : Log{});
  EXPECT_EQ(mgr->GetDecoderCount(), c.loadedAfter ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CodecMgrDroppedDecoderTest,
    ::testing::Values(DropCase{"ReleaseDecoder", DropWay::ReleaseDecoder, true},
                      DropCase{"ReleaseAllDecoders", DropWay::ReleaseAll, true},
                      DropCase{"UnloadCodecs", DropWay::Unload, false},
                      DropCase{"LoadCodecsAgain", DropWay::LoadAgain, true},
                      DropCase{"FailedLoadCodecs", DropWay::FailedLoad, false}),
    CaseName());

// A pair of ids that agree except for one byte. Data1 and Data3 are changed in their top byte,
// which is the last one in memory on a little-endian machine, so a comparison that stops early
// within a field would take the two streams for one.
struct StreamPairCase {
  const char* name;
  StreamId first;
  StreamId second;
};

// gtest names a failing row by its name.
void PrintTo(const StreamPairCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrStreamPairTest : public CodecMgrTest,
                               public ::testing::WithParamInterface<StreamPairCase> {};

// Two streams whose keys differ in one byte, decoded in runs and in turn:
// each record reaches the instance of its own stream.
TEST_P(CodecMgrStreamPairTest, EachRecordReachesItsOwnStreamsInstance) {
  const StreamPairCase& c = GetParam();
  Load("codec-decode");
  RecordPtr records[2] = {SourceRecord(c.first, 8), SourceRecord(c.second, 8)};
  uint64_t instance[2] = {};
  // Mixes repeats with changes: 0, 0 and 1, 1 stay on one stream, while 1, 0, 1, 0 switches at
  // every step. An instance kept from the previous decode must be used in the first case and given
  // up in the second.
  const int order[] = {0, 0, 1, 1, 0, 1, 0, 0, 1};
  std::vector<uint64_t> expected;
  for (const int which : order) {
    RecordPtr out = OutputRecord(64);
    ASSERT_EQ(mgr->DecodeAudio(out.get(), records[which].get()), ResultOk);
    // Zero stands for a stream not decoded yet. Its first decode creates the instance, at steps 0
    // and 2 of the order, and that is when LastCreate belongs to it.
    if (instance[which] == 0) instance[which] = LastCreate().instance;
    expected.push_back(instance[which]);
  }
  // Needed for the comparison below to mean something. If the manager took both keys for one
  // stream, the second would create nothing, LastCreate would still name the first instance, and
  // the two lists would agree.
  ASSERT_NE(instance[0], instance[1]);
  std::vector<uint64_t> decodedBy;
  for (const PluginCall& call : TakeCalls()) {
    // The calls that create and ready the two decoders lie between the decodes, so they are
    // filtered out before the order is compared.
    if (call.call == "Decode") decodedBy.push_back(call.instance);
  }
  EXPECT_EQ(decodedBy, expected);
  EXPECT_EQ(mgr->GetDecoderCount(), 2u);
}

// The last byte of each part of the key.
INSTANTIATE_TEST_SUITE_P(
    Keys, CodecMgrStreamPairTest,
    ::testing::Values(
        StreamPairCase{"Index", MakeStreamId(13, 0x40), MakeStreamId(13, 0x41)},
        StreamPairCase{"Data1", MakeStreamId(0x13000000, 0), MakeStreamId(0x14000000, 0)},
        StreamPairCase{"Data3", StreamId{{14, 2, 0x0300, {}}, 0}, StreamId{{14, 2, 0x0400, {}}, 0}},
        StreamPairCase{"LastByteOfData4", StreamId{{15, 2, 3, {0, 0, 0, 0, 0, 0, 0, 1}}, 0},
                       StreamId{{15, 2, 3, {0, 0, 0, 0, 0, 0, 0, 2}}, 0}}),
    CaseName());

// The one test here that makes requests without any attempt to load plug-ins. Audio and video
// requests report ResultFailed, while a decode reports ResultDecoderFailed when no decoder can be
// had.
TEST_F(CodecMgrTest, WithoutLoader_RequestsFailWithoutPluginCalls) {
  const StreamDesc format = AudioFormat();
  AudioDecoder* audio = nullptr;
  VideoDecoder* video = nullptr;
  EXPECT_EQ(mgr->GetAudioDecoder(MakeStreamId(8, 0), &format, audio), ResultFailed);
  EXPECT_EQ(mgr->GetVideoDecoder(MakeStreamId(8, 0), &format, video), ResultFailed);
  RecordPtr in = SourceRecord(MakeStreamId(8, 0), 16);
  RecordPtr out = OutputRecord(64);
  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultDecoderFailed);
  // Releasing on an empty manager is harmless.
  mgr->ReleaseDecoder(MakeStreamId(8, 0));
  mgr->ReleaseAllDecoders();
  mgr->UnloadCodecs();
  EXPECT_EQ(mgr->IsLoaded(), 0);
  // Reads the probe's whole list and not the part since the last look, so it covers every step of
  // the test.
  EXPECT_TRUE(TestPluginProbe::Calls().empty());
}

// Loading and decoding are separate expectations: an empty folder loads with result 1, yet offers
// no plug-in, so the audio request fails all the same.
struct LoadCase {
  const char* name;
  const char* set;  // null: an empty folder string
  int result;
  bool decodes;  // an audio request then succeeds
};

// gtest names a failing row by its name.
void PrintTo(const LoadCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrLoadTest : public CodecMgrTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CodecMgrLoadTest, HoldsALoaderExactlyWhenTheFolderLoads) {
  const LoadCase& c = GetParam();
  const std::wstring dir = c.set ? PluginSetDir(c.set) : std::wstring();
  EXPECT_EQ(mgr->LoadCodecs(dir), c.result);
  EXPECT_EQ(mgr->IsLoaded(), c.result);

  const StreamDesc format = AudioFormat();
  AudioDecoder* decoder = nullptr;
  // The request must fail in the same way whether the loader is absent or present with nothing to
  // offer, and neither failure may leave an entry in the cache.
  EXPECT_EQ(mgr->GetAudioDecoder(MakeStreamId(9, 0), &format, decoder),
            c.decodes ? ResultOk : ResultFailed);
  EXPECT_EQ(mgr->GetDecoderCount(), c.decodes ? 1u : 0u);
  if (!c.decodes) {
    EXPECT_EQ(TakeLog(), Log{});
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, CodecMgrLoadTest,
                         ::testing::Values(LoadCase{"FolderWithDecoders", "codec-decode", 1, true},
                                           LoadCase{"EmptyFolder", "empty", 1, false},
                                           LoadCase{"MissingFolder", "does-not-exist", 0, false},
                                           LoadCase{"FileInsteadOfFolder", "loader-junk/i_good.txt",
                                                    0, false},
                                           LoadCase{"NoFolder", nullptr, 0, false}),
                         CaseName());

// A decoder that reports a byte count of its own choosing in place of what it copied. A nonzero
// result makes it report an error together with that count.
DecodeBehaviour Claims(uint32_t produced, int result = 0) {
  DecodeBehaviour behaviour;
  behaviour.forceProduced = true;
  behaviour.produced = produced;
  behaviour.result = result;
  return behaviour;
}
// A decoder that returns the given result and otherwise keeps the default behaviour.
DecodeBehaviour Fails(int result) {
  DecodeBehaviour behaviour;
  behaviour.result = result;
  return behaviour;
}
// A decoder that overwrites the output's preset descriptor with these values and otherwise copies
// as usual.
DecodeBehaviour SetsDesc(uint16_t channels, uint32_t rate, uint16_t bits) {
  DecodeBehaviour behaviour;
  behaviour.setDesc = true;
  behaviour.channels = channels;
  behaviour.sampleRate = rate;
  behaviour.bitsPerSample = bits;
  return behaviour;
}

// The expected size and descriptor are compared after ResultOk alone, so the values that failing
// rows give for them have no effect.
struct DecodeCase {
  const char* name;
  uint32_t inSize;
  uint32_t room;
  DecodeBehaviour behaviour;
  int result;
  uint32_t produced;  // the output dataSize after ResultOk
  AudioRawDesc desc;  // the output descriptor after ResultOk
};

// gtest names a failing row by its name.
void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrDecodeTest : public CodecMgrTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CodecMgrDecodeTest, RunsTheDecoderOnTheRecords) {
  const DecodeCase& c = GetParam();
  Load("codec-decode");
  TestPluginProbe::SetDecode("dec.audio", c.behaviour);
  RecordPtr in = SourceRecord(MakeStreamId(10, 0), c.inSize);
  RecordPtr out = OutputRecord(c.room);

  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), c.result);
  // One Decode is expected in each row, including those that fail and the one with no room at all:
  // the manager passes the record on and judges the outcome afterwards.
  EXPECT_EQ(TestPluginProbe::CallsOf("dec.audio"),
            (std::vector<std::string>{"create", "IsSupported", "Open", "Start", "Decode"}));
  if (c.result != ResultOk) return;
  const uint32_t produced = out->dataSize;
  EXPECT_EQ(produced, c.produced);
  // Compares the bytes produced, such as the first 40 of 100 in StopsAtTheRoom. Rows with a forced
  // count are left out, because there the count does not tell how much was copied.
  if (!c.behaviour.forceProduced) {
    EXPECT_EQ(std::memcmp(StreamPayload(out.get()), StreamPayload(in.get()), c.produced), 0);
  }
  // Packed fields, read into values.
  const AudioRawDesc desc = out->desc.audioRaw;
  // EXPECT_EQ takes its arguments by reference, and a reference cannot be bound to a packed field.
  // The braces make a temporary of the field's value first.
  EXPECT_EQ(uint16_t{desc.channels}, uint16_t{c.desc.channels});
  EXPECT_EQ(uint32_t{desc.sampleRate}, uint32_t{c.desc.sampleRate});
  EXPECT_EQ(uint16_t{desc.bitsPerSample}, uint16_t{c.desc.bitsPerSample});
}

// Has to match the preset that OutputRecord writes. Rows whose decoder leaves the descriptor alone
// expect it back unchanged.
constexpr AudioRawDesc Preset = {1, 8000, 16};

// The room is the limit for the claimed size: 64 of 64 passes and 65 becomes ResultDecoderFault.
// The claim of 0xFFFFFFFF would wrap around if a check added anything to it in 32 bits. A
// decoder's own error is returned as it is and comes before the size check, so a claim of 65 with
// result 9 gives 9.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, CodecMgrDecodeTest,
    ::testing::Values(DecodeCase{"CopiesIntoLargerRoom", 32, 64, {}, ResultOk, 32, Preset},
                      DecodeCase{"FillsTheRoomExactly", 64, 64, {}, ResultOk, 64, Preset},
                      DecodeCase{"StopsAtTheRoom", 100, 40, {}, ResultOk, 40, Preset},
                      DecodeCase{"NoRoom", 10, 0, {}, ResultOk, 0, Preset},
                      DecodeCase{"ClaimsExactlyTheRoom", 10, 64, Claims(64), ResultOk, 64, Preset},
                      DecodeCase{"ClaimsOneByteMoreThanTheRoom", 10, 64, Claims(65),
                                 ResultDecoderFault, 0, Preset},
                      DecodeCase{"ClaimsTheLargestSize", 10, 64, Claims(0xFFFFFFFF),
                                 ResultDecoderFault, 0, Preset},
                      DecodeCase{"OwnErrorPassesUnchanged", 10, 64, Fails(7), 7, 0, Preset},
                      DecodeCase{"NegativeErrorPassesUnchanged", 10, 64, Fails(-1), -1, 0, Preset},
                      DecodeCase{"OwnErrorWinsOverAnOversizeClaim", 10, 64, Claims(65, 9), 9, 0,
                                 Preset},
                      DecodeCase{"OverwritesTheDescriptor", 10, 64, SetsDesc(2, 48000, 24),
                                 ResultOk, 10, AudioRawDesc{2, 48000, 24}}),
    CaseName());

// Follows one decoder from a decode without any earlier request to its release. The three decodes
// share one instance, so the calls that ready it appear once, ahead of the three Decode calls.
TEST_F(CodecMgrTest, DecoderLifetime_IsSupportedOpenStartDecodesStopDelete) {
  Load("codec-decode");
  const StreamId id = MakeStreamId(11, 0xFF);
  RecordPtr in = SourceRecord(id, 20);
  for (int i = 0; i < 3; ++i) {
    RecordPtr out = OutputRecord(64);
    ASSERT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultOk);
  }
  // Cached under the value of the record's own streamId field.
  const StreamDesc format = VideoFormat(UnlistedVideoFormat);
  // The format differs from the record's on purpose. Success without a new create shows that the
  // decode had stored its decoder under this very id.
  AudioDecoder* decoder = nullptr;
  ASSERT_EQ(mgr->GetAudioDecoder(id, &format, decoder), ResultOk);
  EXPECT_EQ(NameOf(decoder), "dec.audio");
  mgr->ReleaseDecoder(id);

  const std::vector<PluginCall> calls = TakeCalls();
  Log log;
  for (const PluginCall& call : calls) {
    log.push_back(Describe(call));
    if (call.call == "IsSupported" || call.call == "Open") {
      EXPECT_EQ(call.format, FirstBytes(in->desc)) << "the format is the record's desc";
    }
  }
  EXPECT_EQ(log, (Log{"dec.audio create", "dec.audio IsSupported(audio)", "dec.audio Open(audio)",
                      "dec.audio Start", "dec.audio Decode", "dec.audio Decode", "dec.audio Decode",
                      "dec.audio Stop", "dec.audio delete"}));
}

// The calls of a plug-in told to throw from the last of `calls`.
Log Thrown(const std::string& p, std::initializer_list<const char*> calls) {
  // Each call is logged before it throws, and the throw follows as an entry of its own. The calls
  // "create" and "Stop" thus give "hostile.audio create", "hostile.audio Stop" and "hostile.audio
  // throw".
  Log log;
  for (const char* call : calls) log.push_back(p + " " + call);
  log.push_back(p + " throw");
  return log;
}

// The name is a string and not a literal because ThrowCases adds a suffix to it. The kind comes
// last with a default, so the rows can leave it out until it is filled in.
struct ThrowCase {
  std::string name;
  std::vector<const char*> throwing;  // the calls of hostile.audio that throw
  bool refuses;                       // hostile.audio's IsSupported says no
  int result;                         // of GetAudioDecoder
  const char* winner;                 // the plug-in behind the decoder; null: none
  Log log;
  ThrowKind kind = ThrowKind::ModuleType;
};

// gtest names a failing row by its name.
void PrintTo(const ThrowCase& row, std::ostream* os) { *os << row.name; }

class CodecMgrThrowTest : public CodecMgrTest, public ::testing::WithParamInterface<ThrowCase> {};

// codec-hostile holds hostile.audio, which throws where the row says, and
// hostile.next behind it. A throw is the failure of that call: a candidate
// that throws is dropped and the scan goes on; one that throws while it is
// readied fails the request. Every instance made is deleted (the fixture
// checks), and a failed request caches nothing, so a repeat searches again.
TEST_P(CodecMgrThrowTest, ThrowIsTheFailureOfThatCall) {
  const ThrowCase& c = GetParam();
  Load("codec-hostile");
  for (const char* call : c.throwing) TestPluginProbe::SetThrow("hostile.audio", call, c.kind);
  if (c.refuses) TestPluginProbe::SetAccept("hostile.audio", false);
  const StreamDesc format = AudioFormat();
  const StreamId id = MakeStreamId(20, 0);

  for (int attempt = 0; attempt < (c.winner ? 1 : 2); ++attempt) {
    AudioDecoder* decoder = nullptr;
    EXPECT_EQ(mgr->GetAudioDecoder(id, &format, decoder), c.result) << "attempt " << attempt;
    EXPECT_EQ(TakeLog(), c.log) << "attempt " << attempt;
    // With a winner, the one live instance shows that the throwing candidate was deleted. Without
    // one, the decoder must come back null and nothing may stay alive or cached.
    if (c.winner) {
      ASSERT_NE(decoder, nullptr);
      EXPECT_EQ(NameOf(decoder), c.winner);
      EXPECT_EQ(mgr->GetDecoderCount(), 1u);
      EXPECT_EQ(TestPluginProbe::LiveInstances(), 1);
    } else {
      EXPECT_EQ(decoder, nullptr);
      EXPECT_EQ(mgr->GetDecoderCount(), 0u);
      EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
    }
  }
}

// Each row with each kind of exception.
std::vector<ThrowCase> ThrowCases() {
  const std::string h = "hostile.audio";
  const Log next = Taken("hostile.next", "audio");
  // The rows split at Open. A throw up to that point costs the candidate alone, and hostile.next
  // is taken. A throw from Open or Start fails the request and hostile.next is not created. A
  // throwing Stop is followed by the delete in each case. When creation itself throws there is no
  // instance, so the log holds the throw and neither Stop nor delete.
  const std::vector<ThrowCase> rows = {
      {"Create", {"create"}, false, ResultOk, "hostile.next", Concat({{h + " throw"}, next})},
      {"IsSupported",
       {"IsSupported"},
       false,
       ResultOk,
       "hostile.next",
       Concat({Thrown(h, {"create", "IsSupported(audio)"}), {h + " Stop", h + " delete"}, next})},
      {"StopOfARefusedCandidate",
       {"Stop"},
       true,
       ResultOk,
       "hostile.next",
       Concat({Thrown(h, {"create", "IsSupported(audio)", "Stop"}), {h + " delete"}, next})},
      {"IsSupportedAndStop",
       {"IsSupported", "Stop"},
       false,
       ResultOk,
       "hostile.next",
       Concat({Thrown(h, {"create", "IsSupported(audio)"}),
               Thrown(h, {"Stop"}),
               {h + " delete"},
               next})},
      {"Open",
       {"Open"},
       false,
       ResultFailed,
       nullptr,
       Concat({Thrown(h, {"create", "IsSupported(audio)", "Open(audio)"}),
               {h + " Stop", h + " delete"}})},
      {"Start",
       {"Start"},
       false,
       ResultFailed,
       nullptr,
       Concat({Thrown(h, {"create", "IsSupported(audio)", "Open(audio)", "Start"}),
               {h + " Stop", h + " delete"}})},
      {"StartAndStop",
       {"Start", "Stop"},
       false,
       ResultFailed,
       nullptr,
       Concat({Thrown(h, {"create", "IsSupported(audio)", "Open(audio)", "Start"}),
               Thrown(h, {"Stop"}),
               {h + " delete"}})},
  };
  std::vector<ThrowCase> cases;
  // Seven rows with two kinds give 14 cases. The kind is not part of the expected log, so both
  // must lead to the same calls.
  for (const ThrowKind kind : {ThrowKind::ModuleType, ThrowKind::BadAlloc}) {
    for (ThrowCase row : rows) {
      row.kind = kind;
      // gtest needs a different name for each case of a suite, so the kind becomes part of the
      // name.
      row.name += kind == ThrowKind::BadAlloc ? "_BadAlloc" : "_ModuleType";
      cases.push_back(row);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, CodecMgrThrowTest, ::testing::ValuesIn(ThrowCases()), CaseName());

TEST_F(CodecMgrTest, DecodeThatThrows_IsADecoderFault_AndTheDecoderStaysTheStreams) {
  Load("codec-hostile");
  const StreamId id = MakeStreamId(21, 0);
  RecordPtr in = SourceRecord(id, 8);
  for (const ThrowKind kind : {ThrowKind::ModuleType, ThrowKind::BadAlloc}) {
    // The first pass also creates the decoder, since nothing was requested before. The second pass
    // meets the same cached instance with the other kind of exception.
    TestPluginProbe::SetThrow("hostile.audio", "Decode", kind);
    RecordPtr out = OutputRecord(64);
    EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultDecoderFault);
  }
  // Turns the throwing off, so that the last decode shows the instance still works after two
  // faults.
  TestPluginProbe::SetThrow("hostile.audio", "Decode", ThrowKind::None);
  RecordPtr out = OutputRecord(64);
  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultOk);
  // The calls that ready a decoder appear once, at the front. After each fault the next Decode
  // goes to the decoder already cached, with no Stop, delete or new search in between.
  EXPECT_EQ(TakeLog(),
            Concat({Taken("hostile.audio", "audio"),
                    {"hostile.audio Decode", "hostile.audio throw", "hostile.audio Decode",
                     "hostile.audio throw", "hostile.audio Decode"}}));
  EXPECT_EQ(mgr->GetDecoderCount(), 1u);
}

// Covers both ways out of the cache with a Stop that throws: the release of one stream, and the
// unload that drops the remaining two. An exception from the first of those two must not keep the
// second from being deleted.
TEST_F(CodecMgrTest, StopThatThrows_StillDeletesEveryCachedDecoder) {
  Load("codec-hostile");
  const StreamDesc format = AudioFormat();
  TestPluginProbe::SetThrow("hostile.audio", "Stop", ThrowKind::ModuleType);
  AudioDecoder* decoder = nullptr;
  for (uint8_t index = 0; index < 3; ++index) {
    ASSERT_EQ(mgr->GetAudioDecoder(MakeStreamId(22, index), &format, decoder), ResultOk);
  }
  TakeCalls();
  mgr->ReleaseDecoder(MakeStreamId(22, 1));
  // Of three decoders one was released, and its throwing Stop did not keep it alive.
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 2);
  mgr->UnloadCodecs();
  // Three equal groups: the first comes from ReleaseDecoder, the other two from UnloadCodecs. Each
  // delete follows the throw of its own Stop.
  EXPECT_EQ(TakeLog(), Concat({Thrown("hostile.audio", {"Stop"}),
                               {"hostile.audio delete"},
                               Thrown("hostile.audio", {"Stop"}),
                               {"hostile.audio delete"},
                               Thrown("hostile.audio", {"Stop"}),
                               {"hostile.audio delete"}}));
  EXPECT_EQ(mgr->GetDecoderCount(), 0u);
}

TEST_F(CodecMgrTest, LoadCodecs_EntryPointThatThrows_LoadsTheOtherModules) {
  // Set before the load, because the entry point runs while the modules are being loaded. The
  // other tests set their throws after it, since the calls they aim at come with the requests.
  TestPluginProbe::SetThrow("hostile.audio", "entry", ThrowKind::ModuleType);
  Load("codec-hostile");
  RecordPtr in = SourceRecord(MakeStreamId(23, 0), 8);
  RecordPtr out = OutputRecord(64);
  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultOk);
  // The lone throw at the front comes from loading. hostile.audio is not created afterwards,
  // although it stands ahead of hostile.next, so its module contributed no candidate.
  EXPECT_EQ(
      TakeLog(),
      Concat({{"hostile.audio throw"}, Taken("hostile.next", "audio"), {"hostile.next Decode"}}));
}

// Every kind of damaged module file, each before a whole copy of a good
// module: the load succeeds with the good one alone, which decodes.
TEST_F(CodecMgrTest, LoadCodecs_SkipsDamagedModuleFiles_AndDecodesWithTheWholeOne) {
  // A local of the test body, so it is destroyed before the fixture's manager would be. That is
  // why the manager is reset by hand at the end: on some platforms, Windows among them, the file
  // of a loaded module cannot be deleted.
  VantuTest::TempFolder folder;
  const std::string suffix = VANTU_TEST_MODULE_SUFFIX;
  // The intact bytes of the module that provides hostile.next. The damaged files are all made from
  // this one, so each differs from a loadable module by its damage alone.
  const std::vector<uint8_t> module =
      VantuTest::ReadFileBytes(VantuTest::PluginSetsDir() / "codec-hostile" / ("x2_next" + suffix));
  int n = 0;
  for (const VantuTest::ModuleDamage damage :
       {VantuTest::ModuleDamage::InsideTheFileHeader,
        VantuTest::ModuleDamage::InsideTheHeaderTables, VantuTest::ModuleDamage::At3000Bytes,
        VantuTest::ModuleDamage::InsideTheSectionTable, VantuTest::ModuleDamage::InsideTheLastPart,
        VantuTest::ModuleDamage::ForeignMachine}) {
    // The files are called a0 to a5 and the whole copy b_whole, so by name the damaged ones sort
    // ahead of the good one.
    VantuTest::WriteFileBytes(folder.Path() / ("a" + std::to_string(n++) + suffix),
                              VantuTest::Damaged(module, damage));
  }
  VantuTest::WriteFileBytes(folder.Path() / ("b_whole" + suffix), module);

  // Damaged modules do not count as a failed load: the result is 1, as for a folder without them.
  ASSERT_EQ(mgr->LoadCodecs(VantuTest::WidePath(folder.Path())), 1);
  RecordPtr in = SourceRecord(MakeStreamId(24, 0), 8);
  RecordPtr out = OutputRecord(64);
  EXPECT_EQ(mgr->DecodeAudio(out.get(), in.get()), ResultOk);
  // One create and one decode, both by hostile.next. The log has no further entries, so the
  // damaged copies made no plug-in calls of their own.
  EXPECT_EQ(TakeLog(), Concat({Taken("hostile.next", "audio"), {"hostile.next Decode"}}));
  // The modules go before the folder does.
  mgr.reset();
}

}  // namespace
}  // namespace Vantu
