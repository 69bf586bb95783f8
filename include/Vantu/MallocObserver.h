// The host's allocator for records that a stream manager creates or discards.
#pragma once

#include <cstdint>

namespace Vantu {

// Supplied by the host; the stream manager keeps a non-owning pointer, so the
// observer must outlive the manager. Called on whatever thread calls the
// manager.
class MallocObserver {
 public:
  // A writable buffer of at least `size` bytes for a new record, or null.
  virtual void* Malloc(const uint64_t& size) = 0;
  // Takes back a record buffer: a decode output that the manager drops, or a
  // queued record that it discards.
  virtual void Free(void* record) = 0;

 protected:
  // Never deleted through this interface.
  ~MallocObserver() = default;
};

}  // namespace Vantu
