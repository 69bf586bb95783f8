/*
 * Receives the records of a run, checks them and throttles their producers. A producer takes a
 * slot with Backlog::Acquire before a push, and OnRecord gives it back after checking the record.
 * Prepare must run before each phase, since it sizes the tables that Check indexes by serial and
 * by source and producer. The gate holds one record inside OnRecord, so that a queue can fill up
 * behind it. The harness then waits in WaitAll and asks Verify for the verdict.
 */
#include "harness/DeliverySink.h"

#include "harness/Clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <chrono>
#include <ctime>

namespace Vantu::Bench {

void SleepUntilNs(int64_t deadlineNs) {
  timespec when{};
  when.tv_sec = deadlineNs / 1000000000;
  when.tv_nsec = deadlineNs % 1000000000;
  // A signal ends the sleep early with an error code; the deadline is absolute, so sleeping again
  // does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
  }
}

void UseFineTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void Backlog::Reset(uint32_t producers, int32_t bound) {
  slots = std::make_unique<Slot[]>(producers);
  count = producers;
  capacity = bound;
  // A bound of 8192 gives a low mark of 6144, so a blocked producer wakes to 2048 free places
  // instead of one.
  lowMark = bound - bound / 4;
  aborted.store(false);
}

bool Backlog::Acquire(uint32_t producer) {
  std::atomic<int32_t>& inFlight = slots[producer].inFlight;
  int32_t v = inFlight.load(std::memory_order_acquire);
  if (v >= capacity) {
    // Release notifies once, when the backlog falls to lowMark; the futex
    // behind wait() compares the value, so a drop before the wait is seen.
    do {
      if (aborted.load(std::memory_order_acquire)) return false;
      inFlight.wait(v, std::memory_order_acquire);
      v = inFlight.load(std::memory_order_acquire);
    } while (v > lowMark);
  }
  // Abort sets the flag before it overwrites the counters, so a producer that got here through a
  // counter lowered by Abort sees the flag.
  if (aborted.load(std::memory_order_relaxed)) return false;
  inFlight.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Backlog::Release(uint32_t producer) {
  std::atomic<int32_t>& inFlight = slots[producer].inFlight;
  // fetch_sub returns the value before the subtraction, so lowMark + 1 means that the backlog has
  // just reached lowMark. Only that crossing notifies, which spares a wake-up call per record.
  if (inFlight.fetch_sub(1, std::memory_order_release) == lowMark + 1) inFlight.notify_one();
}

void Backlog::Abort() {
  aborted.store(true, std::memory_order_release);
  for (uint32_t p = 0; p < count; ++p) {
    // The value must change, or wait() would go back to sleep; far below lowMark, it also ends the
    // loop in Acquire.
    slots[p].inFlight.store(-1000000000, std::memory_order_release);
    slots[p].inFlight.notify_all();
  }
}

void DeliverySink::Prepare(const DeliveryPlan& newPlan, Backlog* newBacklog) {
  plan = newPlan;
  backlog = newBacklog;
  seen.assign(plan.records, 0);
  nextSequence.assign(static_cast<size_t>(plan.sources) * plan.producers, 0);
  if (plan.recordLatency) {
    latencies.assign(plan.records, 0);
  } else {
    latencies.clear();
  }
  havePrevious = false;
  gateArmed.store(false);
  gateHeld.store(0);
  gateOpen.store(0);
  delivered.store(0);
  failed.store(false);
  std::lock_guard<std::mutex> lock(mutex);
  firstError.clear();
}

namespace {

int BoundCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) {
    return -1;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return -1;
}

}  // namespace

void DeliverySink::ArmGate() {
  gateCpu.store(-2);
  gateHeld.store(0);
  gateOpen.store(0);
  gateArmed.store(true, std::memory_order_release);
}

bool DeliverySink::WaitGateHeld(int timeoutMs) {
  const int64_t deadline = NowNs() + int64_t{timeoutMs} * 1000000;
  while (gateHeld.load(std::memory_order_acquire) == 0) {
    if (NowNs() > deadline || failed.load()) return false;
    // Polls every 100 us, so the delivering thread needs no notification for this wait.
    SleepUntilNs(NowNs() + 100000);
  }
  return true;
}

void DeliverySink::OpenGate() {
  gateOpen.store(1, std::memory_order_release);
  gateOpen.notify_all();
}

bool DeliverySink::WaitAll(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex);
  const bool ok = done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    // A failure also ends the wait, as the missing records may never come.
    return failed.load() || delivered.load(std::memory_order_acquire) >= plan.records;
  });
  if (!ok && firstError.empty()) {
    firstError = "timed out: " + std::to_string(delivered.load()) + " of " +
                 std::to_string(plan.records) + " records delivered";
    failed.store(true);
  }
  return ok && !failed.load();
}

void DeliverySink::Fail(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (firstError.empty()) firstError = message;
    // Set under the mutex, so WaitAll cannot miss the change between testing its condition and
    // going to sleep.
    failed.store(true);
  }
  done.notify_all();
}

bool DeliverySink::Verify(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!firstError.empty()) {
      error = firstError;
      return false;
    }
  }
  if (delivered.load() != plan.records) {
    error = std::to_string(delivered.load()) + " of " + std::to_string(plan.records) +
            " records delivered";
    return false;
  }
  // Catches a serial that was skipped although the total count is right.
  for (uint64_t serial = 0; serial < plan.records; ++serial) {
    if (seen[serial] != 1) {
      error = "record " + std::to_string(serial) + " never delivered";
      return false;
    }
  }
  return true;
}

void DeliverySink::OnRecord(Stream* record) {
  const RecordTag tag = ReadTag(record);
  if (plan.recordLatency && tag.serial < latencies.size()) {
    // Taken before the gate and the checks, so neither adds to the latency.
    latencies[tag.serial] = NowNs() - tag.pushNs;
  }
  // The exchange lets exactly one record take the gate, even though later ones pass the same line.
  const bool gated = gateArmed.exchange(false, std::memory_order_acq_rel);
  if (gated) {
    // Stored before gateHeld, so whoever sees the record held can also read the CPU.
    gateCpu.store(BoundCpu(), std::memory_order_release);
    gateHeld.store(1, std::memory_order_release);
    while (gateOpen.load(std::memory_order_acquire) == 0) gateOpen.wait(0);
  }
  Check(record, tag);
  if (gated) havePrevious = false;  // the order check starts behind the gate
  if (backlog != nullptr) backlog->Release(tag.producer);
  const uint64_t count = delivered.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count == plan.records) {
    // Taking the mutex before the notification closes the gap in which WaitAll has tested the
    // count but does not sleep yet.
    std::lock_guard<std::mutex> lock(mutex);
    done.notify_all();
  }
}

void DeliverySink::Check(const Stream* record, const RecordTag& tag) {
  // Must come first: the tag's numbers index the tables below.
  if (tag.serial >= plan.records || tag.source >= plan.sources || tag.producer >= plan.producers) {
    Fail("a record that was never pushed was delivered");
    return;
  }
  if (seen[tag.serial]++ != 0) {
    Fail("record " + std::to_string(tag.serial) + " delivered twice");
    return;
  }
  const StreamId id = record->streamId;
  const int64_t timestamp = record->timestamp;
  if (plan.perSourceOrder) {
    // One counter per pair: source 3 and producer 2 of 4 use entry 3 * 4 + 2 = 14.
    uint32_t& next = nextSequence[static_cast<size_t>(tag.source) * plan.producers + tag.producer];
    if (tag.sequence != next) {
      Fail("source " + std::to_string(tag.source) + ": record " + std::to_string(tag.sequence) +
           " delivered when " + std::to_string(next) + " was due");
      return;
    }
    next = tag.sequence + 1;
  }
  if (plan.totalOrder) {
    if (havePrevious && !DeliveredBefore(previousTimestamp, previousId, timestamp, id)) {
      Fail("order across sources broken: source " + std::to_string(tag.source) + " at " +
           std::to_string(timestamp) + " delivered after a record at " +
           std::to_string(previousTimestamp));
      return;
    }
    havePrevious = true;
    previousTimestamp = timestamp;
    previousId = id;
  }
}

}  // namespace Vantu::Bench
