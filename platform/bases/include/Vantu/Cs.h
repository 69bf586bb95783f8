// A re-entrant lock (critical section).
#pragma once

#include <Vantu/BasesExport.h>

namespace Vantu {

// A thread that holds a Cs may lock it again; it must unlock it as often as
// it locked it. Usually held through a CsLocker. Any thread.
class VANTU_BASES_API Cs {
 public:
  Cs();
  ~Cs();
  Cs(const Cs&) = delete;
  Cs& operator=(const Cs&) = delete;

  // Locking does not change the logical state of the object that the lock
  // guards, so both are const: a const operation may take its lock.
  void Lock() const;
  void Unlock() const;
  // Nonzero when the lock was taken without waiting.
  int TryLock() const;

 private:
  // Room for the platform's lock object (a pthread recursive mutex here, a
  // CRITICAL_SECTION on Windows), constructed in place: no allocation.
  alignas(8) mutable unsigned char storage[64];
};

}  // namespace Vantu
