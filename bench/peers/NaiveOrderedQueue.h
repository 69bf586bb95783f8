// The ordered queue that a host would write itself instead of using the
// library: one mutex, one condition variable, one std::deque per source found
// through a std::map, the sources with queued records in a heap.
#pragma once

#include "peers/RecordSink.h"

#include <Vantu/Stream.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantu::Bench {

// Delivers records in the library's order: the source whose oldest queued
// record has the earliest timestamp first, ties to the smaller StreamId;
// within a source in push order. One worker thread takes one record per hold
// of the mutex, calls the sink without the mutex and frees the record with
// delete[].
class NaiveOrderedQueue {
 public:
  // `sink` is borrowed and must outlive the running worker.
  explicit NaiveOrderedQueue(RecordSink* sink);
  // Stops the worker if it runs.
  ~NaiveOrderedQueue();
  NaiveOrderedQueue(const NaiveOrderedQueue&) = delete;
  NaiveOrderedQueue& operator=(const NaiveOrderedQueue&) = delete;

  void Start();
  // Ends the worker; records still queued are freed without delivery.
  void Stop();
  // Takes `record` (allocated with new uint8_t[]). Any thread.
  void Push(Stream* record);

 private:
  struct Source {
    StreamId id;
    std::deque<Stream*> records;
  };
  // The heap order: true when `a` is served after `b`.
  static bool ServedAfter(const Source* a, const Source* b);
  void Run();

  RecordSink* const sink;
  std::mutex mutex;
  std::condition_variable wake;
  // Every source seen so far; the heap holds those with queued records.
  std::map<StreamId, Source> sources;
  std::vector<Source*> heap;
  bool stopping = false;
  std::thread worker;
};

}  // namespace Vantu::Bench
