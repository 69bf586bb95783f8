// An observer that checks every delivery of a concurrency test, and the
// producers that feed it.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace VantuTest {

constexpr size_t MaxSessions = 8;

// The sequence numbers delivered per (session, producer).
using DeliveredMap = std::map<std::pair<uint64_t, uint64_t>, std::vector<uint64_t>>;

// Checks, for every delivery: that it comes in push order for its
// (session, producer) pair, that no record comes twice, and that the
// session was not marked closed (its Stop or Destroy had returned). Keeps
// the delivered sequence numbers for the final accounting.
class Ledger : public Vantu::AudioMediaClientObserver {
 public:
  Ledger() {
    for (auto& flag : closed) flag.store(false);
  }
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  virtual ~Ledger() = default;

  void OnStream(Vantu::AudioMediaClient* /*client*/, Vantu::Stream* record) override {
    const Payload payload = ReadPayload(record);
    if (payload.session >= MaxSessions || closed[payload.session].load()) lateCalls.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t>& seen = delivered[{payload.session, payload.producer}];
    if (!seen.empty() && payload.sequence <= seen.back()) outOfOrder.fetch_add(1);
    seen.push_back(payload.sequence);
    ++total;
    changed.notify_all();
  }

  // Set right after a Stop or Destroy of the session's client has returned;
  // cleared right before the next Start.
  void SetClosed(uint64_t session, bool value) { closed[session].store(value); }

  uint64_t Total() {
    std::lock_guard<std::mutex> lock(mutex);
    return total;
  }
  // Waits until more than `count` records have been delivered; false when
  // none came within `timeout` (the caller only paces itself by this).
  bool WaitForMoreThan(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return total > count; });
  }
  DeliveredMap Delivered() {
    std::lock_guard<std::mutex> lock(mutex);
    return delivered;
  }

  std::atomic<int> lateCalls{0};
  std::atomic<int> outOfOrder{0};

 private:
  std::array<std::atomic<bool>, MaxSessions> closed;
  std::mutex mutex;
  std::condition_variable changed;
  DeliveredMap delivered;
  uint64_t total = 0;
};

// One producer's pushes: accepted[i] tells whether sequence number i + 1
// was accepted. Written by the producer only; read after it has been joined.
struct ProducerLog {
  std::vector<char> accepted;
  uint64_t acceptedCount = 0;
  uint64_t refusedCount = 0;
};

// What all producers of a test have done so far: the control thread paces
// itself by it, so that every state it sets up meets a share of the pushes.
struct Progress {
  std::atomic<uint64_t> attempts{0};
  std::atomic<uint64_t> finished{0};

  // Waits until `count` more pushes were attempted after `mark` or every one
  // of `producers` has finished; false when neither happened in time.
  bool WaitForAttempts(uint64_t mark, uint64_t count, uint64_t producers) {
    return WaitUntil(
        [&] { return attempts.load() >= mark + count || finished.load() >= producers; });
  }
};

// Pushes records numbered 1, 2, ... from source `producer` of session
// `session` through `push` until `stop` is set or `limit` records were
// pushed. Refused records are freed here, as a host does.
inline void Produce(const std::function<int(Vantu::Stream*)>& push, uint64_t producer,
                    uint64_t session, uint64_t limit, const std::atomic<bool>& stop,
                    ProducerLog& log, Progress& progress) {
  for (uint64_t sequence = 1; sequence <= limit && !stop.load(); ++sequence) {
    TaggedFields fields;
    fields.id = MakeId(0x1000 + static_cast<uint32_t>(session), static_cast<uint8_t>(producer));
    fields.timestamp = static_cast<int64_t>(sequence);
    fields.payload = {producer, sequence, session};
    HostRecord record(fields);
    const int result = PushRecord(push, record);
    log.accepted.push_back(result == Vantu::ResultOk ? 1 : 0);
    if (result == Vantu::ResultOk) {
      ++log.acceptedCount;
    } else {
      ++log.refusedCount;
    }
    progress.attempts.fetch_add(1);
  }
  progress.finished.fetch_add(1);
}

// Opens `session` in the ledger and starts it through `start`. When it
// starts, waits until the ledger counts another delivery or all `producers`
// have finished, so that the run meets a share of the pushes.
inline void StartAndAwaitDelivery(Ledger& ledger, uint64_t session, const Progress& progress,
                                  uint64_t producers, const std::function<int()>& start) {
  ledger.SetClosed(session, false);
  const uint64_t before = ledger.Total();
  if (start() == Vantu::ResultOk) {
    WaitUntil([&] { return ledger.Total() > before || progress.finished.load() >= producers; });
  }
}

// Every record delivered for `producer` of `session` was accepted, as its
// log says, and no more were delivered than accepted. Returns how many were
// delivered.
inline uint64_t CheckDelivered(const DeliveredMap& delivered, uint64_t session, uint64_t producer,
                               const ProducerLog& log) {
  const auto it = delivered.find({session, producer});
  if (it == delivered.end()) return 0;
  for (uint64_t sequence : it->second) {
    EXPECT_TRUE(sequence >= 1 && sequence <= log.accepted.size() && log.accepted[sequence - 1] != 0)
        << "session " << session << " producer " << producer << " sequence " << sequence
        << " delivered but not accepted";
  }
  EXPECT_LE(it->second.size(), log.acceptedCount);
  return it->second.size();
}

}  // namespace VantuTest
