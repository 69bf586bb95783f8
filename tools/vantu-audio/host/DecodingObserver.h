// The host's observer: decodes every delivered record and hands the PCM on.
#pragma once

#include "host/Statistics.h"

#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/StreamMgr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace Vantu::Tool {

// The host's allocator for decoded records: arrays of bytes.
class ByteArrayAllocator final : public MallocObserver {
 public:
  void* Malloc(const uint64_t& size) override;
  void Free(void* stream) override;
};

// Observes one session's client. For each record it notes the delivery
// (latency from the push time in the record), decodes it through a stream
// manager of its own with the codec plug-ins of the codec folder, and hands
// the PCM (mono, 8000 Hz) to `sink`. It returns as soon as that is done:
// the order across sources is the client's (with an ordering window, records
// that arrive within it are delivered in time order).
//
// The PCM of a source is placed as the decoder yields it, one block after
// the other from the time of the source's first record, not each at its own
// record's time: a resampling decoder holds back the last samples of each
// record (DecodeStream's timing) and puts them out with the next. Where
// frames are missing before a record (it says so, see HasGapBefore; or its
// predecessor failed to decode), the samples the decoder still held go
// where they belong, before the gap, and the record's own samples at its
// time, so that the gap stays silent for its length and what follows it
// stays in place. A record whose time is far (more than MaxDriftSamples)
// from where its source's blocks have got to starts a new run of blocks at
// its own time.
//
// OnStream runs on the session's worker only, and so do the stream manager
// and the sink. The observer must outlive the running worker.
class DecodingObserver final : public AudioMediaClientObserver {
 public:
  // Takes the PCM of the source `id` (RunStats index `source`) that plays at
  // `timeUs`. False on a failure that should end the run; the first such
  // failure is kept as the observer's error.
  using PcmSink = std::function<bool(const StreamId& id, size_t source, int64_t timeUs,
                                     std::span<const int16_t> pcm, std::string& error)>;

  DecodingObserver(RunStats& stats, PcmSink sink);
  ~DecodingObserver();
  DecodingObserver(const DecodingObserver&) = delete;
  DecodingObserver& operator=(const DecodingObserver&) = delete;

  // Makes the stream manager and loads the codec plug-ins. False, with a
  // message, when no manager can be made. Call before the session starts.
  bool Init(std::string& error);

  void OnStream(AudioMediaClient* client, Stream* record) override;

  // The first failure of the sink, or empty. Any thread.
  std::string GetError() const;

 private:
  struct StreamMgrDeleter {
    void operator()(StreamMgr* mgr) const { delete mgr; }
  };

  // Where the blocks of one source go.
  struct Placement {
    bool started = false;
    int64_t runStartUs = 0;  // the time of the current run of blocks
    int64_t placed = 0;      // samples placed since runStartUs
    int64_t held = 0;        // samples the decoder holds back, as last measured
    bool gapNext = false;    // the previous record of the source failed to decode
  };
  static constexpr int64_t MaxDriftSamples = 800;  // 100 ms

  bool Place(const StreamId& id, size_t source, int64_t timeUs, bool gap,
             std::span<const int16_t> pcm, std::string& failure);

  RunStats& stats;
  const PcmSink sink;
  std::map<size_t, Placement> placements;
  ByteArrayAllocator allocator;
  std::unique_ptr<StreamMgr, StreamMgrDeleter> streamMgr;
  std::vector<int16_t> mono;
  mutable std::mutex errorMutex;
  std::string error;
};

}  // namespace Vantu::Tool
