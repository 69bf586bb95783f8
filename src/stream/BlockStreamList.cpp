/*
 * Holds at most one entry per source id; adding an id again overwrites its data.
 */
#include "stream/BlockStreamList.h"

namespace Vantu {

void BlockStreamList::Add(const StreamId& id, const uint64_t& data) {
  BlockEntry& entry = entries[id];
  entry.blocked = 1;
  entry.data = data;
}

void BlockStreamList::Remove(const StreamId& id) { entries.erase(id); }

void BlockStreamList::Clear() { entries.clear(); }

const BlockEntry* BlockStreamList::Find(const StreamId& id) const {
  const auto it = entries.find(id);
  // The pointer stays valid until this entry is erased.
  return it == entries.end() ? nullptr : &it->second;
}

}  // namespace Vantu
