// An event object that WaitForMultipleObjects can wait on.
#pragma once

#include <Vantu/BasesExport.h>

namespace Vantu {

// A manual-reset or auto-reset event. A manual-reset event stays signalled
// until Reset; an auto-reset event is reset by the wait that it releases.
//
// Threads: Set, Reset and GetHandle from any thread, also concurrently with
// each other and with waits on the handle. Create and Close must not run
// concurrently with any other call on the same Event or with a wait on its
// handle: the owner orders them (a client closes its data event only after
// its worker has ended).
class VANTU_BASES_API Event {
 public:
  Event();
  // Closes the event.
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Creates the event, closing an earlier one first. `manualReset` nonzero
  // for a manual-reset event; `initialState` nonzero to start signalled.
  // Named events are not supported here: a non-null, non-empty `name` fails.
  // Returns 1 on success, 0 on failure; a failure keeps the earlier event.
  int Create(int manualReset, int initialState, const wchar_t* name);
  // Signal and unsignal. Return 1, or 0 when the event is not created.
  int Set();
  int Reset();
  // Harmless on an event that is closed or was never created.
  void Close();
  // The handle for WaitForMultipleObjects; null while not created.
  void* GetHandle() const;
  // Nonzero while signalled (a look that never waits).
  int IsSet() const;

 private:
  void* handle;
};

}  // namespace Vantu
