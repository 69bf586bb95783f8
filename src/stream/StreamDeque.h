// The queue of one source stream.
#pragma once

#include <Vantu/Stream.h>

#include "stream/StreamRing.h"

#include <cstdint>

namespace Vantu {

// One per source with queued records. The fields that ordering the queues
// reads come first, and with the ring's counters and inline slots they fill
// one cache line.
struct alignas(64) StreamDeque {
  // The timestamp of records.front() while the queue is not empty, kept so
  // that ordering the queues does not read the records.
  int64_t frontTimestamp = 0;
  // Copied from the first record that created the queue.
  StreamId id{};
  // Front is the earliest arrival. The manager owns the records.
  StreamRing records;
};
static_assert(sizeof(StreamDeque) == 64, "a queue is meant to fill one cache line");

}  // namespace Vantu
