// vantu-audio against real peers on the loopback address: GStreamer's RTSP
// server as the camera (rtsp_server.py), FFmpeg as an RTP sender, and a
// relay that does to the packets what a network does (rtp_relay.py). Every
// peer is started by its test, bounded in time and stopped.
#include "Subprocess.h"
#include "TempDir.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vantu::Tool {
namespace {

using namespace TestSupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string Python = "/usr/bin/python3";
const std::string ServerScript = std::string(VANTU_TEST_SCRIPTS) + "/rtsp_server.py";
const std::string RelayScript = std::string(VANTU_TEST_SCRIPTS) + "/rtp_relay.py";
const std::string DelayScript = std::string(VANTU_TEST_SCRIPTS) + "/tcp_delay.py";

// The signal of every server: a tone whose period is no whole number of
// samples, so that a stretch of it is found in the reference at one place.
std::string Source(int rate) {
  return "audiotestsrc name=src is-live=true wave=sine freq=437.3 volume=0.5 samplesperbuffer=" +
         std::to_string(rate / 50) + " ! audio/x-raw,format=S16LE,rate=" + std::to_string(rate) +
         ",channels=1";
}

struct CodecRow {
  const char* name;
  int rate;
  const char* encoder;
  const char* payloader;
  const char* decoder;
  const char* codecName;  // as the summary names it
  bool exact;             // bit-exact against the reference decode
  double minSnrDb;        // otherwise: the measured figure less about 6 dB
};

// An RTSP server serving `row`'s pipeline; stopped (killed) with the test.
class RtspServer {
 public:
  bool Start(const CodecRow& row, const TempDir& dir, const std::string& name,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {Python,       ServerScript, "--source",    Source(row.rate),
                                     "--encoder",  row.encoder,  "--payloader", row.payloader,
                                     "--lifetime", "40"};
    args.insert(args.end(), extra.begin(), extra.end());
    errFile = (dir / (name + "-stderr.txt")).string();
    std::string error;
    if (!process.Start(args, errFile, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const std::optional<std::string> line = process.ReadLine(milliseconds(15000));
    if (!line || line->rfind("port ", 0) != 0) {
      ADD_FAILURE() << "the RTSP server did not start: " << line.value_or("(nothing)") << "\n"
                    << ReadFile(errFile);
      return false;
    }
    url = "rtsp://127.0.0.1:" + line->substr(5) + "/audio";
    return true;
  }
  // The wall-clock time (microseconds since 1970) at which the sample with
  // RTP timestamp `timestamp` was captured, as the server tells it: from the
  // first packet that it sent, on its RTP clock of `clockRate` ticks a
  // second (which runs on without a break from there); 0 when it told none.
  int64_t CaptureTimeOf(uint32_t timestamp, uint32_t clockRate) {
    while (!firstSent) {
      const std::optional<std::string> line = process.ReadLine(milliseconds(2000));
      if (!line) return 0;
      unsigned long ts = 0;
      long long us = 0;
      if (std::sscanf(line->c_str(), "rtp %lu %lld", &ts, &us) == 2) {
        firstSent = {static_cast<uint32_t>(ts), us};
      }
    }
    const auto ticks = static_cast<int32_t>(timestamp - firstSent->first);
    return firstSent->second + int64_t{ticks} * 1'000'000 / clockRate;
  }
  std::string url;

 private:
  Subprocess process;
  std::string errFile;
  std::optional<std::pair<uint32_t, int64_t>> firstSent;  // RTP timestamp, capture
};

// The reference decode of `row`'s signal: the same source and encoder, and
// GStreamer's decoder, brought to 8000 Hz.
std::vector<int16_t> ReferenceDecode(const CodecRow& row, const TempDir& dir, double secondsLong) {
  const std::filesystem::path wav = dir / "reference.wav";
  std::string out, err;
  const int code = RunProgram(
      {Python, ServerScript, "--source", Source(row.rate), "--encoder", row.encoder, "--decoder",
       row.decoder, "--reference", wav.string(), "--seconds", std::to_string(secondsLong)},
      dir / "reference-stderr.txt", out, err);
  EXPECT_EQ(code, 0) << err;
  return LoadSamples(wav);
}

// Runs `vantu-audio rtsp` on `urls` to its end (--duration).
int RunRtsp(const std::vector<std::string>& urls, const TempDir& dir, bool tcp,
            const std::vector<std::string>& extra, std::string& summary, std::string& errors) {
  std::vector<std::string> args = {VANTU_AUDIO_EXE, "rtsp"};
  args.insert(args.end(), urls.begin(), urls.end());
  args.insert(args.end(), {"--transport", tcp ? "tcp" : "udp", "--out", (dir / "out").string(),
                           "--stats-json", (dir / "stats.json").string(), "--quiet"});
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProgram(args, dir / "tool-stderr.txt", summary, errors, seconds(60));
}

const CodecRow Codecs[] = {
    {"Pcmu", 8000, "mulawenc", "rtppcmupay", "mulawdec", "mu-law", true, 0},
    {"Pcma", 8000, "alawenc", "rtppcmapay", "alawdec", "a-law", true, 0},
    // GStreamer's payloader packs G.726 as RFC 3551 has it only when told
    // to: by default it sends AAL2's packing under RFC 3551's name. The
    // session joins the camera's stream a little after its first sample,
    // where the reference decoder's state differs: a figure, not equality.
    {"G726_32", 8000, "avenc_g726 bitrate=32000", "rtpg726pay force-aal2=false max-ptime=20000000",
     "avdec_g726", "g726-32", false, 36},
    {"Aac16k", 16000, "audioconvert ! avenc_aac bitrate=64000", "rtpmp4gpay", "avdec_aac", "aac",
     false, 58},
    {"AacLatm16k", 16000, "audioconvert ! avenc_aac bitrate=64000", "rtpmp4apay", "avdec_aac",
     "aac", false, 58},
    // libopus decodes at 8000 Hz here, at 48000 Hz in the reference.
    {"Opus48k", 48000, "opusenc bitrate=48000", "rtpopuspay", "opusdec", "opus", false, 34},
};

struct PeerCase {
  CodecRow codec;
  bool tcp;
};

class RtspCameraTest : public ::testing::TestWithParam<PeerCase> {};

// One camera, one codec, one transport: the WAV is the reference decode of
// the same signal (sample for sample where the codec path allows it), the
// network lost nothing, and the source was timed by its sender reports.
TEST_P(RtspCameraTest, Wav_MatchesTheReferenceDecode) {
  const CodecRow& row = GetParam().codec;
  TempDir dir;
  const std::vector<int16_t> reference = ReferenceDecode(row, dir, 8);
  ASSERT_GT(reference.size(), 60000u);
  RtspServer server;
  ASSERT_TRUE(server.Start(row, dir, "server"));
  std::string summary, errors;
  ASSERT_EQ(RunRtsp({server.url}, dir, GetParam().tcp, {"--duration", "3"}, summary, errors), 0)
      << errors << summary;
  const std::vector<std::filesystem::path> wavs = WavFiles(dir / "out");
  ASSERT_EQ(wavs.size(), 1u) << summary;
  const std::vector<int16_t> received = LoadSamples(wavs[0]);
  ASSERT_GT(received.size(), 16000u) << summary;

  const Json stats = LoadJson(dir / "stats.json");
  const Json& source = stats["sources"][0];
  EXPECT_EQ(source["codec"].text, row.codecName);
  EXPECT_EQ(source["clock"].text, "RTCP sender reports");
  EXPECT_GT(source["network"]["received"].Int(), 20);
  EXPECT_EQ(source["network"]["lost"].Int(), 0);
  EXPECT_EQ(source["records"]["damaged"].Int(), 0);

  const char* transport = GetParam().tcp ? "TCP" : "UDP";
  if (row.exact) {
    const long start = FindExactStart(received, reference);
    ASSERT_GE(start, 0) << "the received audio matches no part of the reference\n" << summary;
    const size_t overlap = std::min(received.size(), reference.size() - static_cast<size_t>(start));
    size_t mismatches = 0;
    for (size_t i = 0; i < overlap; ++i) {
      if (received[i] != reference[static_cast<size_t>(start) + i]) ++mismatches;
    }
    EXPECT_EQ(overlap, received.size());
    EXPECT_EQ(mismatches, 0u) << "of " << overlap << " samples";
    std::printf("[figure] %s over %s: %zu of %zu samples equal to the reference (bit-exact: %s)\n",
                row.name, transport, overlap - mismatches, overlap, mismatches == 0 ? "yes" : "no");
    return;
  }
  // The first 300 ms are left out: the session joins the camera's stream
  // where it is (up to a second after its first sample), and a decoder that
  // starts there needs a frame or two.
  const Match match = BestMatch(received, reference, 0, 8000, 2400);
  std::printf("[figure] %s over %s: SNR %.1f dB against the reference, lag %ld samples\n", row.name,
              transport, match.snrDb, match.lag);
  EXPECT_GE(match.snrDb, row.minSnrDb) << "lag " << match.lag << "\n" << summary;
}

std::vector<PeerCase> AllCases() {
  std::vector<PeerCase> cases;
  for (const CodecRow& row : Codecs) {
    cases.push_back({row, false});
    cases.push_back({row, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(CodecsAndTransports, RtspCameraTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& param) {
                           return std::string(param.param.codec.name) +
                                  (param.param.tcp ? "_Tcp" : "_Udp");
                         });

// Two cameras at once, each with its own clock (one server's pipeline runs
// on the monotonic clock, the other's on the real-time clock; each RTP clock
// starts where it likes), the second behind a link that delays what it
// sends by 400 ms (RTP over TCP through tcp_delay.py). Each server tells
// when the audio of each packet was captured. Placed by arrival, the second
// camera's audio would be 400 ms late; placed by the sender reports, each
// source's file starts where its first packet was captured, on this
// machine's clock, which the servers share, and the two are as far apart as
// they were captured.
TEST(RtspTwoCamerasTest, SenderReports_PlaceBothWhereTheyWereCaptured) {
  TempDir dir;
  RtspServer servers[2];
  ASSERT_TRUE(servers[0].Start(Codecs[0], dir, "server-a", {"--clock", "monotonic"}));
  ASSERT_TRUE(servers[1].Start(Codecs[1], dir, "server-b", {"--clock", "realtime"}));
  const std::string& urlB = servers[1].url;
  const std::string portB = urlB.substr(urlB.rfind(':') + 1, urlB.rfind('/') - urlB.rfind(':') - 1);
  Subprocess delay;
  std::string error;
  ASSERT_TRUE(
      delay.Start({Python, DelayScript, "--to", portB, "--delay-ms", "400", "--lifetime", "40"},
                  (dir / "delay-stderr.txt").string(), error))
      << error;
  const std::optional<std::string> delayPort = delay.ReadLine(milliseconds(10000));
  ASSERT_TRUE(delayPort && delayPort->rfind("port ", 0) == 0) << ReadFile(dir / "delay-stderr.txt");
  const std::string delayedUrl = "rtsp://127.0.0.1:" + delayPort->substr(5) + "/audio";
  std::string summary, errors;
  ASSERT_EQ(RunRtsp({servers[0].url, delayedUrl}, dir, true, {"--duration", "4"}, summary, errors),
            0)
      << errors << summary;

  const Json stats = LoadJson(dir / "stats.json");
  ASSERT_EQ(stats["sources"].items.size(), 2u) << summary;
  const int64_t runOriginUs = stats["realtimeOriginUs"].Int();
  int64_t placedUs[2] = {};
  int64_t capturedUs[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    const Json& source = stats["sources"][i];
    SCOPED_TRACE(source["name"].text);
    EXPECT_EQ(source["clock"].text, "RTCP sender reports");
    const size_t camera = source["codec"].text == "mu-law" ? 0 : 1;
    for (const Json& output : stats["outputs"].items) {
      if (output["file"].text == source["file"].text) placedUs[camera] = output["startUs"].Int();
    }
    const auto first = static_cast<uint32_t>(source["network"]["firstTimestamp"].number);
    const int64_t captured =
        servers[camera].CaptureTimeOf(first, static_cast<uint32_t>(Codecs[camera].rate));
    ASSERT_NE(captured, 0) << "the server did not tell the capture of timestamp " << first;
    capturedUs[camera] = captured - runOriginUs;
    // Within 10 ms (measured: within 0.2 ms); by arrival, the second camera
    // would be 400 ms off.
    EXPECT_NEAR(static_cast<double>(placedUs[camera]), static_cast<double>(capturedUs[camera]),
                10000)
        << "camera " << camera;
  }
  const int64_t placedOffsetUs = placedUs[1] - placedUs[0];
  const int64_t capturedOffsetUs = capturedUs[1] - capturedUs[0];
  std::printf(
      "[figure] two cameras: the second's first sample after the first's by %.2f ms as "
      "placed, %.2f ms as captured (the second's packets arrive 400 ms late)\n",
      static_cast<double>(placedOffsetUs) / 1000, static_cast<double>(capturedOffsetUs) / 1000);
  EXPECT_NEAR(static_cast<double>(placedOffsetUs), static_cast<double>(capturedOffsetUs), 10000)
      << summary;
}

// FFmpeg sends Opus through a relay that drops, duplicates, swaps, delays
// and damages packets (with a fixed seed) to `vantu-audio sdp`: the counts
// are what the relay did, the run ends well, and the WAV is as long as what
// was sent, with silence, 20 ms each, exactly where the packets that did not
// make it belong.
TEST(RtpRelayTest, Counts_AreWhatTheRelayDid_AndLostFramesAreSilenceInPlace) {
  TempDir dir;
  const uint16_t toolPort = FreeUdpPortPair();
  const uint16_t relayPort = FreeUdpPortPair();
  ASSERT_NE(toolPort, 0);
  ASSERT_NE(relayPort, 0);
  ASSERT_NE(toolPort, relayPort);
  const std::filesystem::path sdp = dir / "session.sdp";
  {
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=relay\r\nc=IN IP4 127.0.0.1\r\n"
                          "t=0 0\r\nm=audio "
                       << toolPort << " RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n";
  }
  Subprocess tool;
  std::string error;
  const std::string toolErr = (dir / "tool-stderr.txt").string();
  ASSERT_TRUE(tool.Start(
      {VANTU_AUDIO_EXE, "sdp", sdp.string(), "--out", (dir / "out").string(), "--stats-json",
       (dir / "stats.json").string(), "--reorder-ms", "100", "--duration", "30", "--quiet"},
      toolErr, error))
      << error;
  const std::optional<std::string> listening = tool.ReadLine(milliseconds(10000));
  ASSERT_TRUE(listening && listening->rfind("listening on", 0) == 0) << ReadFile(toolErr);

  Subprocess relay;
  const std::filesystem::path relayReport = dir / "relay.json";
  ASSERT_TRUE(relay.Start({Python,           RelayScript,
                           "--listen",       std::to_string(relayPort),
                           "--to",           std::to_string(toolPort),
                           "--seed",         "7",
                           "--drop",         "0.05",
                           "--duplicate",    "0.04",
                           "--swap",         "0.04",
                           "--late",         "0.03",
                           "--late-ms",      "300",
                           "--damage",       "0.04",
                           "--first-packet", "5",
                           "--last-packet",  "140",
                           "--lifetime",     "30",
                           "--report",       relayReport.string()},
                          (dir / "relay-stderr.txt").string(), error))
      << error;
  const std::optional<std::string> ready = relay.ReadLine(milliseconds(10000));
  ASSERT_TRUE(ready && *ready == "ready") << ReadFile(dir / "relay-stderr.txt");

  // 3 s of Opus in 20 ms packets: 150 packets and one for the encoder's
  // delay.
  std::string out, err;
  ASSERT_EQ(RunProgram({"ffmpeg",
                        "-hide_banner",
                        "-nostdin",
                        "-loglevel",
                        "error",
                        "-re",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:duration=3",
                        "-ar",
                        "48000",
                        "-ac",
                        "1",
                        "-c:a",
                        "libopus",
                        "-b:a",
                        "32k",
                        "-frame_duration",
                        "20",
                        "-payload_type",
                        "97",
                        "-f",
                        "rtp",
                        "rtp://127.0.0.1:" + std::to_string(relayPort)},
                       dir / "ffmpeg-stderr.txt", out, err),
            0)
      << err;
  // The late packets follow 300 ms on; then the relay tells what it did.
  std::this_thread::sleep_for(milliseconds(600));
  relay.Signal(SIGTERM);
  ASSERT_EQ(relay.Wait(milliseconds(10000)), 0);
  tool.Signal(SIGINT);
  const std::string summary = tool.ReadRest();
  ASSERT_EQ(tool.Wait(milliseconds(30000)), 128 + SIGINT) << ReadFile(toolErr) << summary;

  const Json did = LoadJson(relayReport);
  const Json stats = LoadJson(dir / "stats.json");
  ASSERT_EQ(stats["sources"].items.size(), 1u) << summary;
  const Json& network = stats["sources"][0]["network"];
  const Json& records = stats["sources"][0]["records"];
  // 3 s and the encoder's delay.
  EXPECT_GE(did["packets"].Int(), 150);
  EXPECT_GT(did["dropped"].Int(), 0);
  EXPECT_GT(did["duplicated"].Int(), 0);
  EXPECT_GT(did["swapped"].Int(), 0);
  EXPECT_GT(did["late"].Int(), 0);
  EXPECT_GT(did["damaged"].Int(), 0);
  EXPECT_EQ(network["received"].Int(), did["sent"].Int());
  EXPECT_EQ(network["expected"].Int(), did["packets"].Int());
  // RFC 3550 A.3: expected less received, duplicates included.
  EXPECT_EQ(network["lost"].Int(), did["dropped"].Int() - did["duplicated"].Int());
  EXPECT_EQ(network["duplicated"].Int(), did["duplicated"].Int());
  EXPECT_EQ(network["reordered"].Int(), did["swapped"].Int() + did["late"].Int());
  EXPECT_EQ(network["late"].Int(), did["late"].Int());
  EXPECT_EQ(network["damaged"].Int(), did["damaged"].Int());
  EXPECT_EQ(records["damaged"].Int(), did["damaged"].Int());
  EXPECT_GT(network["jitterMs"].number, 0);
  std::printf(
      "[figure] relay: %lld packets, dropped %lld, duplicated %lld, swapped %lld, late %lld, "
      "damaged %lld; tool: received %lld, lost %lld, duplicated %lld, reordered %lld, late "
      "%lld, damaged %lld, jitter %.2f ms\n",
      static_cast<long long>(did["packets"].Int()), static_cast<long long>(did["dropped"].Int()),
      static_cast<long long>(did["duplicated"].Int()), static_cast<long long>(did["swapped"].Int()),
      static_cast<long long>(did["late"].Int()), static_cast<long long>(did["damaged"].Int()),
      static_cast<long long>(network["received"].Int()),
      static_cast<long long>(network["lost"].Int()),
      static_cast<long long>(network["duplicated"].Int()),
      static_cast<long long>(network["reordered"].Int()),
      static_cast<long long>(network["late"].Int()),
      static_cast<long long>(network["damaged"].Int()), network["jitterMs"].number);

  const std::vector<std::filesystem::path> wavs = WavFiles(dir / "out");
  ASSERT_EQ(wavs.size(), 1u);
  const std::vector<int16_t> samples = LoadSamples(wavs[0]);
  EXPECT_EQ(static_cast<int64_t>(samples.size()), did["packets"].Int() * 160);
  size_t silentFrames = 0;
  for (size_t f = 0; f + 160 <= samples.size(); f += 160) {
    if (std::all_of(samples.begin() + static_cast<long>(f),
                    samples.begin() + static_cast<long>(f + 160),
                    [](int16_t v) { return v == 0; })) {
      ++silentFrames;
    }
  }
  EXPECT_EQ(static_cast<int64_t>(silentFrames),
            did["dropped"].Int() + did["late"].Int() + did["damaged"].Int());
}

// A camera that asks for credentials: the URL's user and password open the
// session, and appear nowhere in what the tool prints or writes.
TEST(RtspCredentialsTest, UrlCredentials_OpenTheSession_AndAreNeverPrinted) {
  TempDir dir;
  RtspServer server;
  ASSERT_TRUE(server.Start(Codecs[0], dir, "server", {"--user", "viewer:S3cr3tPw"}));
  const std::string withCredentials = "rtsp://viewer:S3cr3tPw@" + server.url.substr(7);
  std::string summary, errors;
  ASSERT_EQ(RunRtsp({withCredentials}, dir, false, {"--duration", "2"}, summary, errors), 0)
      << errors << summary;
  EXPECT_EQ(WavFiles(dir / "out").size(), 1u) << summary;
  const std::string json = ReadFile(dir / "stats.json");
  for (const std::string* text : std::vector<const std::string*>{&summary, &errors, &json}) {
    EXPECT_EQ(text->find("S3cr3tPw"), std::string::npos) << *text;
    EXPECT_EQ(text->find("viewer"), std::string::npos) << *text;
  }
  EXPECT_NE(summary.find(server.url), std::string::npos) << summary;

  // Without them the session is refused, and the run fails saying so.
  TempDir other;
  EXPECT_EQ(RunRtsp({server.url}, other, false, {"--duration", "2"}, summary, errors), 1);
  EXPECT_NE(errors.find(server.url), std::string::npos) << errors;
}

}  // namespace
}  // namespace Vantu::Tool
