// A re-entrant lock (critical section).
#pragma once

#include <Vantu/BasesExport.h>
#include <Vantu/ThreadAnnotations.h>

namespace Vantu {

// A thread that holds a Cs may lock it again; it must unlock it as often as
// it locked it. Usually held through a CsLocker. Any thread.
//
// A thread that finds it held spins for a few microseconds before it sleeps:
// the holds that a Cs guards are shorter than a trip through the kernel.
class VANTU_BASES_API VANTU_CAPABILITY("mutex") Cs {
 public:
  Cs();
  ~Cs();
  Cs(const Cs&) = delete;
  Cs& operator=(const Cs&) = delete;

  // Locking does not change the logical state of the object that the lock
  // guards, so both are const: a const operation may take its lock.
  void Lock() const VANTU_ACQUIRE();
  void Unlock() const VANTU_RELEASE();
  // Nonzero when the lock was taken without waiting.
  int TryLock() const VANTU_TRY_ACQUIRE(1);

 private:
  // Room for the platform's lock, constructed in place: no allocation. On
  // Linux a futex word with the owning thread and the depth of its holds; on
  // Windows a CRITICAL_SECTION.
  alignas(8) mutable unsigned char storage[64];
};

}  // namespace Vantu
