// The records of the benchmark workloads and the sources they come from.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Vantu::Bench {

// Every workload pushes records of a 109-byte header and a 160-byte payload
// (20 ms of G.711 at 8 kHz), allocated with new uint8_t[] by the producer and
// released with delete[] by the consumer, as hosts do.
constexpr uint32_t RecordPayloadSize = 160;
constexpr uint32_t RecordSize = StreamHeaderSize + RecordPayloadSize;

// What the producer writes at the start of the payload so that the consumer
// can check the delivery: which record, of which source, in which place.
struct RecordTag {
  uint64_t serial = 0;    // unique within a run, 0 to count - 1
  uint32_t source = 0;    // index into the run's source table
  uint32_t sequence = 0;  // position within its source, in push order
  uint32_t producer = 0;  // the producer thread that owns the source
  int64_t pushNs = 0;     // steady clock just before the push, or 0
};

// `count` source ids whose StreamId order differs from their index order:
// pairs of sources share a Guid and differ in the index byte (0x7F before
// 0x80), groups of Guids differ only in Data4, and Data1 is scrambled so that
// neither the index nor a byte-wise comparison gives the StreamId order.
std::vector<StreamId> MakeSources(uint32_t count);

// A new record of `id` stamped `timestamp`, with `tag` in its payload and
// the rest of the payload filled. Release it with DeleteRecord (delete[]).
Stream* NewRecord(const StreamId& id, int64_t timestamp, const RecordTag& tag);

inline RecordTag ReadTag(const Stream* record) {
  RecordTag tag;
  std::memcpy(&tag, StreamPayload(record), sizeof tag);
  return tag;
}

// Stamps the push time into a record that NewRecord made.
inline void SetPushTime(Stream* record, int64_t ns) {
  std::memcpy(StreamPayload(record) + offsetof(RecordTag, pushNs), &ns, sizeof ns);
}

// The delivery order of the library across sources: the earlier timestamp
// first, and on equal timestamps the smaller StreamId.
inline bool DeliveredBefore(int64_t ta, const StreamId& a, int64_t tb, const StreamId& b) {
  if (ta != tb) return ta < tb;
  return a < b;
}

}  // namespace Vantu::Bench
