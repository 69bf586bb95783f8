/*
 * Keeps one FIFO per source and a heap of the sources that have records, ordered by their oldest
 * record. Push and the worker change both under one mutex, so a source is in the heap exactly when
 * its FIFO is not empty.
 */
#include "peers/NaiveOrderedQueue.h"

#include <algorithm>
#include <cstdint>

namespace Vantu::Bench {

NaiveOrderedQueue::NaiveOrderedQueue(RecordSink* receiver) : sink(receiver) {}

NaiveOrderedQueue::~NaiveOrderedQueue() { Stop(); }

void NaiveOrderedQueue::Start() {
  if (worker.joinable()) return;
  stopping = false;
  worker = std::thread([this] { Run(); });
}

void NaiveOrderedQueue::Stop() {
  if (worker.joinable()) {
    {
      // Set under the mutex so that the worker cannot miss it between testing the condition and
      // sleeping.
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    worker.join();
  }
  for (auto& entry : sources) {
    for (Stream* record : entry.second.records) DeleteRecord(record);
    entry.second.records.clear();
  }
  heap.clear();
}

// The standard heap puts its greatest element in front, so "served after" acts as "less": of
// timestamps 5 and 9, 5 comes out first.
bool NaiveOrderedQueue::ServedAfter(const Source* a, const Source* b) {
  const int64_t ta = a->records.front()->timestamp;
  const int64_t tb = b->records.front()->timestamp;
  if (ta != tb) return ta > tb;
  return b->id < a->id;
}

void NaiveOrderedQueue::Push(Stream* record) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const StreamId id = record->streamId;
    auto [it, inserted] = sources.try_emplace(id);
    Source& source = it->second;
    if (inserted) source.id = id;
    source.records.push_back(record);
    if (source.records.size() == 1) {
      heap.push_back(&source);
      std::push_heap(heap.begin(), heap.end(), ServedAfter);
    }
  }
  wake.notify_one();
}

void NaiveOrderedQueue::Run() {
  for (;;) {
    Stream* record = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return stopping || !heap.empty(); });
      if (stopping) return;
      // The source must leave the heap order before its front record, the sort key, is removed.
      std::pop_heap(heap.begin(), heap.end(), ServedAfter);
      Source* source = heap.back();
      record = source->records.front();
      source->records.pop_front();
      if (source->records.empty()) {
        heap.pop_back();
      } else {
        std::push_heap(heap.begin(), heap.end(), ServedAfter);
      }
    }
    sink->OnRecord(record);
    DeleteRecord(record);
  }
}

}  // namespace Vantu::Bench
