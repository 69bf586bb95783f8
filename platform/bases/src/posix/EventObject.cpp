#include "posix/EventObject.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace Vantu::Detail {

// Why a wait cannot miss a Set.
//
// A wait that finds no handle signalled links itself into every event
// (AddWaiter, under the event's `waitersMutex`) and only then looks at the
// states again. A Set first exchanges the state word and then, if it changed
// the event from 0 to 1, takes the same `waitersMutex` to wake the linked
// waiters. Acquisitions of one mutex are totally ordered, so for one event
// and one wait there are two cases:
//  - The setter takes `waitersMutex` after the wait's AddWaiter released it:
//    it finds the link and wakes the waiter. The waiter cannot sleep through
//    that: Wake stores Woken into the waiter's word, and the waiter sleeps
//    only while the word reads Sleeping (the kernel compares it atomically
//    with going to sleep), making the system call when it found Sleeping.
//  - The setter takes `waitersMutex` before the wait's AddWaiter: its unlock
//    synchronises with the waiter's lock, so the exchange happens before the
//    waiter's second look, which therefore reads 1 or a value that was
//    stored after it (a Reset, or a claim by another wait). In the latter
//    case the event is no longer signalled, and the next change to 1 wakes
//    the waiter, now linked, by the first case.
// A Set that finds the event already signalled wakes nobody: the Set that
// made it 1 is covered by the same two cases.
//
// A Set that changed the event to 1 but reads `waiterCount` as 0 takes no
// mutex at all (most Sets find nobody asleep: the worker is still busy with
// the record before). That is safe because the exchange, the read of
// `waiterCount`, AddWaiter's increment and the wait's second look are all
// sequentially consistent: if the read of 0 comes before the increment in
// their single total order, so does the exchange, and the second look (after
// the increment) reads 1 or a later value, as in the second case above. If
// the increment comes first, the count is not 0.

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* deadline) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void Waiter::Wake() {
  // Only a waiter that announced its sleep needs the system call.
  if (word.exchange(Woken, std::memory_order_release) == Sleeping) {
    Futex(&word, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

bool Waiter::Sleep(const timespec* deadline) {
  uint32_t expected = Idle;
  // Announce the sleep; a Wake in between leaves Woken, and we do not sleep.
  if (word.compare_exchange_strong(expected, Sleeping, std::memory_order_acquire,
                                   std::memory_order_acquire)) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline (the
    // clock of std::chrono::steady_clock). It returns at once when the word
    // is no longer Sleeping, and may return spuriously: the caller looks at
    // the events again either way.
    const long r = Futex(&word, FUTEX_WAIT_BITSET_PRIVATE, Sleeping, deadline);
    if (r != 0 && errno == ETIMEDOUT) {
      // Timed out, unless a Wake came in meanwhile.
      expected = Sleeping;
      if (word.compare_exchange_strong(expected, Idle, std::memory_order_acquire,
                                       std::memory_order_acquire)) {
        return false;
      }
    }
  }
  word.exchange(Idle, std::memory_order_acquire);
  return true;
}

EventObject::~EventObject() { assert(waiters == nullptr && "event closed while waited on"); }

void EventObject::Set() {
  if (state.exchange(1, std::memory_order_seq_cst) != 0) return;
  if (waiterCount.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(waitersMutex);
  for (WaitLink* link = waiters; link != nullptr; link = link->next) link->waiter->Wake();
}

void EventObject::AddWaiter(WaitLink& link) {
  assert(link.waiter != nullptr);
  std::lock_guard<std::mutex> lock(waitersMutex);
  link.prev = nullptr;
  link.next = waiters;
  if (waiters != nullptr) waiters->prev = &link;
  waiters = &link;
  waiterCount.fetch_add(1, std::memory_order_seq_cst);
}

void EventObject::RemoveWaiter(WaitLink& link) {
  std::lock_guard<std::mutex> lock(waitersMutex);
  if (link.prev != nullptr) {
    link.prev->next = link.next;
  } else {
    assert(waiters == &link);
    waiters = link.next;
  }
  if (link.next != nullptr) link.next->prev = link.prev;
  link.prev = nullptr;
  link.next = nullptr;
  waiterCount.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace Vantu::Detail
