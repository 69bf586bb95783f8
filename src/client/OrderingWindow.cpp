/*
 * Pairs a queue of arrival times with a map from record to sequence number, so records can leave
 * in any order while the earliest remaining one stays at the front.
 */
#include "client/OrderingWindow.h"

#include <new>

namespace Vantu {

void OrderingWindow::Arrived(const Stream* record, int64_t now) {
  try {
    arrivals.push_back(Arrival{nextSequence, now, false});
  } catch (const std::bad_alloc&) {
    return;
  }
  try {
    sequenceOf.emplace(record, nextSequence);
  } catch (const std::bad_alloc&) {
    // A record is noted in both containers or in neither.
    arrivals.pop_back();
    return;
  }
  ++nextSequence;
}

void OrderingWindow::Left(const Stream* record) {
  if (sequenceOf.empty()) return;
  const auto it = sequenceOf.find(record);
  if (it == sequenceOf.end()) return;
  const uint64_t sequence = it->second;
  // If the front has sequence 5, sequence 7 is at index 2.
  sequenceOf.erase(it);
  // Sequences in `arrivals` are consecutive from its front.
  arrivals[static_cast<size_t>(sequence - arrivals.front().sequence)].left = true;
  while (!arrivals.empty() && arrivals.front().left) arrivals.pop_front();
}

bool OrderingWindow::Earliest(int64_t& time) {
  if (arrivals.empty()) return false;
  time = arrivals.front().time;
  return true;
}

void OrderingWindow::Clear() {
  arrivals.clear();
  sequenceOf.clear();
}

}  // namespace Vantu
