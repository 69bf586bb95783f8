// Makes the references of the codec plug-in tests (CodecReferences.h): runs
// Debian's tools on the test signal and writes each stream's records and the
// tools' decoding into the references folder.
//
//   vantu-codec-references FOLDER GROUP...
//
// GROUP is g711, opus, avcodec (the formats) or avcodec-streams (the G.726
// splits, the G.726 comparison with sox, the rate change, the frames of the
// bad-input tests). Each group is one CTest fixture. A missing tool or a
// failing one ends the program with status 1 and the command on the standard
// error. Built for the build machine only (POSIX: mkdtemp, popen).
#include "CodecReferences.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace VantuTest;
namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantu-codec-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a temporary folder");
    dir = pattern;
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(dir, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

void RequireTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      Fail(std::string("reference tool '") + tool + "' is not installed (./run test installs it)");
    }
  }
}

// Runs `command` through the shell; its standard output, when it exits
// with 0.
std::string Run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) Fail("cannot run: " + command);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) {
    Fail("exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
         " of: " + command);
  }
  return text;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) Fail("cannot write " + path);
}

Samples ReadSamples(const std::string& path) { return ToSamples(ReadFile(path)); }

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A 16-bit PCM WAV file of interleaved `samples`.
void WriteWav(const std::string& path, const Samples& samples, int rate, int channels) {
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  Bytes wav;
  wav.reserve(44 + size_t{dataSize});
  PutTag(wav, "RIFF");
  Put32(wav, 36 + dataSize);
  PutTag(wav, "WAVE");
  PutTag(wav, "fmt ");
  Put32(wav, 16);
  Put16(wav, 1);  // PCM
  Put16(wav, static_cast<uint32_t>(channels));
  Put32(wav, static_cast<uint32_t>(rate));
  Put32(wav, static_cast<uint32_t>(rate * channels * 2));
  Put16(wav, static_cast<uint32_t>(channels * 2));
  Put16(wav, 16);
  PutTag(wav, "data");
  Put32(wav, dataSize);
  for (int16_t s : samples) Put16(wav, static_cast<uint16_t>(s));
  WriteFile(path, wav);
}

// The frames of an encoded file as ffprobe's demuxer of `format` cuts them:
// each frame's bytes, which must cover the file exactly.
std::vector<Bytes> ProbeFrames(const std::string& path, const std::string& format) {
  const std::string listing =
      Run("ffprobe -v error -f " + format + " -show_entries packet=pos,size -of csv=p=0 " + path);
  const Bytes file = ReadFile(path);
  std::vector<Bytes> frames;
  std::istringstream lines(listing);
  std::string line;
  size_t expected = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t size = 0, pos = 0;
    char comma = 0;
    std::istringstream fields(line);
    fields >> size >> comma >> pos;
    if (pos != expected || pos + size > file.size()) {
      Fail("frames of " + path + " do not follow each other");
    }
    frames.emplace_back(file.begin() + static_cast<long>(pos),
                        file.begin() + static_cast<long>(pos + size));
    expected = pos + size;
  }
  if (expected != file.size() || frames.empty()) Fail("frames of " + path + " do not cover it");
  return frames;
}

// The audio packets of an Ogg Opus file (the two header packets left out).
std::vector<Bytes> OggOpusPackets(const Bytes& file) {
  // Pages: "OggS", version, header type, granule (8), serial (4), sequence
  // (4), CRC (4), segment count, the lacing values, then the segments. A
  // packet ends with a lacing value below 255.
  std::vector<Bytes> packets;
  Bytes current;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) Fail("no Ogg page at " + std::to_string(at));
    const size_t segments = file[at + 26];
    size_t body = at + 27 + segments;
    for (size_t s = 0; s < segments; ++s) {
      const size_t lace = file[at + 27 + s];
      if (body + lace > file.size()) Fail("truncated Ogg page");
      current.insert(current.end(), file.begin() + static_cast<long>(body),
                     file.begin() + static_cast<long>(body + lace));
      body += lace;
      if (lace < 255) {
        packets.push_back(std::move(current));
        current.clear();
      }
    }
    at = body;
  }
  if (packets.size() < 3 || std::memcmp(packets[0].data(), "OpusHead", 8) != 0 ||
      std::memcmp(packets[1].data(), "OpusTags", 8) != 0) {
    Fail("not an Ogg Opus stream");
  }
  packets.erase(packets.begin(), packets.begin() + 2);
  return packets;
}

const std::string FfmpegQuiet = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
const std::string SoxOut8k = " -t raw -r 8000 -c 1 -e signed -b 16 -L ";

class Maker {
 public:
  explicit Maker(std::string folder) : out(std::move(folder)) {}

  void Write(const std::string& name, const Reference& reference) {
    std::string error;
    if (!WriteReference(out, name, reference, error)) Fail(error);
  }

  // sox encodes the signal and decodes it again with its own tables.
  void G711(const G711Case& c) {
    RequireTools({"sox"});
    TempDir dir;
    const std::string enc = std::string("-e ") + c.soxEncoding;
    WriteWav(dir.Path("src.wav"), TestSignal(8000, 1, 2.0), 8000, 1);
    Run("sox -q " + dir.Path("src.wav") + " -t raw " + enc + " " + dir.Path("enc.raw"));
    Run("sox -q -t raw -r 8000 -c 1 " + enc + " " + dir.Path("enc.raw") +
        " -t raw -e signed -b 16 -L " + dir.Path("ref.raw"));
    Write(G711Reference(c),
          {{ReadFile(dir.Path("enc.raw"))}, ReadSamples(dir.Path("ref.raw")), {}});
  }

  // opusenc at 48 kHz; opusdec's decoding at 8000 Hz (mixed down by sox for
  // stereo) and the pre-skip of the stream.
  void Opus(const OpusCase& c) {
    RequireTools({"opusenc", "opusdec", "sox"});
    TempDir dir;
    WriteWav(dir.Path("src.wav"), TestSignal(48000, c.channels, 2.0), 48000, c.channels);
    Run("opusenc --quiet --bitrate " + std::to_string(c.kbps) + " " + dir.Path("src.wav") + " " +
        dir.Path("enc.opus"));
    Run("opusdec --quiet --rate 8000 --no-dither " + dir.Path("enc.opus") + " " +
        dir.Path("ref.raw"));
    Reference r;
    if (c.channels == 2) {
      Run("sox -q -D -t raw -r 8000 -c 2 -e signed -b 16 -L " + dir.Path("ref.raw") +
          " -t raw -c 1 " + dir.Path("ref1.raw"));
      r.pcm = ReadSamples(dir.Path("ref1.raw"));
    } else {
      r.pcm = ReadSamples(dir.Path("ref.raw"));
    }
    const Bytes file = ReadFile(dir.Path("enc.opus"));
    // OpusHead: "OpusHead", version, channels, pre-skip (16 bits LE), ...
    // in the first page, whose segment table has one entry.
    if (file.size() < 28 + 12) Fail("no OpusHead");
    r.values["preSkip"] = file[28 + 10] | (file[28 + 11] << 8);
    r.records = OggOpusPackets(file);
    Write(OpusReference(c), r);
  }

  void OpusShort() {
    RequireTools({"opusenc"});
    TempDir dir;
    WriteWav(dir.Path("src.wav"), TestSignal(48000, 1, 0.5), 48000, 1);
    Run("opusenc --quiet --bitrate 24 " + dir.Path("src.wav") + " " + dir.Path("enc.opus"));
    Write(OpusShortStream, {OggOpusPackets(ReadFile(dir.Path("enc.opus"))), {}, {}});
  }

  // A stream of `seconds` encoded by a reference tool: its records as a host
  // receives them (20 ms, or one frame each), and the reference decoding at
  // 8000 Hz.
  Reference Encode(const AvCase& c, double seconds) {
    RequireTools({"sox", "ffmpeg", "ffprobe", "faad"});
    TempDir dir;
    Reference e;
    // The source at the format's own rate; G.726 and G.722 have theirs.
    const int rate = c.family == Family::G726   ? 8000
                     : c.family == Family::G722 ? 16000
                                                : static_cast<int>(c.rate);
    const int channels = c.channels == 0 ? 1 : c.channels;
    const std::string src = dir.Path("src.wav");
    const std::string enc = dir.Path("enc.bin");
    const std::string ref = dir.Path("ref.raw");
    WriteWav(src, TestSignal(rate, channels, seconds), rate, channels);
    switch (c.family) {
      case Family::Pcm: {
        // The sox arguments that describe a raw file of the case's samples.
        std::string type =
            "-t raw -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " ";
        if (c.codec == Vantu::AudioCodecPcmu) {
          type += "-e u-law";
        } else if (c.codec == Vantu::AudioCodecPcma) {
          type += "-e a-law";
        } else {
          type += std::string("-e signed -b 16 ") +
                  (c.framing == Vantu::AudioFramingL16BigEndian ? "-B" : "-L");
        }
        Run("sox -q " + src + " " + type + " " + enc);
        Run("sox -q -D " + type + " " + enc + SoxOut8k + ref);
        const size_t bytesPerFrame = (c.codec == Vantu::AudioCodecL16 ? 2u : 1u) * c.channels;
        e.records = Chunks(ReadFile(enc), c.rate / 50 * bytesPerFrame);
        break;
      }
      case Family::G726: {
        const std::string format = c.framing == Vantu::AudioFramingG726LsbFirst ? "g726le" : "g726";
        Run(FfmpegQuiet + "-i " + src + " -c:a " + format + " -b:a " + std::to_string(c.kbps) +
            "k -f " + format + " " + enc);
        Run(FfmpegQuiet + "-f " + format + " -code_size " + std::to_string(c.bits) +
            " -sample_rate 8000 -i " + enc + " -f s16le " + ref);
        // 160 samples of `bits` each: whole bytes.
        e.records = Chunks(ReadFile(enc), 160u * c.bits / 8);
        break;
      }
      case Family::G722: {
        const std::string ref16 = dir.Path("ref16.raw");
        Run(FfmpegQuiet + "-i " + src + " -c:a g722 -f g722 " + enc);
        Run(FfmpegQuiet + "-f g722 -i " + enc + " -f s16le " + ref16);
        Run("sox -q -D -t raw -r 16000 -c 1 -e signed -b 16 -L " + ref16 + SoxOut8k + ref);
        e.records = Chunks(ReadFile(enc), 160);
        break;
      }
      case Family::Aac: {
        // faad writes mono AAC as two channels; its WAV header says so.
        const std::string native = dir.Path("native.wav");
        Run(FfmpegQuiet + "-i " + src + " -c:a aac -b:a " + std::to_string(c.kbps) + "k -f adts " +
            enc);
        Run("faad -q -o " + native + " " + enc + " >/dev/null 2>&1");
        Run("sox -q -D " + native + SoxOut8k + ref);
        e.records = ProbeFrames(enc, "aac");
        if (c.framing == Vantu::AudioFramingAacRaw) {
          // The access units without their ADTS headers (7 bytes, or 9 with
          // a CRC), as an RTP depacketiser hands them over.
          for (Bytes& frame : e.records) {
            const size_t header = (frame[1] & 0x01) ? 7 : 9;
            frame.erase(frame.begin(), frame.begin() + static_cast<long>(header));
          }
        }
        break;
      }
      case Family::Mpeg: {
        const bool layer3 = c.codec == Vantu::AudioCodecMp3;
        const std::string encoder = layer3 ? "libmp3lame -write_xing 0 -id3v2_version 0" : "mp2";
        Run(FfmpegQuiet + "-i " + src + " -c:a " + encoder + " -b:a " + std::to_string(c.kbps) +
            "k -f " + (layer3 ? "mp3 " : "mp2 ") + enc);
        Run("sox -q -D -t " + std::string(layer3 ? "mp3 " : "mp2 ") + enc + SoxOut8k + ref);
        e.records = ProbeFrames(enc, "mp3");
        break;
      }
    }
    e.pcm = ReadSamples(ref);
    return e;
  }

  void AvFormat(const AvCase& c) { Write(AvFormatReference(c), Encode(c, 2.0)); }

  void G726Split(const AvCase& c) {
    Reference e = Encode(c, 0.5);
    e.records = {Join(e.records)};
    Write(G726SplitReference(c), e);
  }

  // ffmpeg encodes G.726 with the RTP packing; sox reads it as an .au file
  // of G.721 or G.723 and decodes it with its own code.
  void G726Sox(const G726SoxCase& c) {
    RequireTools({"sox", "ffmpeg"});
    TempDir dir;
    WriteWav(dir.Path("src.wav"), TestSignal(8000, 1, 2.0), 8000, 1);
    Run(FfmpegQuiet + "-i " + dir.Path("src.wav") + " -c:a g726le -b:a " +
        std::to_string(8 * c.bits) + "k -f g726le " + dir.Path("enc.g726"));
    const Bytes encoded = ReadFile(dir.Path("enc.g726"));
    // An .au file: ".snd", header size, data size, encoding, rate,
    // channels, big-endian, and 4 bytes of annotation.
    Bytes au;
    for (uint32_t v :
         {0x2E736E64u, 28u, static_cast<uint32_t>(encoded.size()), c.auEncoding, 8000u, 1u, 0u}) {
      for (int shift = 24; shift >= 0; shift -= 8) au.push_back(static_cast<uint8_t>(v >> shift));
    }
    au.insert(au.end(), encoded.begin(), encoded.end());
    WriteFile(dir.Path("enc.au"), au);
    Run("sox -q " + dir.Path("enc.au") + SoxOut8k + dir.Path("ref.raw"));
    Write(G726SoxReference(c), {{encoded}, ReadSamples(dir.Path("ref.raw")), {}});
  }

  // The frames of `seconds` of the test signal, mono at `rate`, encoded by
  // ffmpeg with `encoder` as `format` and cut as ffprobe's `probeFormat`.
  void Frames(const std::string& name, int rate, double seconds, const std::string& encoder,
              const std::string& format, const std::string& probeFormat) {
    RequireTools({"ffmpeg", "ffprobe"});
    TempDir dir;
    const std::string src = dir.Path("src.wav");
    const std::string enc = dir.Path("enc.bin");
    WriteWav(src, TestSignal(rate, 1, seconds), rate, 1);
    Run(FfmpegQuiet + "-i " + src + " -c:a " + encoder + " -f " + format + " " + enc);
    Write(name, {ProbeFrames(enc, probeFormat), {}, {}});
  }

  void Make(const std::string& group) {
    if (group == "g711") {
      for (const G711Case& c : G711Cases()) G711(c);
    } else if (group == "opus") {
      for (const OpusCase& c : OpusCases()) Opus(c);
      OpusShort();
    } else if (group == "avcodec") {
      for (const AvCase& c : AvFormatCases()) AvFormat(c);
    } else if (group == "avcodec-streams") {
      for (const AvCase& c : G726SplitCases()) G726Split(c);
      for (const G726SoxCase& c : G726SoxCases()) G726Sox(c);
      for (int rate : {48000, 24000}) {
        Frames(Mp2RateReference(rate), rate, 1.0, "mp2 -b:a 64k", "mp2", "mp3");
      }
      const std::string lame = "libmp3lame -write_xing 0 -id3v2_version 0";
      Frames(AdtsFrames, 48000, 0.5, "aac -b:a 64k", "adts", "aac");
      Frames(Mp2Frames, 48000, 0.5, "mp2", "mp2", "mp3");
      Frames(Mp3Frames, 48000, 0.5, lame, "mp3", "mp3");
    } else {
      Fail("unknown group " + group);
    }
  }

 private:
  std::string out;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vantu-codec-references FOLDER GROUP...\n";
    return 2;
  }
  try {
    Maker maker(argv[1]);
    for (int i = 2; i < argc; ++i) maker.Make(argv[i]);
  } catch (const std::exception& e) {
    std::cerr << "vantu-codec-references: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
