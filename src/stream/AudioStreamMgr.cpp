#include "stream/AudioStreamMgr.h"

#include "codec/CodecMgr.h"
#include "stream/BlockStreamList.h"
#include "stream/ForwardStreamDequeMgr.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/ModuleDir.h>
#include <Vantu/Result.h>
#include <Vantu/Watermarker.h>

#include <cstring>
#include <new>
#include <string>

namespace Vantu {

AudioStreamMgr::AudioStreamMgr()
    : dequeMgr(std::make_unique<ForwardStreamDequeMgr>()),
      blockList(std::make_unique<BlockStreamList>()),
      watermarker(std::make_unique<Watermarker>()),
      codecMgr(std::make_unique<CodecMgr>()) {}

AudioStreamMgr::~AudioStreamMgr() {
  Clear();
  blockList->Clear();
  codecMgr->UnloadCodecs();
}

void AudioStreamMgr::SetObserver(MallocObserver* newObserver) {
  observer = newObserver;
  dequeMgr->SetObserver(newObserver);
}

void AudioStreamMgr::LoadCodecs() {
  // Nothing may leave: the operation reports nothing, and a host is not
  // prepared for an exception. Whatever fails leaves no plug-in loaded.
  try {
    std::wstring dir;
    GetModuleDir(dir);
    if (dir.empty()) {
      // Without our own folder there is no codec folder; a relative or root
      // path would load plug-ins from somewhere else. A failed load leaves
      // none loaded.
      codecMgr->UnloadCodecs();
      return;
    }
    dir += PathSeparator;
    dir += L"Plugins";
    dir += PathSeparator;
    dir += L"Codec";
    codecMgr->LoadCodecs(dir);
  } catch (...) {
    codecMgr->UnloadCodecs();
  }
}

void AudioStreamMgr::Reset() {
  Clear();
  blockList->Clear();
  codecMgr->UnloadCodecs();
}

void AudioStreamMgr::RemoveStream(const StreamId& id) {
  BlockStream(id);
  blockList->Remove(id);
  codecMgr->ReleaseDecoder(id);
}

Stream* AudioStreamMgr::PopStream() {
  Stream* record = dequeMgr->Front();
  dequeMgr->PopFront();
  return record;
}

uint64_t AudioStreamMgr::GetStreamCount() { return dequeMgr->GetCount(); }

uint64_t AudioStreamMgr::GetSourceStreamCount(const StreamId& id) {
  return dequeMgr->GetSourceCount(id);
}

int AudioStreamMgr::IsEmpty() { return dequeMgr->IsEmpty(); }

void AudioStreamMgr::BlockStream(const StreamId& id) {
  blockList->Add(id, 0);
  dequeMgr->Remove(id);
}

void AudioStreamMgr::Clear() {
  dequeMgr->Clear();
  blockList->Clear();
}

void AudioStreamMgr::SkipStreamTo(const StreamId& id, const int64_t& time) {
  blockList->Add(id, 0);
  dequeMgr->DropUntil(id, time);
}

Stream* AudioStreamMgr::PeekStream() { return dequeMgr->Front(); }

void AudioStreamMgr::AdvanceStream() { dequeMgr->PopFront(); }

int AudioStreamMgr::PushAudioStream(Stream* record) {
  const int checked = CheckAudioStream(record);
  if (checked != ResultOk) return checked;
  return QueueAudioStream(record);
}

int AudioStreamMgr::CheckAudioStream(const Stream* record) const {
  const uint8_t* entry = nullptr;
  uint64_t room = 0;
  switch (FindStreamExt(record, StreamExtWatermark, entry, room)) {
    case StreamExtFind::Found:
      return watermarker->IsDamaged(record) != 0 ? ResultStreamDamaged : ResultOk;
    case StreamExtFind::Malformed:
      // An extension area that cannot be walked may hide a watermark entry:
      // refused like a damaged record rather than queued unchecked.
      return ResultStreamDamaged;
    case StreamExtFind::NotFound:
      break;
  }
  return ResultOk;
}

int AudioStreamMgr::QueueAudioStream(Stream* record) {
  // Push changes nothing when it throws: the record stays the caller's.
  try {
    dequeMgr->Push(record);
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  return ResultOk;
}

int AudioStreamMgr::DecodeAudioStream(const Stream* in, Stream** out) {
  if (in == nullptr || out == nullptr || in->magic != StreamMagic || in->encoded == 0) {
    return ResultInvalidParam;
  }
  void* buffer = AllocateRecord(DecodedStreamSize);
  if (buffer == nullptr) return ResultNoMemory;

  // Every header byte that is not set below is 0, and the output declares no
  // extension area: the decode copies none.
  Stream* decoded = static_cast<Stream*>(buffer);
  std::memset(buffer, 0, StreamHeaderSize);
  decoded->magic = StreamMagic;
  decoded->mediaType = MediaTypeAudio;
  decoded->flags = in->flags;
  decoded->frameKind = in->frameKind;
  decoded->encoded = 0;
  decoded->desc.audioRaw = DecodedAudioDesc;
  decoded->streamId = in->streamId;
  decoded->timestamp = in->timestamp;
  decoded->dataSize = DecodedDataCapacity;
  decoded->extSize = 0;

  int result = ResultNoMemory;
  try {
    // The codec manager answers its own allocation failures and contains
    // the plug-ins; should anything in it come to throw, the output buffer
    // still goes back and nothing leaves the library.
    result = codecMgr->DecodeAudio(decoded, in);
  } catch (const std::bad_alloc&) {
    result = ResultNoMemory;
  }
  if (result != ResultOk) {
    ReleaseRecord(buffer);
    *out = nullptr;
    return result;
  }
  *out = decoded;
  return ResultOk;
}

void* AudioStreamMgr::AllocateRecord(uint64_t size) {
  if (observer != nullptr) return observer->Malloc(size);
  return new (std::nothrow) uint8_t[size];
}

void AudioStreamMgr::ReleaseRecord(void* record) {
  if (observer != nullptr) {
    observer->Free(record);
  } else {
    DeleteRecord(static_cast<Stream*>(record));
  }
}

AudioStreamMgr* AudioStreamMgr::New() noexcept {
  // The manager's own block comes from new (std::nothrow); its members are
  // made in its constructor, whose allocation failure must not cross the
  // library boundary as an exception either.
  try {
    return new (std::nothrow) AudioStreamMgr();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int CreateAudioStreamMgr(StreamMgr*& mgr) {
  StreamMgr* made = AudioStreamMgr::New();
  if (made == nullptr) return ResultNoMemory;
  mgr = made;
  return ResultOk;
}

}  // namespace Vantu
