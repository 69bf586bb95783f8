#include <Vantu/Cs.h>

#include <pthread.h>

#include <atomic>
#include <new>

namespace Vantu {

namespace {

// A recursive lock on top of glibc's adaptive mutex, which spins a little
// before it sleeps: the critical sections of a client are far shorter than
// a futex round trip.
struct RecursiveAdaptive {
  pthread_mutex_t mutex;
  std::atomic<pthread_t> owner;
  unsigned int depth;
};
static_assert(sizeof(RecursiveAdaptive) <= 64, "Cs storage too small");

RecursiveAdaptive* Get(unsigned char* storage) {
  return std::launder(reinterpret_cast<RecursiveAdaptive*>(storage));
}

}  // namespace

Cs::Cs() {
  auto* lock = new (storage) RecursiveAdaptive;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  lock->owner.store(0, std::memory_order_relaxed);
  lock->depth = 0;
}

Cs::~Cs() { pthread_mutex_destroy(&Get(storage)->mutex); }

void Cs::Lock() const {
  RecursiveAdaptive* lock = Get(storage);
  const pthread_t self = pthread_self();
  if (pthread_equal(lock->owner.load(std::memory_order_relaxed), self) != 0) {
    ++lock->depth;
    return;
  }
  pthread_mutex_lock(&lock->mutex);
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
}

void Cs::Unlock() const {
  RecursiveAdaptive* lock = Get(storage);
  if (--lock->depth == 0) {
    lock->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock->mutex);
  }
}

int Cs::TryLock() const {
  RecursiveAdaptive* lock = Get(storage);
  const pthread_t self = pthread_self();
  if (pthread_equal(lock->owner.load(std::memory_order_relaxed), self) != 0) {
    ++lock->depth;
    return 1;
  }
  if (pthread_mutex_trylock(&lock->mutex) != 0) return 0;
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
  return 1;
}

}  // namespace Vantu
