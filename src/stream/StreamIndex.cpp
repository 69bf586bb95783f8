#include "stream/StreamIndex.h"

#include <algorithm>
#include <cstring>

namespace Vantu {

namespace {

constexpr size_t MinCapacity = 16;

}  // namespace

uint64_t HashStreamId(const StreamId& id) noexcept {
  static_assert(sizeof(StreamId) == 17, "a StreamId is a Guid and one index byte");
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, &id, 8);
  std::memcpy(&high, reinterpret_cast<const unsigned char*>(&id) + 8, 8);
  // Three independent products, folded and mixed once more so that every
  // input bit reaches the low bits that pick the entry.
  uint64_t hash = low * 0x9E3779B97F4A7C15ULL;
  hash ^= high * 0xC2B2AE3D27D4EB4FULL;
  hash ^= (uint64_t{id.index} + 1) * 0x165667B19E3779F9ULL;
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ULL;
  hash ^= hash >> 29;
  return hash;
}

size_t StreamIndex::Probe(const StreamId& id) const {
  size_t at = Home(id);
  while (entries[at].deque != nullptr && !(entries[at].id == id)) at = (at + 1) & mask;
  return at;
}

StreamDeque* StreamIndex::Find(const StreamId& id) const {
  if (entries == nullptr) return nullptr;
  return entries[Probe(id)].deque;
}

void StreamIndex::Insert(const StreamId& id, StreamDeque* deque) {
  const size_t capacity = entries == nullptr ? 0 : mask + 1;
  // At most half full, so that probes stay short and always end.
  if ((size + 1) * 2 > capacity) Rehash(std::max(MinCapacity, capacity * 2));
  const size_t at = Probe(id);
  entries[at].deque = deque;
  entries[at].id = id;
  ++size;
}

void StreamIndex::Erase(const StreamId& id) {
  if (entries == nullptr) return;
  size_t hole = Probe(id);
  if (entries[hole].deque == nullptr) return;
  // Moves back each following entry of the run that may sit in the hole:
  // one whose home is not cyclically between the hole and its own place.
  for (size_t at = (hole + 1) & mask; entries[at].deque != nullptr; at = (at + 1) & mask) {
    const size_t home = Home(entries[at].id);
    if (((at - home) & mask) >= ((at - hole) & mask)) {
      entries[hole] = entries[at];
      hole = at;
    }
  }
  entries[hole].deque = nullptr;
  --size;
}

void StreamIndex::Clear() {
  if (entries == nullptr || size == 0) return;
  for (size_t at = 0; at <= mask; ++at) entries[at].deque = nullptr;
  size = 0;
}

void StreamIndex::Rehash(size_t newCapacity) {
  auto fresh = std::make_unique<Entry[]>(newCapacity);  // every entry free
  const size_t newMask = newCapacity - 1;
  if (entries != nullptr) {
    for (size_t from = 0; from <= mask; ++from) {
      if (entries[from].deque == nullptr) continue;
      size_t at = HashStreamId(entries[from].id) & newMask;
      while (fresh[at].deque != nullptr) at = (at + 1) & newMask;
      fresh[at] = entries[from];
    }
  }
  entries = std::move(fresh);
  mask = newMask;
}

}  // namespace Vantu
