// vantu-audio as a user runs it: the demo, and the RTP receiver with FFmpeg
// as the sender on loopback. FFmpeg is a test dependency: without it these
// tests fail.
#include "Subprocess.h"
#include "TempDir.h"
#include "ToolTestSupport.h"
#include "codecs/G711.h"
#include "demo/SignalShape.h"
#include "network/UdpSocket.h"
#include "output/WavWriter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Vantu::Tool {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A receiver stopped by Ctrl-C completes its files and then ends by the
// signal, as a shell expects (128 + SIGINT).
constexpr int StoppedBySigint = 128 + SIGINT;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end; its exit code, or -1 when it did not start or
// end in time. `output` gets its standard output.
int RunProgram(const std::vector<std::string>& args, const TempDir& dir, std::string& output,
               std::string& errors, seconds timeout = seconds(60)) {
  Subprocess p;
  const std::string errFile = (dir / "stderr.txt").string();
  if (!p.Start(args, errFile, errors)) return -1;
  output = p.ReadRest();
  const int code = p.Wait(timeout);
  errors = ReadFile(errFile);
  return code;
}

// Runs FFmpeg quietly; fails the test with its messages when it fails.
void Ffmpeg(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out, err;
  ASSERT_EQ(RunProgram(all, dir, out, err), 0)
      << "ffmpeg failed (is the ffmpeg package installed?) " << err;
}

double Amplitude(const std::vector<int16_t>& x, size_t begin, size_t count, double frequency) {
  const double k = 2 * std::cos(2 * std::numbers::pi * frequency / 8000);
  double s1 = 0, s2 = 0;
  for (size_t i = begin; i < begin + count; ++i) {
    const double s = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / count / 32767.0;
}

WavData LoadWav(const std::filesystem::path& path) {
  WavData wav;
  std::string error;
  EXPECT_TRUE(ReadWavFile(path, wav, error)) << error;
  return wav;
}

// 2.5 s at 8000 Hz mono: a tone under a sweep, so that the start can be
// found without ambiguity.
std::filesystem::path WriteTestSignal(const TempDir& dir) {
  SignalShape tone;
  tone.kind = SignalKind::Tone;
  tone.amplitude = 0.25;
  tone.frequency = 440;
  SignalShape sweep;
  sweep.kind = SignalKind::Sweep;
  sweep.amplitude = 0.35;
  sweep.frequency = 150;
  sweep.frequency2 = 3200;
  sweep.periodSeconds = 2.5;
  std::vector<int16_t> a(20000), b(20000);
  RenderSignal(tone, 8000, 0, a);
  RenderSignal(sweep, 8000, 0, b);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
  const std::filesystem::path path = dir / "input.wav";
  WavWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(path, 8000, 1, error) && writer.Append(a, error) && writer.Finish(error))
      << error;
  return path;
}

// Starts `vantu-audio rtp` on a free loopback port, sends `input` with
// FFmpeg's RTP muxer (`codecArgs` choose the codec), stops the receiver with
// SIGINT and returns the one WAV file it wrote.
std::filesystem::path ReceiveFromFfmpeg(const TempDir& dir, const std::string& input,
                                        const std::vector<std::string>& codecArgs,
                                        const std::vector<std::string>& receiverArgs,
                                        std::string& summary) {
  const std::filesystem::path out = dir / "received";
  std::vector<std::string> args = {VANTU_AUDIO_EXE, "rtp",        "--port",     "0",
                                   "--bind",        "127.0.0.1",  "--duration", "60",
                                   "--out",         out.string(), "--quiet"};
  args.insert(args.end(), receiverArgs.begin(), receiverArgs.end());
  Subprocess receiver;
  std::string error;
  const std::string receiverErr = (dir / "receiver-stderr.txt").string();
  if (!receiver.Start(args, receiverErr, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  const std::optional<std::string> line = receiver.ReadLine(milliseconds(10000));
  const std::string prefix = "listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "no listening line: " << line.value_or("(none)") << ReadFile(receiverErr);
    return {};
  }
  const std::string port = line->substr(prefix.size());

  std::vector<std::string> send = {"-re", "-i", input};
  send.insert(send.end(), codecArgs.begin(), codecArgs.end());
  send.insert(send.end(), {"-f", "rtp", "rtp://127.0.0.1:" + port});
  Ffmpeg(send, dir);
  if (::testing::Test::HasFatalFailure()) return {};

  receiver.Signal(SIGINT);
  summary = receiver.ReadRest();
  const int code = receiver.Wait(milliseconds(30000));
  EXPECT_EQ(code, StoppedBySigint) << ReadFile(receiverErr) << summary;

  std::vector<std::filesystem::path> wavs;
  for (const auto& entry : std::filesystem::directory_iterator(out)) wavs.push_back(entry.path());
  if (wavs.size() != 1 || wavs[0].extension() != ".wav") {
    ADD_FAILURE() << "expected one WAV file in " << out << ", found " << wavs.size() << "\n"
                  << summary;
    return {};
  }
  return wavs[0];
}

// Where `received` starts in `reference`: the first offset at which its
// first 400 samples match exactly, or -1.
long FindExactStart(const std::vector<int16_t>& received, const std::vector<int16_t>& reference) {
  const size_t probe = 400;
  if (received.size() < probe || reference.size() < probe) return -1;
  for (size_t offset = 0; offset + probe <= reference.size(); ++offset) {
    if (std::equal(received.begin(), received.begin() + probe, reference.begin() + offset)) {
      return static_cast<long>(offset);
    }
  }
  return -1;
}

TEST(VantuAudioEndToEndTest, Rtp_MuLawFromFfmpeg_EqualsFfmpegsDecoding_SampleForSample) {
  TempDir dir;
  const std::filesystem::path input = WriteTestSignal(dir);
  // FFmpeg's own encoding and decoding of the same µ-law.
  Ffmpeg({"-i", input.string(), "-c:a", "pcm_mulaw", "-f", "mulaw", (dir / "ref.ul").string()},
         dir);
  Ffmpeg({"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", (dir / "ref.ul").string(), "-c:a",
          "pcm_s16le", (dir / "ref.wav").string()},
         dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::string summary;
  const std::filesystem::path received =
      ReceiveFromFfmpeg(dir, input.string(), {"-c:a", "pcm_mulaw"}, {}, summary);
  ASSERT_FALSE(received.empty());

  const WavData ours = LoadWav(received);
  const WavData reference = LoadWav(dir / "ref.wav");
  ASSERT_EQ(ours.sampleRate, 8000u);
  ASSERT_EQ(reference.samples.size(), 20000u);
  const long start = FindExactStart(ours.samples, reference.samples);
  ASSERT_GE(start, 0) << "the received audio matches no part of FFmpeg's decoding\n" << summary;
  const size_t overlap =
      std::min(ours.samples.size(), reference.samples.size() - static_cast<size_t>(start));
  // Nothing is lost on loopback: at most the first packet may be.
  EXPECT_LE(start, 1400);
  EXPECT_GE(overlap, reference.samples.size() - 1400);
  EXPECT_EQ(ours.samples.size(), overlap) << "the received audio runs past the end";
  size_t mismatches = 0;
  for (size_t i = 0; i < overlap; ++i) {
    if (ours.samples[i] != reference.samples[static_cast<size_t>(start) + i]) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << overlap << " samples";
}

TEST(VantuAudioEndToEndTest, Rtp_OpusFromFfmpeg_IsFfmpegsDecodingWithinTolerance) {
  TempDir dir;
  const std::filesystem::path input = WriteTestSignal(dir);
  // One encoding, sent as it is and decoded by FFmpeg for reference.
  const std::string opus = (dir / "input.opus").string();
  Ffmpeg({"-i", input.string(), "-c:a", "libopus", "-b:a", "24k", opus}, dir);
  Ffmpeg({"-i", opus, "-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le", (dir / "ref.wav").string()},
         dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::string summary;
  const std::filesystem::path received = ReceiveFromFfmpeg(
      dir, opus, {"-c:a", "copy", "-payload_type", "96"}, {"--pt", "96=opus"}, summary);
  ASSERT_FALSE(received.empty());

  const std::vector<int16_t> ours = LoadWav(received).samples;
  const std::vector<int16_t> reference = LoadWav(dir / "ref.wav").samples;
  ASSERT_GT(ours.size(), 16000u) << summary;
  ASSERT_GT(reference.size(), 16000u);
  // The two decoders start at different points of the codec's delay (RTP
  // carries no pre-skip); the lag is found by cross-correlation.
  long bestLag = 0;
  double best = -1;
  for (long lag = -800; lag <= 800; ++lag) {
    double dot = 0;
    for (size_t i = 2000; i < 14000; ++i) {
      const long j = static_cast<long>(i) + lag;
      dot += static_cast<double>(ours[i]) * reference[static_cast<size_t>(j)];
    }
    if (dot > best) {
      best = dot;
      bestLag = lag;
    }
  }
  double signal = 0, noise = 0;
  for (size_t i = 1000; i + 1000 < std::min(ours.size(), reference.size() - 800); ++i) {
    const double r = reference[static_cast<size_t>(static_cast<long>(i) + bestLag)];
    signal += r * r;
    noise += (ours[i] - r) * (ours[i] - r);
  }
  const double snrDb = 10 * std::log10(signal / std::max(noise, 1.0));
  EXPECT_GE(snrDb, VANTU_OPUS_MIN_SNR_DB) << "lag " << bestLag << "\n" << summary;
}

int DecodeMuLaw(uint8_t code) {
  const int u = ~code & 0xFF;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

int DecodeALaw(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  int magnitude = ((a & 0x0F) << 4) + (segment == 0 ? 8 : 0x108);
  if (segment > 1) magnitude <<= segment - 1;
  return (a & 0x80) ? magnitude : -magnitude;
}

std::vector<uint8_t> RtpPacket(uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                               uint32_t ssrc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x80, payloadType, static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence)};
  for (uint32_t v : {timestamp, ssrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// The receiver without FFmpeg: two ports, a source on each (µ-law whose
// timestamps wrap, A-law), one packet of each sent out of order, and
// malformed datagrams between them. Each source gets its file, with the
// samples in timestamp order, or with --mix both go into one file; the bad
// datagrams are counted.
class RtpReceiverTest : public ::testing::TestWithParam<bool> {};

TEST_P(RtpReceiverTest, TwoPorts_TwoSsrcs_InTimestampOrder) {
  const bool mix = GetParam();
  TempDir dir;
  const std::filesystem::path out = dir / "received";
  Subprocess receiver;
  std::string error;
  const std::string receiverErr = (dir / "receiver-stderr.txt").string();
  std::vector<std::string> args = {
      VANTU_AUDIO_EXE, "rtp",        "--port", "0",     "--port",     "0",      "--bind",
      "127.0.0.1",     "--duration", "60",     "--out", out.string(), "--quiet"};
  if (mix) args.push_back("--mix");
  ASSERT_TRUE(receiver.Start(args, receiverErr, error)) << error;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::string> line = receiver.ReadLine(milliseconds(10000));
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_TRUE(line && line->rfind(prefix, 0) == 0) << ReadFile(receiverErr);
    ports.push_back(static_cast<uint16_t>(std::stoi(line->substr(prefix.size()))));
  }
  ASSERT_NE(ports[0], ports[1]);

  struct Source {
    uint8_t payloadType;
    uint32_t ssrc;
    uint32_t firstTimestamp;
    uint16_t port;
    std::vector<int> expected;  // the decoded samples, in time order
  };
  Source sources[] = {{0, 0x0000000A, 0xFFFFFC00u, ports[0], {}},
                      {8, 0x0000000B, 123456789u, ports[1], {}}};
  UdpSocket sender;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  const int order[] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9};
  for (int k : order) {
    for (Source& s : sources) {
      std::vector<uint8_t> payload(160);
      for (size_t i = 0; i < payload.size(); ++i) {
        const auto sample = static_cast<int16_t>((k * 160 + static_cast<int>(i)) * 13 - 10000);
        payload[i] = s.payloadType == 0 ? EncodeMuLaw(sample) : EncodeALaw(sample);
      }
      const uint32_t timestamp = s.firstTimestamp + static_cast<uint32_t>(k) * 160;
      ASSERT_TRUE(sender.SendTo(
          "127.0.0.1", s.port,
          RtpPacket(s.payloadType, static_cast<uint16_t>(k), timestamp, s.ssrc, payload)));
    }
    if (k == 2) {
      std::vector<uint8_t> wrongVersion = RtpPacket(0, 99, 0, 0x0A, {1, 2, 3});
      wrongVersion[0] = 0x40;
      ASSERT_TRUE(sender.SendTo("127.0.0.1", ports[0], wrongVersion));
      ASSERT_TRUE(sender.SendTo("127.0.0.1", ports[1], std::vector<uint8_t>{0x80, 0x00, 0x01}));
    }
  }
  for (Source& s : sources) {
    for (int k = 0; k < 10; ++k) {
      for (int i = 0; i < 160; ++i) {
        const auto sample = static_cast<int16_t>((k * 160 + i) * 13 - 10000);
        s.expected.push_back(s.payloadType == 0 ? DecodeMuLaw(EncodeMuLaw(sample))
                                                : DecodeALaw(EncodeALaw(sample)));
      }
    }
  }

  // Everything sent on loopback is in the receiver's socket buffers now; it
  // takes what arrived before it stops.
  receiver.Signal(SIGINT);
  const std::string summary = receiver.ReadRest();
  ASSERT_EQ(receiver.Wait(milliseconds(30000)), StoppedBySigint)
      << ReadFile(receiverErr) << summary;
  EXPECT_NE(summary.find("malformed: not RTP version 2: 1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("malformed: shorter than the RTP header: 1"), std::string::npos)
      << summary;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();
    ++files;
  }
  if (!mix) {
    EXPECT_EQ(files, 2u);
    for (const Source& s : sources) {
      char name[32];
      std::snprintf(name, sizeof name, "ssrc-%08X.wav", static_cast<unsigned>(s.ssrc));
      SCOPED_TRACE(name);
      const WavData wav = LoadWav(out / name);
      ASSERT_EQ(wav.samples.size(), s.expected.size());
      for (size_t i = 0; i < wav.samples.size(); ++i) ASSERT_EQ(wav.samples[i], s.expected[i]) << i;
    }
    return;
  }
  // One file, the sum of both. The sources are placed by their arrival,
  // which the two receiving threads take a little apart: the second source
  // may start up to a busy machine's scheduling delay later.
  EXPECT_EQ(files, 1u);
  const WavData wav = LoadWav(out / "mix.wav");
  bool matched = false;
  for (int shift = -800; shift <= 800 && !matched; ++shift) {
    const std::vector<int>& early = shift >= 0 ? sources[0].expected : sources[1].expected;
    const std::vector<int>& late = shift >= 0 ? sources[1].expected : sources[0].expected;
    const auto d = static_cast<size_t>(std::abs(shift));
    if (wav.samples.size() != early.size() + d) continue;
    matched = true;
    for (size_t i = 0; i < wav.samples.size() && matched; ++i) {
      const int a = i < early.size() ? early[i] : 0;
      const int b = i >= d ? late[i - d] : 0;
      matched = wav.samples[i] == a + b;
    }
  }
  EXPECT_TRUE(matched) << "mix.wav is not the sum of the two sources (" << wav.samples.size()
                       << " samples)";
}

INSTANTIATE_TEST_SUITE_P(FilePerSourceOrMix, RtpReceiverTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Mix") : std::string("PerSource");
                         });

// Damaged packets of a source that otherwise decodes (L16 with an odd byte,
// which its decoder refuses as a damaged frame): the run counts them, warns,
// leaves their time silent and ends with success, the packets around them
// decoded.
TEST(VantuAudioEndToEndTest, Rtp_DamagedFrames_AreCountedAndSkipped_AndTheRunSucceeds) {
  TempDir dir;
  const std::filesystem::path out = dir / "received";
  Subprocess receiver;
  std::string error;
  const std::string receiverErr = (dir / "receiver-stderr.txt").string();
  ASSERT_TRUE(receiver.Start({VANTU_AUDIO_EXE, "rtp", "--port", "0", "--bind", "127.0.0.1", "--pt",
                              "96=l16:8000", "--duration", "60", "--out", out.string(), "--quiet"},
                             receiverErr, error))
      << error;
  const std::optional<std::string> line = receiver.ReadLine(milliseconds(10000));
  const std::string prefix = "listening on 127.0.0.1:";
  ASSERT_TRUE(line && line->rfind(prefix, 0) == 0) << ReadFile(receiverErr);
  const auto port = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));

  UdpSocket sender;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  const std::vector<int> damaged = {3, 6};
  std::vector<int> expected;
  for (int k = 0; k < 10; ++k) {
    const bool bad = std::find(damaged.begin(), damaged.end(), k) != damaged.end();
    std::vector<uint8_t> payload;
    for (int i = 0; i < 160; ++i) {
      const auto sample = static_cast<int16_t>((k * 160 + i) * 17 - 12000);
      payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
      payload.push_back(static_cast<uint8_t>(sample));
      expected.push_back(bad ? 0 : sample);
    }
    if (bad) payload.push_back(0x00);
    ASSERT_TRUE(sender.SendTo("127.0.0.1", port,
                              RtpPacket(96, static_cast<uint16_t>(k),
                                        1000u + static_cast<uint32_t>(k) * 160, 0x0C, payload)));
  }

  receiver.Signal(SIGINT);
  const std::string summary = receiver.ReadRest();
  const std::string errors = ReadFile(receiverErr);
  ASSERT_EQ(receiver.Wait(milliseconds(30000)), StoppedBySigint) << errors << summary;
  EXPECT_NE(summary.find("decode failures: 2 ResultFrameDamaged (1710)"), std::string::npos)
      << summary;
  EXPECT_NE(errors.find("warning: 2 damaged frames of ssrc 0x0000000C (l16) not decoded"),
            std::string::npos)
      << errors;
  const WavData wav = LoadWav(out / "ssrc-0000000C.wav");
  ASSERT_EQ(wav.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(wav.samples[i], expected[i]) << i;
}

TEST(VantuAudioEndToEndTest, Demo_WritesOneWavPerOutput_WithEachSessionsSources) {
  TempDir dir;
  std::string out, err;
  const int code = RunProgram(
      // An ordering window well beyond the jitter, so that a busy machine
      // does not make a pushing thread late enough to miss its turn.
      {VANTU_AUDIO_EXE, "demo", "--out", (dir / "demo").string(), "--duration", "2", "--quiet",
       "--jitter-ms", "30", "--window-ms", "250", "--stats-json", (dir / "stats.json").string()},
      dir, out, err);
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_NE(out.find("1 ResultStreamDamaged (1709)"), std::string::npos) << out;
  EXPECT_NE(out.find("refused to session 2"), std::string::npos) << out;
  EXPECT_NE(out.find("delivered: in time order"), std::string::npos) << out;

  // The client's own counts: each source's accepted records are its pushes
  // less the refused ones, all delivered (the drain before the stop leaves
  // nothing to discard) and none late (the window orders them); the one
  // damaged copy is the only refusal.
  const TestSupport::Json json = TestSupport::LoadJson(dir / "stats.json");
  EXPECT_EQ(json["command"].text, "demo");
  ASSERT_EQ(json["sources"].items.size(), 5u) << out;
  std::map<int64_t, int64_t> deliveredBySession;
  for (const TestSupport::Json& source : json["sources"].items) {
    SCOPED_TRACE(source["name"].text);
    const TestSupport::Json& records = source["records"];
    const TestSupport::Json& client = source["client"];
    ASSERT_EQ(client.type, TestSupport::Json::Type::Object);
    int64_t refused = 0;
    for (const auto& [result, n] : records["refused"].members) refused += n.Int();
    const int64_t damaged = source["name"].text == "tone 440 Hz" ? 1 : 0;
    EXPECT_EQ(refused, damaged);
    EXPECT_EQ(client["refusedDamaged"].Int(), damaged);
    EXPECT_EQ(client["refusedNotStarted"].Int() + client["refusedNotAudio"].Int() +
                  client["refusedNoMemory"].Int() + client["refusedQueueFull"].Int(),
              0);
    EXPECT_GT(client["acceptedRecords"].Int(), 90);
    EXPECT_EQ(client["acceptedRecords"].Int(), records["pushed"].Int() - refused);
    EXPECT_EQ(client["deliveredRecords"].Int(), client["acceptedRecords"].Int());
    EXPECT_EQ(client["deliveredRecords"].Int(), records["delivered"].Int());
    EXPECT_EQ(client["discardedRecords"].Int(), 0);
    EXPECT_EQ(client["lateRecords"].Int(), 0);
    deliveredBySession[source["session"].Int()] += client["deliveredRecords"].Int();
  }
  ASSERT_EQ(json["sessions"].items.size(), 3u);
  for (const TestSupport::Json& session : json["sessions"].items) {
    const int64_t id = session["session"].Int();
    SCOPED_TRACE(id);
    const TestSupport::Json& client = session["client"];
    EXPECT_EQ(session["windowUs"].Int(), 250'000);
    EXPECT_EQ(session["drain"].text, "ResultOk");
    EXPECT_EQ(client["refusedDamaged"].Int(), id == 1 ? 1 : 0);
    EXPECT_EQ(client["deliveredRecords"].Int(), deliveredBySession[id]);
    EXPECT_EQ(client["discardedRecords"].Int(), 0);
    EXPECT_EQ(client["queuedRecords"].Int(), 0);
    EXPECT_EQ(client["lateRecords"].Int(), 0);
    EXPECT_GT(client["maxQueuedRecords"].Int(), 1);
    // Records wait in the client for the window: about 250 ms each, so the
    // median is in the bucket from 131 to 262 ms or above.
    EXPECT_GT(client["latencySamples"].Int(), 0);
    EXPECT_GT(client["latencyP50Us"].Int(), 131'072);
  }
  EXPECT_EQ(json["deliveryOrder"]["deliveredOutOfOrder"].Int(), 0);

  // Front plays the 440 Hz tone (µ-law) over the sweep (A-law); Rear the
  // 330 + 495 Hz chord (G.726) with noise bursts (Opus); Headset the 880 Hz
  // tone (AAC). Each decoded signal is where its session's output is, and
  // nowhere else.
  struct Expect {
    const char* file;
    std::vector<double> present;
    std::vector<double> absent;
  };
  const Expect expects[] = {
      {"output-front.wav", {440}, {330, 495, 880}},
      {"output-rear.wav", {330, 495}, {440, 880}},
      {"output-headset.wav", {880}, {330, 440, 495}},
  };
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "demo")) {
    EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.file);
    const WavData wav = LoadWav(dir / "demo" / e.file);
    ASSERT_EQ(wav.sampleRate, 8000u);
    ASSERT_EQ(wav.channels, 1);
    ASSERT_GE(wav.samples.size(), 15800u);
    // 0.5 s from 0.5 s on: past any codec's start-up.
    for (double f : e.present) EXPECT_GT(Amplitude(wav.samples, 4000, 4000, f), 0.15) << f;
    for (double f : e.absent) EXPECT_LT(Amplitude(wav.samples, 4000, 4000, f), 0.02) << f;
  }
}

TEST(VantuAudioEndToEndTest, UnwritableOutput_FailsWithAClearError_AndWritesNothing) {
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{VANTU_AUDIO_EXE, "demo", "--quiet", "--out", (dir / "file").string()},
       "exists and is not a folder"},
      {{VANTU_AUDIO_EXE, "demo", "--quiet", "--out", (dir / "file" / "sub").string()},
       "cannot create output folder"},
      {{VANTU_AUDIO_EXE, "rtp", "--port", "0", "--bind", "127.0.0.1", "--duration", "1", "--out",
        (dir / "file").string()},
       "exists and is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::string out, err;
    EXPECT_EQ(RunProgram(c.args, dir, out, err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find((dir / "file").string()), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST(VantuAudioEndToEndTest, UsageError_ExitsWith2) {
  TempDir dir;
  std::string out, err;
  EXPECT_EQ(RunProgram({VANTU_AUDIO_EXE, "demo", "--no-such-option"}, dir, out, err), 2);
  EXPECT_NE(err.find("--no-such-option"), std::string::npos) << err;
  EXPECT_TRUE(out.empty()) << out;
}

// A receiver on a free loopback port, for the tests below that send it
// packets themselves.
class Receiver {
 public:
  bool Start(const TempDir& dir, std::vector<std::string> extra,
             const std::string& bind = "127.0.0.1", const std::vector<std::string>& prefix = {}) {
    errFile = (dir / "receiver-stderr.txt").string();
    std::vector<std::string> args = prefix;
    args.insert(args.end(),
                {VANTU_AUDIO_EXE, "rtp", "--port", "0", "--bind", bind, "--duration", "60", "--out",
                 (dir / "received").string(), "--quiet", "--sync-wait-ms", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    if (!process.Start(args, errFile, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const std::optional<std::string> line = process.ReadLine(milliseconds(10000));
    const std::string prefixText = "listening on ";
    if (!line || line->rfind(prefixText, 0) != 0) {
      ADD_FAILURE() << "no listening line: " << line.value_or("(none)") << ReadFile(errFile);
      return false;
    }
    port = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    return true;
  }
  // Stops it with SIGINT; its exit code, its summary in `summary`, its
  // standard error in `errors`.
  int Stop(std::string& summary, std::string& errors) {
    process.Signal(SIGINT);
    summary = process.ReadRest();
    const int code = process.Wait(milliseconds(30000));
    errors = ReadFile(errFile);
    return code;
  }
  Subprocess process;
  std::string errFile;
  uint16_t port = 0;
};

std::vector<uint8_t> L16Payload(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> payload;
  for (int16_t v : samples) {
    payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    payload.push_back(static_cast<uint8_t>(v));
  }
  return payload;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    files.push_back(entry.path());
  return files;
}

// The audio after a lost packet stays where it belongs. L16 at 16000 Hz is
// resampled, and the resampler holds back the last 2 ms of each record: the
// samples it still held when the packet was lost are put before the gap, and
// what follows is where it is in the stream without the loss, sample for
// sample once the resampler's filter has passed the gap.
TEST(VantuAudioEndToEndTest, Rtp_AfterALostPacket_TheAudioStaysInPlace) {
  const auto send = [](uint16_t port, int skip) {
    UdpSocket sender;
    std::string error;
    EXPECT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
    for (int k = 0; k < 20; ++k) {
      if (k == skip) continue;
      std::vector<int16_t> samples(320);
      for (int i = 0; i < 320; ++i) {
        const double t = (k * 320 + i) / 16000.0;
        samples[static_cast<size_t>(i)] =
            static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * 523.0 * t));
      }
      EXPECT_TRUE(sender.SendTo(
          "127.0.0.1", port,
          RtpPacket(96, static_cast<uint16_t>(k), 5000u + static_cast<uint32_t>(k) * 320, 0x0D,
                    L16Payload(samples))));
    }
  };
  std::vector<int16_t> runs[2];
  for (int run = 0; run < 2; ++run) {
    TempDir dir;
    Receiver receiver;
    ASSERT_TRUE(receiver.Start(dir, {"--pt", "96=l16:16000", "--reorder-ms", "0"}));
    send(receiver.port, run == 0 ? -1 : 10);
    std::string summary, errors;
    EXPECT_EQ(receiver.Stop(summary, errors), StoppedBySigint) << errors << summary;
    runs[run] = LoadWav(dir / "received" / "ssrc-0000000D.wav").samples;
  }
  // 20 packets of 20 ms at 8000 Hz, less the 2 ms the resampler keeps at
  // the end.
  ASSERT_EQ(runs[0].size(), 20u * 160 - 16);
  ASSERT_EQ(runs[1].size(), runs[0].size());
  // The last 2 ms of packet 9 (samples 1584 to 1599), which the resampler
  // held back, end it where they belong (their values differ a little: the
  // resampler saw packet 11 after them); packet 10's place (1600 to 1759) is
  // silence...
  for (size_t i = 1584; i < 1600; ++i) EXPECT_NE(runs[1][i], 0) << i;
  for (size_t i = 1600; i < 1760; ++i) ASSERT_EQ(runs[1][i], 0) << i;
  // ...and from 4 ms into packet 11 on, the stream is the lossless one.
  size_t different = 0;
  for (size_t i = 1760 + 32; i < runs[0].size(); ++i) different += runs[1][i] != runs[0][i];
  EXPECT_EQ(different, 0u);
}

// A camera with a payload type that was not mapped: the warning says which
// type came and how to map it, not that nothing came.
TEST(VantuAudioEndToEndTest, Rtp_UnmappedPayloadType_IsNamedInTheWarning) {
  TempDir dir;
  Receiver receiver;
  ASSERT_TRUE(receiver.Start(dir, {}));
  UdpSocket sender;
  std::string error;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(
        sender.SendTo("127.0.0.1", receiver.port,
                      RtpPacket(97, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160, 0x0E,
                                std::vector<uint8_t>(160, 0x55))));
  }
  std::string summary, errors;
  EXPECT_EQ(receiver.Stop(summary, errors), StoppedBySigint) << errors;
  EXPECT_EQ(errors.find("no RTP audio was received"), std::string::npos) << errors;
  EXPECT_NE(errors.find("payload type 97 not mapped (--pt 97=CODEC): 5"), std::string::npos)
      << errors;
}

// Two cameras on one port whose audio arrives skewed: the second starts
// sending (and is placed by its arrival) while the first's records, stamped
// up to 3 s ahead, have all arrived. Without a window the client has
// delivered all of the first camera's records when the second's come, so
// every one of those is late; with a window longer than the skew the client
// orders both, and the drain at the stop delivers what the window still
// holds without waiting it out (a window of 20 s: a stop without the drain
// would discard everything).
class VantuAudioEndToEndWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(VantuAudioEndToEndWindowTest, SkewedSources_AreDeliveredInTimeOrder_OnlyWithAWindow) {
  const int windowMs = GetParam();
  TempDir dir;
  const std::string errFile = (dir / "receiver-stderr.txt").string();
  const std::filesystem::path statsJson = dir / "stats.json";
  Subprocess receiver;
  std::string error;
  // Not quiet: the progress lines say what was accepted and delivered.
  ASSERT_TRUE(
      receiver.Start({VANTU_AUDIO_EXE, "rtp", "--port", "0", "--bind", "127.0.0.1", "--duration",
                      "60", "--out", (dir / "received").string(), "--sync-wait-ms", "0",
                      "--window-ms", std::to_string(windowMs), "--stats-json", statsJson.string()},
                     errFile, error))
      << error;
  const std::optional<std::string> listening = receiver.ReadLine(milliseconds(10000));
  ASSERT_TRUE(listening && listening->rfind("listening on ", 0) == 0) << ReadFile(errFile);
  const auto port = static_cast<uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
  UdpSocket sender;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  const auto send = [&](uint32_t ssrc, int packets) {
    for (int k = 0; k < packets; ++k) {
      ASSERT_TRUE(
          sender.SendTo("127.0.0.1", port,
                        RtpPacket(0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160, ssrc,
                                  std::vector<uint8_t>(160, 0x55))));
    }
  };
  // Waits for the progress line that says `what`.
  const auto waitFor = [&](const std::string& what) {
    for (int i = 0; i < 20; ++i) {
      const std::optional<std::string> line = receiver.ReadLine(milliseconds(10000));
      if (!line) break;
      if (line->find(what) != std::string::npos) return true;
    }
    ADD_FAILURE() << "no progress line with \"" << what << "\"" << ReadFile(errFile);
    return false;
  };

  send(0xA1, 150);  // 3 s of audio
  // The window holds every record; without one, all are delivered.
  ASSERT_TRUE(waitFor(windowMs > 0 ? "accepted 150  delivered 0" : "accepted 150  delivered 150"));
  send(0xB2, 50);
  receiver.Signal(SIGINT);
  const std::string summary = receiver.ReadRest();
  ASSERT_EQ(receiver.Wait(milliseconds(30000)), StoppedBySigint) << ReadFile(errFile) << summary;

  const TestSupport::Json json = TestSupport::LoadJson(statsJson);
  ASSERT_EQ(json["sources"].items.size(), 2u) << summary;
  ASSERT_EQ(json["sessions"].items.size(), 1u) << summary;
  const TestSupport::Json& first = json["sources"][0]["client"];
  const TestSupport::Json& second = json["sources"][1]["client"];
  const TestSupport::Json& session = json["sessions"][0];
  const TestSupport::Json& order = json["deliveryOrder"];
  EXPECT_EQ(session["windowUs"].Int(), int64_t{windowMs} * 1000);
  EXPECT_EQ(session["drain"].text, "ResultOk");
  EXPECT_EQ(session["client"]["deliveredRecords"].Int(), 200);
  EXPECT_EQ(session["client"]["discardedRecords"].Int(), 0);
  EXPECT_EQ(first["deliveredRecords"].Int(), 150);
  EXPECT_EQ(second["deliveredRecords"].Int(), 50);
  EXPECT_EQ(first["lateRecords"].Int(), 0);
  if (windowMs > 0) {
    EXPECT_NE(summary.find("delivered: in time order (200 records)"), std::string::npos) << summary;
    EXPECT_EQ(second["lateRecords"].Int(), 0);
    EXPECT_EQ(order["deliveredOutOfOrder"].Int(), 0);
    EXPECT_LT(json["wallSeconds"].number, windowMs / 1000.0) << "the drain waited out the window";
    return;
  }
  EXPECT_NE(summary.find("delivered: NOT in time order: 50 of 200"), std::string::npos) << summary;
  // The client's late records are the tool's own count of records delivered
  // after a later one, and as late.
  EXPECT_EQ(second["lateRecords"].Int(), 50);
  EXPECT_EQ(order["deliveredOutOfOrder"].Int(), 50);
  EXPECT_GT(second["maxLatenessUs"].Int(), 1'000'000);
  EXPECT_EQ(second["maxLatenessUs"].Int(), order["largestStepBackUs"].Int());
  EXPECT_EQ(session["client"]["lateRecords"].Int(), 50);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, VantuAudioEndToEndWindowTest, ::testing::Values(0, 20000),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("NoWindow")
                                                   : std::string("Window20s");
                         });

// IPv6 on loopback: --bind ::1 takes packets from an IPv6 sender.
TEST(VantuAudioEndToEndTest, Rtp_BindsToIpv6Loopback) {
  TempDir dir;
  Receiver receiver;
  ASSERT_TRUE(receiver.Start(dir, {}, "::1"));
  UdpSocket sender;
  std::string error;
  ASSERT_TRUE(sender.Bind("::1", 0, error)) << error;
  std::vector<uint8_t> payload(160);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = EncodeMuLaw(static_cast<int16_t>(i * 100));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(sender.SendTo(
        "::1", receiver.port,
        RtpPacket(0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160, 0x0F, payload)));
  }
  std::string summary, errors;
  EXPECT_EQ(receiver.Stop(summary, errors), StoppedBySigint) << errors;
  const WavData wav = LoadWav(dir / "received" / "ssrc-0000000F.wav");
  ASSERT_EQ(wav.samples.size(), 480u);
  for (size_t i = 0; i < 160; ++i) EXPECT_EQ(wav.samples[i], DecodeMuLaw(payload[i])) << i;
}

// A symbolic link planted where a WAV file is written (its ".part" name) is
// replaced, never followed: what it points to stays as it was.
TEST(VantuAudioEndToEndTest, Rtp_PartFileName_IsNeverFollowedAsALink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "received");
  { std::ofstream(dir / "victim") << "keep"; }
  std::filesystem::create_symlink(dir / "victim", dir / "received" / "ssrc-00000010.wav.part");
  Receiver receiver;
  ASSERT_TRUE(receiver.Start(dir, {}));
  UdpSocket sender;
  std::string error;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(sender.SendTo("127.0.0.1", receiver.port,
                              RtpPacket(0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160,
                                        0x10, std::vector<uint8_t>(160, 0x12))));
  }
  std::string summary, errors;
  EXPECT_EQ(receiver.Stop(summary, errors), StoppedBySigint) << errors;
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
  const std::filesystem::path wav = dir / "received" / "ssrc-00000010.wav";
  EXPECT_FALSE(std::filesystem::is_symlink(wav));
  EXPECT_EQ(LoadWav(wav).samples.size(), 480u);
}

// A file that could not be written (here the file size limit stands for a
// full disk): the summary says it was not written, the error is told once,
// the run fails, and nothing is left of the file.
TEST(VantuAudioEndToEndTest, Rtp_FileThatCouldNotBeWritten_IsNotListed_AndItsErrorIsToldOnce) {
  TempDir dir;
  Receiver receiver;
  ASSERT_TRUE(receiver.Start(dir, {"--pt", "96=l16:8000", "--reorder-ms", "0"}, "127.0.0.1",
                             {"prlimit", "--fsize=30000", "--"}));
  UdpSocket sender;
  std::string error;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  // 4 s of L16: 64000 bytes, more than the limit.
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(
        sender.SendTo("127.0.0.1", receiver.port,
                      RtpPacket(96, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160, 0x11,
                                std::vector<uint8_t>(320, static_cast<uint8_t>(k)))));
    if (k % 20 == 19) std::this_thread::sleep_for(milliseconds(5));
  }
  std::string summary, errors;
  EXPECT_EQ(receiver.Stop(summary, errors), 1) << errors << summary;
  const std::string name = "ssrc-00000011.wav";
  const size_t first = errors.find("cannot write");
  ASSERT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find("cannot write", first + 1), std::string::npos) << errors;
  EXPECT_NE(summary.find(name + " NOT WRITTEN"), std::string::npos) << summary;
  EXPECT_TRUE(FilesIn(dir / "received").empty());
}

// A reader of the standard output that goes away (vantu-audio demo | head)
// ends the demo by SIGPIPE, and no ".part" file is left behind.
TEST(VantuAudioEndToEndTest, Demo_WhoseReaderGoesAway_LeavesNoPartFiles) {
  TempDir dir;
  Subprocess demo;
  std::string error;
  ASSERT_TRUE(
      demo.Start({VANTU_AUDIO_EXE, "demo", "--out", (dir / "demo").string(), "--duration", "3"},
                 (dir / "stderr.txt").string(), error))
      << error;
  ASSERT_TRUE(demo.ReadLine(milliseconds(10000)).has_value());
  demo.CloseOutput();
  EXPECT_EQ(demo.Wait(milliseconds(30000)), 128 + SIGPIPE);
  EXPECT_TRUE(FilesIn(dir / "demo").empty());
}

// A second stop signal before the receiver has completed its files ends it
// at once, by that signal, and no ".part" file is left behind. The receiver
// is held stopped (SIGSTOP) while both come, so that the second is there
// before the first could have been acted on, whatever the machine's load.
TEST(VantuAudioEndToEndTest, Rtp_SecondStopSignal_EndsAtOnce_AndLeavesNoPartFiles) {
  TempDir dir;
  Receiver receiver;
  ASSERT_TRUE(receiver.Start(dir, {}));
  UdpSocket sender;
  std::string error;
  ASSERT_TRUE(sender.Bind("127.0.0.1", 0, error)) << error;
  for (int k = 0; k < 10; ++k) {
    ASSERT_TRUE(sender.SendTo("127.0.0.1", receiver.port,
                              RtpPacket(0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 160,
                                        0x12, std::vector<uint8_t>(160, 0x33))));
  }
  // The file exists (as .part) once the first record was delivered.
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (FilesIn(dir / "received").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(FilesIn(dir / "received").empty());
  receiver.process.Signal(SIGSTOP);
  receiver.process.Signal(SIGINT);
  receiver.process.Signal(SIGTERM);
  receiver.process.Signal(SIGCONT);
  // Which of the two is taken as the second is the kernel's choice.
  const int code = receiver.process.Wait(milliseconds(10000));
  EXPECT_TRUE(code == StoppedBySigint || code == 128 + SIGTERM) << code;
  EXPECT_TRUE(FilesIn(dir / "received").empty());
}

}  // namespace
}  // namespace Vantu::Tool
