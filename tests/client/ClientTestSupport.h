// Records, observers and waiting helpers shared by the client and controller
// tests.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/Watermarker.h>

#include "support/TestRecords.h"
#include "support/WaitFor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VantuTest {

// Long enough for a loaded sanitizer build, short enough that a lost
// wake-up fails the test instead of hanging it.
constexpr std::chrono::seconds DeliveryTimeout{20};

// A client from the factory, as a host gets one; null when it fails.
inline std::unique_ptr<Vantu::AudioMediaClient> MakeClient() {
  Vantu::AudioMediaClient* client = nullptr;
  if (Vantu::CreateAudioMediaClient(client) != Vantu::ResultOk || client == nullptr) return nullptr;
  return std::unique_ptr<Vantu::AudioMediaClient>(client);
}

// What a test record carries in its payload, so that the observer can tell
// every record apart: who pushed it, its number in that producer's sequence,
// and the session it was meant for.
struct Payload {
  uint64_t producer;
  uint64_t sequence;
  uint64_t session;
};

// A client test's record: the header fields that it sets and its Payload.
struct TaggedFields {
  uint8_t mediaType = Vantu::MediaTypeAudio;
  Vantu::StreamId id{};
  int64_t timestamp = 0;
  Payload payload{};
  bool watermark = true;
};

// A record as a host makes it (MakeRecordBlock), with a watermark unless
// `fields.watermark` is false; either way the record fills its block exactly.
// The test owns it until a push returns ResultOk; Release hands it over.
class HostRecord : public RecordBlock {
 public:
  explicit HostRecord(const TaggedFields& fields)
      : RecordBlock(
            MakeRecordBlock(Layout(fields), fields.watermark ? Vantu::WatermarkExtSize : 0)) {
    if (fields.watermark && Vantu::StampWatermark(get(), Size()) != Vantu::ResultOk) std::abort();
  }

 private:
  static RecordFields Layout(const TaggedFields& fields) {
    RecordFields layout;
    layout.mediaType = fields.mediaType;
    layout.id = fields.id;
    layout.timestamp = fields.timestamp;
    layout.payload.resize(sizeof(Payload));
    std::memcpy(layout.payload.data(), &fields.payload, sizeof(Payload));
    return layout;
  }
};

// Pushes through `push` and hands the record over on ResultOk; otherwise the
// test keeps it (and frees it with the HostRecord).
inline int PushRecord(const std::function<int(Vantu::Stream*)>& push, HostRecord& record) {
  const int result = push(record.get());
  if (result == Vantu::ResultOk) record.Release();
  return result;
}

inline int PushRecord(Vantu::AudioMediaClient& client, HostRecord& record) {
  return PushRecord([&client](Vantu::Stream* s) { return client.PushStream(s); }, record);
}

inline Payload ReadPayload(const Vantu::Stream* record) {
  Payload payload;
  std::memcpy(&payload, Vantu::StreamPayload(record), sizeof payload);
  return payload;
}

// One OnStream call as the observer saw it.
struct Delivery {
  Vantu::AudioMediaClient* client;
  const Vantu::Stream* record;  // the pointer only: the record is gone after the call
  Vantu::StreamId id;
  int64_t timestamp;
  Payload payload;
  std::thread::id thread;
};

// Remembers every delivery. With a gate closed, the first OnStream call waits
// until the gate opens, so that the test can queue records behind it.
class Collector : public Vantu::AudioMediaClientObserver {
 public:
  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  virtual ~Collector() = default;

  void OnStream(Vantu::AudioMediaClient* client, Vantu::Stream* record) override {
    std::unique_lock<std::mutex> lock(mutex);
    deliveries.push_back({client, record, record->streamId, record->timestamp, ReadPayload(record),
                          std::this_thread::get_id()});
    changed.notify_all();
    if (gateClosed && !gateUsed) {
      gateUsed = true;
      inGate = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !gateClosed; });
      inGate = false;
    }
  }

  // Room for `count` deliveries, so that OnStream allocates nothing until
  // then (for the tests that fail the worker's allocations).
  void Reserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    deliveries.reserve(count);
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = true;
    gateUsed = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = false;
    changed.notify_all();
  }
  // True once the worker waits in the gate.
  bool WaitInGate() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, DeliveryTimeout, [this] { return inGate; });
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, DeliveryTimeout, [&] { return deliveries.size() >= count; });
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> deliveries;
  bool gateClosed = false;
  bool gateUsed = false;
  bool inGate = false;
};

// WaitFor with the bound of a delivery: for states that no callback
// announces.
template <typename Condition>
bool WaitUntil(Condition&& condition) {
  return WaitFor(condition, DeliveryTimeout);
}

// Ends the process with a message when it is not disarmed in time: a
// deadlock then fails the test at once instead of at the test runner's
// timeout.
class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(120))
      : thread([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!done.wait_for(lock, limit, [this] { return disarmed; })) {
            std::fprintf(stderr, "watchdog: %s did not finish in time (deadlock?)\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      disarmed = true;
    }
    done.notify_all();
    thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable done;
  bool disarmed = false;
  std::thread thread;
};

}  // namespace VantuTest
