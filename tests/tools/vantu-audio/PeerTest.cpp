// vantu-audio against real peers on the loopback address: GStreamer's RTSP
// server as the camera (rtsp_server.py), FFmpeg as an RTP sender, and a
// relay that does to the packets what a network does (rtp_relay.py). Every
// peer is started by its test, bounded in time and stopped.
#include "Subprocess.h"
#include "TempDir.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Vantu::Tool {
namespace {

using namespace TestSupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string Python = "/usr/bin/python3";
const std::string ServerScript = std::string(VANTU_TEST_SCRIPTS) + "/rtsp_server.py";
const std::string RelayScript = std::string(VANTU_TEST_SCRIPTS) + "/rtp_relay.py";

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
  // The wall-clock time of the pipeline's running time 0, once it plays.
  int64_t ReadOrigin() {
    const std::optional<std::string> line = process.ReadLine(milliseconds(15000));
    if (!line || line->rfind("origin ", 0) != 0) {
      ADD_FAILURE() << "no origin from the server: " << line.value_or("(nothing)") << "\n"
                    << ReadFile(errFile);
      return 0;
    }
    return std::stoll(line->substr(7));
  }
  std::string url;

 private:
  Subprocess process;
  std::string errFile;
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

}  // namespace
}  // namespace Vantu::Tool
