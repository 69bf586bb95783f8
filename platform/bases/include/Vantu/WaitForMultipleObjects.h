// Waiting on several event handles at once, with the Windows contract.
#pragma once

#include <Vantu/BasesExport.h>

namespace Vantu {

constexpr unsigned long WaitObject0 = 0;
constexpr unsigned long WaitTimeout = 258;
constexpr unsigned long WaitFailed = 0xFFFFFFFFUL;
constexpr unsigned long WaitInfinite = 0xFFFFFFFFUL;
constexpr unsigned long MaximumWaitObjects = 64;

// Waits until one of `handles` (waitAll 0) or all of them (waitAll nonzero)
// are signalled, or `milliseconds` have passed (WaitInfinite: no limit).
// Handles are those of Event::GetHandle and Thread::GetStopThreadEvent.
//
// Returns WaitObject0 + i for the first signalled handle (ties go to the
// lowest index; with waitAll, WaitObject0), WaitTimeout when the time ran out,
// WaitFailed for a count of 0 or above MaximumWaitObjects, a null array or
// handle, or (with waitAll) a handle given twice. A wait that is satisfied by
// an auto-reset event resets it; a waitAll claims its auto-reset events only
// when all the handles are signalled, and a wait that fails or times out
// changes no event. Where unsigned long has 64 bits, times above WaitInfinite
// wait without limit too.
//
// Every handle must stay valid (its Event not closed) until the call has
// returned. When a handle is already signalled the call returns without
// entering the kernel. Any thread.
VANTU_BASES_API unsigned long WaitForMultipleObjects(unsigned long count, void* const* handles,
                                                     int waitAll, unsigned long milliseconds);

}  // namespace Vantu
