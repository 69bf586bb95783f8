#include "harness/ReleaseHook.h"

#include "harness/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> timing{false};
std::atomic<uint64_t> timedCalls{0};
std::atomic<int64_t> timedNs{0};

void Release(void* block) noexcept {
  if (!timing.load(std::memory_order_relaxed)) {
    std::free(block);
    return;
  }
  const int64_t t0 = Vantu::Bench::NowNs();
  std::free(block);
  const int64_t t1 = Vantu::Bench::NowNs();
  timedNs.fetch_add(t1 - t0, std::memory_order_relaxed);
  timedCalls.fetch_add(1, std::memory_order_relaxed);
}

// The smallest time between two clock readings, which every timed call
// carries on top of its free().
double ClockOverheadNs() {
  int64_t best = 1000000;
  for (int i = 0; i < 10000; ++i) {
    const int64_t t0 = Vantu::Bench::NowNs();
    const int64_t t1 = Vantu::Bench::NowNs();
    best = std::min(best, t1 - t0);
  }
  return static_cast<double>(best);
}

}  // namespace

// The default operator new[] allocates with malloc (through operator new),
// so free is its counterpart.
void operator delete[](void* block) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace Vantu::Bench {

void BeginTimedRelease() {
  timedCalls.store(0);
  timedNs.store(0);
  timing.store(true, std::memory_order_release);
}

void EndTimedRelease(uint64_t& calls, double& ns) {
  timing.store(false, std::memory_order_release);
  calls = timedCalls.load();
  const double overhead = ClockOverheadNs();
  ns = std::max(0.0, static_cast<double>(timedNs.load()) - overhead * static_cast<double>(calls));
}

}  // namespace Vantu::Bench
