// Records, observers and waiting helpers shared by the client and controller
// tests.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/Watermarker.h>

#include <atomic>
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

// What a test record carries in its payload, so that the observer can tell
// every record apart: who pushed it, its number in that producer's sequence,
// and the session it was meant for.
struct Payload {
  uint64_t producer;
  uint64_t sequence;
  uint64_t session;
};

struct RecordSpec {
  uint8_t mediaType = Vantu::MediaTypeAudio;
  Vantu::StreamId id{};
  int64_t timestamp = 0;
  Payload payload{};
  bool watermark = true;
};

inline Vantu::StreamId MakeId(uint32_t data1, uint8_t index) {
  Vantu::StreamId id{};
  id.guid.Data1 = data1;
  id.index = index;
  return id;
}

// A record as a host makes it: one new uint8_t[] block of exactly the size
// that its header declares, optionally stamped with a watermark. The test
// owns it until a push returns ResultOk; Release hands it over.
class HostRecord {
 public:
  explicit HostRecord(const RecordSpec& spec) {
    const uint64_t ext = spec.watermark ? Vantu::WatermarkExtSize : 0;
    size = Vantu::StreamHeaderSize + sizeof(Payload) + ext;
    bytes.reset(new uint8_t[size]());
    Vantu::Stream* record = get();
    record->magic = Vantu::StreamMagic;
    record->mediaType = spec.mediaType;
    record->streamId = spec.id;
    record->timestamp = spec.timestamp;
    record->dataSize = sizeof(Payload);
    std::memcpy(Vantu::StreamPayload(record), &spec.payload, sizeof(Payload));
    if (spec.watermark && Vantu::StampWatermark(record, size) != Vantu::ResultOk) std::abort();
  }

  Vantu::Stream* get() const { return reinterpret_cast<Vantu::Stream*>(bytes.get()); }
  // The client now owns the record.
  Vantu::Stream* Release() { return reinterpret_cast<Vantu::Stream*>(bytes.release()); }
  bool Owned() const { return bytes != nullptr; }
  uint64_t Size() const { return size; }

 private:
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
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

// Waits until `condition` holds, checking it between short yields; false
// when it did not within `timeout`. For states that no callback announces.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = DeliveryTimeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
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
