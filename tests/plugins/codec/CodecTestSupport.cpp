#include "CodecTestSupport.h"

#include <Vantu/Result.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace VantuTest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vantu-codec-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
  EXPECT_FALSE(dir.empty()) << "cannot make a temporary folder";
}

TempDir::~TempDir() {
  if (dir.empty()) return;
  std::error_code error;
  fs::remove_all(dir, error);
}

std::string TempDir::Path(const std::string& name) const { return dir + "/" + name; }

::testing::AssertionResult HasTool(const std::string& tool) {
  const std::string command = "command -v " + tool + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "reference tool '" << tool << "' is not installed (./run test installs it)";
}

::testing::AssertionResult RunTool(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "cannot run: " << command;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : status)
         << " of: " << command;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << "cannot write " << path;
}

Samples ToSamples(const Bytes& bytes) {
  Samples samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

Samples ReadSamples(const std::string& path) { return ToSamples(ReadFile(path)); }

namespace {

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

void WriteWav(const std::string& path, const Samples& samples, int rate, int channels) {
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  Bytes wav;
  // Reserving first also keeps GCC 12's -Wstringop-overflow from a false
  // alarm on the insert into an empty vector in optimised builds.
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

Samples TestSignal(int rate, int channels, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  const double pi = std::acos(-1.0);
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> frequency(150.0, 3400.0);
  std::uniform_real_distribution<double> phase(0.0, 2 * pi);
  struct Partial {
    double f, p;
  };
  std::vector<Partial> noise[2];
  for (auto& partials : noise) {
    for (int i = 0; i < 48; ++i) partials.push_back({frequency(random), phase(random)});
  }
  const size_t toneEnd = frames / 4;
  const size_t sweepEnd = frames * 5 / 8;
  Samples out(frames * static_cast<size_t>(channels));
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      if (n < toneEnd) {
        v = c == 0 ? 0.3 * std::sin(2 * pi * 440 * t) + 0.2 * std::sin(2 * pi * 1250 * t)
                   : 0.35 * std::sin(2 * pi * 700 * t) + 0.15 * std::sin(2 * pi * 2100 * t);
      } else if (n < sweepEnd) {
        // A linear sweep over its part of the signal, upwards on the first
        // channel and downwards on the second.
        const double t0 = static_cast<double>(toneEnd) / rate;
        const double length = static_cast<double>(sweepEnd - toneEnd) / rate;
        const double lo = 200, hi = 3300;
        const double start = c == 0 ? lo : hi;
        const double slope = (c == 0 ? hi - lo : lo - hi) / length;
        const double tau = t - t0;
        v = 0.5 * std::sin(2 * pi * (start * tau + slope * tau * tau / 2));
      } else {
        for (const Partial& partial : noise[c % 2])
          v += std::sin(2 * pi * partial.f * t + partial.p);
        v *= 0.2 / std::sqrt(static_cast<double>(noise[c % 2].size()));
      }
      out[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
  }
  return out;
}

namespace {

// ours shifted by `lag` + `fraction` samples (a windowed-sinc interpolation;
// a fraction of 0 is ours itself), compared with the reference over
// [from, to).
double SnrAt(const Samples& ours, const Samples& reference, int lag, double fraction, long from,
             long to) {
  // Long enough, with a Blackman window, to be exact to well below the
  // tolerances up to 3.4 kHz at 8000 Hz.
  constexpr int Taps = 64;
  const double pi = std::acos(-1.0);
  double h[2 * Taps + 1];
  for (int k = -Taps; k <= Taps; ++k) {
    const double x = k - fraction;
    const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
    const double w = pi * x / (Taps + 1);
    const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
    h[k + Taps] = sinc * window;
  }
  double signal = 0, error = 0;
  for (long i = from; i < to; ++i) {
    const double r = reference[static_cast<size_t>(i)];
    double o = 0;
    if (fraction == 0) {
      o = ours[static_cast<size_t>(i + lag)];
    } else {
      for (int k = -Taps; k <= Taps; ++k) {
        const long j = i + lag + k;
        if (j >= 0 && j < static_cast<long>(ours.size())) {
          o += h[k + Taps] * ours[static_cast<size_t>(j)];
        }
      }
    }
    signal += r * r;
    error += (o - r) * (o - r);
  }
  return error == 0 ? 1000.0 : 10 * std::log10(signal / error);
}

}  // namespace

Match BestMatch(const Samples& ours, const Samples& reference, int maxLag, size_t margin) {
  Match best;
  best.snrDb = -1e9;
  long bestFrom = 0, bestTo = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    // reference[i] against ours[i + lag], for i where both exist.
    const long first = std::max<long>(0, -lag);
    const long last =
        std::min<long>(static_cast<long>(reference.size()), static_cast<long>(ours.size()) - lag);
    const long from = first + static_cast<long>(margin);
    const long to = last - static_cast<long>(margin);
    if (to - from < 1000) continue;
    const double snr = SnrAt(ours, reference, lag, 0, from, to);
    if (snr > best.snrDb) {
      best.lag = lag;
      best.snrDb = snr;
      best.compared = static_cast<size_t>(to - from);
      bestFrom = from;
      bestTo = to;
    }
  }
  // Decoders and resamplers may differ by a fraction of a sample (a codec
  // frame of priming at 44.1 kHz is 185.76 samples at 8000 Hz), which at
  // 3 kHz already costs much of the SNR: refine to 1/10, then 1/100 sample.
  if (best.compared > 0 && best.snrDb < 1000.0) {
    for (double stepSize : {0.1, 0.01}) {
      const double centre = best.fraction;
      for (int step = -5; step <= 5; ++step) {
        const double fraction = centre + step * stepSize;
        if (step == 0 || fraction < -0.5 || fraction > 0.5) continue;
        const double snr = SnrAt(ours, reference, best.lag, fraction, bestFrom, bestTo);
        if (snr > best.snrDb) {
          best.snrDb = snr;
          best.fraction = fraction;
        }
      }
    }
  }
  return best;
}

std::vector<Bytes> ProbeFrames(const std::string& path, const std::string& format) {
  std::string listing;
  EXPECT_TRUE(RunTool(
      "ffprobe -v error -f " + format + " -show_entries packet=pos,size -of csv=p=0 " + path,
      &listing));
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
    EXPECT_EQ(pos, expected) << "frames of " << path << " do not follow each other";
    if (pos != expected || pos + size > file.size()) return {};
    frames.emplace_back(file.begin() + static_cast<long>(pos),
                        file.begin() + static_cast<long>(pos + size));
    expected = pos + size;
  }
  EXPECT_EQ(expected, file.size()) << "frames of " << path << " do not cover the file";
  return frames;
}

std::vector<Bytes> OggOpusPackets(const Bytes& file) {
  // Pages: "OggS", version, header type, granule (8), serial (4), sequence
  // (4), CRC (4), segment count, the lacing values, then the segments. A
  // packet ends with a lacing value below 255.
  std::vector<Bytes> packets;
  Bytes current;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) {
      ADD_FAILURE() << "no Ogg page at " << at;
      return {};
    }
    const size_t segments = file[at + 26];
    size_t body = at + 27 + segments;
    for (size_t s = 0; s < segments; ++s) {
      const size_t lace = file[at + 27 + s];
      if (body + lace > file.size()) {
        ADD_FAILURE() << "truncated Ogg page";
        return {};
      }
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
  EXPECT_GE(packets.size(), 3u);
  if (packets.size() < 2) return {};
  EXPECT_EQ(0, std::memcmp(packets[0].data(), "OpusHead", 8));
  EXPECT_EQ(0, std::memcmp(packets[1].data(), "OpusTags", 8));
  packets.erase(packets.begin(), packets.begin() + 2);
  return packets;
}

std::vector<Bytes> Chunks(const Bytes& bytes, size_t size) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < bytes.size(); at += size) {
    const size_t end = std::min(bytes.size(), at + size);
    chunks.emplace_back(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(end));
  }
  return chunks;
}

Bytes Join(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

std::vector<Bytes> Group(const std::vector<Bytes>& frames, size_t perRecord) {
  std::vector<Bytes> records;
  for (size_t i = 0; i < frames.size(); i += perRecord) {
    const size_t end = std::min(frames.size(), i + perRecord);
    records.push_back(Join(std::vector<Bytes>(frames.begin() + static_cast<long>(i),
                                              frames.begin() + static_cast<long>(end))));
  }
  return records;
}

namespace {

// The source Guid of every test record; the index tells the sources apart.
constexpr Vantu::Guid TestSource = {
    0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};

}  // namespace

RecordPtr MakeRecord(const Vantu::AudioEncDesc& desc, uint8_t index, int64_t timestamp,
                     const Bytes& payload) {
  RecordFields fields;
  fields.flags = 0x5A;
  fields.frameKind = 1;
  fields.encoded = 1;
  fields.desc.assign(desc.data, desc.data + sizeof desc.data);
  fields.id.guid = TestSource;
  fields.id.index = index;
  fields.timestamp = timestamp;
  fields.payload = payload;
  return RecordPtr(MakeRecord(fields));
}

DecodingHost::DecodingHost() {
  EXPECT_EQ(Vantu::ResultOk, Vantu::CreateAudioStreamMgr(mgr));
  if (mgr == nullptr) return;
  mgr->SetObserver(&observer);
  mgr->LoadCodecs();
}

DecodingHost::~DecodingHost() {
  delete mgr;
  EXPECT_EQ(0, observer.Outstanding()) << "decoded records left unreleased";
}

int DecodingHost::Decode(const Vantu::AudioEncDesc& desc, uint8_t index, int64_t timestamp,
                         const Bytes& payload, Samples* pcm) {
  if (mgr == nullptr) return -1;
  RecordPtr in = MakeRecord(desc, index, timestamp, payload);
  Vantu::Stream* out = nullptr;
  const int result = mgr->DecodeStream(in.get(), &out);
  if (result != Vantu::ResultOk) {
    EXPECT_EQ(nullptr, out);
    return result;
  }
  EXPECT_NE(nullptr, out);
  if (out == nullptr) return -1;
  // Copies of the packed fields: the checks bind references, which must be
  // aligned.
  const uint16_t channels = out->desc.audioRaw.channels;
  const uint32_t sampleRate = out->desc.audioRaw.sampleRate;
  const uint16_t bitsPerSample = out->desc.audioRaw.bitsPerSample;
  const int64_t outTimestamp = out->timestamp;
  const uint32_t dataSize = out->dataSize;
  EXPECT_EQ(Vantu::StreamMagic, out->magic);
  EXPECT_EQ(Vantu::MediaTypeAudio, out->mediaType);
  EXPECT_EQ(0, out->encoded);
  EXPECT_EQ(1, channels);
  EXPECT_EQ(8000u, sampleRate);
  EXPECT_EQ(16, bitsPerSample);
  EXPECT_TRUE(out->streamId == in->streamId);
  EXPECT_EQ(timestamp, outTimestamp);
  EXPECT_EQ(0u, dataSize % 2);
  if (pcm != nullptr) {
    const uint8_t* data = Vantu::StreamPayload(out);
    for (uint32_t i = 0; i + 1 < dataSize; i += 2) {
      pcm->push_back(static_cast<int16_t>(data[i] | (data[i + 1] << 8)));
    }
  }
  observer.Free(out);
  return result;
}

Samples DecodingHost::DecodeAll(const Vantu::AudioEncDesc& desc, uint8_t index,
                                const std::vector<Bytes>& records) {
  Samples pcm;
  int64_t timestamp = 1000;
  for (size_t i = 0; i < records.size(); ++i) {
    const int result = Decode(desc, index, timestamp++, records[i], &pcm);
    EXPECT_EQ(Vantu::ResultOk, result) << "record " << i << " of " << records.size();
    if (result != Vantu::ResultOk) break;
  }
  return pcm;
}

void PluginStopper::operator()(Vantu::Plugin* plugin) const {
  plugin->Stop();
  delete plugin;
}

DirectModule::DirectModule(const std::string& path) {
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, handle) << "cannot open " << path << ": " << dlerror();
  if (handle == nullptr) return;
  entry = reinterpret_cast<VantuPluginEntryFn>(dlsym(handle, VANTU_PLUGIN_ENTRY_NAME));
  EXPECT_NE(nullptr, entry) << path << " has no entry point";
  if (entry == nullptr) return;
  const VantuPluginInfo* infos = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(0, entry(VANTU_PLUGIN_LOADER_VERSION, &infos, &count));
  EXPECT_EQ(1u, count);
  if (count == 1 && infos != nullptr) info = infos;
}

DirectModule::~DirectModule() {
  if (handle != nullptr) dlclose(handle);
}

PluginPtr DirectModule::New() const {
  return PluginPtr(info != nullptr ? info->create() : nullptr);
}

DirectDecoder OpenDirect(const DirectModule& module, const Vantu::AudioEncDesc& desc) {
  DirectDecoder d;
  d.plugin = module.New();
  if (!d.plugin) {
    ADD_FAILURE() << "no instance";
    return d;
  }
  d.codec = dynamic_cast<Vantu::Codec*>(d.plugin.get());
  d.decoder = dynamic_cast<Vantu::AudioDecoder*>(d.plugin.get());
  if (d.codec == nullptr || d.decoder == nullptr) {
    ADD_FAILURE() << "not a Codec and an AudioDecoder";
    return d;
  }
  uint32_t role = Vantu::AudioDecoderCaps;
  EXPECT_NE(0, d.codec->IsSupported(&desc, role));
  EXPECT_EQ(Vantu::ResultOk, d.codec->Open(&desc, role));
  EXPECT_EQ(0, d.plugin->Start());
  return d;
}

DirectResult DecodeDirect(Vantu::AudioDecoder& decoder, const Bytes& payload, uint32_t room) {
  constexpr size_t Guard = 64;
  constexpr uint8_t GuardByte = 0xC3;
  // One byte in front, so that the output starts at an odd address as in a
  // record (payload at offset 109).
  std::vector<uint8_t> buffer(1 + room + Guard, GuardByte);
  uint8_t* out = buffer.data() + 1;
  // The size field is unaligned in a record too.
  struct {
    uint8_t pad;
    Vantu::UnalignedUInt32 size;
  } __attribute__((packed)) outSize{0, {0xFFFFFFFF}};
  Vantu::AudioRawDesc desc{1, 8000, 16};
  DirectResult r;
  r.result = decoder.Decode(payload.empty() ? nullptr : payload.data(),
                            static_cast<uint32_t>(payload.size()), out, room, &outSize.size, &desc);
  r.produced = outSize.size.value;
  r.guardIntact = buffer[0] == GuardByte && std::all_of(buffer.begin() + 1 + room, buffer.end(),
                                                        [](uint8_t b) { return b == GuardByte; });
  if (r.result == Vantu::ResultOk && r.produced <= room) {
    r.pcm = ToSamples(Bytes(out, out + r.produced));
    const uint16_t channels = desc.channels;
    const uint32_t sampleRate = desc.sampleRate;
    const uint16_t bitsPerSample = desc.bitsPerSample;
    EXPECT_EQ(1, channels);
    EXPECT_EQ(8000u, sampleRate);
    EXPECT_EQ(16, bitsPerSample);
  }
  return r;
}

std::string CodecModulePath(const std::string& name) {
  return std::string(VANTU_TEST_CODEC_DIR) + "/" + name + VANTU_TEST_MODULE_SUFFIX;
}

}  // namespace VantuTest
