// Scoped holder of a Cs.
#pragma once

#include <Vantu/Cs.h>

namespace Vantu {

// Holds `cs` from construction until destruction.
class CsLocker {
 public:
  explicit CsLocker(const Cs& lock) : cs(lock) { cs.Lock(); }
  ~CsLocker() { cs.Unlock(); }
  CsLocker(const CsLocker&) = delete;
  CsLocker& operator=(const CsLocker&) = delete;

 private:
  const Cs& cs;
};

}  // namespace Vantu
