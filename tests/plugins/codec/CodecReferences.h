// The reference side of the codec plug-in tests, shared by the tests and by
// the program that makes the references (MakeCodecReferences.cpp): the test
// signal, the cases, and the folder through which the two meet.
//
// The references are made by Debian's tools (sox, ffmpeg, opusenc, opusdec,
// faad), which run on the build machine only. The program runs them at test
// time, as the CTest fixture of the codec tests, and writes each stream's
// records and the tools' decoding of it into the references folder; the
// tests, built for Linux or for Windows (run under Wine), read them there
// and decode the records through the plug-ins. Only the standard library:
// the program is built with the build machine's compiler in the Windows
// tree too.
#pragma once

#include <Vantu/AudioFormat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VantuTest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// A test signal of `seconds` at `rate`, `channels` interleaved, at about
// -6 dBFS: two steady tones, then a sweep, then noise (a sum of sinusoids of
// random frequencies and phases, fixed seed). All of it lies between 150 and
// 3400 Hz, inside what survives at 8000 Hz. The second channel, when there
// is one, carries other frequencies, so that a wrong mix-down shows.
Samples TestSignal(int rate, int channels, double seconds);

// Little-endian 16-bit samples.
Samples ToSamples(const Bytes& littleEndian);
// `bytes` cut into pieces of `size` bytes (the last may be shorter).
std::vector<Bytes> Chunks(const Bytes& bytes, size_t size);
// The concatenation of `pieces`.
Bytes Join(const std::vector<Bytes>& pieces);

// What the tools made of one stream: its records as a host receives them
// (the encoded file cut into frames or 20 ms pieces, or whole), the tools'
// own decoding of it at 8000 Hz mono (empty where the case has none), and
// named numbers read from the stream (the Opus pre-skip).
struct Reference {
  std::vector<Bytes> records;
  Samples pcm;
  std::map<std::string, int64_t> values;
};

// Writes `reference` into the folder `name` (which may hold '/') of the
// references folder `dir`, replacing what was there. False with `error` set
// when a file cannot be written.
bool WriteReference(const std::string& dir, const std::string& name, const Reference& reference,
                    std::string& error);
// Reads what WriteReference wrote. False with `error` set when a file is
// missing or damaged.
bool ReadReference(const std::string& dir, const std::string& name, Reference& reference,
                   std::string& error);

// --- The cases -------------------------------------------------------------

// G.711 at 8000 Hz through the g711 plug-in, against sox's tables.
struct G711Case {
  const char* name;
  uint16_t codec;
  const char* soxEncoding;
};
const std::vector<G711Case>& G711Cases();
// records: the whole encoded stream in one; pcm: sox's decoding.
std::string G711Reference(const G711Case& c);

// Opus through the opus plug-in, against opusdec.
struct OpusCase {
  const char* name;
  int channels;
  int kbps;
  // The least SNR against opusdec that the case must reach, in dB.
  double minSnrDb;
};
const std::vector<OpusCase>& OpusCases();
// records: the Opus packets; pcm: opusdec's decoding at 8000 Hz (mixed down
// by sox for stereo); values "preSkip": the stream's pre-skip at 48 kHz.
std::string OpusReference(const OpusCase& c);
// records: the packets of half a second of mono at 24 kbit/s; no pcm.
extern const char* const OpusShortStream;

// The formats of the avcodec plug-in, each against a reference decoder that
// does not go through it where there is one.
enum class Family { Pcm, G726, G722, Aac, Mpeg };
struct AvCase {
  const char* name;
  Family family;
  uint16_t codec;
  uint32_t rate;
  uint8_t channels;
  uint8_t bits;
  uint8_t framing;
  int kbps;
  // The least SNR against the reference, in dB; 0: bit-exact.
  double minSnrDb;
};
// 2 s of each format: records of 20 ms or one frame each; pcm: the
// reference decoding.
const std::vector<AvCase>& AvFormatCases();
std::string AvFormatReference(const AvCase& c);
// Half a second of G.726 in every rate and packing: one record of the whole
// stream; pcm: ffmpeg's decoding of it in one piece.
const std::vector<AvCase>& G726SplitCases();
std::string G726SplitReference(const AvCase& c);

// G.726 against sox's independent G.721 and G.723.
struct G726SoxCase {
  int bits;
  // The .au encoding that sox reads: 23 G.721 (4 bits), 25 G.723 (3 bits).
  uint32_t auEncoding;
  double minSnrDb;
};
const std::vector<G726SoxCase>& G726SoxCases();
// records: the whole stream of 2 s, LSB first; pcm: sox's decoding.
std::string G726SoxReference(const G726SoxCase& c);

// The frames of one second of MPEG layer II at 64 kbit/s, mono at `rate`
// (48000 or 24000), for the rate change; no pcm.
std::string Mp2RateReference(int rate);
// The frames of half a second of 48 kHz mono: ADTS at 64 kbit/s, layer II,
// layer III (ffmpeg's default rates); no pcm.
extern const char* const AdtsFrames;
extern const char* const Mp2Frames;
extern const char* const Mp3Frames;

}  // namespace VantuTest
