// The monotonic clock by which a client times its ordering window.
#pragma once

#include <cstdint>

namespace Vantu {

class ClientClock {
 public:
  // Nanoseconds of the monotonic clock (or of the tests' clock). Any thread.
  static int64_t Now();

  // Replaces the clock, for tests that script time; null restores the
  // monotonic clock. Not while a client runs.
  using Source = int64_t (*)();
  static void SetSourceForTests(Source source);
};

}  // namespace Vantu
