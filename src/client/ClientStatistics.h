// The statistics that the worker of an audio client keeps, per client and
// per source, and the drains waiting for it.
#pragma once

#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Stream.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Vantu {

// Every member is guarded by `mutex`. The worker takes it once per pop and
// once per discard; host threads take it to read, to count a refusal, and
// to wait for a drain. Never held while OnStream runs.
class ClientStatistics {
 public:
  using Clock = std::chrono::steady_clock;

  ClientStatistics() = default;
  ClientStatistics(const ClientStatistics&) = delete;
  ClientStatistics& operator=(const ClientStatistics&) = delete;

  std::mutex mutex;
  // Notified when a drain completes or is aborted.
  std::condition_variable drained;

  // An accepted record that the worker takes into the order: counted for
  // its source, and judged late against what was delivered. Requires mutex.
  void Accepted(const Stream& record);
  // A record delivered and released, by what it was: its source, timestamp
  // and size, and for a sampled record the time from its push to the start
  // of OnStream. Requires mutex.
  void Delivered(const StreamId& id, int64_t timestamp, uint64_t bytes,
                 const Clock::duration* waited);
  // An accepted record that a stop discards. Requires mutex.
  void Discarded(const Stream& record);
  // A record that a push refused with `result`. Requires mutex.
  void Refused(const Stream& record, int result);
  // What the worker saw queued before a delivery or a discard. Requires
  // mutex.
  void Queued(uint64_t records, uint64_t bytes);

  // Fills everything but what the push side counts. Requires mutex.
  void Fill(AudioClientStats& stats) const;
  // The sources in StreamId order; may throw std::bad_alloc. Requires mutex.
  std::vector<AudioSourceStats> Sources() const;

  // Drains. A drain asks for the records that were in the client when the
  // worker reached its marker in the inbox: the sources' queued counts then.
  // Each delivery of such a source counts one down. Requires mutex.
  void StartDrain(uint64_t generation, std::vector<std::pair<StreamId, uint64_t>> queued);
  // Every drain up to `generation` has lost its records to a stop.
  // Requires mutex.
  void AbortDrains(uint64_t generation);
  // True while a drain waits for records. Requires mutex.
  bool HasActiveDrain() const { return !drains.empty(); }
  // The highest drain generation completed, and aborted. Require mutex.
  uint64_t CompletedDrain() const { return completedDrain; }
  uint64_t AbortedDrain() const { return abortedDrain; }

  // The push times of sampled records, beside the inbox: guarded by the
  // client's streamMgrCs, not by `mutex`; the worker takes them with the
  // inbox.
  std::vector<std::pair<const Stream*, Clock::time_point>> inboxSamples;
  // The push times of the sampled records that the worker has taken in and
  // not delivered yet. Worker only.
  std::unordered_map<const Stream*, Clock::time_point> sampled;

 private:
  struct IdHash {
    size_t operator()(const StreamId& id) const noexcept;
  };
  struct Drain {
    uint64_t generation;
    uint64_t remaining;
    std::unordered_map<StreamId, uint64_t, IdHash> perSource;
  };

  // The source's counts, made on first use; null when that fails (the
  // client's totals still count).
  AudioRecordCounts* Source(const StreamId& id);
  void CountDrained(const StreamId& id);

  AudioRecordCounts totals{};
  std::unordered_map<StreamId, AudioRecordCounts, IdHash> sources;
  uint64_t maxQueuedRecords = 0;
  uint64_t maxQueuedBytes = 0;
  uint64_t latencySamples = 0;
  uint64_t latency[LatencyBucketCount] = {};
  // The latest timestamp delivered, its source, and the latest delivered of
  // any other source: a record is late when it is stamped earlier than the
  // latest delivered of a source other than its own.
  bool anyDelivered = false;
  int64_t latestTimestamp = 0;
  StreamId latestSource{};
  bool anyOtherDelivered = false;
  int64_t otherLatestTimestamp = 0;

  std::vector<Drain> drains;  // in generation order
  uint64_t completedDrain = 0;
  uint64_t abortedDrain = 0;
};

}  // namespace Vantu
