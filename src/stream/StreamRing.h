// A ring of record pointers: the storage of a source's queue.
#pragma once

#include <Vantu/Stream.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Vantu {

// A first-in, first-out ring of record pointers that can also be trimmed at
// the back. The first InlineCapacity pointers live inside the object, so a
// source that keeps a few records queued (the usual case: a worker that
// keeps up) allocates nothing and a push touches one cache line. Beyond
// that the ring moves to a heap array that doubles as needed; an emptied
// ring keeps a small array for its next use and frees a large one.
//
// Not copyable: StreamDequeMgr moves queues only by pointer.
class StreamRing {
 public:
  static constexpr uint32_t InlineCapacity = 2;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Stream*;
    using difference_type = std::ptrdiff_t;
    using pointer = Stream* const*;
    using reference = Stream* const&;

    const_iterator() = default;
    reference operator*() const { return ring->At(position); }
    const_iterator& operator++() {
      ++position;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++position;
      return before;
    }
    bool operator==(const const_iterator& other) const { return position == other.position; }
    bool operator!=(const const_iterator& other) const { return position != other.position; }

   private:
    friend class StreamRing;
    const_iterator(const StreamRing* r, uint32_t p) : ring(r), position(p) {}
    const StreamRing* ring = nullptr;
    uint32_t position = 0;  // from the front
  };

  StreamRing() = default;
  ~StreamRing();
  StreamRing(const StreamRing&) = delete;
  StreamRing& operator=(const StreamRing&) = delete;

  bool empty() const { return count == 0; }
  size_t size() const { return count; }
  Stream* front() const { return Slots()[head]; }
  Stream* back() const { return At(count - 1); }
  void push_back(Stream* record) {
    if (count == capacity) Grow();
    Slots()[Wrap(head + count)] = record;
    ++count;
  }
  void pop_front() {
    head = Wrap(head + 1);
    if (--count == 0) Emptied();
  }
  void pop_back() {
    if (--count == 0) Emptied();
  }
  // Forgets the records (the caller has released them).
  void clear() {
    count = 0;
    Emptied();
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count}; }

 private:
  // Kept when the ring empties; a larger array is freed.
  static constexpr uint32_t KeptCapacity = 64;

  Stream* const* Slots() const { return capacity == InlineCapacity ? inlineSlots : heapSlots; }
  Stream** Slots() { return capacity == InlineCapacity ? inlineSlots : heapSlots; }
  Stream* const& At(uint32_t position) const { return Slots()[Wrap(head + position)]; }
  // `at` is below 2 * capacity.
  uint32_t Wrap(uint32_t at) const { return at >= capacity ? at - capacity : at; }
  void Grow();
  void Emptied();

  uint32_t head = 0;   // slot of the front record
  uint32_t count = 0;  // records queued
  uint32_t capacity = InlineCapacity;
  union {
    Stream* inlineSlots[InlineCapacity];  // while capacity == InlineCapacity
    Stream** heapSlots;                   // otherwise, owned
  };
};

}  // namespace Vantu
