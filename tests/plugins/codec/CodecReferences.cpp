/*
 * Makes the synthetic test signal, keeps reference decodings on disk, and holds the tables of
 * cases the codec tests run over. WriteReference flattens records, samples and values into one
 * folder and ReadReference takes that folder apart again, so a change to the byte layout in one
 * needs the same change in the other. A case reaches its folder through the function that turns it
 * into a reference name, hence renaming a case moves its reference too. The tables are built on
 * first use and then stay unchanged for the life of the program.
 */
#include "CodecReferences.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace VantuTest {

namespace fs = std::filesystem;

// The signal has three parts: tones for the first quarter, a sweep up to five eighths, then noise.
// One second at 8000 Hz gives tones for frames 0 to 1999, the sweep for 2000 to 4999 and noise for
// the last 3000. Samples of the channels are interleaved.
Samples TestSignal(int rate, int channels, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  const double pi = std::acos(-1.0);
  // The fixed seed makes each call with the same arguments give the same samples. Another standard
  // library may draw other values, as the distributions are not specified bit for bit.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> frequency(150.0, 3400.0);
  std::uniform_real_distribution<double> phase(0.0, 2 * pi);
  struct Partial {
    double f, p;
  };
  std::vector<Partial> noise[2];
  // Both sets are drawn even for mono, so the first channel's noise does not depend on the channel
  // count.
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
        // Never zero here: this branch is entered only for a frame between toneEnd and sweepEnd.
        const double length = static_cast<double>(sweepEnd - toneEnd) / rate;
        const double lo = 200, hi = 3300;
        const double start = c == 0 ? lo : hi;
        const double slope = (c == 0 ? hi - lo : lo - hi) / length;
        const double tau = t - t0;
        // The phase is the integral of the frequency start + slope * tau, hence the half of the
        // square. Without the half, the first channel would sweep to 6400 Hz instead of 3300.
        v = 0.5 * std::sin(2 * pi * (start * tau + slope * tau * tau / 2));
      } else {
        for (const Partial& partial : noise[c % 2])
          v += std::sin(2 * pi * partial.f * t + partial.p);
        // Dividing by the root of the count holds the level near 0.14 RMS however many partials
        // there are. Should all 48 peaks coincide, the sum would reach about 1.39, which the clamp
        // below cuts to full scale.
        v *= 0.2 / std::sqrt(static_cast<double>(noise[c % 2].size()));
      }
      // Scaling by 32767 keeps both ends within 16 bits; -32768 is not produced.
      out[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
  }
  return out;
}

// Reads little-endian pairs: FE FF becomes 65534, which the cast turns into -2. An odd last byte
// is dropped.
Samples ToSamples(const Bytes& bytes) {
  Samples samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// The last chunk holds what is left: 1600 bytes by 640 give 640, 640 and 320. Empty input gives no
// chunks. The size must be at least 1, since the loop advances by it.
std::vector<Bytes> Chunks(const Bytes& bytes, size_t size) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < bytes.size(); at += size) {
    const size_t end = std::min(bytes.size(), at + size);
    chunks.emplace_back(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(end));
  }
  return chunks;
}

// Undoes Chunks: the order is kept, the boundaries are lost.
Bytes Join(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// A reference is a folder of three files:
//   records   each record as its length (32 bits, little-endian) and bytes
//   pcm.s16   the reference decoding, 16-bit little-endian samples
//   values    one "name number" line per value
namespace {

bool WriteBytes(const fs::path& path, const Bytes& bytes, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failed flush shows in the check below, as do a failed open
  // and a failed write.
  file.close();
  if (!file) error = "cannot write " + path.string();
  return static_cast<bool>(file);
}

bool ReadBytes(const fs::path& path, Bytes& bytes, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path.string();
    return false;
  }
  // Stream buffer iterators take every byte as it is, where formatted reading would skip white
  // space.
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

bool WriteReference(const std::string& dir, const std::string& name, const Reference& reference,
                    std::string& error) {
  const fs::path folder = fs::path(dir) / name;
  std::error_code failure;
  // Clears what an earlier run left. A folder that does not exist is no error, and the next call
  // sets the error code anew, so the check below is about creating the folder.
  fs::remove_all(folder, failure);
  // Makes the parents as well, which names such as "g711/MuLaw" need.
  fs::create_directories(folder, failure);
  if (failure) {
    error = "cannot make " + folder.string() + ": " + failure.message();
    return false;
  }
  Bytes records;
  for (const Bytes& record : reference.records) {
    // A record of 300 bytes gets the prefix 2C 01 00 00. An empty record is four zero bytes and so
    // survives the round trip.
    const auto size = static_cast<uint32_t>(record.size());
    for (int shift = 0; shift < 32; shift += 8)
      records.push_back(static_cast<uint8_t>(size >> shift));
    records.insert(records.end(), record.begin(), record.end());
  }
  Bytes pcm;
  for (int16_t sample : reference.pcm) {
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample)));
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
  }
  std::ostringstream values;
  // A key must not contain white space, because the reader splits key and value at it.
  for (const auto& [key, value] : reference.values) values << key << ' ' << value << '\n';
  const std::string text = values.str();
  // Writing stops at the first file that fails, so the error names that one.
  return WriteBytes(folder / "records", records, error) &&
         WriteBytes(folder / "pcm.s16", pcm, error) &&
         WriteBytes(folder / "values", Bytes(text.begin(), text.end()), error);
}

// The caller's reference stays untouched until all three files are read. If the records then prove
// damaged, it holds those before the damage and no samples or values.
bool ReadReference(const std::string& dir, const std::string& name, Reference& reference,
                   std::string& error) {
  const fs::path folder = fs::path(dir) / name;
  Bytes records, pcm, values;
  if (!ReadBytes(folder / "records", records, error) ||
      !ReadBytes(folder / "pcm.s16", pcm, error) || !ReadBytes(folder / "values", values, error)) {
    error += " (the references are made by the CTest fixture of the codec tests)";
    return false;
  }
  reference = Reference{};
  for (size_t at = 0; at < records.size();) {
    if (records.size() - at < 4) {
      error = "damaged " + (folder / "records").string();
      return false;
    }
    // The top byte is widened to unsigned first: shifted as a plain int, a value of 128 or more
    // would run into the sign bit.
    const uint32_t size = records[at] | (records[at + 1] << 8) | (records[at + 2] << 16) |
                          (uint32_t{records[at + 3]} << 24);
    at += 4;
    // Comparing with the bytes left, rather than adding size to the position, cannot overflow
    // whatever length the file claims.
    if (records.size() - at < size) {
      error = "damaged " + (folder / "records").string();
      return false;
    }
    reference.records.emplace_back(records.begin() + static_cast<long>(at),
                                   records.begin() + static_cast<long>(at + size));
    at += size;
  }
  reference.pcm = ToSamples(pcm);
  std::istringstream lines(std::string(values.begin(), values.end()));
  std::string key;
  int64_t value = 0;
  while (lines >> key >> value) reference.values[key] = value;
  return true;
}

// --- The cases -------------------------------------------------------------

const std::vector<G711Case>& G711Cases() {
  static const std::vector<G711Case> cases = {
      {"MuLaw", Vantu::AudioCodecPcmu, "u-law"},
      {"ALaw", Vantu::AudioCodecPcma, "a-law"},
  };
  return cases;
}

std::string G711Reference(const G711Case& c) { return std::string("g711/") + c.name; }

const std::vector<OpusCase>& OpusCases() {
  static const std::vector<OpusCase> cases = {
      {"Mono24k", 1, 24, 41.0},
      {"Stereo64k", 2, 64, 39.0},
  };
  return cases;
}

std::string OpusReference(const OpusCase& c) { return std::string("opus/") + c.name; }

const char* const OpusShortStream = "opus/Short";

// The tolerances are the SNRs measured with the tools of Debian 12, less
// about 6 dB; docs/codecs.md lists the measurements. The lossy formats
// resampled to 8000 Hz meet the reference within what separates two good
// resamplers (ours and sox's), about 53 dB.
const std::vector<AvCase>& AvFormatCases() {
  using namespace Vantu;
  // The last number of a row is the lowest SNR accepted in dB, and 0 demands equal samples. The
  // rows with 0 are those whose output needs no resampling, as they are at 8000 Hz already.
  // G726_32kMsbFirstDefaults passes 0 for rate and channels and relies on the codec's own
  // defaults.
  static const std::vector<AvCase> cases = {
      {"L16BigEndian8kMono", Family::Pcm, AudioCodecL16, 8000, 1, 0, AudioFramingL16BigEndian, 0,
       0},
      {"L16LittleEndian8kMono", Family::Pcm, AudioCodecL16, 8000, 1, 0, AudioFramingL16LittleEndian,
       0, 0},
      {"L16BigEndian44kStereo", Family::Pcm, AudioCodecL16, 44100, 2, 0, AudioFramingL16BigEndian,
       0, 48},
      {"L16BigEndian16kMono", Family::Pcm, AudioCodecL16, 16000, 1, 0, AudioFramingL16BigEndian, 0,
       47},
      {"Pcmu16kStereo", Family::Pcm, AudioCodecPcmu, 16000, 2, 0, 0, 0, 47},
      {"G726_16kLsbFirst", Family::G726, AudioCodecG726, 8000, 1, 2, AudioFramingG726LsbFirst, 16,
       0},
      {"G726_24kLsbFirst", Family::G726, AudioCodecG726, 8000, 1, 3, AudioFramingG726LsbFirst, 24,
       0},
      {"G726_32kLsbFirst", Family::G726, AudioCodecG726, 8000, 1, 4, AudioFramingG726LsbFirst, 32,
       0},
      {"G726_40kLsbFirst", Family::G726, AudioCodecG726, 8000, 1, 5, AudioFramingG726LsbFirst, 40,
       0},
      {"G726_24kMsbFirst", Family::G726, AudioCodecG726, 8000, 1, 3, AudioFramingG726MsbFirst, 24,
       0},
      {"G726_32kMsbFirstDefaults", Family::G726, AudioCodecG726, 0, 0, 4, AudioFramingG726MsbFirst,
       32, 0},
      {"G722", Family::G722, AudioCodecG722, 16000, 1, 0, 0, 64, 46},
      {"AacAdts48kMono", Family::Aac, AudioCodecAac, 48000, 1, 0, AudioFramingAacAdts, 64, 40},
      {"AacAdts44kStereo", Family::Aac, AudioCodecAac, 44100, 2, 0, AudioFramingAacAdts, 96, 49},
      {"AacRaw16kMono", Family::Aac, AudioCodecAac, 16000, 1, 0, AudioFramingAacRaw, 32, 46},
      {"Mp2_48kMono", Family::Mpeg, AudioCodecMp2, 48000, 1, 0, 0, 128, 43},
      {"Mp3_48kMono", Family::Mpeg, AudioCodecMp3, 48000, 1, 0, 0, 64, 49},
      {"Mp3_22kStereo", Family::Mpeg, AudioCodecMp3, 22050, 2, 0, 0, 48, 47},
  };
  return cases;
}

std::string AvFormatReference(const AvCase& c) { return std::string("avcodec/") + c.name; }

const std::vector<AvCase>& G726SplitCases() {
  using namespace Vantu;
  static const std::vector<AvCase> cases = [] {
    std::vector<AvCase> all;
    // The framing value itself picks the row and bits - 2 the column, so the LSB-first constant
    // must be 0 and the MSB-first one 1. The cases keep pointers to the literals, which outlive
    // this array.
    const char* names[2][4] = {
        {"G726_16kLsbFirst", "G726_24kLsbFirst", "G726_32kLsbFirst", "G726_40kLsbFirst"},
        {"G726_16kMsbFirst", "G726_24kMsbFirst", "G726_32kMsbFirst", "G726_40kMsbFirst"}};
    for (uint8_t framing : {AudioFramingG726LsbFirst, AudioFramingG726MsbFirst}) {
      for (uint8_t bits = 2; bits <= 5; ++bits) {
        // The bit rate follows from 8000 code words a second: 5 bits give 40 kbit/s.
        all.push_back({names[framing][bits - 2], Family::G726, AudioCodecG726, 8000, 1, bits,
                       framing, 8 * bits, 0});
      }
    }
    return all;
  }();
  return cases;
}

std::string G726SplitReference(const AvCase& c) { return std::string("g726-splits/") + c.name; }

const std::vector<G726SoxCase>& G726SoxCases() {
  // The first number is the bits per code word: 3 and 4, thus 24 and 32 kbit/s.
  static const std::vector<G726SoxCase> cases = {{3, 25, 24}, {4, 23, 36}};
  return cases;
}

// Only the bits tell the folders apart, so two cases with the same width would share one.
std::string G726SoxReference(const G726SoxCase& c) { return "g726-sox/" + std::to_string(c.bits); }

std::string Mp2RateReference(int rate) { return "mp2-rate/" + std::to_string(rate); }

// In these three each record is a single frame, which the tests rely on when they cut, double or
// swap records to make bad input.
const char* const AdtsFrames = "frames/adts";
const char* const Mp2Frames = "frames/mp2";
const char* const Mp3Frames = "frames/mp3";

}  // namespace VantuTest
