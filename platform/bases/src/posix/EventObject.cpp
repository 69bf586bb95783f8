#include "posix/EventObject.h"

#include <cassert>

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
//    that, since Wake sets `woken` under the waiter's own mutex and the
//    waiter sleeps only while `woken` is false.
//  - The setter takes `waitersMutex` before the wait's AddWaiter: its unlock
//    synchronises with the waiter's lock, so the exchange happens before the
//    waiter's second look, which therefore reads 1 or a value that was
//    stored after it (a Reset, or a claim by another wait). In the latter
//    case the event is no longer signalled, and the next change to 1 wakes
//    the waiter, now linked, by the first case.
// A Set that finds the event already signalled wakes nobody: the Set that
// made it 1 is covered by the same two cases. The mutex provides all the
// ordering between the two sides, so the state word needs no sequential
// consistency: release on Set and Reset and acquire on the looks only carry
// the memory that the setter wrote before Set to the thread that the wait
// releases.

EventObject::~EventObject() { assert(waiters == nullptr && "event closed while waited on"); }

void EventObject::Set() {
  if (state.exchange(1, std::memory_order_acq_rel) != 0) return;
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
}

}  // namespace Vantu::Detail
