// Finds decoder plug-ins, keeps one per source stream, and runs them.
#pragma once

#include <Vantu/Codec.h>
#include <Vantu/Guid.h>
#include <Vantu/PluginLoader.h>
#include <Vantu/Stream.h>

#include <map>
#include <memory>
#include <string>

namespace Vantu {

class AudioDecoder;
class VideoDecoder;

// Invariant: the cache is empty whenever no loader is held.
// Every call into a plug-in is contained (PluginCall.h): a throw is the
// failure of that call, as the operations below say. Nothing here throws.
// No lock: reached only through the audio stream manager.
class CodecMgr {
 public:
  CodecMgr();
  // ReleaseAllDecoders, then deletes the loader.
  virtual ~CodecMgr();
  CodecMgr(const CodecMgr&) = delete;
  CodecMgr& operator=(const CodecMgr&) = delete;

  // The cached decoder of `id`, or a new one for `format`, cached under `id`.
  // ResultOk (the decoder may be null when the cached instance is of the
  // other kind); ResultFailed when no plug-in serves the format (also for a
  // null `format` when nothing is cached), or when the chosen instance threw
  // from Open or Start; ResultNoMemory when the cache entry cannot be
  // allocated. On failure `decoder` is not written, nothing is cached, and
  // the new instance, if one was made, has been stopped and deleted.
  virtual int GetVideoDecoder(const StreamId& id, const void* format, VideoDecoder*& decoder);
  virtual int GetAudioDecoder(const StreamId& id, const void* format, AudioDecoder*& decoder);

  // Decodes `in`'s payload into `out`'s, whose header the caller has filled
  // in with dataSize set to the room behind the header. ResultDecoderFailed
  // when no decoder could be obtained; ResultNoMemory when the decoder's
  // cache entry could not be allocated; ResultDecoderFault when the decoder
  // threw or claimed more bytes than the room; otherwise the decoder's own
  // result. A decoder that threw stays cached: only that call failed, and
  // the source's next record goes to it again.
  int DecodeAudio(Stream* out, const Stream* in);

  // Unloads, then loads the plug-ins of CodecPluginTypeId from `dir`.
  // 1 when a loader is held afterwards, 0 when not (also when an allocation
  // failed).
  int LoadCodecs(const std::wstring& dir);
  void UnloadCodecs();
  void ReleaseDecoder(const StreamId& id);
  void ReleaseAllDecoders();

  // For tests and diagnostics.
  size_t GetDecoderCount() const { return cache.size(); }
  int IsLoaded() const { return loader ? 1 : 0; }

 protected:
  int NewVideoCodec(const void* format, Codec*& codec);
  int NewAudioCodec(const void* format, Codec*& codec);

 private:
  using NewCodecFn = int (CodecMgr::*)(const void* format, Codec*& codec);
  // Makes a codec for `format` with `newCodec`, opens and starts it for
  // `role`, and caches it under `id`, which is not cached yet. The results
  // of GetAudioDecoder.
  int AddDecoder(const StreamId& id, const void* format, uint32_t role, NewCodecFn newCodec,
                 Codec*& codec);

  // Deletes a plug-in instance after calling its Stop.
  struct StopAndDelete {
    void operator()(Codec* codec) const;
  };
  using CodecPtr = std::unique_ptr<Codec, StopAndDelete>;

  // Declared before the cache so that the cache goes first on destruction:
  // instances are deleted before the loader that holds their modules.
  std::unique_ptr<PluginLoader> loader;
  std::map<StreamId, CodecPtr> cache;
  // Makes `codec`, cached under `id`, the remembered one.
  void Remember(const StreamId& id, Codec* codec);
  void Forget() { rememberedCodec = nullptr; }

  // The instance that the last GetAudioDecoder found or made, with its
  // source and its AudioDecoder conversion, so that a run of records of one
  // source needs neither the map nor the conversion. Valid while
  // rememberedCodec is not null; forgotten whenever an instance is released.
  StreamId rememberedId{};
  Codec* rememberedCodec = nullptr;
  AudioDecoder* rememberedAudio = nullptr;
};

}  // namespace Vantu
