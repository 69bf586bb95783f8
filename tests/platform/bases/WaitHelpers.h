// Bounds for the waits of the multi-threaded tests.
#pragma once

#include <chrono>
#include <thread>

namespace VantuTest {

// The limit of a wait that must succeed. Far above what any run needs, so
// reaching it means a lost wake-up or a deadlock, never a slow machine.
constexpr unsigned long MustSucceedMs = 10000;

// Polls `condition` until it holds or `MustSucceedMs` have passed; returns
// whether it holds.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MustSucceedMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace VantuTest
