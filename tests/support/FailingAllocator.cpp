#include "support/FailingAllocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Plain thread-local words: reading them allocates nothing and needs no
// constructor, so operator new may use them.
thread_local uint64_t allocationsLeft = 0;  // 0: disarmed
thread_local bool failed = false;

// The same for allocations of any thread, for the code that runs on a
// thread the test cannot arm (a client's worker).
std::atomic<uint64_t> anyAllocationsLeft{0};  // 0: disarmed
std::atomic<bool> anyFailed{false};

// True when the allocation that is being made must fail.
bool FailThisOne() noexcept {
  if (allocationsLeft != 0 && --allocationsLeft == 0) {
    failed = true;
    return true;
  }
  uint64_t left = anyAllocationsLeft.load(std::memory_order_relaxed);
  while (left != 0) {
    if (anyAllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      anyFailed.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* Allocate(std::size_t size) noexcept {
  if (FailThisOne()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (FailThisOne()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* block = AllocateAligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace VantuTest {

void FailNthAllocation(uint64_t nth) {
  failed = false;
  allocationsLeft = nth;
}

void FailNthAllocationOnAnyThread(uint64_t nth) {
  anyFailed.store(false, std::memory_order_relaxed);
  anyAllocationsLeft.store(nth, std::memory_order_relaxed);
}

bool DisarmAllocationFailure() {
  allocationsLeft = 0;
  anyAllocationsLeft.store(0, std::memory_order_relaxed);
  // Kept until the next arming, for the sweep to read.
  return failed || anyFailed.load(std::memory_order_relaxed);
}

uint64_t SweepAllocations(const std::function<void(uint64_t nth)>& operation, SweepScope scope) {
  // Far more than any one operation here makes; a sweep that reaches it
  // reports it as points found, which the caller's checks then show.
  constexpr uint64_t MaxPoints = 100000;
  for (uint64_t nth = 1; nth <= MaxPoints; ++nth) {
    if (scope == SweepScope::CallingThread) {
      FailNthAllocation(nth);
    } else {
      // The operation arms when the code to sweep is about to run.
      failed = false;
      anyFailed.store(false, std::memory_order_relaxed);
    }
    operation(nth);
    // Usually disarmed by `operation` already; its answer stays readable.
    if (!DisarmAllocationFailure()) return nth - 1;
  }
  return MaxPoints;
}

void ReportSweep(const std::string& operation, uint64_t points) {
  std::printf("[ sweep    ] %s: %llu allocation points\n", operation.c_str(),
              static_cast<unsigned long long>(points));
}

}  // namespace VantuTest

// The replaced global allocation functions.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
