// The receiving end of every workload: checks each delivered record, keeps
// the producers' backlog bounded, records latencies, and tells the harness
// when all records have arrived.
#pragma once

#include "harness/Record.h"
#include "peers/RecordSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantu::Bench {

// Bounds, per producer, the records pushed but not yet delivered. A producer
// at the bound sleeps until its backlog has drained to three quarters.
class Backlog {
 public:
  void Reset(uint32_t producers, int32_t capacity);
  // Waits while `producer` is at the bound. False once Abort was called.
  bool Acquire(uint32_t producer);
  void Release(uint32_t producer);
  // Wakes every waiting producer for good; Acquire then returns false.
  void Abort();

 private:
  struct alignas(64) Slot {
    std::atomic<int32_t> inFlight{0};
  };
  std::unique_ptr<Slot[]> slots;
  uint32_t count = 0;
  int32_t capacity = 0;
  int32_t lowMark = 0;
  std::atomic<bool> aborted{false};
};

// What one phase of a run delivers.
struct DeliveryPlan {
  uint64_t records = 0;    // serials 0 to records - 1, each exactly once
  uint32_t sources = 0;    // source indexes 0 to sources - 1
  uint32_t producers = 1;  // producer indexes 0 to producers - 1
  // Each (source, producer) pair must arrive in push order.
  bool perSourceOrder = false;
  // Every record after the gate record must follow the one before it in the
  // library's order across sources (valid when all of them were queued
  // before the gate opened).
  bool totalOrder = false;
  bool recordLatency = false;
};

class DeliverySink final : public RecordSink {
 public:
  // Only while nothing is in flight. `backlog` may be null.
  void Prepare(const DeliveryPlan& plan, Backlog* backlog);
  // The next record to arrive is held in OnRecord until OpenGate.
  void ArmGate();
  // Waits until a record is held at the gate; false after `timeoutMs`.
  bool WaitGateHeld(int timeoutMs);
  void OpenGate();
  // The one CPU that the thread which delivered the gate record was bound
  // to; -1 when it was free to run on several, -2 before any gate record.
  int GateDeliveryCpu() const { return gateCpu.load(std::memory_order_acquire); }

  // Waits until every record of the plan has arrived or a failure was
  // reported; false on failure or after `timeoutMs`.
  bool WaitAll(int timeoutMs);
  // A failure seen by any thread; the first message is kept.
  void Fail(const std::string& message);
  // After WaitAll: true when every record arrived exactly once and in the
  // required order; otherwise `error` says what went wrong first.
  bool Verify(std::string& error);

  uint64_t Delivered() const { return delivered.load(std::memory_order_acquire); }
  // Push-to-delivery time of each record by serial, in ns (recordLatency).
  const std::vector<int64_t>& Latencies() const { return latencies; }

  void OnRecord(Stream* record) override;

 private:
  void Check(const Stream* record, const RecordTag& tag);

  DeliveryPlan plan;
  Backlog* backlog = nullptr;
  // Written by the delivering thread only.
  std::vector<uint8_t> seen;
  std::vector<uint32_t> nextSequence;
  std::vector<int64_t> latencies;
  bool havePrevious = false;
  int64_t previousTimestamp = 0;
  StreamId previousId{};

  std::atomic<bool> gateArmed{false};
  std::atomic<int> gateHeld{0};
  std::atomic<int> gateOpen{0};
  std::atomic<int> gateCpu{-2};

  std::atomic<uint64_t> delivered{0};
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<bool> failed{false};
  std::string firstError;  // under mutex
};

}  // namespace Vantu::Bench
