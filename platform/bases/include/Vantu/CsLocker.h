// Scoped holder of a Cs.
#pragma once

#include <Vantu/Cs.h>
#include <Vantu/ThreadAnnotations.h>

namespace Vantu {

// Holds `cs` from construction until destruction.
class VANTU_SCOPED_CAPABILITY CsLocker {
 public:
  explicit CsLocker(const Cs& lock) VANTU_ACQUIRE(lock) : cs(lock) { cs.Lock(); }
  ~CsLocker() VANTU_RELEASE() { cs.Unlock(); }
  CsLocker(const CsLocker&) = delete;
  CsLocker& operator=(const CsLocker&) = delete;

 private:
  const Cs& cs;
};

}  // namespace Vantu
