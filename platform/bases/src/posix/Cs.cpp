#include <Vantu/Cs.h>

#include <pthread.h>

#include <new>

namespace Vantu {

static_assert(sizeof(pthread_mutex_t) <= 64, "Cs storage too small");

namespace {
pthread_mutex_t* Mutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

Cs::Cs() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

Cs::~Cs() { pthread_mutex_destroy(Mutex(storage)); }

void Cs::Lock() const { pthread_mutex_lock(Mutex(storage)); }

void Cs::Unlock() const { pthread_mutex_unlock(Mutex(storage)); }

int Cs::TryLock() const { return pthread_mutex_trylock(Mutex(storage)) == 0 ? 1 : 0; }

}  // namespace Vantu
