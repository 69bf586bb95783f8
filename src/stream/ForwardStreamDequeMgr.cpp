/*
 * Keeps the per-source queues in a standard heap and drops records from either end of one queue.
 * The trims leave frontTimestamp and the heap stale, so the base class refreshes both afterwards
 * and erases an emptied queue.
 */
#include "stream/ForwardStreamDequeMgr.h"

#include <algorithm>

namespace Vantu {

namespace {

// The heap keeps first the queue that is greatest under StreamDequeLess: the
// one served next.
bool DequePtrLess(const std::unique_ptr<StreamDeque>& a, const std::unique_ptr<StreamDeque>& b) {
  return StreamDequeLess(*a, *b);
}

bool IsSyncPoint(const Stream* record) {
  if (record->frameKind == FrameKindSync) return true;
  return record->mediaType == MediaTypeVideo &&
         record->desc.videoEnc.videoFrameType == VideoFrameSync;
}

}  // namespace

ForwardStreamDequeMgr::~ForwardStreamDequeMgr() = default;

void ForwardStreamDequeMgr::MakeHeap() {
  if (deques.size() < 2) return;
  std::make_heap(deques.begin(), deques.end(), DequePtrLess);
}

void ForwardStreamDequeMgr::PushHeap() {
  if (deques.size() < 2) return;
  std::push_heap(deques.begin(), deques.end(), DequePtrLess);
}

void ForwardStreamDequeMgr::PopHeap() {
  // A lone queue is already at the back, where PopFront looks for the one being served.
  if (deques.size() < 2) return;
  std::pop_heap(deques.begin(), deques.end(), DequePtrLess);
}

void ForwardStreamDequeMgr::TrimDequeBack(StreamDeque* deque, const int64_t& time) {
  if (deque == nullptr) return;
  // Timestamps 10, 20, 30 with time 20 leave only 10; the first earlier record from the back ends
  // the trim.
  while (!deque->records.empty() && deque->records.back()->timestamp >= time) {
    Stream* record = deque->records.back();
    deque->records.pop_back();
    Discard(record);
  }
}

void ForwardStreamDequeMgr::SkipDequeToSyncPoint(StreamDeque* deque) {
  if (deque == nullptr) return;
  // A queue without a sync record is emptied.
  while (!deque->records.empty() && !IsSyncPoint(deque->records.front())) {
    Stream* record = deque->records.front();
    deque->records.pop_front();
    Discard(record);
  }
}

}  // namespace Vantu
