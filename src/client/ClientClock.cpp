/*
 * Reads the steady clock in nanoseconds, or a replacement source held in one atomic pointer.
 */
#include "client/ClientClock.h"

#include <atomic>
#include <chrono>

namespace Vantu {

namespace {

std::atomic<ClientClock::Source> testSource{nullptr};

}  // namespace

int64_t ClientClock::Now() {
  // One load serves both test and call, so a concurrent reset cannot make it call null.
  if (const Source source = testSource.load(std::memory_order_acquire)) return source();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ClientClock::SetSourceForTests(Source source) {
  testSource.store(source, std::memory_order_release);
}

}  // namespace Vantu
