#include <Vantu/Cs.h>

#include <Vantu/CsLocker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Vantu::Cs;
using Vantu::CsLocker;

// What another thread finds when it tries the lock.
int TryLockFromAnotherThread(const Cs& cs) {
  std::atomic<int> taken{-1};
  std::thread other([&cs, &taken] {
    const int r = cs.TryLock();
    if (r != 0) cs.Unlock();
    taken.store(r);
  });
  other.join();
  return taken.load();
}

// The second holds of a lock that the caller holds, in functions of their
// own: within one function the analysis reports them
// (Vantu/ThreadAnnotations.h), and here they are what is tested.
void HoldAgain(const Cs& cs) { CsLocker nested(cs); }

// Also a try by the holder, and its undoing, which the analysis cannot
// follow beside a held CsLocker: not checked.
void LockAgainAndTry(const Cs& cs) VANTU_NO_THREAD_SAFETY_ANALYSIS {
  CsLocker nested(cs);         // must not deadlock
  EXPECT_EQ(cs.TryLock(), 1);  // and neither may a try by the holder fail
  cs.Unlock();
}

TEST(CsTest, TheHolder_MayLockAgain_AndOthersWaitUntilEveryLockIsUndone) {
  Cs cs;
  cs.Lock();
  LockAgainAndTry(cs);
  // Still held once by this thread.
  EXPECT_EQ(TryLockFromAnotherThread(cs), 0);
  cs.Unlock();
  EXPECT_EQ(TryLockFromAnotherThread(cs), 1);
}

TEST(CsTest, CsLocker_HoldsTheLockForItsScope) {
  Cs cs;
  {
    CsLocker locker(cs);
    EXPECT_EQ(TryLockFromAnotherThread(cs), 0);
  }
  EXPECT_EQ(TryLockFromAnotherThread(cs), 1);
}

TEST(CsTest, Lock_KeepsOtherThreadsOut) {
  constexpr int Threads = 4;
  constexpr int Rounds = 20000;
  Cs cs;
  // Guarded by `cs`: lost updates show a failed exclusion, and
  // ThreadSanitizer reports the race.
  long long counter = 0;
  // How many threads are inside at once; must never exceed 1.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < Rounds; ++i) {
        CsLocker locker(cs);
        HoldAgain(cs);  // undoing a nested hold must not open the lock
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long long>(Threads) * Rounds);
}

TEST(CsTest, LongHolds_PutWaitersToSleep_AndEveryUnlockLetsOneIn) {
  // Holds far longer than a waiter spins, so that the waiters sleep and each
  // unlock must wake one of them; a lost wake-up hangs the test, a failed
  // exclusion shows in the count.
  constexpr int Threads = 6;
  constexpr int Rounds = 300;
  Cs cs;
  long long counter = 0;  // guarded by `cs`
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < Rounds; ++i) {
        CsLocker locker(cs);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long long>(Threads) * Rounds);
  EXPECT_EQ(TryLockFromAnotherThread(cs), 1);
}

}  // namespace
