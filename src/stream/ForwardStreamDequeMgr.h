// Serves the earliest timestamp first and trims by time and by sync record.
#pragma once

#include "stream/StreamDequeMgr.h"

namespace Vantu {

class ForwardStreamDequeMgr : public StreamDequeMgr {
 public:
  ForwardStreamDequeMgr() = default;
  ~ForwardStreamDequeMgr() override;

  void MakeHeap() override;
  void PushHeap() override;
  void PopHeap() override;
  // While the queue holds records and its back record's timestamp is not
  // earlier than `time`: gives the back record back.
  void TrimDequeBack(StreamDeque* deque, const int64_t& time) override;
  // Gives back front records until a sync record (frameKind FrameKindSync,
  // or a video record whose videoFrameType is VideoFrameSync), which stays.
  void SkipDequeToSyncPoint(StreamDeque* deque) override;
};

}  // namespace Vantu
