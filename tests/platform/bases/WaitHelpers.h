// Bounds for the waits of the multi-threaded tests.
#pragma once

#include "support/WaitFor.h"

#include <chrono>

namespace VantuTest {

// The limit of a wait that must succeed. Far above what any run needs, so
// reaching it means a lost wake-up or a deadlock, never a slow machine.
constexpr unsigned long MustSucceedMs = 10000;

// WaitFor with that limit; returns whether `condition` holds.
template <typename Condition>
bool WaitUntil(Condition condition) {
  return WaitFor(condition, std::chrono::milliseconds(MustSucceedMs));
}

}  // namespace VantuTest
