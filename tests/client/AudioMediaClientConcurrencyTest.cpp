// The audio client under several host threads at once. Each test is bounded
// in rounds and records, ends by itself, and waits on conditions only.
// Records that the worker discards are not seen by anyone: their count is
// inferred (accepted minus delivered), and LeakSanitizer proves that each was
// released.
#include <Vantu/AudioMediaClientImpl.h>

#include <Vantu/AudioMediaClient.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/Watermarker.h>

#include "client/ClientTestSupport.h"
#include "client/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::HostRecord;
using VantuTest::Ledger;
using VantuTest::MakeClient;
using VantuTest::ProducerLog;
using VantuTest::PushRecord;
using VantuTest::TaggedFields;

// Every delivered record was accepted, and no more records were delivered
// than accepted; returns the number discarded at the workers' ends.
uint64_t CheckAccounting(Ledger& ledger, uint64_t session, const std::vector<ProducerLog>& logs) {
  const VantuTest::DeliveredMap delivered = ledger.Delivered();
  uint64_t discarded = 0;
  for (uint64_t producer = 0; producer < logs.size(); ++producer) {
    const ProducerLog& log = logs[producer];
    EXPECT_EQ(log.acceptedCount + log.refusedCount, log.accepted.size());
    discarded += log.acceptedCount - VantuTest::CheckDelivered(delivered, session, producer, log);
  }
  return discarded;
}

// Four producers push into one client while a control thread stops,
// restarts, destroys and re-creates it.
TEST(AudioMediaClientConcurrencyTest, ProducersAndLifecycle_EveryRecordAccountedFor) {
  VantuTest::Watchdog watchdog("producers and lifecycle");
  constexpr uint64_t Producers = 4;
  constexpr uint64_t Limit = 25000;
  constexpr int Cycles = 60;
  constexpr uint64_t PushesPerState = 1000;
  constexpr uint64_t Tag = 1;

  Ledger ledger;
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&ledger);
  ASSERT_EQ(client->Create(Tag), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);

  std::atomic<bool> stop{false};
  VantuTest::Progress progress;
  std::vector<ProducerLog> logs(Producers);
  std::vector<std::thread> producers;
  for (uint64_t p = 0; p < Producers; ++p) {
    producers.emplace_back([&, p] {
      VantuTest::Produce([&client](Stream* s) { return client->PushStream(s); }, p, Tag, Limit,
                         stop, logs[p], progress);
    });
  }

  // Each run delivers something before the next change, unless the
  // producers are done.
  auto start = [&] {
    VantuTest::StartAndAwaitDelivery(ledger, Tag, progress, Producers,
                                     [&] { return client->Start(); });
  };
  for (int cycle = 0; cycle < Cycles; ++cycle) {
    progress.WaitForAttempts(progress.attempts.load(), PushesPerState, Producers);
    switch (cycle % 6) {
      case 0:
        client->Stop();
        ledger.SetClosed(Tag, true);
        break;
      case 1:
      case 4:
        start();
        break;
      case 2:
        client->Destroy();
        ledger.SetClosed(Tag, true);
        break;
      case 3:
        EXPECT_EQ(client->Create(Tag), ResultOk);
        break;
      case 5:
        EXPECT_EQ(client->Create(Tag), ResultOk);  // running: only the id is replaced
        break;
    }
  }
  start();
  stop.store(true);
  for (std::thread& t : producers) t.join();
  client->Stop();
  ledger.SetClosed(Tag, true);

  EXPECT_EQ(ledger.lateCalls.load(), 0) << "OnStream after Stop or Destroy had returned";
  EXPECT_EQ(ledger.outOfOrder.load(), 0) << "a record out of push order, or twice";
  EXPECT_GT(ledger.Total(), 0u);
  const uint64_t discarded = CheckAccounting(ledger, Tag, logs);
  RecordProperty("pushed", std::to_string(progress.attempts.load()));
  RecordProperty("delivered", std::to_string(ledger.Total()));
  RecordProperty("discarded", std::to_string(discarded));
}

// Counts deliveries with one atomic, so that the host can follow the worker
// closely.
class DeliveryCounter : public AudioMediaClientObserver {
 public:
  DeliveryCounter() = default;
  DeliveryCounter(const DeliveryCounter&) = delete;
  DeliveryCounter& operator=(const DeliveryCounter&) = delete;
  virtual ~DeliveryCounter() = default;
  void OnStream(AudioMediaClient* /*client*/, Stream* record) override {
    if (VantuTest::ReadPayload(record).sequence != count.load() + 1) outOfOrder.fetch_add(1);
    count.fetch_add(1);
  }
  std::atomic<uint64_t> count{0};
  std::atomic<int> outOfOrder{0};
};

// One record at a time: the host pushes the next right after the observer
// has seen the previous one, after a delay that sweeps over the worker's way
// from OnStream to its next empty pop and the reset of its event. A push
// that fell between that pop and the reset without waking the worker would
// leave its record undelivered and time the round out.
TEST(AudioMediaClientConcurrencyTest, PingPong_NoWakeUpLost) {
  VantuTest::Watchdog watchdog("ping-pong");
  constexpr uint64_t Rounds = 20000;
  DeliveryCounter counter;
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&counter);
  ASSERT_EQ(client->Create(1), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  for (uint64_t i = 1; i <= Rounds; ++i) {
    TaggedFields fields;
    fields.payload = {0, i, 1};
    HostRecord record(fields);
    std::atomic<uint64_t> spin{0};
    while (spin.fetch_add(1, std::memory_order_relaxed) < (i * 37) % 2048) {
    }
    ASSERT_EQ(PushRecord(*client, record), ResultOk);
    const auto deadline = std::chrono::steady_clock::now() + VantuTest::DeliveryTimeout;
    while (counter.count.load() < i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "record " << i << " not delivered";
      std::this_thread::yield();
    }
  }
  client->Stop();
  EXPECT_EQ(counter.outOfOrder.load(), 0);
  EXPECT_EQ(counter.count.load(), Rounds);
}

// Forwards a copy of every record into another client, as a relay host
// does: a push from one client's worker into a client that other threads
// stop and destroy meanwhile. Marks the copies as session 2.
class Forwarder : public Ledger {
 public:
  explicit Forwarder(AudioMediaClient& into) : target(into) {}

  void OnStream(AudioMediaClient* client, Stream* record) override {
    Ledger::OnStream(client, record);
    const uint64_t size = StreamTotalSize(record);
    auto* bytes = new uint8_t[size];
    std::memcpy(bytes, record, size);
    auto* copy = reinterpret_cast<Stream*>(bytes);
    VantuTest::Payload payload = VantuTest::ReadPayload(copy);
    payload.session = 2;
    std::memcpy(StreamPayload(copy), &payload, sizeof payload);
    if (StampWatermark(copy, size) != ResultOk || target.PushStream(copy) != ResultOk) {
      delete[] bytes;
    } else {
      forwarded.fetch_add(1);
    }
  }

  std::atomic<uint64_t> forwarded{0};

 private:
  AudioMediaClient& target;
};

TEST(AudioMediaClientConcurrencyTest, ObserverPushingIntoAnotherClient_NoDeadlock) {
  VantuTest::Watchdog watchdog("observer pushing into another client");
  constexpr uint64_t Producers = 2;
  constexpr uint64_t Limit = 30000;
  constexpr int Cycles = 80;
  constexpr uint64_t PushesPerState = 300;

  Ledger sink;
  std::unique_ptr<AudioMediaClient> target = MakeClient();
  std::unique_ptr<AudioMediaClient> source = MakeClient();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(source, nullptr);
  Forwarder forwarder(*target);
  target->SetObserver(&sink);
  source->SetObserver(&forwarder);
  ASSERT_EQ(target->Create(2), ResultOk);
  ASSERT_EQ(source->Create(1), ResultOk);
  ASSERT_EQ(target->Start(), ResultOk);
  ASSERT_EQ(source->Start(), ResultOk);

  std::atomic<bool> stop{false};
  VantuTest::Progress progress;
  std::vector<ProducerLog> logs(Producers);
  std::vector<std::thread> threads;
  for (uint64_t p = 0; p < Producers; ++p) {
    threads.emplace_back([&, p] {
      VantuTest::Produce([&source](Stream* s) { return source->PushStream(s); }, p, 1, Limit, stop,
                         logs[p], progress);
    });
  }
  // One control thread per client, so that the target is destroyed while the
  // source's worker pushes into it, and the source destroyed while its worker
  // waits for the target.
  auto cycle = [&](AudioMediaClient& client, Ledger& ledger, uint64_t session) {
    for (int i = 0; i < Cycles; ++i) {
      progress.WaitForAttempts(progress.attempts.load(), PushesPerState, Producers);
      if (i % 2 == 0) {
        if (i % 4 == 0) {
          client.Destroy();
          ledger.SetClosed(session, true);
          EXPECT_EQ(client.Create(session), ResultOk);
        } else {
          client.Stop();
          ledger.SetClosed(session, true);
        }
      } else {
        ledger.SetClosed(session, false);
        EXPECT_EQ(client.Start(), ResultOk);
      }
    }
  };
  std::thread sourceControl([&] { cycle(*source, forwarder, 1); });
  std::thread targetControl([&] { cycle(*target, sink, 2); });
  sourceControl.join();
  targetControl.join();
  stop.store(true);
  for (std::thread& t : threads) t.join();
  source->Stop();
  forwarder.SetClosed(1, true);
  target->Stop();
  sink.SetClosed(2, true);

  EXPECT_EQ(forwarder.lateCalls.load(), 0);
  EXPECT_EQ(sink.lateCalls.load(), 0);
  EXPECT_EQ(forwarder.outOfOrder.load(), 0);
  EXPECT_EQ(sink.outOfOrder.load(), 0);
  EXPECT_GT(forwarder.Total(), 0u);
  EXPECT_LE(sink.Total(), forwarder.forwarded.load());
  CheckAccounting(forwarder, 1, logs);
  RecordProperty("pushed", std::to_string(progress.attempts.load()));
  RecordProperty("forwarded", std::to_string(forwarder.forwarded.load()));
  RecordProperty("delivered", std::to_string(sink.Total()));
}

}  // namespace
}  // namespace Vantu
