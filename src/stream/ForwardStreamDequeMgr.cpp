#include "stream/ForwardStreamDequeMgr.h"

#include <algorithm>

namespace Vantu {

namespace {

// The heap keeps first the queue that is greatest under StreamDequeLess: the
// one served next.
bool DequePtrLess(const std::unique_ptr<StreamDeque>& a, const std::unique_ptr<StreamDeque>& b) {
  return StreamDequeLess(*a, *b);
}

bool IsSyncPoint(const Stream* stream) {
  if (stream->frameKind == FrameKindSync) return true;
  return stream->mediaType == MediaTypeVideo &&
         stream->desc.videoEnc.videoFrameType == VideoFrameSync;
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
  if (deques.size() < 2) return;
  std::pop_heap(deques.begin(), deques.end(), DequePtrLess);
}

void ForwardStreamDequeMgr::TrimDequeBack(StreamDeque* deque, const int64_t& time) {
  if (deque == nullptr) return;
  while (!deque->streams.empty() && deque->streams.back()->timestamp >= time) {
    Stream* stream = deque->streams.back();
    deque->streams.pop_back();
    Discard(stream);
  }
}

void ForwardStreamDequeMgr::SkipDequeToSyncPoint(StreamDeque* deque) {
  if (deque == nullptr) return;
  while (!deque->streams.empty() && !IsSyncPoint(deque->streams.front())) {
    Stream* stream = deque->streams.front();
    deque->streams.pop_front();
    Discard(stream);
  }
}

}  // namespace Vantu
