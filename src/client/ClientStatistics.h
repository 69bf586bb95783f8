// The statistics that the worker of an audio client keeps, per client and
// per source, and the drains waiting for it.
#pragma once

#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Stream.h>
#include <Vantu/ThreadAnnotations.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Vantu {

// The statistics are their own lock (Lock, Unlock, or a StatisticsLocker),
// which guards every member but `inboxSamples` and `sampled`. The worker
// takes it once per pop and once per discard; host threads take it to read,
// to count a refusal, and to wait for a drain. Never held while OnStream
// runs.
class VANTU_CAPABILITY("mutex") ClientStatistics {
 public:
  using Clock = std::chrono::steady_clock;

  ClientStatistics() = default;
  ClientStatistics(const ClientStatistics&) = delete;
  ClientStatistics& operator=(const ClientStatistics&) = delete;

  void Lock() VANTU_ACQUIRE() { mutex.lock(); }
  void Unlock() VANTU_RELEASE() { mutex.unlock(); }

  // An accepted record that the worker takes into the order: counted for
  // its source, and judged late against what was delivered.
  void Accepted(const Stream& record) VANTU_REQUIRES(this);
  // A record delivered and released, by what it was: its source, timestamp
  // and size, and for a sampled record the time from its push to the start
  // of OnStream.
  void Delivered(const StreamId& id, int64_t timestamp, uint64_t bytes,
                 const Clock::duration* waited) VANTU_REQUIRES(this);
  // An accepted record that a stop discards.
  void Discarded(const Stream& record) VANTU_REQUIRES(this);
  // An accepted record that a stop discards before the worker took it into
  // the order (still in the inbox, or waiting for room): its source counts
  // it as accepted first, so that for every source, as for the client,
  // accepted = delivered + discarded + queued. It is never judged late.
  void DiscardedUnordered(const Stream& record) VANTU_REQUIRES(this);
  // A record that a push refused with `result`.
  void Refused(const Stream& record, int result) VANTU_REQUIRES(this);
  // What the worker saw queued before a delivery or a discard.
  void Queued(uint64_t records, uint64_t bytes) VANTU_REQUIRES(this);

  // Fills everything but what the push side counts.
  void Fill(AudioClientStats& stats) const VANTU_REQUIRES(this);
  // The sources in StreamId order; may throw std::bad_alloc.
  std::vector<AudioSourceStats> Sources() const VANTU_REQUIRES(this);

  // Drains. A drain asks for the records that were in the client when the
  // worker reached its marker in the inbox: the sources' queued counts then.
  // Each delivery of such a source counts one down.
  void StartDrain(uint64_t generation, std::vector<std::pair<StreamId, uint64_t>> queued)
      VANTU_REQUIRES(this);
  // Every drain up to `generation` has lost its records to a stop.
  void AbortDrains(uint64_t generation) VANTU_REQUIRES(this);
  // True while a drain waits for records.
  bool HasActiveDrain() const VANTU_REQUIRES(this) { return !drains.empty(); }
  // The highest drain generation completed, and aborted.
  uint64_t CompletedDrain() const VANTU_REQUIRES(this) { return completedDrain; }
  uint64_t AbortedDrain() const VANTU_REQUIRES(this) { return abortedDrain; }
  // Waits until the drain `generation` has completed or was aborted, or
  // until `timeout` has passed (none: no limit). The lock is given up while
  // it waits and held again on return.
  void WaitForDrain(uint64_t generation, std::optional<std::chrono::milliseconds> timeout)
      VANTU_REQUIRES(this);

  // The push times of sampled records, beside the inbox: guarded by the
  // client's streamMgrCs, not by this lock (which the annotations cannot
  // name from here); the worker takes them with the inbox.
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

  // The counts of a source that every record of it changes, beside its id,
  // in one cache line: the worker's two lookups per record read that line
  // and no other. Its other counts, which refusals, discards and late
  // records change, are its entry in `rest`.
  struct alignas(64) SourceEntry {
    uint64_t acceptedRecords;
    uint64_t acceptedBytes;
    uint64_t deliveredRecords;
    uint64_t deliveredBytes;
    StreamId id;
    uint32_t rest;  // 1 + the index of its other counts in `rest`; 0: the entry is free
  };
  static_assert(sizeof(SourceEntry) == 64, "a source's entry is meant to fill one cache line");

  // The source's entry, made on first use; null when that fails (the
  // client's totals still count). Valid until the next source is made.
  SourceEntry* Source(const StreamId& id) VANTU_REQUIRES(this);
  SourceEntry* AddSource(const StreamId& id) VANTU_REQUIRES(this);
  // The free entry where `id` goes in `table` of capacity `mask` + 1.
  static SourceEntry& FreeEntry(SourceEntry* table, size_t mask, const StreamId& id);
  size_t SourceCapacity() const VANTU_REQUIRES(this) { return sources ? sourceMask + 1 : 0; }
  // Counts an accepted record of `bytes` for the client and its source;
  // the source's entry, or null.
  SourceEntry* CountAccepted(const StreamId& id, uint64_t bytes) VANTU_REQUIRES(this);
  // Doubles the table, or makes its first one; may throw std::bad_alloc,
  // leaving it as it was.
  void GrowSources() VANTU_REQUIRES(this);
  AudioRecordCounts& Rest(const SourceEntry& entry) VANTU_REQUIRES(this) {
    return rest[entry.rest - 1];
  }
  // The other counts of the source `id`, made on first use; null when that
  // fails.
  AudioRecordCounts* Rest(const StreamId& id) VANTU_REQUIRES(this);
  void CountDrained(const StreamId& id) VANTU_REQUIRES(this);

  std::mutex mutex;
  // Notified when a drain completes or is aborted.
  std::condition_variable drained;

  AudioRecordCounts totals VANTU_GUARDED_BY(this){};
  // The sources by StreamId: open addressing with linear probing, at most
  // half full; a source is never removed. `sourceMask` is the capacity - 1
  // (a power of two), 0 while there is no table.
  std::unique_ptr<SourceEntry[]> sources VANTU_GUARDED_BY(this);
  size_t sourceMask VANTU_GUARDED_BY(this) = 0;
  // The sources' other counts, in the order they came; their fields that a
  // SourceEntry holds stay 0.
  std::vector<AudioRecordCounts> rest VANTU_GUARDED_BY(this);
  uint64_t maxQueuedRecords VANTU_GUARDED_BY(this) = 0;
  uint64_t maxQueuedBytes VANTU_GUARDED_BY(this) = 0;
  uint64_t latencySamples VANTU_GUARDED_BY(this) = 0;
  uint64_t latency[LatencyBucketCount] VANTU_GUARDED_BY(this) = {};
  // The latest timestamp delivered, its source, and the latest delivered of
  // any other source: a record is late when it is stamped earlier than the
  // latest delivered of a source other than its own.
  bool anyDelivered VANTU_GUARDED_BY(this) = false;
  int64_t latestTimestamp VANTU_GUARDED_BY(this) = 0;
  StreamId latestSource VANTU_GUARDED_BY(this){};
  bool anyOtherDelivered VANTU_GUARDED_BY(this) = false;
  int64_t otherLatestTimestamp VANTU_GUARDED_BY(this) = 0;

  std::vector<Drain> drains VANTU_GUARDED_BY(this);  // in generation order
  uint64_t completedDrain VANTU_GUARDED_BY(this) = 0;
  uint64_t abortedDrain VANTU_GUARDED_BY(this) = 0;
};

// Holds the lock of `statistics` from construction until destruction. A
// null `statistics` (a client whose statistics could not be allocated) holds
// nothing: then nothing that the lock guards exists either.
class VANTU_SCOPED_CAPABILITY StatisticsLocker {
 public:
  explicit StatisticsLocker(ClientStatistics* statistics) VANTU_ACQUIRE(*statistics)
      : held(statistics) {
    if (held != nullptr) held->Lock();
  }
  ~StatisticsLocker() VANTU_RELEASE() {
    if (held != nullptr) held->Unlock();
  }
  StatisticsLocker(const StatisticsLocker&) = delete;
  StatisticsLocker& operator=(const StatisticsLocker&) = delete;

 private:
  ClientStatistics* const held;
};

}  // namespace Vantu
