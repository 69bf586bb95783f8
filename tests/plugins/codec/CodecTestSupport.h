// What the codec plug-in tests share: test signals, the reference tools run
// in a temporary folder, the comparison of decoded audio, records, a host
// that decodes through the stream manager, and plug-in modules opened
// directly.
#pragma once

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginModule.h>
#include <Vantu/Stream.h>
#include <Vantu/StreamMgr.h>

#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VantuTest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // `name` inside the folder.
  std::string Path(const std::string& name) const;

 private:
  std::string dir;
};

// Success when `tool` is on the PATH. The codec tests assert it, so that a
// missing reference tool fails them rather than skipping them.
::testing::AssertionResult HasTool(const std::string& tool);

// Runs `command` through the shell, its standard output into `output` when
// given; success when it exits with 0, else the command and its status.
::testing::AssertionResult RunTool(const std::string& command, std::string* output = nullptr);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// Little-endian 16-bit samples.
Samples ReadSamples(const std::string& path);
Samples ToSamples(const Bytes& littleEndian);
// A 16-bit PCM WAV file of interleaved `samples`.
void WriteWav(const std::string& path, const Samples& samples, int rate, int channels);

// A test signal of `seconds` at `rate`, `channels` interleaved, at about
// -6 dBFS: two steady tones, then a sweep, then noise (a sum of sinusoids of
// random frequencies and phases, fixed seed). All of it lies between 150 and
// 3400 Hz, inside what survives at 8000 Hz. The second channel, when there
// is one, carries other frequencies, so that a wrong mix-down shows.
Samples TestSignal(int rate, int channels, double seconds);

// How well `ours` matches `reference` once aligned: `lag` is the whole
// shift (ours[i + lag] compares with reference[i]) that gives the best
// `snrDb` (reference energy over error energy, in dB), searched in
// [-maxLag, maxLag], and `fraction` the part of a sample in [-0.5, 0.5]
// that improves on it further; `compared` samples took part, `margin`
// samples at each end of the overlap left out.
struct Match {
  int lag = 0;
  double fraction = 0;
  double snrDb = 0;
  size_t compared = 0;
};
Match BestMatch(const Samples& ours, const Samples& reference, int maxLag, size_t margin);

// The frames of an encoded file as ffprobe's demuxer of `format` cuts them:
// each frame's bytes. Fails the test when the frames do not cover the file
// exactly.
std::vector<Bytes> ProbeFrames(const std::string& path, const std::string& format);
// The audio packets of an Ogg Opus file (the two header packets left out).
std::vector<Bytes> OggOpusPackets(const Bytes& file);
// `bytes` cut into pieces of `size` bytes (the last may be shorter).
std::vector<Bytes> Chunks(const Bytes& bytes, size_t size);
// The concatenation of `pieces`.
Bytes Join(const std::vector<Bytes>& pieces);
// `frames` grouped `perRecord` at a time into records.
std::vector<Bytes> Group(const std::vector<Bytes>& frames, size_t perRecord);

// An encoded audio record (MakeRecord) of `payload` with `desc`, from the
// source `index` (the Guid is fixed), stamped `timestamp`.
RecordPtr MakeRecord(const Vantu::AudioEncDesc& desc, uint8_t index, int64_t timestamp,
                     const Bytes& payload);

// A host that decodes records as an application does: an audio stream
// manager made by CreateAudioStreamMgr, a counting MallocObserver, the codec
// plug-ins loaded from the codec folder beside the library.
class DecodingHost {
 public:
  DecodingHost();
  ~DecodingHost();
  DecodingHost(const DecodingHost&) = delete;
  DecodingHost& operator=(const DecodingHost&) = delete;

  Vantu::StreamMgr& Mgr() { return *mgr; }
  CountingMallocObserver& Observer() { return observer; }

  // DecodeStream of one record; on ResultOk appends the output samples to
  // `pcm` (when given) and checks the output header (raw, the preset
  // descriptor, the source's stream id, timestamp).
  int Decode(const Vantu::AudioEncDesc& desc, uint8_t index, int64_t timestamp,
             const Bytes& payload, Samples* pcm);
  // Decodes `records` of source `index` in order; every decode must succeed.
  Samples DecodeAll(const Vantu::AudioEncDesc& desc, uint8_t index,
                    const std::vector<Bytes>& records);

 private:
  CountingMallocObserver observer;
  Vantu::StreamMgr* mgr = nullptr;
};

// A plug-in instance taken directly from a module's entry point, ended as
// the codec manager ends it: Stop, then deletion.
struct PluginStopper {
  void operator()(Vantu::Plugin* plugin) const;
};
using PluginPtr = std::unique_ptr<Vantu::Plugin, PluginStopper>;

// One plug-in module opened with the platform's loader conventions (the
// entry point of PluginModule.h), for tests that call a plug-in directly.
// Instances must be gone before the module.
class DirectModule {
 public:
  explicit DirectModule(const std::string& path);
  ~DirectModule();
  DirectModule(const DirectModule&) = delete;
  DirectModule& operator=(const DirectModule&) = delete;

  bool IsLoaded() const { return info != nullptr; }
  const VantuPluginInfo& Info() const { return *info; }
  VantuPluginEntryFn Entry() const { return entry; }
  PluginPtr New() const;

 private:
  void* handle = nullptr;
  VantuPluginEntryFn entry = nullptr;
  const VantuPluginInfo* info = nullptr;
};

// An instance of `module` opened for `desc`: IsSupported must accept it.
// The Codec and AudioDecoder views point into `plugin`.
struct DirectDecoder {
  PluginPtr plugin;
  Vantu::Codec* codec = nullptr;
  Vantu::AudioDecoder* decoder = nullptr;
};
DirectDecoder OpenDirect(const DirectModule& module, const Vantu::AudioEncDesc& desc);

// The result of one direct Decode into a buffer of `room` bytes followed by
// guard bytes, which must come back untouched.
struct DirectResult {
  int result = -1;
  uint32_t produced = 0;
  bool guardIntact = false;
  Samples pcm;
};
DirectResult DecodeDirect(Vantu::AudioDecoder& decoder, const Bytes& payload, uint32_t room);

// The file of a codec module in the codec folder of the build tree.
std::string CodecModulePath(const std::string& name);

}  // namespace VantuTest
