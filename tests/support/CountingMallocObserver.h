// An allocator observer that remembers its calls, for the tests of the
// stream manager and of what it hands records to.
#pragma once

#include <Vantu/MallocObserver.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace VantuTest {

// Allocates with new uint8_t[] (filled with 0xCD, so that bytes a writer
// forgets to set show), frees with delete[], and remembers every call.
// `failMalloc` makes Malloc yield null. One thread at a time.
class CountingMallocObserver : public Vantu::MallocObserver {
 public:
  CountingMallocObserver() = default;
  CountingMallocObserver(const CountingMallocObserver&) = delete;
  CountingMallocObserver& operator=(const CountingMallocObserver&) = delete;
  virtual ~CountingMallocObserver() = default;

  void* Malloc(const uint64_t& size) override {
    mallocSizes.push_back(size);
    if (failMalloc) {
      mallocs.push_back(nullptr);
      return nullptr;
    }
    auto* bytes = new uint8_t[size];
    std::memset(bytes, 0xCD, size);
    mallocs.push_back(bytes);
    return bytes;
  }

  void Free(void* record) override {
    frees.push_back(record);
    delete[] static_cast<uint8_t*>(record);
  }

  void Forget() {
    mallocs.clear();
    mallocSizes.clear();
    frees.clear();
  }

  int64_t Mallocs() const { return static_cast<int64_t>(mallocs.size()); }
  int64_t Frees() const { return static_cast<int64_t>(frees.size()); }
  // Calls of Malloc not yet matched by a call of Free.
  int64_t Outstanding() const { return Mallocs() - Frees(); }

  bool failMalloc = false;
  std::vector<void*> mallocs;
  std::vector<uint64_t> mallocSizes;
  // Pointers given back, in order. They are released on arrival: compare
  // them, never read through them.
  std::vector<void*> frees;
};

}  // namespace VantuTest
