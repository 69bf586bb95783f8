#include <Vantu/MediaId.h>

#include <atomic>

namespace Vantu {

namespace {
// Ids come from a 64-bit counter that starts at 1 and never wraps in
// practice (a new id every nanosecond would take 584 years), so an id is
// never 0 and never handed out twice, held or not.
std::atomic<uint64_t> nextMediaId{1};
}  // namespace

// Relaxed is enough: every id comes from one read-modify-write of the one
// counter, so no two calls see the same value, and of two calls where one
// happens before the other (same thread, or ordered by any synchronisation)
// the later gets the larger id. No other memory is published with an id.
uint64_t CreateMediaId() { return nextMediaId.fetch_add(1, std::memory_order_relaxed); }

void DestroyMediaId(const uint64_t& id) {
  // Nothing to give back: ids are never reused.
  (void)id;
}

}  // namespace Vantu
