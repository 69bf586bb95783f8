// Per-source queues of records, served across sources by an order that the
// derived class defines.
#pragma once

#include "stream/StreamDeque.h"
#include "stream/StreamIndex.h"

#include <Vantu/MallocObserver.h>
#include <Vantu/Stream.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantu {

// Owns one StreamDeque per source that has queued records, arranged in
// `deques` as a heap (the array heap of the standard algorithms) whose first
// element is the source next in turn. Beside the heap an index finds a
// source's queue in constant time; it always names exactly the queues in
// `deques`.
//
// Discarded records go back through the observer; while no observer is set
// they are released with delete[], the way hosts allocate records. Remove
// always releases with delete[].
//
// No lock: the owner serialises every call.
class StreamDequeMgr {
 public:
  StreamDequeMgr() = default;
  // Clear, then frees the containers.
  virtual ~StreamDequeMgr();
  StreamDequeMgr(const StreamDequeMgr&) = delete;
  StreamDequeMgr& operator=(const StreamDequeMgr&) = delete;

  virtual void SetObserver(MallocObserver* observer);
  // Appends the record to its source's queue, creating the queue when the
  // source has none. The manager owns the record from now on. May throw
  // std::bad_alloc, and then changes nothing: the record stays the caller's
  // and every queue, the index and the count are as they were.
  virtual void Push(Stream* record);
  // The next record, or null.
  virtual Stream* Front();
  // The first queue, or null.
  virtual StreamDeque* FrontDeque();
  // Unlinks the next record without releasing it and restores the order.
  virtual void PopFront();
  virtual uint64_t GetCount();
  virtual uint64_t GetSourceCount(const StreamId& id);
  // 1 when there is no queue, else 0.
  virtual int IsEmpty();
  // Deletes the source's queue together with its records (delete[]).
  virtual void Remove(const StreamId& id);
  // Gives every queued record back and deletes all queues.
  virtual void Clear();
  // Gives back the source's records from the oldest on while their
  // timestamp is not later than `time`.
  virtual void DropUntil(const StreamId& id, const int64_t& time);
  // The source's queue, or null.
  virtual StreamDeque* Find(const StreamId& id);
  // Rebuilds the order of all queues.
  virtual void MakeHeap() = 0;
  // Sifts the last queue into the order.
  virtual void PushHeap() = 0;
  // Moves the first queue to the end and restores the order of the others.
  virtual void PopHeap() = 0;
  // Gives back the source's records from the newest back while their
  // timestamp is not earlier than `time`.
  virtual void TrimBack(const StreamId& id, const int64_t& time);
  // Gives back the source's oldest records up to its next sync record.
  virtual void SkipToSyncPoint(const StreamId& id);
  // The per-queue steps of TrimBack and SkipToSyncPoint, for a queue of this
  // manager. They may change the queue's front record without restoring the
  // order, and the caller deletes a queue that they empty: TrimBack and
  // SkipToSyncPoint do both.
  virtual void TrimDequeBack(StreamDeque* deque, const int64_t& time) = 0;
  virtual void SkipDequeToSyncPoint(StreamDeque* deque) = 0;

  // Calls `visit` with each queue, in storage order. `visit` must not change
  // the manager.
  template <class Visit>
  void VisitQueues(Visit&& visit) const {
    for (const auto& deque : deques) visit(static_cast<const StreamDeque&>(*deque));
  }

 protected:
  // Gives back one record that the caller has just unlinked from its queue:
  // observer->Free, or delete[] while no observer is set. Takes it off the
  // running count.
  void Discard(Stream* record);
  // Deletes `deque` (which must be empty) and erases it from `deques` and
  // the index; the others keep their relative order.
  void EraseDeque(StreamDeque* deque);

  // Sets deque->frontTimestamp from its front record, if any.
  static void RefreshFront(StreamDeque* deque);

  // A vector rather than a double-ended queue: the heap's sifts index it,
  // and a vector's elements are one contiguous block.
  std::vector<std::unique_ptr<StreamDeque>> deques;
  StreamIndex index;
  // Emptied queues kept for the next new source, so that a source whose
  // queue comes and goes allocates nothing.
  std::vector<std::unique_ptr<StreamDeque>> spareDeques;
  uint64_t count = 0;                  // records over all queues
  MallocObserver* observer = nullptr;  // not owned
};

// The order of queues: true when `a` is served after `b`. An empty queue is
// served last; otherwise the earlier front timestamp (signed) first, and on
// equal timestamps the smaller StreamId first.
bool StreamDequeLess(const StreamDeque& a, const StreamDeque& b);

}  // namespace Vantu
