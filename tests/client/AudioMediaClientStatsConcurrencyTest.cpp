// The statistics read while pushers, drains and the worker run: every
// counter adds up at the end, and ThreadSanitizer watches the reads.
#include <Vantu/AudioMediaClientStats.h>

#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Result.h>

#include "client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace VantuTest {
namespace {

using Vantu::AudioClientStats;
using Vantu::AudioSourceStats;
using Vantu::ResultOk;

// Four producers, one reader and the draining main thread share one client. Each push is tallied
// by its result, and the totals are compared with the client's own counters only after the last
// drain, when no push can change them any more.
TEST(AudioMediaClientStatsConcurrencyTest, PushersReadersAndDrains_CountersAddUp) {
  Watchdog watchdog("statistics under load");
  constexpr int Producers = 4;
  constexpr uint64_t PerProducer = 4000;
  Collector collector;
  std::unique_ptr<Vantu::AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&collector);
  ASSERT_EQ(client->Create(9), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  // A limit low enough to be met now and then.
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(client.get(), 64, 0), ResultOk);

  // Each push adds to exactly one of these, so together they reach 4 * 4000 = 16000. Whatever is
  // not ResultOk goes to refused, so the later match with refusedQueueFull also shows that no push
  // failed for another reason.
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> refused{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < Producers; ++p) {
    // p is copied because the loop changes it while the thread runs. The rest is taken by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, p] {
      for (uint64_t n = 0; n < PerProducer; ++n) {
        TaggedFields fields;
        fields.id = MakeId(static_cast<uint32_t>(p + 1), 0);
        fields.timestamp = static_cast<int64_t>(n);
        fields.payload = {static_cast<uint64_t>(p), n, 9};
        HostRecord record(fields);
        (PushRecord(*client, record) == ResultOk ? accepted : refused).fetch_add(1);
      }
    });
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint64_t lastDelivered = 0;
    while (!done.load()) {
      AudioClientStats stats{};
      ASSERT_EQ(Vantu::GetAudioMediaClientStats(client.get(), stats), ResultOk);
      EXPECT_GE(stats.counts.deliveredRecords, lastDelivered);  // never goes back
      lastDelivered = stats.counts.deliveredRecords;
      // Holds only if both counters come from one consistent view: a record must show as accepted
      // no later than it shows as delivered.
      EXPECT_LE(stats.counts.deliveredRecords, stats.counts.acceptedRecords);
      AudioSourceStats sources[Producers] = {};
      size_t count = 0;
      ASSERT_EQ(Vantu::GetAudioMediaClientSourceStats(client.get(), sources, Producers, count),
                ResultOk);
      // An upper bound only, since the reader may look before every producer has pushed its first
      // record.
      EXPECT_LE(count, static_cast<size_t>(Producers));
    }
  });
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(Vantu::DrainAudioMediaClient(client.get(), 20000), ResultOk);
  }
  // The order matters: once the producers have ended, a drain covers every accepted record.
  // Stopping before that drain could discard queued records, and the delivered count would fall
  // short of the accepted one.
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), 20000), ResultOk);
  done.store(true);
  reader.join();
  client->Stop();

  AudioClientStats stats{};
  ASSERT_EQ(Vantu::GetAudioMediaClientStats(client.get(), stats), ResultOk);
  EXPECT_EQ(stats.counts.acceptedRecords, accepted.load());
  EXPECT_EQ(stats.counts.refusedQueueFull, refused.load());
  EXPECT_EQ(stats.counts.deliveredRecords, accepted.load());
  EXPECT_EQ(stats.counts.discardedRecords, 0u);
  EXPECT_EQ(collector.Count(), accepted.load());
  EXPECT_EQ(stats.queuedRecords, 0u);
  // The peak may touch the limit of 64 but not pass it, even with four producers pushing at the
  // same moment.
  EXPECT_LE(stats.maxQueuedRecords, 64u);
  AudioSourceStats sources[Producers] = {};
  size_t count = 0;
  ASSERT_EQ(Vantu::GetAudioMediaClientSourceStats(client.get(), sources, Producers, count),
            ResultOk);
  ASSERT_EQ(count, static_cast<size_t>(Producers));
  uint64_t perSource = 0;
  for (const AudioSourceStats& s : sources) {
    perSource += s.counts.deliveredRecords;
    // Each source has one producer, so its two counters must share out that producer's 4000
    // pushes, for example 3900 accepted and 100 refused.
    EXPECT_EQ(s.counts.acceptedRecords + s.counts.refusedQueueFull, PerProducer);
  }
  EXPECT_EQ(perSource, accepted.load());
}

// Several producers with an ordering window: every record is delivered once,
// each source in push order, and none after the stop.
TEST(AudioMediaClientStatsConcurrencyTest, ProducersWithAWindow_EveryRecordOnceInSourceOrder) {
  Watchdog watchdog("producers with a window");
  constexpr int Producers = 4;
  constexpr uint64_t PerProducer = 2000;
  Collector collector;
  std::unique_ptr<Vantu::AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&collector);
  ASSERT_EQ(client->Create(9), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(client.get(), 2000), ResultOk);  // 2 ms
  std::vector<std::thread> threads;
  for (int p = 0; p < Producers; ++p) {
    threads.emplace_back([&, p] {
      for (uint64_t n = 0; n < PerProducer; ++n) {
        TaggedFields fields;
        fields.id = MakeId(static_cast<uint32_t>(p + 1), 0);
        // Stamps fall from 2000 at n = 0 to 1 at n = 1999. Sorting held records by stamp alone
        // would turn a source's sequence round, which the last loop would catch.
        fields.timestamp = static_cast<int64_t>(PerProducer - n);  // against the order
        fields.payload = {static_cast<uint64_t>(p), n, 9};
        HostRecord record(fields);
        ASSERT_EQ(PushRecord(*client, record), ResultOk);
        // True at n = 0, 500, 1000 and 1500: the window becomes 2000 at 0 and 1000, and 500 at the
        // other two. Four producers do this at their own pace, so changes also meet each other.
        if (n % 500 == 0) {
          // The window changed while records are held.
          Vantu::SetAudioMediaClientOrderingWindow(client.get(), n % 1000 == 0 ? 2000 : 500);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), 20000), ResultOk);
  client->Stop();
  const std::vector<Delivery> deliveries = collector.Deliveries();
  ASSERT_EQ(deliveries.size(), Producers * PerProducer);
  // Holds the sequence number expected next from each producer. Producers may interleave freely,
  // but after 0 and 1 only a 2 will do: a repeated 1 or a skipped 2 fails. With the total of 8000
  // checked above, nothing is lost or doubled.
  std::vector<uint64_t> next(Producers, 0);
  for (const Delivery& d : deliveries) {
    ASSERT_EQ(d.payload.sequence, next[d.payload.producer]++) << "producer " << d.payload.producer;
  }
}

}  // namespace
}  // namespace VantuTest
