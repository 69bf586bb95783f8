// A bounded wait on a state that no callback or event announces.
#pragma once

#include <chrono>
#include <thread>

namespace VantuTest {

// Checks `condition` between short sleeps until it holds or `limit` has
// passed; returns whether it held. Where a callback or an event announces
// the state, wait on that instead.
template <typename Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace VantuTest
