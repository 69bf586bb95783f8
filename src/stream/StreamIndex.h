// The index of source queues by StreamId: a flat open-addressing table.
#pragma once

#include "stream/StreamDeque.h"

#include <Vantu/Stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantu {

// Hash of the 17 bytes of a StreamId. Two ids are equal exactly when their
// bytes are (Guid::Compare is 0 only for identical bytes), so equal ids hash
// alike.
uint64_t HashStreamId(const StreamId& id) noexcept;

// Maps a StreamId to its queue. Each entry holds the id and the queue's
// address inline, so that a lookup of a known source costs one probe into
// the table (linear probing, at most half full) and no pointer chase before
// the queue itself. Erasing shifts the entries behind back, so no probe
// sequence ever crosses a tombstone.
//
// No lock: the owner serialises every call.
class StreamIndex {
 public:
  StreamIndex() = default;
  StreamIndex(const StreamIndex&) = delete;
  StreamIndex& operator=(const StreamIndex&) = delete;

  // The queue of `id`, or null.
  StreamDeque* Find(const StreamId& id) const;
  // Adds `id`, which must not be in the index, with its queue (not null).
  // May throw std::bad_alloc, leaving the index as it was.
  void Insert(const StreamId& id, StreamDeque* deque);
  // Removes `id` if present.
  void Erase(const StreamId& id);
  // Removes every entry and keeps the table.
  void Clear();
  size_t Size() const { return size; }

 private:
  struct Entry {
    StreamDeque* deque = nullptr;  // null: the entry is free
    StreamId id{};
  };

  size_t Home(const StreamId& id) const { return HashStreamId(id) & mask; }
  // The entry holding `id`, or the free entry where it would go.
  size_t Probe(const StreamId& id) const;
  void Rehash(size_t newCapacity);

  std::unique_ptr<Entry[]> entries;
  size_t mask = 0;  // capacity - 1 (a power of two); 0 while there is no table
  size_t size = 0;
};

}  // namespace Vantu
