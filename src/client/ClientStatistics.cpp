/*
 * Keeps running counts for the client and for each source, judges how late a record is, and wakes
 * threads that wait for queued records to be delivered. A source's counts are split between its
 * hash table entry and `rest`, and joined again when they are read out. When a source's entry
 * cannot be allocated, only its own counts are lost, because the totals are raised separately.
 * Deliveries drive the rest: they move the timestamps that later arrivals are judged against and
 * count down the waiting drains.
 */
#include "client/ClientStatistics.h"

#include <Vantu/Result.h>

#include "stream/StreamIndex.h"

#include <algorithm>
#include <bit>
#include <new>

namespace Vantu {

size_t ClientStatistics::IdHash::operator()(const StreamId& id) const noexcept {
  return static_cast<size_t>(HashStreamId(id));
}

ClientStatistics::SourceEntry* ClientStatistics::Source(const StreamId& id) {
  if (sources != nullptr) {
    // The loop needs no bound: the table is at most half full, so a probe always meets a free
    // entry. The mask wraps it, with 16 entries from index 15 to 0.
    for (size_t at = HashStreamId(id) & sourceMask;; at = (at + 1) & sourceMask) {
      SourceEntry& entry = sources[at];
      if (entry.rest == 0) break;
      if (entry.id == id) return &entry;
    }
  }
  return AddSource(id);
}

ClientStatistics::SourceEntry* ClientStatistics::AddSource(const StreamId& id) {
  try {
    // Pushed before the table is touched, so that `rest.size()` is already the new source's
    // 1-based index.
    rest.push_back(AudioRecordCounts{});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // With 16 entries the eighth source still fits (16 > 16 is false), and the ninth (18 > 16)
  // doubles the table to 32. Without a table the capacity is 0, so the first source makes one.
  if (2 * rest.size() > SourceCapacity()) {
    try {
      GrowSources();
    } catch (const std::bad_alloc&) {
      // Undone so that `rest` keeps exactly one element for each used entry.
      rest.pop_back();
      return nullptr;
    }
  }
  // The place is looked up only after growing, which changes both the table and the mask.
  SourceEntry& entry = FreeEntry(sources.get(), sourceMask, id);
  entry.id = id;
  entry.rest = static_cast<uint32_t>(rest.size());
  return &entry;
}

// Does not compare ids, so the caller must know that `id` is not in the table yet; otherwise the
// source would get a second entry.
ClientStatistics::SourceEntry& ClientStatistics::FreeEntry(SourceEntry* table, size_t mask,
                                                           const StreamId& id) {
  size_t at = HashStreamId(id) & mask;
  while (table[at].rest != 0) at = (at + 1) & mask;
  return table[at];
}

void ClientStatistics::GrowSources() {
  constexpr size_t MinCapacity = 16;
  const size_t capacity = SourceCapacity();
  const size_t newCapacity = std::max(MinCapacity, 2 * capacity);
  auto grown = std::make_unique<SourceEntry[]>(newCapacity);  // all free
  const size_t newMask = newCapacity - 1;
  for (size_t i = 0; i < capacity; ++i) {
    const SourceEntry& entry = sources[i];
    // The entry takes its index along, so `rest` keeps its order when the table grows.
    if (entry.rest != 0) FreeEntry(grown.get(), newMask, entry.id) = entry;
  }
  sources = std::move(grown);
  sourceMask = newMask;
}

AudioRecordCounts* ClientStatistics::Rest(const StreamId& id) {
  SourceEntry* const source = Source(id);
  return source != nullptr ? &Rest(*source) : nullptr;
}

ClientStatistics::SourceEntry* ClientStatistics::CountAccepted(const StreamId& id, uint64_t bytes) {
  SourceEntry* const source = Source(id);
  ++totals.acceptedRecords;
  totals.acceptedBytes += bytes;
  if (source != nullptr) {
    ++source->acceptedRecords;
    source->acceptedBytes += bytes;
  }
  return source;
}

void ClientStatistics::Accepted(const Stream& record) {
  const uint64_t bytes = StreamTotalSize(&record);
  const StreamId id = record.streamId;
  const int64_t timestamp = record.timestamp;
  SourceEntry* const source = CountAccepted(id, bytes);
  // The latest delivered of another source than this record's own.
  const bool own = anyDelivered && latestSource == id;
  // With source A delivered at 100 and B at 90, a new record of A at 95 is compared with 90 and is
  // in time, while one of B at 95 is compared with 100 and is 5 late.
  const bool hasBound = own ? anyOtherDelivered : anyDelivered;
  if (!hasBound) return;
  const int64_t bound = own ? otherLatestTimestamp : latestTimestamp;
  if (timestamp >= bound) return;
  // The true difference fits in 64 unsigned bits.
  const uint64_t lateness = static_cast<uint64_t>(bound) - static_cast<uint64_t>(timestamp);
  for (AudioRecordCounts* counts : {&totals, source != nullptr ? &Rest(*source) : nullptr}) {
    if (counts == nullptr) continue;
    ++counts->lateRecords;
    counts->maxLateness = std::max(counts->maxLateness, lateness);
  }
}

void ClientStatistics::Delivered(const StreamId& id, int64_t timestamp, uint64_t bytes,
                                 const Clock::duration* waited) {
  ++totals.deliveredRecords;
  totals.deliveredBytes += bytes;
  if (SourceEntry* const source = Source(id); source != nullptr) {
    ++source->deliveredRecords;
    source->deliveredBytes += bytes;
  }
  // `otherLatestTimestamp` never exceeds `latestTimestamp`. After A at 100, B at 120 makes 120 the
  // latest and 100 the other; A at 110 then raises only the other, to 110.
  if (!anyDelivered) {
    anyDelivered = true;
    latestTimestamp = timestamp;
    latestSource = id;
  } else if (latestSource == id) {
    latestTimestamp = std::max(latestTimestamp, timestamp);
  } else if (timestamp > latestTimestamp) {
    // The old latest is now the latest of a source other than this one.
    otherLatestTimestamp = latestTimestamp;
    anyOtherDelivered = true;
    latestTimestamp = timestamp;
    latestSource = id;
  } else {
    // An equal timestamp also ends here, so the source that reached it first stays `latestSource`.
    otherLatestTimestamp =
        anyOtherDelivered ? std::max(otherLatestTimestamp, timestamp) : timestamp;
    anyOtherDelivered = true;
  }
  if (waited != nullptr) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*waited).count();
    const uint64_t us = micros > 0 ? static_cast<uint64_t>(micros) : 0;
    // Buckets double in width: 0 us goes to bucket 0, 1 to bucket 1, 2 and 3 to bucket 2, 4 to 7
    // to bucket 3. The last one takes all longer waits.
    const size_t bucket = std::min<size_t>(LatencyBucketCount - 1, std::bit_width(us));
    ++latency[bucket];
    ++latencySamples;
  }
  CountDrained(id);
}

void ClientStatistics::Discarded(const Stream& record) {
  const uint64_t bytes = StreamTotalSize(&record);
  for (AudioRecordCounts* counts : {&totals, Rest(record.streamId)}) {
    if (counts == nullptr) continue;
    ++counts->discardedRecords;
    counts->discardedBytes += bytes;
  }
}

void ClientStatistics::DiscardedUnordered(const Stream& record) {
  CountAccepted(record.streamId, StreamTotalSize(&record));
  Discarded(record);
}

void ClientStatistics::Refused(const Stream& record, int result) {
  for (AudioRecordCounts* counts : {&totals, Rest(record.streamId)}) {
    if (counts == nullptr) continue;
    // A result without a case raises no counter of its own, but its bytes are still added below.
    switch (result) {
      case ResultNotStarted:
        ++counts->refusedNotStarted;
        break;
      case ResultInvalidParam:
        ++counts->refusedNotAudio;
        break;
      case ResultStreamDamaged:
        ++counts->refusedDamaged;
        break;
      case ResultNoMemory:
        ++counts->refusedNoMemory;
        break;
      case ResultQueueFull:
        ++counts->refusedQueueFull;
        break;
      default:
        break;
    }
    counts->refusedBytes += StreamTotalSize(&record);
  }
}

void ClientStatistics::Queued(uint64_t records, uint64_t bytes) {
  // The two peaks are kept independently and may come from different calls.
  maxQueuedRecords = std::max(maxQueuedRecords, records);
  maxQueuedBytes = std::max(maxQueuedBytes, bytes);
}

void ClientStatistics::Fill(AudioClientStats& stats) const {
  stats.counts = totals;
  stats.maxQueuedRecords = maxQueuedRecords;
  stats.maxQueuedBytes = maxQueuedBytes;
  stats.latencySamples = latencySamples;
  std::copy(std::begin(latency), std::end(latency), std::begin(stats.latency));
}

std::vector<AudioSourceStats> ClientStatistics::Sources() const {
  std::vector<AudioSourceStats> out;
  out.reserve(rest.size());
  for (size_t i = 0; i < SourceCapacity(); ++i) {
    const SourceEntry& entry = sources[i];
    if (entry.rest == 0) continue;
    // Starts from a copy of the rarely changed counts; the four fields set next are 0 in it.
    AudioRecordCounts counts = rest[entry.rest - 1];
    counts.acceptedRecords = entry.acceptedRecords;
    counts.acceptedBytes = entry.acceptedBytes;
    counts.deliveredRecords = entry.deliveredRecords;
    counts.deliveredBytes = entry.deliveredBytes;
    out.push_back(AudioSourceStats{entry.id, counts});
  }
  // The table's order follows the hashes and changes as it grows, hence the sort.
  std::sort(out.begin(), out.end(),
            [](const AudioSourceStats& a, const AudioSourceStats& b) { return a.id < b.id; });
  return out;
}

void ClientStatistics::StartDrain(uint64_t generation,
                                  std::vector<std::pair<StreamId, uint64_t>> queued) {
  Drain drain{generation, 0, {}};
  try {
    for (const auto& [id, count] : queued) {
      // Added up, so an id may occur more than once in `queued`.
      drain.perSource[id] += count;
      drain.remaining += count;
    }
    // With nothing queued there is no delivery to wait for, so the drain completes at once below.
    if (drain.remaining != 0) {
      drains.push_back(std::move(drain));
      return;
    }
  } catch (const std::bad_alloc&) {
    // Cannot be followed: reported as not reached, as a stop would.
    abortedDrain = std::max(abortedDrain, generation);
    drained.notify_all();
    return;
  }
  completedDrain = std::max(completedDrain, generation);
  drained.notify_all();
}

void ClientStatistics::AbortDrains(uint64_t generation) {
  // Removes drains of any generation, so `generation` must cover them all, or a waiter for a
  // higher one would not be released.
  drains.clear();
  abortedDrain = std::max(abortedDrain, generation);
  drained.notify_all();
}

void ClientStatistics::WaitForDrain(uint64_t generation,
                                    std::optional<std::chrono::milliseconds> timeout) {
  // The lock is held already: the condition variable borrows it for the
  // waits and gives it back held.
  std::unique_lock<std::mutex> held(mutex, std::adopt_lock);
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  // Checked again after each wake-up, which may be spurious or meant for a waiter of another
  // generation.
  while (completedDrain < generation && abortedDrain < generation) {
    if (!timeout) {
      drained.wait(held);
    } else if (drained.wait_until(held, deadline) == std::cv_status::timeout) {
      // A timeout is not reported; the caller can tell it by comparing the completed and aborted
      // generations.
      break;
    }
  }
  // Without this, the destructor would unlock a mutex that the caller still expects to hold.
  held.release();
}

void ClientStatistics::CountDrained(const StreamId& id) {
  if (drains.empty()) return;
  // 0 means that no drain finished, so generations must start above 0.
  uint64_t done = 0;
  for (Drain& drain : drains) {
    const auto it = drain.perSource.find(id);
    // Deliveries beyond a source's count at the marker do not count for this drain.
    if (it == drain.perSource.end() || it->second == 0) continue;
    --it->second;
    if (--drain.remaining == 0) done = std::max(done, drain.generation);
  }
  if (done == 0) return;
  // A later drain waits for all that an earlier one does, and more: the
  // drains up to this one are done.
  drains.erase(std::remove_if(drains.begin(), drains.end(),
                              [done](const Drain& d) { return d.generation <= done; }),
               drains.end());
  completedDrain = std::max(completedDrain, done);
  drained.notify_all();
}

}  // namespace Vantu
