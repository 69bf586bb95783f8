// A meeting point of a fixed number of threads, reusable round after round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VantuTest {

// What std::barrier and std::latch would do in the tests, on a mutex and a
// condition variable: the waits of libstdc++ 12 on targets without futexes
// (the Windows build) can miss a wake-up and hang for good.
class Rendezvous {
 public:
  explicit Rendezvous(int threads) : count(threads) {}
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // Returns once `threads` calls of this round have arrived; the last one
  // opens the next round.
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t round = rounds;
    if (++arrived == count) {
      arrived = 0;
      ++rounds;
      allArrived.notify_all();
      return;
    }
    allArrived.wait(lock, [this, round] { return rounds != round; });
  }

 private:
  const int count;
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;
  uint64_t rounds = 0;
};

}  // namespace VantuTest
