#include "stream/StreamDequeMgr.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace Vantu {

bool StreamDequeLess(const StreamDeque& a, const StreamDeque& b) {
  if (a.records.empty()) return true;
  if (b.records.empty()) return false;
  const int64_t ta = a.frontTimestamp;
  const int64_t tb = b.frontTimestamp;
  if (ta != tb) return ta > tb;
  return !(a.id < b.id);
}

StreamDequeMgr::~StreamDequeMgr() { Clear(); }

void StreamDequeMgr::SetObserver(MallocObserver* newObserver) { observer = newObserver; }

void StreamDequeMgr::Push(Stream* record) {
  assert(record != nullptr);
  // Only a new source touches the heap: appending behind an existing front
  // record changes no order, so a push into a known source costs one lookup.
  if (StreamDeque* deque = Find(record->streamId)) {
    deque->records.push_back(record);  // grows first, so a throw changes nothing
    ++count;
    return;
  }
  // Every step that may throw comes before the first change that a later
  // step would have to undo; the queue goes into `deques` before the index
  // names it, and leaves again if the index cannot take it.
  std::unique_ptr<StreamDeque> deque;
  if (!spareDeques.empty()) {
    deque = std::move(spareDeques.back());
    spareDeques.pop_back();
  } else {
    deque = std::make_unique<StreamDeque>();
  }
  deque->id = record->streamId;
  deque->records.push_back(record);  // an empty ring has inline room
  deque->frontTimestamp = record->timestamp;
  StreamDeque* const added = deque.get();
  deques.push_back(std::move(deque));
  try {
    index.Insert(added->id, added);
  } catch (...) {
    added->records.clear();  // the record is still the caller's
    deques.pop_back();
    throw;
  }
  ++count;
  PushHeap();
}

Stream* StreamDequeMgr::Front() {
  StreamDeque* deque = FrontDeque();
  if (deque == nullptr || deque->records.empty()) return nullptr;
  return deque->records.front();
}

StreamDeque* StreamDequeMgr::FrontDeque() {
  return deques.empty() ? nullptr : deques.front().get();
}

void StreamDequeMgr::PopFront() {
  if (deques.empty()) return;
  PopHeap();
  StreamDeque* deque = deques.back().get();
  if (!deque->records.empty()) {
    deque->records.pop_front();
    --count;
  }
  if (!deque->records.empty()) {
    deque->frontTimestamp = deque->records.front()->timestamp;
    PushHeap();
    return;
  }
  constexpr size_t MaxSpares = 1024;
  index.Erase(deque->id);
  if (spareDeques.size() < MaxSpares) {
    try {
      spareDeques.push_back(std::move(deques.back()));
    } catch (const std::bad_alloc&) {
      // Not kept: freed with its element below. A pop never fails.
    }
  }
  deques.pop_back();
}

void StreamDequeMgr::RefreshFront(StreamDeque* deque) {
  if (!deque->records.empty()) deque->frontTimestamp = deque->records.front()->timestamp;
}

uint64_t StreamDequeMgr::GetCount() { return count; }

uint64_t StreamDequeMgr::GetSourceCount(const StreamId& id) {
  const StreamDeque* deque = Find(id);
  return deque == nullptr ? 0 : deque->records.size();
}

int StreamDequeMgr::IsEmpty() { return deques.empty() ? 1 : 0; }

void StreamDequeMgr::Remove(const StreamId& id) {
  StreamDeque* deque = Find(id);
  if (deque == nullptr) return;
  // Released here with delete[], whatever the observer: these records are
  // the host's, allocated as arrays of bytes.
  for (Stream* record : deque->records) DeleteRecord(record);
  count -= deque->records.size();
  deque->records.clear();
  EraseDeque(deque);
  MakeHeap();
}

void StreamDequeMgr::Clear() {
  for (const auto& deque : deques) {
    while (!deque->records.empty()) {
      Stream* record = deque->records.front();
      deque->records.pop_front();
      Discard(record);
    }
  }
  index.Clear();
  deques.clear();
  assert(count == 0);
  count = 0;
}

void StreamDequeMgr::DropUntil(const StreamId& id, const int64_t& time) {
  StreamDeque* deque = Find(id);
  if (deque == nullptr) return;
  while (!deque->records.empty() && deque->records.front()->timestamp <= time) {
    Stream* record = deque->records.front();
    deque->records.pop_front();
    Discard(record);
  }
  RefreshFront(deque);
  if (deque->records.empty()) EraseDeque(deque);
  MakeHeap();
}

StreamDeque* StreamDequeMgr::Find(const StreamId& id) { return index.Find(id); }

void StreamDequeMgr::TrimBack(const StreamId& id, const int64_t& time) {
  StreamDeque* deque = Find(id);
  if (deque == nullptr) return;
  TrimDequeBack(deque, time);
  RefreshFront(deque);
  if (deque->records.empty()) EraseDeque(deque);
  MakeHeap();
}

void StreamDequeMgr::SkipToSyncPoint(const StreamId& id) {
  StreamDeque* deque = Find(id);
  if (deque == nullptr) return;
  SkipDequeToSyncPoint(deque);
  RefreshFront(deque);
  if (deque->records.empty()) EraseDeque(deque);
  MakeHeap();
}

void StreamDequeMgr::Discard(Stream* record) {
  assert(count > 0);
  --count;
  if (observer != nullptr) {
    observer->Free(record);
  } else {
    DeleteRecord(record);
  }
}

void StreamDequeMgr::EraseDeque(StreamDeque* deque) {
  assert(deque->records.empty());
  const auto it = std::find_if(deques.begin(), deques.end(),
                               [deque](const auto& element) { return element.get() == deque; });
  assert(it != deques.end());
  if (it == deques.end()) return;
  index.Erase(deque->id);
  deques.erase(it);
}

}  // namespace Vantu
