// When each queued record reached the worker, in arrival order, for the
// ordering window of a client.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <deque>
#include <unordered_map>

namespace Vantu {

// The records that the worker took in while a window was set, with the time
// of that look. The earliest still queued decides when the next pop may
// happen. Worker only (and Start and Stop while no worker runs).
class OrderingWindow {
 public:
  OrderingWindow() = default;
  OrderingWindow(const OrderingWindow&) = delete;
  OrderingWindow& operator=(const OrderingWindow&) = delete;

  // `record` reached the order at `now`. A record that cannot be noted
  // (no memory) is simply not held.
  void Arrived(const Stream* record, int64_t now);
  // `record` left the order (delivered).
  void Left(const Stream* record);
  // The arrival time of the earliest-arrived record still queued; false
  // when no noted record is queued.
  bool Earliest(int64_t& time);
  // Forgets every record (a stop discarded them, or the window was turned
  // off: records not noted are not held).
  void Clear();

 private:
  struct Arrival {
    uint64_t sequence;
    int64_t time;
    bool left;
  };
  // In arrival order; entries whose record left are dropped from the front.
  std::deque<Arrival> arrivals;
  // The sequence number of each noted record still queued.
  std::unordered_map<const Stream*, uint64_t> sequenceOf;
  uint64_t nextSequence = 0;
};

}  // namespace Vantu
