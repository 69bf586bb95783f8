// The general-purpose concurrent queue that a host would pick instead of the
// library when it gives up the order across sources.
#pragma once

#include "peers/RecordSink.h"

#include <Vantu/Stream.h>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <thread>

namespace Vantu::Bench {

// One moodycamel::BlockingConcurrentQueue and one worker thread that takes one
// record at a time, calls the sink and frees the record with delete[]. No
// order across producers; each producer's records keep their order.
class UnorderedQueue {
 public:
  // `sink` is borrowed and must outlive the running worker.
  explicit UnorderedQueue(RecordSink* sink);
  ~UnorderedQueue();
  UnorderedQueue(const UnorderedQueue&) = delete;
  UnorderedQueue& operator=(const UnorderedQueue&) = delete;

  void Start();
  // Ends the worker; records still queued are freed without delivery.
  void Stop();
  // Takes `record` (allocated with new uint8_t[]). Any thread.
  void Push(Stream* record);

 private:
  void Run();

  RecordSink* const sink;
  // A null record tells the worker to end.
  moodycamel::BlockingConcurrentQueue<Stream*> queue;
  std::thread worker;
};

}  // namespace Vantu::Bench
