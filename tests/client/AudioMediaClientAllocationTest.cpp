// Every allocation of the client's operations failed in turn: each operation
// answers its documented result, leaves nothing allocated (LeakSanitizer in
// the sanitizer tree), keeps every record either queued or with the host,
// and the client works afterwards.
#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Result.h>

#include "client/ClientTestSupport.h"
#include "support/CaseName.h"
#include "support/FailingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace VantuTest {
namespace {

using Vantu::AudioMediaClient;
using Vantu::ResultFailed;
using Vantu::ResultNoMemory;
using Vantu::ResultOk;

constexpr uint64_t Session = 7;

TaggedFields RecordOf(uint32_t source, int64_t timestamp, uint64_t sequence) {
  TaggedFields fields;
  fields.id = MakeId(source, 0);
  fields.timestamp = timestamp;
  fields.payload = {source, sequence, Session};
  return fields;
}

// A running client from the factory (made while no failure is armed).
std::unique_ptr<AudioMediaClient> StartedClient(Collector& collector) {
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  if (!client) return nullptr;
  client->SetObserver(&collector);
  if (client->Create(Session) != ResultOk || client->Start() != ResultOk) return nullptr;
  return client;
}

// The client still takes and delivers records: one more record arrives.
void ExpectDelivers(AudioMediaClient& client, Collector& collector, uint64_t sequence) {
  const size_t before = collector.Count();
  HostRecord record(RecordOf(99, 1000000, sequence));
  ASSERT_EQ(PushRecord(client, record), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(before + 1));
  EXPECT_EQ(collector.Deliveries().back().payload.sequence, sequence);
}

TEST(AudioMediaClientAllocationTest,
     CreateAudioMediaClient_NoMemoryAtEveryPoint_LeavesClientAsItWas) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    AudioMediaClient* const sentinel = reinterpret_cast<AudioMediaClient*>(uintptr_t{0x1});
    AudioMediaClient* client = sentinel;
    const int result = Vantu::CreateAudioMediaClient(client);
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, ResultNoMemory) << "allocation " << nth;
      EXPECT_EQ(client, sentinel) << "allocation " << nth;
      return;
    }
    ASSERT_EQ(result, ResultOk);
    std::unique_ptr<AudioMediaClient> owned(client);
    Collector collector;
    owned->SetObserver(&collector);
    ASSERT_EQ(owned->Create(Session), ResultOk);
    ASSERT_EQ(owned->Start(), ResultOk);
    ExpectDelivers(*owned, collector, 1);
  });
  ReportSweep("CreateAudioMediaClient", points);
  // The client, its stream manager's parts and the worker's state.
  EXPECT_GE(points, 3u);
}

TEST(AudioMediaClientAllocationTest, CreateAndStart_FailedAtEveryPoint_StartLaterSucceeds) {
  const uint64_t createPoints = SweepAllocations([](uint64_t nth) {
    // Made unarmed: only Create is swept here.
    DisarmAllocationFailure();
    std::unique_ptr<AudioMediaClient> client = MakeClient();
    ASSERT_TRUE(client);
    FailNthAllocation(nth);
    const int result = client->Create(Session);
    DisarmAllocationFailure();
    EXPECT_EQ(result, ResultOk) << "allocation " << nth;
    EXPECT_EQ(client->IsCreated(), 1);
  });
  const uint64_t startPoints = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    std::unique_ptr<AudioMediaClient> client = MakeClient();
    ASSERT_TRUE(client);
    client->SetObserver(&collector);
    ASSERT_EQ(client->Create(Session), ResultOk);
    FailNthAllocation(nth);
    const int result = client->Start();
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, ResultFailed) << "allocation " << nth;
      EXPECT_EQ(client->IsStarted(), 0);
      HostRecord refused(RecordOf(1, 0, 0));
      EXPECT_EQ(PushRecord(*client, refused), Vantu::ResultNotStarted);
      ASSERT_EQ(client->Start(), ResultOk);
    } else {
      ASSERT_EQ(result, ResultOk);
    }
    ExpectDelivers(*client, collector, 2);
  });
  ReportSweep("Create", createPoints);
  ReportSweep("Start", startPoints);
  EXPECT_GE(startPoints, 1u);  // the worker thread's own state
}

// A running client whose worker waits in OnStream of a first record, so
// that what the test pushes next stays in the client, whatever the timing.
struct HeldClient {
  Collector collector;
  std::unique_ptr<AudioMediaClient> client;
  uint64_t sequence = 0;  // records pushed so far
  size_t accepted = 0;

  bool Hold() {
    collector.Reserve(1024);
    collector.CloseGate();
    client = StartedClient(collector);
    if (!client) return false;
    return Push(1000, 0) && collector.WaitInGate();
  }
  bool Push(uint32_t source, int64_t timestamp) {
    HostRecord record(RecordOf(source, timestamp, sequence));
    if (PushRecord(*client, record) != ResultOk) return false;
    ++sequence;
    ++accepted;
    return true;
  }
  // Every accepted record was delivered once, none else, in time order.
  void ExpectAllDeliveredInOrder(uint64_t nth, const std::vector<uint64_t>& refused) {
    ASSERT_TRUE(collector.WaitForCount(accepted)) << "allocation " << nth;
    const std::vector<Delivery> deliveries = collector.Deliveries();
    std::vector<uint64_t> seen;
    for (const Delivery& d : deliveries) seen.push_back(d.payload.sequence);
    std::sort(seen.begin(), seen.end());
    std::vector<uint64_t> expected;
    for (uint64_t s = 0; s < sequence; ++s) {
      if (std::find(refused.begin(), refused.end(), s) == refused.end()) expected.push_back(s);
    }
    EXPECT_EQ(seen, expected) << "allocation " << nth;
    for (size_t i = 2; i < deliveries.size(); ++i) {
      EXPECT_LE(deliveries[i - 1].timestamp, deliveries[i].timestamp) << "allocation " << nth;
    }
  }
};

// The inbox holds `queued` records when the swept push comes: the push
// allocates only when the inbox must grow.
struct InboxCase {
  std::string name;
  int queued;
};

class AudioMediaClientPushAllocationTest : public testing::TestWithParam<InboxCase> {};

TEST_P(AudioMediaClientPushAllocationTest, PushStream_NoMemory_RecordStaysWithHost_ClientGoesOn) {
  const InboxCase& c = GetParam();
  const uint64_t points = SweepAllocations([&c](uint64_t nth) {
    DisarmAllocationFailure();
    HeldClient held;
    ASSERT_TRUE(held.Hold());
    for (int q = 0; q < c.queued; ++q) ASSERT_TRUE(held.Push(2000 + q, 10 + q));

    HostRecord swept(RecordOf(1, 500, held.sequence));
    FailNthAllocation(nth);
    int result = -1;
    try {
      result = PushRecord(*held.client, swept);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "std::bad_alloc left PushStream at allocation " << nth;
    }
    const bool failed = DisarmAllocationFailure();
    std::vector<uint64_t> refused;
    if (failed) {
      EXPECT_EQ(result, ResultNoMemory) << "allocation " << nth;
      EXPECT_NE(swept.get(), nullptr);  // still the host's: freed by the test
      refused.push_back(held.sequence);
    } else {
      ASSERT_EQ(result, ResultOk);
      ++held.accepted;
    }
    ++held.sequence;
    held.collector.OpenGate();
    held.ExpectAllDeliveredInOrder(nth, refused);
    ExpectDelivers(*held.client, held.collector, 10000);
  });
  ReportSweep("PushStream " + c.name, points);
  EXPECT_GE(points, 1u);
}

INSTANTIATE_TEST_SUITE_P(States, AudioMediaClientPushAllocationTest,
                         testing::Values(InboxCase{"FirstIntoTheInbox", 0},
                                         InboxCase{"InboxFullAtFour", 4},
                                         InboxCase{"InboxFullAtSixtyFour", 64}),
                         CaseName());

// The worker's own allocations, when it moves the inbox into the stream
// manager: the records pushed while it waits in OnStream, and the record
// pushed last, which needs the allocation named.
struct MoveCase {
  std::string name;
  int otherSources;
  int queuedOfSource;  // records of the last record's source before it
};

class AudioMediaClientWorkerAllocationTest : public testing::TestWithParam<MoveCase> {};

TEST_P(AudioMediaClientWorkerAllocationTest, QueueCannotGrow_RecordWaits_NothingLostOrReordered) {
  const MoveCase& c = GetParam();
  const uint64_t points = SweepAllocations(
      [&c](uint64_t nth) {
        HeldClient held;
        ASSERT_TRUE(held.Hold());
        for (int s = 0; s < c.otherSources; ++s) ASSERT_TRUE(held.Push(2000 + s, 10 + s));
        for (int q = 0; q < c.queuedOfSource; ++q) ASSERT_TRUE(held.Push(1, 100 + q));
        ASSERT_TRUE(held.Push(1, 500));
        // Only the worker allocates from here until the last delivery: the
        // collector has room, and this thread only waits.
        FailNthAllocationOnAnyThread(nth);
        held.collector.OpenGate();
        ASSERT_TRUE(held.collector.WaitForCount(held.accepted)) << "allocation " << nth;
        DisarmAllocationFailure();
        held.ExpectAllDeliveredInOrder(nth, {});
        ExpectDelivers(*held.client, held.collector, 10000);
      },
      SweepScope::AnyThread);
  ReportSweep("worker " + c.name, points);
  EXPECT_GE(points, 1u);
}

INSTANTIATE_TEST_SUITE_P(States, AudioMediaClientWorkerAllocationTest,
                         testing::Values(
                             // A new queue; the queue of the record in OnStream is kept as a spare,
                             // so one other source takes it first.
                             MoveCase{"NewSource", 1, 0},
                             // A new queue whose index entry makes the index grow.
                             MoveCase{"NewSourceGrowingTheIndex", 8, 0},
                             // A new queue that needs a larger queue list.
                             MoveCase{"NewSourceGrowingTheQueueList", 64, 0},
                             // A queue whose two inline slots are full: the ring moves to the heap.
                             MoveCase{"SourceLeavingItsInlineSlots", 0, 2},
                             // A ring on the heap that doubles.
                             MoveCase{"SourceGrowingOnTheHeap", 0, 8}),
                         CaseName());

}  // namespace
}  // namespace VantuTest
