// The object behind an event handle: a lock-free state word and a list of the
// waits that sleep on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace Vantu::Detail {

// One sleeping WaitForMultipleObjects call. It lives on the waiting thread's
// stack and is linked into each event it waits on through one WaitLink per
// handle, for exactly the time of the wait: the wait unlinks every link
// (taking each event's `waitersMutex`) before the Waiter goes out of scope,
// and a setter wakes the Waiter while it holds that same mutex, so a Set that
// reaches a link always finds its Waiter alive.
//
// The Waiter is one futex word rather than a mutex and a condition
// variable: a setter stores to it and makes the wake-up system call only
// when the waiter really sleeps, and the woken thread has no mutex to take
// again (with a condition variable it often found the setter still holding
// that mutex inside its own wake-up call, and slept once more on it).
struct Waiter {
  static constexpr uint32_t Idle = 0;      // awake, nothing seen yet
  static constexpr uint32_t Woken = 1;     // an event went to signalled
  static constexpr uint32_t Sleeping = 2;  // in the futex wait, or about to be

  std::atomic<uint32_t> word{Idle};

  // Called by a setter while it holds the event's `waitersMutex`.
  void Wake();
  // Sleeps until Wake, a spurious wake-up or `deadline` (absolute,
  // CLOCK_MONOTONIC; null for none). Returns false when the deadline passed
  // without a Wake. Clears `word` on the way out, so the caller looks at
  // the events again before the next sleep.
  bool Sleep(const timespec* deadline);
};

// The link of one Waiter into one event's list of waiters.
struct WaitLink {
  Waiter* waiter = nullptr;
  // Neighbours in the event's list; guarded by that event's `waitersMutex`.
  WaitLink* prev = nullptr;
  WaitLink* next = nullptr;
};

// An event. Handles given out by Event::GetHandle point at one of these.
//
// Threads: everything but construction and destruction from any thread at
// any time. The owning Event destroys the object only when no wait is on it.
class EventObject {
 public:
  EventObject(bool isManualReset, bool signalled)
      : manualReset(isManualReset), state(signalled ? 1u : 0u) {}
  ~EventObject();
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;

  bool IsManualReset() const { return manualReset; }

  // A look that neither waits nor changes the state. Sequentially
  // consistent, like the claim below, for the pairing with `waiterCount` in
  // Set (see EventObject.cpp); on x86 that costs nothing over acquire.
  bool IsSignalled() const { return state.load(std::memory_order_seq_cst) != 0; }

  // Satisfies one wait on the event: true when it is signalled. An auto-reset
  // event is reset by the claim, and of several concurrent claims exactly one
  // wins. No system call.
  bool TryClaim() {
    if (manualReset) return IsSignalled();
    uint32_t expected = 1;
    return state.compare_exchange_strong(expected, 0, std::memory_order_seq_cst,
                                         std::memory_order_seq_cst);
  }

  // Signals the event. Only the change from unsignalled to signalled wakes
  // the registered waiters; setting a signalled event is one atomic exchange.
  void Set();
  void Reset() { state.store(0, std::memory_order_release); }

  // Link and unlink one wait on this event. `link.waiter` must be set.
  void AddWaiter(WaitLink& link);
  void RemoveWaiter(WaitLink& link);

 private:
  const bool manualReset;
  // 1 while signalled, 0 otherwise. Changed by Set, Reset and TryClaim of
  // any thread without a lock.
  std::atomic<uint32_t> state;
  // Guards the list of waiters: `waiters` and the prev/next of its links.
  std::mutex waitersMutex;
  WaitLink* waiters = nullptr;
  // The number of links in `waiters`, changed under `waitersMutex` and read
  // by Set without it: a Set that finds no waiter linked takes no mutex.
  std::atomic<uint32_t> waiterCount{0};
};

}  // namespace Vantu::Detail
