// What the codec plug-in tests share: the references that the tools made
// (CodecReferences.h), the comparison of decoded audio, records, a host that
// decodes through the stream manager, and plug-in modules opened directly
// (dlopen, or LoadLibraryW on Windows).
#pragma once

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginModule.h>
#include <Vantu/Stream.h>
#include <Vantu/StreamMgr.h>

#include "CodecReferences.h"
#include "support/CountingMallocObserver.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace VantuTest {

// The cases by name, in the messages of failed checks.
inline void PrintTo(const G711Case& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const OpusCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const AvCase& c, std::ostream* os) { *os << c.name; }

// The reference `name` (CodecReferences.h) from the references folder of
// the build tree; fails the test and gives an empty reference when it is
// not there.
Reference LoadReference(const std::string& name);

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
