#include <Vantu/WaitForMultipleObjects.h>

#include <windows.h>

namespace Vantu {

static_assert(WaitObject0 == WAIT_OBJECT_0, "WaitObject0 is the system's");
static_assert(WaitTimeout == WAIT_TIMEOUT, "WaitTimeout is the system's");
static_assert(WaitFailed == WAIT_FAILED, "WaitFailed is the system's");
static_assert(WaitInfinite == INFINITE, "WaitInfinite is the system's");
static_assert(MaximumWaitObjects == MAXIMUM_WAIT_OBJECTS, "MaximumWaitObjects is the system's");

unsigned long WaitForMultipleObjects(unsigned long count, void* const* handles, int waitAll,
                                     unsigned long milliseconds) {
  // The arguments that the contract refuses are refused here, before the
  // system sees them, so that the answer does not depend on how a Windows
  // version (or Wine) treats them.
  if (count == 0 || count > MaximumWaitObjects || handles == nullptr) return WaitFailed;
  for (unsigned long i = 0; i < count; ++i) {
    if (handles[i] == nullptr) return WaitFailed;
    if (waitAll != 0) {
      for (unsigned long j = 0; j < i; ++j) {
        if (handles[j] == handles[i]) return WaitFailed;
      }
    }
  }
  const DWORD result =
      ::WaitForMultipleObjects(count, handles, waitAll != 0 ? TRUE : FALSE, milliseconds);
  if (result == WAIT_TIMEOUT) return WaitTimeout;
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
    // With waitAll the index carries no meaning: the contract says 0.
    return waitAll != 0 ? WaitObject0 : WaitObject0 + (result - WAIT_OBJECT_0);
  }
  // WAIT_FAILED, and the abandoned-mutex results, which events never give.
  return WaitFailed;
}

}  // namespace Vantu
