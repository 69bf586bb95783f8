#include <Vantu/Cs.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace Vantu {

namespace {

// A recursive lock over one futex word: 0 free, 1 held, 2 held and a thread
// may sleep on it. A thread that finds it held spins for a while before it
// sleeps (see SpinLimit); unlocking makes the wake-up system call only when
// the word says that someone may sleep.
//
// It replaced glibc's adaptive mutex: with four producers and the worker on
// one client, that mutex cost 5.5 to 8.5 us of CPU per record against 1.3 to
// 4.5 us for this lock (and 2 to 6 us with no spinning at all), in the same
// benchmark runs; its short, backed-off spin mostly ended in a sleep anyway.
struct RecursiveSpinFutex {
  std::atomic<uint32_t> word;
  std::atomic<pthread_t> owner;
  unsigned int depth;
};
static_assert(sizeof(RecursiveSpinFutex) <= 64, "Cs storage too small");

RecursiveSpinFutex* Get(unsigned char* storage) {
  return std::launder(reinterpret_cast<RecursiveSpinFutex*>(storage));
}

// Rounds of `pause` and a look before a waiter sleeps: about 1 to 10 us,
// depending on the processor, which covers the holds of a client's locks
// (a push, a pop) and most of the controller's (a push that wakes the
// worker). Tried 0, 200, 1000 and 2000 on the benchmarks; 1000 gave the
// lowest CPU per record with four producers, with the fleet unchanged
// within its spread.
constexpr int SpinLimit = 1000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// Takes the word: 0 -> 1 when free; after the spin, marks it 2 before each
// sleep so that the holder's unlock wakes one sleeper.
void LockWord(std::atomic<uint32_t>& word) {
  uint32_t c = 0;
  if (word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    return;
  }
  for (int i = 0; i < SpinLimit; ++i) {
    CpuRelax();
    c = word.load(std::memory_order_relaxed);
    if (c == 0 &&
        word.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  if (c != 2) c = word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    Futex(&word, FUTEX_WAIT_PRIVATE, 2);
    c = word.exchange(2, std::memory_order_acquire);
  }
}

void UnlockWord(std::atomic<uint32_t>& word) {
  if (word.exchange(0, std::memory_order_release) == 2) Futex(&word, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace

Cs::Cs() {
  auto* lock = new (storage) RecursiveSpinFutex;
  lock->word.store(0, std::memory_order_relaxed);
  lock->owner.store(0, std::memory_order_relaxed);
  lock->depth = 0;
}

Cs::~Cs() { Get(storage)->~RecursiveSpinFutex(); }

void Cs::Lock() const {
  RecursiveSpinFutex* lock = Get(storage);
  const pthread_t self = pthread_self();
  if (pthread_equal(lock->owner.load(std::memory_order_relaxed), self) != 0) {
    ++lock->depth;
    return;
  }
  LockWord(lock->word);
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
}

void Cs::Unlock() const {
  RecursiveSpinFutex* lock = Get(storage);
  if (--lock->depth == 0) {
    lock->owner.store(0, std::memory_order_relaxed);
    UnlockWord(lock->word);
  }
}

int Cs::TryLock() const {
  RecursiveSpinFutex* lock = Get(storage);
  const pthread_t self = pthread_self();
  if (pthread_equal(lock->owner.load(std::memory_order_relaxed), self) != 0) {
    ++lock->depth;
    return 1;
  }
  uint32_t expected = 0;
  if (!lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
    return 0;
  }
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
  return 1;
}

}  // namespace Vantu
