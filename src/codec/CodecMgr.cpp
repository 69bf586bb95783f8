#include "codec/CodecMgr.h"

#include <Vantu/AudioDecoder.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginCall.h>
#include <Vantu/Result.h>
#include <Vantu/VideoDecoder.h>

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace Vantu {

namespace {

struct PreferredVideoPlugin {
  Guid format;
  Guid plugin;
};

// Video formats whose plug-in is taken by id, tested in this order.
constexpr PreferredVideoPlugin PreferredVideoPlugins[] = {
    {{0x657A52C2, 0xF5E8, 0x444D, {0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32}},
     {0x3DD85B73, 0x8A51, 0x4F30, {0x97, 0xE3, 0x6A, 0x38, 0x39, 0xFF, 0x92, 0x58}}},
    {{0x2904961E, 0x205E, 0x4AA5, {0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3, 0x82}},
     {0xDC80ED4D, 0x35FD, 0x417E, {0xA0, 0xBF, 0xB1, 0xE9, 0xD4, 0xC9, 0xD1, 0x96}}},
    {{0x7CCF1BBE, 0x90F1, 0x4B8C, {0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC, 0xF4}},
     {0xD2B36BED, 0x7035, 0x440F, {0xB9, 0xEE, 0x67, 0x22, 0x11, 0xAD, 0xBA, 0xC0}}},
};

// The preferred plug-in id of a video format (whose first 16 bytes are its
// Guid), or the all-zero Guid.
Guid PreferredVideoPluginOf(const void* format) {
  Guid formatId;
  std::memcpy(&formatId, format, sizeof formatId);
  for (const PreferredVideoPlugin& entry : PreferredVideoPlugins) {
    if (entry.format == formatId) return entry.plugin;
  }
  return Guid{};
}

// Stop, contained: its result is not used, and a throw out of it does not
// keep the instance from being deleted.
void StopPlugin(Plugin* plugin) {
  CallPlugin([&] { plugin->Stop(); });
}

// Stops and deletes a candidate that is not taken.
struct StopAndDeletePlugin {
  void operator()(Plugin* plugin) const {
    StopPlugin(plugin);
    delete plugin;
  }
};
using CandidatePtr = std::unique_ptr<Plugin, StopAndDeletePlugin>;

// Whether `codec` accepts `format` for `role`; a throw is a "no".
bool Accepts(Codec* codec, const void* format, uint32_t role) {
  // A fresh role word for each call: a plug-in may write to it.
  uint32_t roleWord = role;
  int accepted = 0;
  return CallPlugin([&] { accepted = codec->IsSupported(format, roleWord); }) && accepted != 0;
}

// Tries the loaded plug-ins in index order and returns the first that is a
// Codec, a `Decoder` and accepts `format` for `role`, or null. Every
// candidate that is not taken gets Stop and deletion before the next one is
// created; none behind the one taken is created.
template <class Decoder>
Plugin* ScanForDecoder(PluginLoader& loader, const void* format, uint32_t role) {
  const size_t count = loader.GetPluginCount();
  for (size_t index = 0; index < count; ++index) {
    CandidatePtr candidate(loader.NewPlugin(index));
    if (!candidate) continue;
    Codec* const codec = dynamic_cast<Codec*>(candidate.get());
    if (codec != nullptr && dynamic_cast<Decoder*>(candidate.get()) != nullptr &&
        Accepts(codec, format, role)) {
      return candidate.release();
    }
  }
  return nullptr;
}

// The end of both searches: the instance taken becomes `codec`, or is
// deleted (without Stop) when it is no Codec.
int TakeCodec(Plugin* plugin, Codec*& codec) {
  codec = dynamic_cast<Codec*>(plugin);
  if (codec != nullptr) return ResultOk;
  delete plugin;
  return ResultFailed;
}

// Readies a new codec for `format`. Neither result is looked at: the codec
// is cached whatever they say. False when either threw.
bool OpenAndStart(Codec* codec, const void* format, uint32_t role) {
  uint32_t roleWord = role;
  return CallPlugin([&] { codec->Open(format, roleWord); }) && CallPlugin([&] { codec->Start(); });
}

}  // namespace

void CodecMgr::StopAndDelete::operator()(Codec* codec) const {
  if (codec == nullptr) return;
  StopPlugin(codec);
  delete codec;
}

CodecMgr::CodecMgr() = default;

CodecMgr::~CodecMgr() {
  ReleaseAllDecoders();
  loader.reset();
}

int CodecMgr::GetVideoDecoder(const StreamId& id, const void* format, VideoDecoder*& decoder) {
  const auto cached = cache.find(id);
  if (cached != cache.end()) {
    // The format is not looked at: the source keeps the decoder it got first.
    decoder = dynamic_cast<VideoDecoder*>(cached->second.get());
    return ResultOk;
  }
  Codec* codec = nullptr;
  const int result = AddDecoder(id, format, VideoDecoderCaps, &CodecMgr::NewVideoCodec, codec);
  if (result != ResultOk) return result;
  decoder = dynamic_cast<VideoDecoder*>(codec);
  return ResultOk;
}

int CodecMgr::GetAudioDecoder(const StreamId& id, const void* format, AudioDecoder*& decoder) {
  if (rememberedCodec != nullptr && rememberedId == id) {
    decoder = rememberedAudio;
    return ResultOk;
  }
  const auto cached = cache.find(id);
  if (cached != cache.end()) {
    Remember(id, cached->second.get());
    decoder = rememberedAudio;
    return ResultOk;
  }
  Codec* codec = nullptr;
  const int result = AddDecoder(id, format, AudioDecoderCaps, &CodecMgr::NewAudioCodec, codec);
  if (result != ResultOk) return result;
  Remember(id, codec);
  decoder = rememberedAudio;
  return ResultOk;
}

int CodecMgr::AddDecoder(const StreamId& id, const void* format, uint32_t role, NewCodecFn newCodec,
                         Codec*& codec) {
  if (!loader || format == nullptr) return ResultFailed;
  Codec* made = nullptr;
  if ((this->*newCodec)(format, made) != ResultOk) return ResultFailed;
  // From here on the instance is stopped and deleted on every way out but
  // the one that caches it.
  CodecPtr owned(made);
  if (!OpenAndStart(made, format, role)) return ResultFailed;
  try {
    // The entry first, empty: when its node cannot be allocated, `owned`
    // still holds the instance and nothing was inserted.
    const auto inserted = cache.try_emplace(id);
    assert(inserted.second && "the caller looked the source up first");
    inserted.first->second = std::move(owned);
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  codec = made;
  return ResultOk;
}

void CodecMgr::Remember(const StreamId& id, Codec* codec) {
  rememberedId = id;
  rememberedCodec = codec;
  rememberedAudio = dynamic_cast<AudioDecoder*>(codec);
}

int CodecMgr::DecodeAudio(Stream* out, const Stream* in) {
  if (out == nullptr || in == nullptr) return ResultDecoderFailed;
  AudioDecoder* decoder = nullptr;
  // The key is the record's own streamId field, and the format its
  // descriptor area; both are packed, alignment 1, and used in place.
  const int obtained = GetAudioDecoder(in->streamId, &in->desc, decoder);
  if (obtained == ResultNoMemory) return ResultNoMemory;
  if (obtained != ResultOk) return ResultDecoderFailed;
  // A source first served with a video decoder has no audio decoder.
  if (decoder == nullptr) return ResultDecoderFailed;

  const uint32_t room = out->dataSize;
  auto* const outSize = reinterpret_cast<UnalignedUInt32*>(reinterpret_cast<uint8_t*>(out) +
                                                           offsetof(Stream, dataSize));
  int result = 0;
  // A decoder that throws has failed this record only: it stays the
  // source's decoder.
  if (!CallPlugin([&] {
        result = decoder->Decode(StreamPayload(in), in->dataSize, StreamPayload(out), room, outSize,
                                 &out->desc.audioRaw);
      })) {
    return ResultDecoderFault;
  }
  if (result != 0) return result;
  // A decoder that claims more than the room it was given has either
  // written past the record or lies about its size: neither output is used.
  if (out->dataSize > room) return ResultDecoderFault;
  return ResultOk;
}

int CodecMgr::LoadCodecs(const std::wstring& dir) {
  UnloadCodecs();
  try {
    auto newLoader = std::make_unique<PluginLoader>();
    newLoader->SetDir(dir, std::wstring());
    if (newLoader->LoadFromTypeId(CodecPluginTypeId) != ResultOk) return 0;
    loader = std::move(newLoader);
    return 1;
  } catch (const std::bad_alloc&) {
    // The loader's own state could not be made; the loader itself reports
    // what fails inside a load by its result.
    return 0;
  }
}

void CodecMgr::UnloadCodecs() {
  // The instances go before the loader that holds their modules.
  ReleaseAllDecoders();
  loader.reset();
}

void CodecMgr::ReleaseDecoder(const StreamId& id) {
  const auto cached = cache.find(id);
  if (cached == cache.end()) return;
  Forget();
  cached->second.reset();
  cache.erase(cached);
}

void CodecMgr::ReleaseAllDecoders() {
  // In ascending key order: map::clear alone destroys in no defined order.
  Forget();
  for (auto& entry : cache) entry.second.reset();
  cache.clear();
}

int CodecMgr::NewVideoCodec(const void* format, Codec*& codec) {
  if (!loader || format == nullptr) return ResultFailed;
  const Guid preferred = PreferredVideoPluginOf(format);
  if (!preferred.IsNull()) {
    // The preferred plug-in is taken as it is: neither IsSupported nor its
    // decoder kind is asked. When the loader has none by that id, the scan
    // runs.
    Plugin* const plugin = loader->NewPlugin(preferred);
    if (plugin != nullptr) return TakeCodec(plugin, codec);
  }
  Plugin* const plugin = ScanForDecoder<VideoDecoder>(*loader, format, VideoDecoderCaps);
  if (plugin == nullptr) return ResultNoCodec;
  return TakeCodec(plugin, codec);
}

int CodecMgr::NewAudioCodec(const void* format, Codec*& codec) {
  if (!loader || format == nullptr) return ResultFailed;
  Plugin* const plugin = ScanForDecoder<AudioDecoder>(*loader, format, AudioDecoderCaps);
  if (plugin == nullptr) return ResultNoCodec;
  return TakeCodec(plugin, codec);
}

}  // namespace Vantu
