// A MallocObserver for the allocation tests: its buffers come from
// std::malloc and its count is a plain number, so that it never allocates
// through operator new, whose failures the tests arm.
#pragma once

#include <Vantu/MallocObserver.h>

#include <cstdint>
#include <cstdlib>

namespace VantuTest {

class PlainMallocObserver final : public Vantu::MallocObserver {
 public:
  PlainMallocObserver() = default;
  PlainMallocObserver(const PlainMallocObserver&) = delete;
  PlainMallocObserver& operator=(const PlainMallocObserver&) = delete;
  ~PlainMallocObserver() = default;

  void* Malloc(const uint64_t& size) override {
    void* buffer = std::malloc(size);
    if (buffer != nullptr) ++outstanding;
    return buffer;
  }
  void Free(void* record) override {
    if (record != nullptr) --outstanding;
    std::free(record);
  }

  // Buffers handed out and not yet given back.
  int64_t Outstanding() const { return outstanding; }

 private:
  int64_t outstanding = 0;
};

}  // namespace VantuTest
