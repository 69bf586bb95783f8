// The codec plug-ins print nothing, and leave FFmpeg's process-wide log
// settings (level, callback) to the host: damaged records of every format
// are decoded through DecodeStream with the process's standard error going
// to a file, which must stay empty, with FFmpeg's log level at its default
// and at the most verbose level a host can set; and a host's own log
// callback stays in place, seeing the avcodec plug-in's messages only at
// levels above every level a host logs at. On Linux this test links
// libavutil itself, the same library that the avcodec plug-in loads
// (VANTU_TEST_HOST_FFMPEG). On Windows the plug-in links a static FFmpeg of
// its own, whose settings no host reaches: there the damaged records must
// print nothing at its default level.
#include "CodecTestSupport.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>

#ifdef VANTU_TEST_HOST_FFMPEG
extern "C" {
#include <libavutil/log.h>
}
#endif

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace VantuTest;
using Vantu::AudioEncDesc;

// Standard error (the file descriptor, which FFmpeg's default callback and
// libopus write to through stdio) goes to a temporary file from
// construction until Finish.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file = std::tmpfile();
    saved = dup(STDERR_FILENO);
    EXPECT_NE(nullptr, file);
    EXPECT_GE(saved, 0);
    if (file != nullptr && saved >= 0) {
      EXPECT_GE(dup2(fileno(file), STDERR_FILENO), 0);
    }
  }
  ~StderrCapture() { Finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts standard error back and returns what was written meanwhile.
  std::string Finish() {
    std::string text;
    if (saved < 0) return text;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    saved = -1;
    if (file == nullptr) return text;
    std::rewind(file);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    file = nullptr;
    return text;
  }

 private:
  std::FILE* file = nullptr;
  int saved = -1;
};

Bytes Random(std::mt19937& random, size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// `header` followed by random bytes up to `size`: a frame that passes the
// plug-in's framing check and that the decoder then finds damaged.
Bytes Frame(std::mt19937& random, const Bytes& header, size_t size) {
  Bytes frame = header;
  const Bytes body = Random(random, size - header.size());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// An ADTS header of AAC-LC at 48000 Hz, one channel, for a frame of `size`
// bytes (header included), without CRC.
Bytes AdtsHeader(size_t size) {
  return {0xFF,
          0xF1,
          0x4C,
          static_cast<uint8_t>(0x40 | ((size >> 11) & 0x03)),
          static_cast<uint8_t>(size >> 3),
          static_cast<uint8_t>(((size & 0x07) << 5) | 0x1F),
          0xFC};
}

struct Damaged {
  const char* what;
  uint16_t codec;
  uint32_t rate;
  uint8_t channels;
  uint8_t bits;
  uint8_t framing;
  std::vector<Bytes> records;
};

// Records of every format the plug-ins decode, damaged as a network damages
// them: frames with their headers intact and garbage behind, garbage alone,
// records that end inside a G.726 group, malformed Opus packets.
std::vector<Damaged> DamagedRecords() {
  std::mt19937 random(1710);
  std::vector<Damaged> all;
  const auto add = [&](const char* what, uint16_t codec, uint32_t rate, uint8_t channels,
                       uint8_t bits, uint8_t framing, std::vector<Bytes> records) {
    all.push_back({what, codec, rate, channels, bits, framing, std::move(records)});
  };
  std::vector<Bytes> adts, raw, mp2, mp3, bytes, opus;
  for (int i = 0; i < 12; ++i) {
    const size_t size = 120 + 29 * static_cast<size_t>(i);
    adts.push_back(Frame(random, AdtsHeader(size), size));
    raw.push_back(Random(random, size));
    // MPEG-1 at 48000 Hz, one channel, no CRC: layer II at 192 kbit/s is 576
    // bytes a frame, layer III at 128 kbit/s 384.
    mp2.push_back(Frame(random, {0xFF, 0xFD, 0xA4, 0xC0}, 576));
    mp3.push_back(Frame(random, {0xFF, 0xFB, 0x94, 0xC0}, 384));
    bytes.push_back(Random(random, 161 + static_cast<size_t>(i)));
    opus.push_back(Random(random, 1 + 13 * static_cast<size_t>(i)));
  }
  opus.push_back({0xFB});
  opus.push_back({0xFA, 0x10, 0x00});
  add("AAC ADTS", Vantu::AudioCodecAac, 48000, 1, 0, Vantu::AudioFramingAacAdts, adts);
  add("AAC raw", Vantu::AudioCodecAac, 48000, 1, 0, Vantu::AudioFramingAacRaw, raw);
  add("MP2", Vantu::AudioCodecMp2, 48000, 1, 0, 0, mp2);
  add("MP3", Vantu::AudioCodecMp3, 48000, 1, 0, 0, mp3);
  for (uint8_t b = 2; b <= 5; ++b) {
    add("G.726 LSB first", Vantu::AudioCodecG726, 8000, 1, b, Vantu::AudioFramingG726LsbFirst,
        bytes);
    add("G.726 MSB first", Vantu::AudioCodecG726, 8000, 1, b, Vantu::AudioFramingG726MsbFirst,
        bytes);
  }
  add("G.722", Vantu::AudioCodecG722, 16000, 1, 0, 0, bytes);
  add("L16 16000 Hz", Vantu::AudioCodecL16, 16000, 1, 0, Vantu::AudioFramingL16BigEndian, bytes);
  add("mu-law 16000 Hz stereo", Vantu::AudioCodecPcmu, 16000, 2, 0, 0, bytes);
  add("A-law 8000 Hz stereo", Vantu::AudioCodecPcma, 8000, 2, 0, 0, bytes);
  add("G.711 mu-law", Vantu::AudioCodecPcmu, 8000, 1, 0, 0, bytes);
  add("G.711 A-law", Vantu::AudioCodecPcma, 8000, 1, 0, 0, bytes);
  add("Opus", Vantu::AudioCodecOpus, 48000, 1, 0, 0, opus);
  return all;
}

// Decodes every damaged record on a source of its own per format; the
// results must be those of a decoder that exists (never "no decoder").
void DecodeDamagedRecords(DecodingHost& host) {
  uint8_t source = 1;
  for (const Damaged& d : DamagedRecords()) {
    AudioEncDesc desc;
    Vantu::SetAudioFormat(desc, d.codec, d.rate, d.channels, d.bits, d.framing);
    int64_t timestamp = 0;
    for (const Bytes& record : d.records) {
      const int result = host.Decode(desc, source, timestamp++, record, nullptr);
      EXPECT_TRUE(result == Vantu::ResultOk || result == Vantu::ResultFrameDamaged)
          << d.what << " " << int{d.bits} << ": " << result;
    }
    ++source;
  }
}

#ifdef VANTU_TEST_HOST_FFMPEG
// Puts FFmpeg's log level back as it was.
class LogLevelKeeper {
 public:
  LogLevelKeeper() : level(av_log_get_level()) {}
  ~LogLevelKeeper() { av_log_set_level(level); }
  LogLevelKeeper(const LogLevelKeeper&) = delete;
  LogLevelKeeper& operator=(const LogLevelKeeper&) = delete;

 private:
  const int level;
};

#endif

TEST(PluginLogging, DamagedRecords_PrintNothing_AtTheDefaultLogLevel) {
#ifdef VANTU_TEST_HOST_FFMPEG
  ASSERT_EQ(AV_LOG_INFO, av_log_get_level());
#endif
  StderrCapture capture;
  {
    DecodingHost host;
    DecodeDamagedRecords(host);
  }
  EXPECT_EQ("", capture.Finish());
#ifdef VANTU_TEST_HOST_FFMPEG
  EXPECT_EQ(AV_LOG_INFO, av_log_get_level());
#endif
}

#ifdef VANTU_TEST_HOST_FFMPEG
TEST(PluginLogging, DamagedRecords_PrintNothing_WhenTheHostLogsEverything) {
  const LogLevelKeeper keeper;
  av_log_set_level(AV_LOG_TRACE);
  StderrCapture capture;
  {
    DecodingHost host;
    DecodeDamagedRecords(host);
  }
  EXPECT_EQ("", capture.Finish());
  EXPECT_EQ(AV_LOG_TRACE, av_log_get_level());
}

// What reached the host's callback: each message's context, level and text.
struct Logged {
  void* context;
  int level;
  std::string text;
};
std::vector<Logged> hostLog;

void HostLogCallback(void* context, int level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  hostLog.push_back({context, level, text});
}

// Puts FFmpeg's own callback back.
struct CallbackRestorer {
  ~CallbackRestorer() { av_log_set_callback(av_log_default_callback); }
};

// The host installs its callback before the plug-ins load. Afterwards it
// still gets its own messages as it logged them; the avcodec plug-in's
// decoders complain about the damaged frames (they do, at these inputs),
// each message at its level raised to 128 and more, so that it stays a
// valid level (0 to 255: FFmpeg's default callback keeps only the low 8
// bits) and lies above AV_LOG_TRACE, the most a host can log at.
TEST(PluginLogging, HostCallback_StaysInPlace_AndSeesThePluginOnlyAboveEveryLevel) {
  const CallbackRestorer restorer;
  const LogLevelKeeper keeper;
  hostLog.clear();
  av_log_set_callback(HostLogCallback);
  StderrCapture capture;
  {
    DecodingHost host;
    DecodeDamagedRecords(host);
    av_log(nullptr, AV_LOG_WARNING, "the host's own message\n");
  }
  EXPECT_EQ("", capture.Finish());

  ASSERT_FALSE(hostLog.empty());
  EXPECT_EQ(nullptr, hostLog.back().context);
  EXPECT_EQ(AV_LOG_WARNING, hostLog.back().level);
  EXPECT_EQ("the host's own message\n", hostLog.back().text);
  hostLog.pop_back();
  EXPECT_FALSE(hostLog.empty()) << "the damaged records made no decoder complain";
  for (const Logged& m : hostLog) {
    EXPECT_NE(nullptr, m.context) << m.text;
    EXPECT_GE(m.level, 128 + AV_LOG_FATAL) << m.text;
    EXPECT_LE(m.level, 128 + AV_LOG_TRACE) << m.text;
    EXPECT_GT(m.level, AV_LOG_TRACE) << m.text;
  }
  EXPECT_EQ(AV_LOG_INFO, av_log_get_level());
}

#endif

}  // namespace
