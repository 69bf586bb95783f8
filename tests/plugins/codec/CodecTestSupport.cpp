/*
 * Runs codec plug-ins for the tests by two routes and measures what comes out. One route sends a
 * record through the stream manager and checks the header of the decoded record, then hands that
 * record back to the observer; the other loads a module, takes an instance from its entry point
 * and calls Decode on a guarded buffer. Decoded samples can be scored against a stored reference
 * by an alignment search, first over whole samples and then over fractions. Failed checks are
 * recorded without stopping the test, so the code after them still has to cope with null pointers
 * and empty results.
 */
#include "CodecTestSupport.h"

#include <Vantu/Result.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VantuTest {

Reference LoadReference(const std::string& name) {
  Reference reference;
  std::string error;
  if (!ReadReference(VANTU_TEST_REFERENCE_DIR, name, reference, error)) {
    ADD_FAILURE() << error;
    return Reference{};
  }
  return reference;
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
    // The kernel peaks at k = fraction, so the sum below estimates ours at position i + lag +
    // fraction.
    const double x = k - fraction;
    // At x = 0 the quotient would be 0/0; its limit is 1.
    const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
    // Dividing by Taps + 1 puts the window's zeros at x = ±65. With |fraction| up to 0.5, |x|
    // reaches 64.5 at most and stays inside them.
    const double w = pi * x / (Taps + 1);
    const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
    h[k + Taps] = sinc * window;
  }
  double signal = 0, error = 0;
  for (long i = from; i < to; ++i) {
    const double r = reference[static_cast<size_t>(i)];
    double o = 0;
    if (fraction == 0) {
      // Not bounds-checked: the caller must choose [from, to) so that i + lag lies inside ours.
      o = ours[static_cast<size_t>(i + lag)];
    } else {
      for (int k = -Taps; k <= Taps; ++k) {
        const long j = i + lag + k;
        // Taps that reach past either end of ours count as silence.
        if (j >= 0 && j < static_cast<long>(ours.size())) {
          o += h[k + Taps] * ours[static_cast<size_t>(j)];
        }
      }
    }
    signal += r * r;
    error += (o - r) * (o - r);
  }
  // An exact match would divide by zero, so it gets 1000 dB, which the caller also takes as the
  // sign that nothing is left to refine.
  return error == 0 ? 1000.0 : 10 * std::log10(signal / error);
}

}  // namespace

Match BestMatch(const Samples& ours, const Samples& reference, int maxLag, size_t margin) {
  Match best;
  // Lower than a real comparison gives, so the first lag with enough overlap replaces it.
  best.snrDb = -1e9;
  long bestFrom = 0, bestTo = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    // reference[i] against ours[i + lag], for i where both exist.
    const long first = std::max<long>(0, -lag);
    // With 1000 reference samples, 1100 of ours and lag 200, i stops at min(1000, 900) = 900,
    // since ours[i + 200] ends there.
    const long last =
        std::min<long>(static_cast<long>(reference.size()), static_cast<long>(ours.size()) - lag);
    const long from = first + static_cast<long>(margin);
    const long to = last - static_cast<long>(margin);
    // A short overlap could score well by chance. If every lag is skipped, compared stays 0 and
    // the refinement is not run.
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
      // Held fixed during a pass while best.fraction moves. If the first pass settles on 0.3, the
      // second tries 0.25 to 0.35 in steps of 0.01.
      const double centre = best.fraction;
      for (int step = -5; step <= 5; ++step) {
        const double fraction = centre + step * stepSize;
        // Step 0 is the centre, which already has its score. Beyond half a sample the neighbouring
        // whole lag would be the nearer one.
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
  // A constructor cannot use the ASSERT macros, so a missing manager is left null and Decode
  // answers -1 for it.
  if (mgr == nullptr) return;
  mgr->SetObserver(&observer);
  mgr->LoadCodecs();
}

DecodingHost::~DecodingHost() {
  // The manager goes first, so that whatever it releases on its way out is counted before the
  // check. The observer is a member and outlives it.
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
    // A failed decode must not hand out a record, as nobody would free it.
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
    // Testing i + 1 keeps an odd last byte from being read past the end.
    for (uint32_t i = 0; i + 1 < dataSize; i += 2) {
      // Low byte first: 0x7C, 0x7D gives 0x7D7C = 32124, and 0x84, 0x82 gives -32124.
      pcm->push_back(static_cast<int16_t>(data[i] | (data[i + 1] << 8)));
    }
  }
  // Without this the record stays outstanding and the destructor's check fails.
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
    // Stops at the first failure; later samples would no longer line up with the reference.
    if (result != Vantu::ResultOk) break;
  }
  return pcm;
}

void PluginStopper::operator()(Vantu::Plugin* plugin) const {
  plugin->Stop();
  delete plugin;
}

namespace {

#ifdef _WIN32
void* OpenModule(const std::string& path, std::string& error) {
  // The build tree's paths are ASCII; the system wants backslashes.
  std::wstring wide(path.begin(), path.end());
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) error = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindEntry(void* module) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), VANTU_PLUGIN_ENTRY_NAME));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
void* OpenModule(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
  // test; RTLD_LOCAL keeps the module's symbols from serving modules loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) error = dlerror();
  return module;
}
void* FindEntry(void* module) { return dlsym(module, VANTU_PLUGIN_ENTRY_NAME); }
void CloseModule(void* module) { dlclose(module); }
#endif

}  // namespace

DirectModule::DirectModule(const std::string& path) {
  std::string error;
  handle = OpenModule(path, error);
  EXPECT_NE(nullptr, handle) << "cannot open " << path << ": " << error;
  if (handle == nullptr) return;
  entry = reinterpret_cast<VantuPluginEntryFn>(FindEntry(handle));
  EXPECT_NE(nullptr, entry) << path << " has no entry point";
  if (entry == nullptr) return;
  const VantuPluginInfo* infos = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(0, entry(VANTU_PLUGIN_LOADER_VERSION, &infos, &count));
  EXPECT_EQ(1u, count);
  // Set only when the module declares exactly one plug-in; otherwise IsLoaded stays false and New
  // gives a null pointer.
  if (count == 1 && infos != nullptr) info = infos;
}

DirectModule::~DirectModule() {
  if (handle != nullptr) CloseModule(handle);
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
  // The order is IsSupported, Open, Start. A failure is recorded but the instance is still
  // returned.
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
    // Preset to a value no decode should report, so a size that was never written is not mistaken
    // for 0.
    Vantu::UnalignedUInt32 size;
  } __attribute__((packed)) outSize{0, {0xFFFFFFFF}};
  Vantu::AudioRawDesc desc{1, 8000, 16};
  DirectResult r;
  r.result = decoder.Decode(payload.empty() ? nullptr : payload.data(),
                            static_cast<uint32_t>(payload.size()), out, room, &outSize.size, &desc);
  r.produced = outSize.size.value;
  // With a room of 320 the buffer has 385 bytes: index 0 and 321 to 384 must still hold the guard
  // value.
  r.guardIntact = buffer[0] == GuardByte && std::all_of(buffer.begin() + 1 + room, buffer.end(),
                                                        [](uint8_t b) { return b == GuardByte; });
  // A reported size above the room is not trusted for the copy, which would run past the buffer.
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
