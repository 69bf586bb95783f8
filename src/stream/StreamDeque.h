// The queue of one source stream.
#pragma once

#include <Vantu/Stream.h>

#include <deque>

namespace Vantu {

struct StreamDeque {
  // Front is the earliest arrival. The manager owns the records.
  std::deque<Stream*> streams;
  // Copied from the first record that created the queue.
  StreamId id;
  // The timestamp of streams.front() while the queue is not empty, kept so
  // that ordering the queues does not read the records.
  int64_t frontTimestamp = 0;
};

}  // namespace Vantu
