// The host's observer: decodes every delivered record and hands the PCM on.
#pragma once

#include "Statistics.h"

#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/StreamMgr.h>

#include <cstdint>
#include <functional>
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
// the PCM (mono, 8000 Hz) to `sink`. With a playout delay it then holds the
// worker until the record's play time, as a sound card that consumes in
// real time would: records that arrive meanwhile wait in the client, which
// orders them by time across sources.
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

  struct Playout {
    int64_t delayUs = 0;   // 0: no pacing
    int64_t originNs = 0;  // steady-clock time of record time 0
  };

  DecodingObserver(RunStats& stats, PcmSink sink, Playout playout);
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

  RunStats& stats;
  const PcmSink sink;
  const Playout playout;
  ByteArrayAllocator allocator;
  std::unique_ptr<StreamMgr, StreamMgrDeleter> streamMgr;
  std::vector<int16_t> mono;
  mutable std::mutex errorMutex;
  std::string error;
};

}  // namespace Vantu::Tool
