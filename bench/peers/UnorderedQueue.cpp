/*
 * Passes records through a concurrent queue to one worker, which ends when it dequeues a null
 * pointer.
 */
#include "peers/UnorderedQueue.h"

#include <cstdint>

namespace Vantu::Bench {

UnorderedQueue::UnorderedQueue(RecordSink* receiver) : sink(receiver) {}

UnorderedQueue::~UnorderedQueue() { Stop(); }

void UnorderedQueue::Start() {
  if (worker.joinable()) return;
  worker = std::thread([this] { Run(); });
}

void UnorderedQueue::Stop() {
  if (worker.joinable()) {
    queue.enqueue(nullptr);
    worker.join();
  }
  // Drained only after the join, when the worker no longer takes records; leftovers and their
  // memory belong to this loop.
  Stream* record = nullptr;
  while (queue.try_dequeue(record)) DeleteRecord(record);
}

void UnorderedQueue::Push(Stream* record) { queue.enqueue(record); }

void UnorderedQueue::Run() {
  for (;;) {
    Stream* record = nullptr;
    queue.wait_dequeue(record);
    if (record == nullptr) return;
    sink->OnRecord(record);
    DeleteRecord(record);
  }
}

}  // namespace Vantu::Bench
