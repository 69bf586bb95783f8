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

void Report(const char* operation, uint64_t points) {
  std::cout << "[ sweep    ] " << operation << ": " << points << " allocation points\n";
}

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
  Report("CreateAudioMediaClient", points);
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
  Report("Create", createPoints);
  Report("Start", startPoints);
  EXPECT_GE(startPoints, 1u);  // the worker thread's own state
}

// The state before the swept push: how many other sources are queued behind
// the record that holds the worker in OnStream, and how many records the
// pushed record's own source has queued already.
struct PushCase {
  std::string name;
  int otherSources;
  int queuedOfSource;  // -1: the pushed record's source is new
};

class AudioMediaClientPushAllocationTest : public testing::TestWithParam<PushCase> {};

TEST_P(AudioMediaClientPushAllocationTest, PushStream_NoMemory_RecordStaysWithHost_ClientGoesOn) {
  const PushCase& c = GetParam();
  const uint64_t points = SweepAllocations([&c](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    collector.CloseGate();
    std::unique_ptr<AudioMediaClient> client = StartedClient(collector);
    ASSERT_TRUE(client);
    // The worker takes the first record and waits in OnStream: the queue
    // holds exactly what the test pushes next, whatever the timing.
    HostRecord first(RecordOf(1000, 0, 0));
    ASSERT_EQ(PushRecord(*client, first), ResultOk);
    ASSERT_TRUE(collector.WaitInGate());
    uint64_t sequence = 1;
    size_t accepted = 1;
    for (int s = 0; s < c.otherSources; ++s, ++sequence, ++accepted) {
      HostRecord other(RecordOf(2000 + s, 10 + s, sequence));
      ASSERT_EQ(PushRecord(*client, other), ResultOk);
    }
    for (int q = 0; q < c.queuedOfSource; ++q, ++sequence, ++accepted) {
      HostRecord queued(RecordOf(1, 100 + q, sequence));
      ASSERT_EQ(PushRecord(*client, queued), ResultOk);
    }

    HostRecord swept(RecordOf(1, 500, sequence));
    FailNthAllocation(nth);
    int result = -1;
    try {
      result = PushRecord(*client, swept);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "std::bad_alloc left PushStream at allocation " << nth;
    }
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, ResultNoMemory) << "allocation " << nth;
      EXPECT_NE(swept.get(), nullptr);  // still the host's: freed by the test
    } else {
      ASSERT_EQ(result, ResultOk);
      ++accepted;
    }
    collector.OpenGate();
    ASSERT_TRUE(collector.WaitForCount(accepted));
    // Every accepted record exactly once, and the refused one never.
    std::vector<uint64_t> seen;
    for (const Delivery& d : collector.Deliveries()) seen.push_back(d.payload.sequence);
    std::sort(seen.begin(), seen.end());
    std::vector<uint64_t> expected;
    for (uint64_t s = 0; s < sequence; ++s) expected.push_back(s);
    if (!failed) expected.push_back(sequence);
    EXPECT_EQ(seen, expected) << "allocation " << nth;
    ExpectDelivers(*client, collector, 10000);
  });
  Report(("PushStream " + c.name).c_str(), points);
  EXPECT_GE(points, 1u);
}

INSTANTIATE_TEST_SUITE_P(States, AudioMediaClientPushAllocationTest,
                         testing::Values(
                             // A new queue; the queue of the record in OnStream is kept as a spare,
                             // so one other source takes it first.
                             PushCase{"NewSource", 1, -1},
                             // A new queue whose index entry makes the index grow.
                             PushCase{"NewSourceGrowingTheIndex", 8, -1},
                             // A new queue that needs a new block of the queue list.
                             PushCase{"NewSourceGrowingTheQueueList", 64, -1},
                             // A queue whose two inline slots are full: the ring moves to the heap.
                             PushCase{"SourceLeavingItsInlineSlots", 0, 2},
                             // A ring on the heap that doubles.
                             PushCase{"SourceGrowingOnTheHeap", 0, 8}),
                         CaseName());

}  // namespace
}  // namespace VantuTest
