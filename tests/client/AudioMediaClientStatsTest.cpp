// The client's statistics, drain and queue limit, against scripted scenes
// whose figures are known.
#include <Vantu/AudioMediaClientStats.h>

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Result.h>

#include "client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace VantuTest {
namespace {

using Vantu::AudioClientStats;
using Vantu::AudioMediaClient;
using Vantu::AudioSourceStats;
using Vantu::ResultOk;

constexpr uint64_t Session = 7;
constexpr uint32_t Long = 20000;  // milliseconds: a drain that must succeed

// Opens the stop flag of the worker, so that a test can wait for a stop
// request to be seen.
class ExposedClient : public Vantu::AudioMediaClientImpl {
 public:
  using Thread::IsStopThread;
};

// The defaults suit most scenes: producer 0, index byte 0 and the shared session. Tests that need
// another id or media type overwrite the field before they build the HostRecord, which takes the
// fields as they are then.
TaggedFields Fields(uint32_t source, int64_t timestamp, uint64_t sequence, bool watermark = true) {
  TaggedFields fields;
  fields.id = MakeId(source, 0);
  fields.timestamp = timestamp;
  fields.payload = {0, sequence, Session};
  fields.watermark = watermark;
  return fields;
}

// Gives each test a created but not started client, so that a test can also look at what happens
// before the start. Closing the collector's gate holds the worker inside OnStream, which makes
// queue figures exact instead of a matter of timing.
class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client->SetObserver(&collector);
    ASSERT_EQ(client->Create(Session), ResultOk);
  }
  // The gate opens first because a test that ended early may have left the worker waiting in it,
  // and Stop would then wait for a worker that cannot finish. For tests that stopped the client
  // themselves this is a second Stop.
  void TearDown() override {
    collector.OpenGate();
    client->Stop();
  }

  // A sequence number is used up even when the push is refused, so refused records leave gaps in
  // the delivered numbers.
  int Push(uint32_t source, int64_t timestamp, bool watermark = true) {
    HostRecord record(Fields(source, timestamp, sequence++, watermark));
    bytes = record.Size();
    return PushRecord(*client, record);
  }
  AudioClientStats Stats() {
    AudioClientStats stats{};
    EXPECT_EQ(Vantu::GetAudioMediaClientStats(client.get(), stats), ResultOk);
    return stats;
  }
  // Asks twice: first with no room, to learn the number of sources, then with a vector of that
  // size. The two counts agree only if no new source turns up in between, so callers use this when
  // every source is already known.
  std::vector<AudioSourceStats> Sources() {
    size_t count = 0;
    EXPECT_EQ(Vantu::GetAudioMediaClientSourceStats(client.get(), nullptr, 0, count), ResultOk);
    std::vector<AudioSourceStats> sources(count);
    size_t again = 0;
    EXPECT_EQ(Vantu::GetAudioMediaClientSourceStats(client.get(), sources.data(), count, again),
              ResultOk);
    EXPECT_EQ(again, count);
    return sources;
  }

  // Declared before the client, and so destroyed after it: the client holds a pointer to this
  // observer.
  Collector collector;
  std::unique_ptr<ExposedClient> client = std::make_unique<ExposedClient>();
  uint64_t sequence = 0;
  size_t bytes = 0;  // of the record pushed last (all test records are alike)
};

TEST_F(StatsTest, Counters_FollowAScriptedScene) {
  // Before the start: refused as not started.
  EXPECT_EQ(Push(1, 0), Vantu::ResultNotStarted);
  ASSERT_EQ(client->Start(), ResultOk);
  // With the gate closed, the first record stops the worker in OnStream. Waiting for that before
  // pushing more fixes what the worker has taken (one record) and what still waits behind it
  // (two).
  collector.CloseGate();
  ASSERT_EQ(Push(1, 10), ResultOk);
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 20), ResultOk);
  ASSERT_EQ(Push(2, 15), ResultOk);
  {
    // Not audio, and damaged, both of source 2.
    TaggedFields video = Fields(2, 30, sequence++);
    // Each refused record differs from a good one in one respect only: this one in its media type,
    // the next in one payload bit flipped after the record was built. Each must therefore raise
    // its own counter and no other.
    video.mediaType = Vantu::MediaTypeVideo;
    HostRecord record(video);
    EXPECT_EQ(PushRecord(*client, record), Vantu::ResultInvalidParam);
    HostRecord damaged(Fields(2, 31, sequence++));
    Vantu::StreamPayload(damaged.get())[0] ^= 1;
    EXPECT_EQ(PushRecord(*client, damaged), Vantu::ResultStreamDamaged);
  }
  // While the first record is in OnStream, all three accepted are queued.
  AudioClientStats held = Stats();
  EXPECT_EQ(held.counts.acceptedRecords, 3u);
  EXPECT_EQ(held.counts.acceptedBytes, 3 * bytes);
  EXPECT_EQ(held.queuedRecords, 3u);
  EXPECT_EQ(held.queuedBytes, 3 * bytes);
  EXPECT_EQ(held.maxQueuedRecords, 3u);
  EXPECT_EQ(held.counts.deliveredRecords, 0u);

  collector.OpenGate();
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  const AudioClientStats stats = Stats();
  EXPECT_EQ(stats.counts.acceptedRecords, 3u);
  EXPECT_EQ(stats.counts.deliveredRecords, 3u);
  EXPECT_EQ(stats.counts.deliveredBytes, 3 * bytes);
  EXPECT_EQ(stats.counts.refusedNotStarted, 1u);
  EXPECT_EQ(stats.counts.refusedNotAudio, 1u);
  EXPECT_EQ(stats.counts.refusedDamaged, 1u);
  EXPECT_EQ(stats.counts.refusedNoMemory, 0u);
  EXPECT_EQ(stats.counts.refusedQueueFull, 0u);
  // One record refused before the start, one not audio and one damaged, all of the same size.
  // Refused bytes are counted whatever the reason.
  EXPECT_EQ(stats.counts.refusedBytes, 3 * bytes);
  EXPECT_EQ(stats.counts.discardedRecords, 0u);
  EXPECT_EQ(stats.queuedRecords, 0u);
  // The peak stays at 3 although the queue is now empty.
  EXPECT_EQ(stats.maxQueuedRecords, 3u);
  // Source 2's record (stamp 15) was taken in after source 1's 10 had been
  // delivered, before 20: in time, so nothing is late.
  EXPECT_EQ(stats.counts.lateRecords, 0u);

  const std::vector<AudioSourceStats> sources = Sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id.guid.Data1, 1u);  // in StreamId order
  EXPECT_EQ(sources[0].counts.acceptedRecords, 2u);
  EXPECT_EQ(sources[0].counts.deliveredRecords, 2u);
  // The refusal before the start is kept for its source as well, so a source's figures begin with
  // its first push, not its first accepted record.
  EXPECT_EQ(sources[0].counts.refusedNotStarted, 1u);
  EXPECT_EQ(sources[1].id.guid.Data1, 2u);
  EXPECT_EQ(sources[1].counts.acceptedRecords, 1u);
  EXPECT_EQ(sources[1].counts.refusedNotAudio, 1u);
  EXPECT_EQ(sources[1].counts.refusedDamaged, 1u);

  // A stop discards what is queued, and counts it.
  collector.CloseGate();
  ASSERT_EQ(Push(1, 40), ResultOk);
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 50), ResultOk);
  ASSERT_EQ(Push(2, 60), ResultOk);
  // Stop runs on its own thread because it waits for the worker, which is held in the gate. The
  // gate may open only after the stop request is visible: otherwise the worker could go on to
  // deliver stamps 50 and 60, and nothing would be left to discard.
  std::thread stopper([this] { client->Stop(); });
  ASSERT_TRUE(WaitUntil([this] { return client->IsStopThread(0) != 0; }));
  collector.OpenGate();
  stopper.join();
  const AudioClientStats stopped = Stats();
  // Three from the first part and three from this one. Of the new three, stamp 40 was already in
  // OnStream and is delivered, which makes four; 50 and 60 are discarded.
  EXPECT_EQ(stopped.counts.acceptedRecords, 6u);
  EXPECT_EQ(stopped.counts.deliveredRecords, 4u);
  EXPECT_EQ(stopped.counts.discardedRecords, 2u);
  EXPECT_EQ(stopped.counts.discardedBytes, 2 * bytes);
  EXPECT_EQ(stopped.queuedRecords, 0u);
  // The two discarded never reached the order (the worker was in OnStream
  // when they came): their sources count them as accepted all the same.
  const std::vector<AudioSourceStats> after = Sources();
  ASSERT_EQ(after.size(), 2u);
  // Source 1 pushed 10, 20, 40 and 50 and loses 50; source 2 pushed 15 and 60 and loses 60.
  EXPECT_EQ(after[0].counts.acceptedRecords, 4u);
  EXPECT_EQ(after[0].counts.discardedRecords, 1u);
  EXPECT_EQ(after[1].counts.acceptedRecords, 2u);
  EXPECT_EQ(after[1].counts.discardedRecords, 1u);
  // After a stop every accepted record has ended in one of two ways, delivered or discarded.
  // Refused records were never accepted and stay out of this sum.
  for (const AudioSourceStats& source : after) {
    EXPECT_EQ(source.counts.acceptedRecords,
              source.counts.deliveredRecords + source.counts.discardedRecords)
        << source.id.guid.Data1;
    EXPECT_EQ(source.counts.acceptedBytes,
              source.counts.deliveredBytes + source.counts.discardedBytes)
        << source.id.guid.Data1;
  }
}

// A drain after each push makes the delivery order equal the push order, so each lateness can be
// worked out by hand. It is measured against the highest stamp delivered from other sources, not
// against the record's own source.
TEST_F(StatsTest, LateRecords_CountedPerSource_WithTheirLateness) {
  ASSERT_EQ(client->Start(), ResultOk);
  ASSERT_EQ(Push(1, 100), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  // Source 2 arrives stamped 40 and 70 behind source 1's 100: late by 60
  // and 30. Source 1's own 60 is behind only its own 100 and source 2's 70.
  ASSERT_EQ(Push(2, 40), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  ASSERT_EQ(Push(2, 70), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  ASSERT_EQ(Push(1, 60), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  ASSERT_EQ(Push(1, 65), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);

  const AudioClientStats stats = Stats();
  EXPECT_EQ(stats.counts.lateRecords, 4u);
  EXPECT_EQ(stats.counts.maxLateness, 60u);
  const std::vector<AudioSourceStats> sources = Sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].counts.lateRecords, 2u);  // 60 and 65 behind source 2's 70
  // Source 1's 60 is 70 - 60 = 10 late and its 65 is 5 late. Were its own 100 counted, the figure
  // would be 40.
  EXPECT_EQ(sources[0].counts.maxLateness, 10u);
  EXPECT_EQ(sources[1].counts.lateRecords, 2u);
  // The larger of 100 - 40 = 60 and 100 - 70 = 30.
  EXPECT_EQ(sources[1].counts.maxLateness, 60u);
}

TEST_F(StatsTest, ManySources_EachCountedApart_InStreamIdOrder) {
  // Enough sources for the per-source table to grow several times; ids that
  // differ in Data1, in the last byte of Data4 and in the index byte, so
  // that the StreamId order is neither the order of arrival nor that of the
  // bytes.
  struct Expected {
    Vantu::StreamId id;
    uint64_t accepted = 0;
    uint64_t delivered = 0;
    uint64_t damaged = 0;
    uint64_t discarded = 0;
  };
  constexpr uint32_t SourceCount = 300;
  std::vector<Expected> expected(SourceCount);
  for (uint32_t s = 0; s < SourceCount; ++s) {
    // The product wraps at 32 bits, and because the factor is odd no two sources share a Data1.
    // Source 1 gets 2654435761 and source 2 gets 1013904226, so the later one sorts first. 0x7F
    // and 0x80 are neighbours as unsigned bytes, but change places if compared as signed ones.
    expected[s].id = MakeId(s * 2654435761u, static_cast<uint8_t>(s % 2 ? 0x7F : 0x80),
                            static_cast<uint8_t>(s % 7));
  }
  auto push = [this](const Vantu::StreamId& id, int64_t timestamp) {
    TaggedFields fields = Fields(0, timestamp, sequence++);
    fields.id = id;
    HostRecord record(fields);
    bytes = record.Size();
    return PushRecord(*client, record);
  };
  ASSERT_EQ(client->Start(), ResultOk);
  // Round r pushes a record of every source that has more than r records.
  for (int64_t round = 0; round < 4; ++round) {
    for (uint32_t s = 0; s < SourceCount; ++s) {
      // A source gets s % 4 + 1 records: source 0 only in round 0, source 3 in all four rounds.
      // That is 75 * (1 + 2 + 3 + 4) = 750 records in all.
      if (s % 4 < round) continue;
      ASSERT_EQ(push(expected[s].id, round), ResultOk);
      ++expected[s].accepted;
      ++expected[s].delivered;
    }
  }
  // One damaged record for each third source, 100 in all. They raise only the refused figures and
  // must leave the accepted ones alone.
  for (uint32_t s = 0; s < SourceCount; s += 3) {
    TaggedFields fields = Fields(0, 10, sequence++);
    fields.id = expected[s].id;
    HostRecord damaged(fields);
    Vantu::StreamPayload(damaged.get())[0] ^= 1;
    ASSERT_EQ(PushRecord(*client, damaged), Vantu::ResultStreamDamaged);
    ++expected[s].damaged;
  }
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  // A long ordering window holds the next records in the order once the
  // worker has taken them in (counted for their sources), and a stop
  // discards them from there.
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(client.get(), 60000000), ResultOk);
  // The number of accepted records the sources must show once the worker has taken everything in:
  // 750 from the rounds and 60 from the loop below, 810 together.
  uint64_t takenIn = 0;
  for (const Expected& source : expected) takenIn += source.accepted;
  for (uint32_t s = 0; s < SourceCount; s += 5) {
    ASSERT_EQ(push(expected[s].id, 30), ResultOk);
    ++expected[s].accepted;
    ++expected[s].discarded;
    ++takenIn;
  }
  // Without this wait the stop could find records still in the queue and discard them there, which
  // is the path the scripted scene covers. The damaged records do not disturb the sum, as only
  // accepted ones are added.
  ASSERT_TRUE(WaitUntil([&] {
    uint64_t counted = 0;
    for (const AudioSourceStats& source : Sources()) counted += source.counts.acceptedRecords;
    return counted == takenIn;
  }));
  client->Stop();

  // Sorted with StreamId's own comparison, so that entry i here and entry i of the client's list
  // are the same source.
  std::sort(expected.begin(), expected.end(),
            [](const Expected& a, const Expected& b) { return a.id < b.id; });
  const std::vector<AudioSourceStats> sources = Sources();
  ASSERT_EQ(sources.size(), expected.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    const Expected& want = expected[i];
    const Vantu::AudioRecordCounts& got = sources[i].counts;
    SCOPED_TRACE(testing::Message() << "source " << i << ", Data1 " << want.id.guid.Data1);
    ASSERT_TRUE(sources[i].id == want.id);
    EXPECT_EQ(got.acceptedRecords, want.accepted);
    EXPECT_EQ(got.acceptedBytes, want.accepted * bytes);
    EXPECT_EQ(got.deliveredRecords, want.delivered);
    EXPECT_EQ(got.deliveredBytes, want.delivered * bytes);
    EXPECT_EQ(got.refusedDamaged, want.damaged);
    EXPECT_EQ(got.refusedBytes, want.damaged * bytes);
    EXPECT_EQ(got.discardedRecords, want.discarded);
    EXPECT_EQ(got.discardedBytes, want.discarded * bytes);
    EXPECT_EQ(got.lateRecords, 0u);  // each round was taken in before the next
  }
}

TEST_F(StatsTest, Latency_OneSampleInEveryInterval_AllInTheHistogram) {
  ASSERT_EQ(client->Start(), ResultOk);
  // Exactly three whole intervals, so three samples are due.
  const uint64_t records = 3 * Vantu::LatencySampleInterval;
  for (uint64_t i = 0; i < records; ++i) ASSERT_EQ(Push(1, static_cast<int64_t>(i)), ResultOk);
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  const AudioClientStats stats = Stats();
  EXPECT_EQ(stats.latencySamples, 3u);
  // How long a record took depends on the machine, so no single bucket can be foretold. The sum
  // still shows that each sample landed in one bucket and none was dropped.
  EXPECT_EQ(std::accumulate(std::begin(stats.latency), std::end(stats.latency), uint64_t{0}), 3u);
}

TEST_F(StatsTest, Drain_TimesOut_ThenSucceeds_AndRefusesWhenNotRunning) {
  EXPECT_EQ(Vantu::DrainAudioMediaClient(client.get(), 0), Vantu::ResultNotStarted);
  ASSERT_EQ(client->Start(), ResultOk);
  // Nothing queued: done at once.
  EXPECT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  collector.CloseGate();
  ASSERT_EQ(Push(1, 1), ResultOk);
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 2), ResultOk);
  // The worker is held in the gate, so neither record can be finished within 20 milliseconds and
  // the timeout is certain.
  EXPECT_EQ(Vantu::DrainAudioMediaClient(client.get(), 20), Vantu::ResultTimedOut);
  collector.OpenGate();
  // A drain that timed out takes nothing away: both records are still there and are delivered now.
  EXPECT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  EXPECT_EQ(collector.Count(), 2u);
}

TEST_F(StatsTest, Drain_AStopThatDiscardsItsRecords_ReportsNotStarted) {
  ASSERT_EQ(client->Start(), ResultOk);
  collector.CloseGate();
  ASSERT_EQ(Push(1, 1), ResultOk);
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 2), ResultOk);
  std::atomic<int> drained{-1};
  // The longest timeout the type can hold, so that it is the stop that ends the drain and not its
  // own clock. Whether the drain begins before the stop or only after it, the answer is the same:
  // ResultNotStarted.
  std::thread drainer([&] { drained = Vantu::DrainAudioMediaClient(client.get(), 0xFFFFFFFFu); });
  std::thread stopper([this] { client->Stop(); });
  // The stop request must be seen before the gate opens, or the worker might deliver the second
  // record and the drain could succeed.
  ASSERT_TRUE(WaitUntil([this] { return client->IsStopThread(0) != 0; }));
  collector.OpenGate();
  stopper.join();
  drainer.join();
  EXPECT_EQ(drained.load(), Vantu::ResultNotStarted);
}

// Records accepted while a drain waits are not waited for, and every one
// accepted before it is delivered when it returns.
TEST_F(StatsTest, Drain_WithPushesGoingOn_WaitsForWhatCameBefore) {
  ASSERT_EQ(client->Start(), ResultOk);
  // The pusher is refused while 1,000 records wait, so that it cannot run
  // ahead of the worker without bound.
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(client.get(), 1000, 0), ResultOk);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<uint64_t> accepted;  // guarded by `mutex`
  std::thread pusher([&] {
    // Refused numbers are skipped, not retried, so the accepted list has gaps but always rises. A
    // number is added only after its push has returned, so the list can lag behind the client but
    // never run ahead of it.
    for (uint64_t n = 1; !stop.load() && n < 2000000; ++n) {
      HostRecord record(Fields(static_cast<uint32_t>(n % 5), static_cast<int64_t>(n), n));
      if (PushRecord(*client, record) != ResultOk) continue;
      std::lock_guard<std::mutex> lock(mutex);
      accepted.push_back(n);
    }
  });
  for (int round = 0; round < 20; ++round) {
    std::vector<uint64_t> before;
    // The copy is taken under the lock before the drain begins, so everything in it was accepted
    // earlier. Asking for more than round * 10 entries makes each round cover new records, and
    // even round 0 needs one, so before.back() is valid.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      before = accepted;
      return before.size() > static_cast<size_t>(round) * 10;
    }));
    ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
    // The last entry is the highest, so the table reaches just far enough. If before ends with 12,
    // the table covers 0 to 12 and a delivered 15, accepted during the drain, is passed over.
    std::vector<bool> seen(before.back() + 1, false);
    for (const Delivery& d : collector.Deliveries()) {
      if (d.payload.sequence < seen.size()) seen[d.payload.sequence] = true;
    }
    for (uint64_t n : before) ASSERT_TRUE(seen[n]) << "record " << n;
  }
  stop.store(true);
  pusher.join();
}

TEST_F(StatsTest, QueueLimit_RefusesExactlyAtTheLimit_AndAcceptsOnceThereIsRoom) {
  ASSERT_EQ(client->Start(), ResultOk);
  // Three records at most; the 0 sets no limit in bytes.
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(client.get(), 3, 0), ResultOk);
  collector.CloseGate();
  ASSERT_EQ(Push(1, 1), ResultOk);  // in OnStream: still held
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 2), ResultOk);
  ASSERT_EQ(Push(1, 3), ResultOk);
  {
    // This takes sequence 3, which must therefore be missing from the delivered list at the end.
    HostRecord refused(Fields(1, 4, sequence++));
    EXPECT_EQ(PushRecord(*client, refused), Vantu::ResultQueueFull);
    EXPECT_NE(refused.get(), nullptr);  // the host keeps it
  }
  collector.OpenGate();
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  EXPECT_EQ(Push(1, 5), ResultOk);

  // In bytes: room for exactly two records.
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  // The queue was drained first, so no earlier record takes up room. The record in OnStream still
  // counts: stamps 6 and 7 fill the two places, and stamp 8 is refused although only one record is
  // waiting.
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(client.get(), 0, 2 * bytes), ResultOk);
  collector.CloseGate();
  ASSERT_EQ(Push(1, 6), ResultOk);
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(Push(1, 7), ResultOk);
  EXPECT_EQ(Push(1, 8), Vantu::ResultQueueFull);
  collector.OpenGate();
  ASSERT_EQ(Vantu::DrainAudioMediaClient(client.get(), Long), ResultOk);
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(client.get(), 0, 0), ResultOk);

  const AudioClientStats stats = Stats();
  EXPECT_EQ(stats.counts.refusedQueueFull, 2u);
  EXPECT_EQ(stats.counts.acceptedRecords, 6u);
  EXPECT_EQ(stats.counts.deliveredRecords, 6u);
  std::vector<uint64_t> delivered;
  for (const Delivery& d : collector.Deliveries()) delivered.push_back(d.payload.sequence);
  // The missing 3 was refused by the record limit. Sequence 7, refused by the byte limit, would
  // have been next after 6.
  EXPECT_EQ(delivered, (std::vector<uint64_t>{0, 1, 2, 4, 5, 6}));
}

TEST(StatsArgumentTest, NullOrForeignClient_InvalidParam_UnknownSession_NotFound) {
  AudioClientStats stats{};
  size_t count = 0;
  EXPECT_EQ(Vantu::GetAudioMediaClientStats(nullptr, stats), Vantu::ResultInvalidParam);
  EXPECT_EQ(Vantu::GetAudioMediaClientSourceStats(nullptr, nullptr, 0, count),
            Vantu::ResultInvalidParam);
  EXPECT_EQ(Vantu::DrainAudioMediaClient(nullptr, 0), Vantu::ResultInvalidParam);
  EXPECT_EQ(Vantu::SetAudioMediaClientQueueLimit(nullptr, 1, 1), Vantu::ResultInvalidParam);

  // This controller has had no client added, so any session number is unknown to it. That gives
  // ResultNotFound, a different answer from the one for a null client.
  Vantu::AudioMediaClientController controller;
  EXPECT_EQ(Vantu::GetAudioMediaClientStats(controller, 5, stats), Vantu::ResultNotFound);
  EXPECT_EQ(Vantu::DrainAudioMediaClient(controller, 5, 0), Vantu::ResultNotFound);
}

// The same functions reached through a controller and a session number, to show that they find the
// right client and return its figures.
TEST(StatsControllerTest, PerSession_StatsDrainAndLimit) {
  Collector collector;
  Vantu::AudioMediaClientController controller;
  ASSERT_EQ(controller.AddAudioMediaClient(Session, &collector), ResultOk);
  std::list<Vantu::Guid> outputs;
  ASSERT_EQ(controller.StartAudioMediaClient(Session, 1, 0, outputs), ResultOk);
  // Well above the ten records pushed, so the limit is in force but refuses none of them.
  ASSERT_EQ(Vantu::SetAudioMediaClientQueueLimit(controller, Session, 100, 0), ResultOk);
  for (int64_t t = 0; t < 10; ++t) {
    HostRecord record(Fields(1, t, static_cast<uint64_t>(t)));
    // PushRecord also takes a callable, which here sends the stream through the controller instead
    // of straight to a client.
    ASSERT_EQ(
        PushRecord([&](Vantu::Stream* s) { return controller.PushStream(Session, s); }, record),
        ResultOk);
  }
  ASSERT_EQ(Vantu::DrainAudioMediaClient(controller, Session, Long), ResultOk);
  EXPECT_EQ(collector.Count(), 10u);
  AudioClientStats stats{};
  ASSERT_EQ(Vantu::GetAudioMediaClientStats(controller, Session, stats), ResultOk);
  EXPECT_EQ(stats.counts.deliveredRecords, 10u);
  AudioSourceStats source{};
  size_t count = 0;
  // One struct passed as an array of one, which is room enough for the single source.
  ASSERT_EQ(Vantu::GetAudioMediaClientSourceStats(controller, Session, &source, 1, count),
            ResultOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(source.counts.acceptedRecords, 10u);
}

}  // namespace
}  // namespace VantuTest
