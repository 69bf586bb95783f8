// The source streams that the audio stream manager has blocked.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <map>

namespace Vantu {

struct BlockEntry {
  int32_t blocked;
  uint64_t data;
};

// No lock: reached only through the audio stream manager.
class BlockStreamList {
 public:
  BlockStreamList() = default;
  virtual ~BlockStreamList() = default;
  BlockStreamList(const BlockStreamList&) = delete;
  BlockStreamList& operator=(const BlockStreamList&) = delete;

  // Enters `id` with blocked = 1 and `data`, or updates its entry.
  void Add(const StreamId& id, const uint64_t& data);
  void Remove(const StreamId& id);
  void Clear();

  // For tests and diagnostics: the entry of `id`, or null.
  const BlockEntry* Find(const StreamId& id) const;
  size_t GetCount() const { return entries.size(); }

 private:
  std::map<StreamId, BlockEntry> entries;
};

}  // namespace Vantu
