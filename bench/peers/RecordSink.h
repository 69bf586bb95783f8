// The receiver of the records that a peer queue delivers.
#pragma once

#include <Vantu/Stream.h>

namespace Vantu::Bench {

// Like AudioMediaClientObserver: called on the queue's worker thread, once
// per record, without any lock of the queue. The record is valid only during
// the call; the queue releases it with delete[] when OnRecord returns.
class RecordSink {
 public:
  virtual void OnRecord(Stream* record) = 0;

 protected:
  ~RecordSink() = default;
};

}  // namespace Vantu::Bench
