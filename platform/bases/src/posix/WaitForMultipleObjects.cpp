#include <Vantu/WaitForMultipleObjects.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "posix/EventObject.h"

namespace Vantu {

namespace {

using Detail::EventObject;
using Detail::Waiter;
using Detail::WaitLink;
using Clock = std::chrono::steady_clock;

constexpr unsigned long NoneSignalled = MaximumWaitObjects;

// Serialises the claims of the waitAll waits among themselves, so that two
// such waits on overlapping auto-reset events cannot keep taking one event
// each and handing it back. Claims by single-object waits do not take it.
std::mutex waitAllClaimMutex;

// The lowest index whose event is signalled, claiming it; NoneSignalled when
// none is.
unsigned long ClaimAny(EventObject* const* objects, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    if (objects[i]->TryClaim()) return i;
  }
  return NoneSignalled;
}

// True when all the events are signalled; then the auto-reset ones have been
// claimed. Otherwise nothing has changed, except that an auto-reset event
// that was claimed and had to be handed back has been Set again, which wakes
// the waits on it as a Set does.
bool ClaimAll(EventObject* const* objects, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    if (!objects[i]->IsSignalled()) return false;
  }
  std::lock_guard<std::mutex> lock(waitAllClaimMutex);
  unsigned long claimed = 0;
  bool all = true;
  for (; claimed < count; ++claimed) {
    if (!objects[claimed]->IsManualReset() && !objects[claimed]->TryClaim()) {
      all = false;
      break;
    }
  }
  // Look at the manual-reset events again after the claims: all of them
  // signalled now means that every event was signalled at this moment.
  for (unsigned long i = 0; all && i < count; ++i) {
    if (objects[i]->IsManualReset() && !objects[i]->IsSignalled()) all = false;
  }
  if (all) return true;
  for (unsigned long i = 0; i < claimed; ++i) {
    if (!objects[i]->IsManualReset()) objects[i]->Set();
  }
  return false;
}

// Claims what the wait asks for: the index of the event that satisfied it
// (WaitObject0 for waitAll), or NoneSignalled.
unsigned long Claim(EventObject* const* objects, unsigned long count, bool waitAll) {
  if (!waitAll) return ClaimAny(objects, count);
  return ClaimAll(objects, count) ? 0 : NoneSignalled;
}

}  // namespace

unsigned long WaitForMultipleObjects(unsigned long count, void* const* handles, int waitAll,
                                     unsigned long milliseconds) {
  if (count == 0 || count > MaximumWaitObjects || handles == nullptr) return WaitFailed;
  EventObject* objects[MaximumWaitObjects];
  for (unsigned long i = 0; i < count; ++i) {
    if (handles[i] == nullptr) return WaitFailed;
    objects[i] = static_cast<EventObject*>(handles[i]);
    // Waiting for all of a set that names one event twice could never be
    // satisfied for an auto-reset event; refused for every kind, as Windows
    // does.
    if (waitAll) {
      for (unsigned long j = 0; j < i; ++j) {
        if (objects[j] == objects[i]) return WaitFailed;
      }
    }
  }
  const bool all = waitAll != 0;

  // Fast path: atomic looks only, no lock and no system call.
  unsigned long index = Claim(objects, count, all);
  if (index != NoneSignalled) return WaitObject0 + index;
  if (milliseconds == 0) return WaitTimeout;

  // Where unsigned long has 64 bits, times above WaitInfinite wait without
  // limit as well (and cannot overflow the deadline).
  const bool infinite = milliseconds >= WaitInfinite;
  // The deadline on CLOCK_MONOTONIC, which steady_clock reads on Linux.
  timespec deadline{};
  if (!infinite) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (Clock::now() + std::chrono::milliseconds(milliseconds)).time_since_epoch());
    deadline.tv_sec = static_cast<time_t>(at.count() / 1000000000);
    deadline.tv_nsec = static_cast<long>(at.count() % 1000000000);
  }

  // Slow path: link a waiter into every event, then look again (see
  // EventObject.cpp for why no Set can slip between the look and the sleep).
  Waiter waiter;
  WaitLink links[MaximumWaitObjects];
  for (unsigned long i = 0; i < count; ++i) {
    links[i].waiter = &waiter;
    objects[i]->AddWaiter(links[i]);
  }
  unsigned long result = WaitTimeout;
  for (;;) {
    index = Claim(objects, count, all);
    if (index != NoneSignalled) {
      result = WaitObject0 + index;
      break;
    }
    if (!waiter.Sleep(infinite ? nullptr : &deadline)) {
      // Timed out and not woken: no event has become signalled since the
      // last look above, so that look still holds.
      break;
    }
  }
  for (unsigned long i = 0; i < count; ++i) objects[i]->RemoveWaiter(links[i]);
  return result;
}

}  // namespace Vantu
