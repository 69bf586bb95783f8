// The stream manager of the audio client.
#pragma once

#include "stream/AudioBaseStreamMgr.h"
#include "stream/ForwardStreamDequeMgr.h"

#include <cstdint>
#include <memory>

namespace Vantu {

class BlockStreamList;
class CodecMgr;
class ForwardStreamDequeMgr;
class Watermarker;

// Payload room of a decoded record, and the buffer asked for one.
constexpr uint32_t DecodedDataCapacity = 512000;
constexpr uint64_t DecodedStreamSize = StreamHeaderSize + DecodedDataCapacity;

// Gates pushed records by their watermark, queues them per source in time
// order, hands them out, and decodes encoded records into PCM records
// (1 channel, 8000 samples per second, 16 bits per sample, extSize 0, every
// header byte that the decode does not set 0).
//
// Push gate: a record whose extension area holds a watermark entry is queued
// only when Watermarker::IsDamaged passes it; one whose extension area cannot
// be walked (FindStreamExt answers Malformed: the walk would read an entry
// head outside the area before `count` is done) is refused with
// ResultStreamDamaged, like a damaged one.
// Refused records stay the caller's. Records without an entry (also: magic
// not 'm', extSize below 6) are queued unchecked.
//
// While no MallocObserver is set, queued records that the manager discards
// are released with delete[] (the way hosts allocate them), and DecodeStream
// allocates its output with new uint8_t[DecodedStreamSize]: a failed decode
// releases it with delete[], and the caller releases a successful output with
// delete[]. With an observer set, both go through Malloc and Free. Remove
// and BlockStream always release with delete[].
//
// No lock: the owner serialises every call.
class AudioStreamMgr : public AudioBaseStreamMgr {
 public:
  // May throw std::bad_alloc; New does not.
  AudioStreamMgr();
  ~AudioStreamMgr() override;
  // A new manager, or null when it or one of its parts cannot be allocated.
  static AudioStreamMgr* New() noexcept;
  AudioStreamMgr(const AudioStreamMgr&) = delete;
  AudioStreamMgr& operator=(const AudioStreamMgr&) = delete;

  void SetObserver(MallocObserver* observer) override;
  void LoadCodecs() override;
  void Reset() override;
  void RemoveStream(const StreamId& id) override;
  Stream* PopStream() override;
  uint64_t GetStreamCount() override;
  uint64_t GetSourceStreamCount(const StreamId& id) override;
  int IsEmpty() override;
  void BlockStream(const StreamId& id) override;
  void Clear() override;
  void SkipStreamTo(const StreamId& id, const int64_t& time) override;
  Stream* PeekStream() override;
  void AdvanceStream() override;
  // The gate, then QueueAudioStream.
  int PushAudioStream(Stream* record) override;
  // The watermark gate of PushAudioStream alone: ResultOk or
  // ResultStreamDamaged. Reads only the record and the watermark checker,
  // which has no state, so any thread may call it, also while another uses
  // the manager.
  int CheckAudioStream(const Stream* record) const;
  // Queues a record that has passed the gate: ResultOk (the manager owns
  // it) or ResultNoMemory (its queue cannot grow; nothing changed).
  int QueueAudioStream(Stream* record);
  int DecodeAudioStream(const Stream* in, Stream** out) override;

  // Calls `visit` with each queue of records, in no particular order.
  template <class Visit>
  void VisitQueues(Visit&& visit) const {
    dequeMgr->VisitQueues(visit);
  }

  // For tests and diagnostics.
  const BlockStreamList& GetBlockList() const { return *blockList; }
  CodecMgr& GetCodecMgr() { return *codecMgr; }

 private:
  void* AllocateRecord(uint64_t size);
  void ReleaseRecord(void* record);

  // Constructed in this order, destroyed in the reverse.
  const std::unique_ptr<ForwardStreamDequeMgr> dequeMgr;
  const std::unique_ptr<BlockStreamList> blockList;
  const std::unique_ptr<Watermarker> watermarker;
  const std::unique_ptr<CodecMgr> codecMgr;
  MallocObserver* observer = nullptr;  // not owned
};

}  // namespace Vantu
