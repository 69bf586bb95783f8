// The audio client through the interface a host holds (from
// CreateAudioMediaClient), and through small derived classes where a test
// needs a protected operation or the worker's end.
#include <Vantu/AudioMediaClientImpl.h>

#include <Vantu/AudioMediaClient.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "client/ClientTestSupport.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::Collector;
using VantuTest::Delivery;
using VantuTest::HostRecord;
using VantuTest::MakeClient;
using VantuTest::MakeId;
using VantuTest::PushRecord;
using VantuTest::TaggedFields;

// Must not be 0: Create(0) answers ResultInvalidParam and leaves the client as it was.
constexpr uint64_t Session = 7;

// Two calls with the same index name the same source, whose records keep push order; different
// indices under Guid 0x100 are different sources and are ordered by time stamp. The media type
// stays at its default, which PushStreamTest relies on for its audio rows.
TaggedFields Audio(uint64_t sequence, uint8_t index = 1, int64_t timestamp = 0) {
  TaggedFields fields;
  fields.id = MakeId(0x100, index);
  fields.timestamp = timestamp;
  fields.payload.sequence = sequence;
  return fields;
}

// Keeps delivery order, so a single comparison with an expected list shows a missing, extra,
// repeated or misplaced record.
std::vector<uint64_t> Sequences(const std::vector<Delivery>& deliveries) {
  std::vector<uint64_t> out;
  for (const Delivery& d : deliveries) out.push_back(d.payload.sequence);
  return out;
}

// A MallocObserver that must never be used: the audio client installs none.
class RefusingMallocObserver : public MallocObserver {
 public:
  RefusingMallocObserver() = default;
  RefusingMallocObserver(const RefusingMallocObserver&) = delete;
  RefusingMallocObserver& operator=(const RefusingMallocObserver&) = delete;
  virtual ~RefusingMallocObserver() = default;
  // Counts the call instead of failing on the spot; the tests compare the count with 0 at their
  // end.
  void* Malloc(const uint64_t& /*size*/) override {
    ++calls;
    return nullptr;
  }
  void Free(void* /*stream*/) override { ++calls; }
  // Atomic because a call could come from the worker's thread while the test's thread reads the
  // count.
  std::atomic<int> calls{0};
};

// Opens the protected operations and the stop flag of the Thread base.
class ExposedClient : public AudioMediaClientImpl {
 public:
  using AudioMediaClientImpl::Create;
  using AudioMediaClientImpl::GetStreamingControl;
  using AudioMediaClientImpl::SetCodecPluginDir;
  using AudioMediaClientImpl::SetColorSpacePriority;
  using Thread::IsStopThread;
};

class AudioMediaClientImplTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use client
  // without checking it again.
  void SetUp() override {
    client = MakeClient();
    ASSERT_NE(client, nullptr);
    client->SetObserver(&collector);
  }

  // Create has to come first: Start on a client that was not created answers ResultNotCreated. The
  // function returns void because ASSERT_EQ requires it.
  void Run() {
    ASSERT_EQ(client->Create(Session), ResultOk);
    ASSERT_EQ(client->Start(), ResultOk);
  }

  // The HostRecord lives for this call only. Tests that need the record's pointer or bytes build
  // their own instead.
  int Push(const TaggedFields& fields) {
    HostRecord record(fields);
    return PushRecord(*client, record);
  }

  // Declared before client on purpose: members are destroyed in reverse order, so the client and
  // its worker are gone before the observer they call.
  Collector collector;
  std::unique_ptr<AudioMediaClient> client;
};

// The session id reads 0 until the first successful Create; the first lifecycle row depends on the
// same starting state.
TEST_F(AudioMediaClientImplTest, NewClient_IsNeitherCreatedNorStarted) {
  EXPECT_EQ(client->IsCreated(), 0);
  EXPECT_EQ(client->IsStarted(), 0);
  EXPECT_EQ(client->GetSessionId(), 0u);
  EXPECT_EQ(client->GetMediaType(), 5);
}

// --- The lifecycle, step by step -------------------------------------------

enum class Op { Create7, Create9, Create0, Start, Stop, Destroy, Push, DropObserver, SetObserver };
// Each step's result starts at this value, so an operation that returns nothing compares equal to
// the NoResult in its row.
constexpr int NoResult = -1;

// One operation and what must hold right after it. The state fields describe the client after the
// step, not before.
struct Step {
  Op op;
  int result;  // NoResult for operations that return nothing
  // This and started are 0 or 1 in the table. IsCreated is compared as it is, while a nonzero
  // IsStarted is first reduced to 1.
  int created;
  int started;
  // Changes with a successful Create only; Stop and Destroy leave it, so a destroyed client still
  // reports its last id.
  uint64_t session;
};

struct LifecycleCase {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const LifecycleCase& row, std::ostream* os) { *os << row.name; }

class LifecycleTest : public AudioMediaClientImplTest,
                      public ::testing::WithParamInterface<LifecycleCase> {};

// Each row starts from the new client that SetUp makes, and its steps build on each other. In
// CreateStartStopRestart four pushes take the sequences 1 to 4; those numbered 2 and 4 are
// accepted, so two deliveries must be found at the end.
TEST_P(LifecycleTest, EachStepGivesItsResultAndState) {
  // Counts every push, refused ones too, whereas accepted counts those that must be delivered.
  uint64_t sequence = 0;
  size_t accepted = 0;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    int result = NoResult;
    switch (step.op) {
      case Op::Create7:
        result = client->Create(7);
        break;
      case Op::Create9:
        result = client->Create(9);
        break;
      case Op::Create0:
        result = client->Create(0);
        break;
      case Op::Start:
        result = client->Start();
        break;
      case Op::Stop:
        client->Stop();
        break;
      case Op::Destroy:
        client->Destroy();
        break;
      case Op::Push:
        result = Push(Audio(++sequence));
        if (result == ResultOk) {
          // Delivered before the next step, so that a later stop cannot
          // discard it.
          ++accepted;
          // The collector's count covers the whole row, including runs before a restart, so the
          // wait is for the running total and not for one more.
          ASSERT_TRUE(collector.WaitForCount(accepted));
        }
        break;
      case Op::DropObserver:
        // SetObserver also has an overload for a MallocObserver pointer; the cast says which of
        // the two a null pointer is meant for.
        client->SetObserver(static_cast<AudioMediaClientObserver*>(nullptr));
        break;
      case Op::SetObserver:
        client->SetObserver(&collector);
        break;
    }
    // These checks do not end the test, so a wrong step still lets the later ones run, each
    // reported with its step number.
    EXPECT_EQ(result, step.result);
    EXPECT_EQ(client->IsCreated(), step.created);
    EXPECT_EQ(client->IsStarted() != 0 ? 1 : 0, step.started);
    EXPECT_EQ(client->GetSessionId(), step.session);
  }
  // Exactly the accepted records, each once, with the client's own pointer.
  const std::vector<Delivery> deliveries = collector.Deliveries();
  // Fatal, since the sizes must agree before the entries mean anything. No delivery can still be
  // on its way: each accepted push was waited for in its own step.
  ASSERT_EQ(deliveries.size(), accepted);
  for (size_t i = 0; i < deliveries.size(); ++i) EXPECT_EQ(deliveries[i].client, client.get());
}

constexpr int Ok = ResultOk;
// The columns are the operation, its result, then IsCreated, IsStarted and GetSessionId after it.
// Start looks at the observer even when the client runs: a second Start answers Ok with an
// observer set, but ResultInvalidParam once it has been dropped, and the worker goes on in both
// cases. Destroy on a running client clears both flags in one step.
INSTANTIATE_TEST_SUITE_P(
    Rows, LifecycleTest,
    ::testing::Values(LifecycleCase{"NewRefusesEverythingButCreate",
                                    {{Op::Push, ResultNotStarted, 0, 0, 0},
                                     {Op::Start, ResultNotCreated, 0, 0, 0},
                                     {Op::Stop, NoResult, 0, 0, 0},
                                     {Op::Destroy, NoResult, 0, 0, 0},
                                     {Op::Start, ResultNotCreated, 0, 0, 0}}},
                      LifecycleCase{"CreateStartStopRestart",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::Push, ResultNotStarted, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Push, Ok, 1, 1, 7},
                                     {Op::Stop, NoResult, 1, 0, 7},
                                     {Op::Push, ResultNotStarted, 1, 0, 7},
                                     {Op::Stop, NoResult, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Push, Ok, 1, 1, 7}}},
                      LifecycleCase{"DestroyKeepsTheSessionIdAndCreateRevives",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Destroy, NoResult, 0, 0, 7},
                                     {Op::Push, ResultNotStarted, 0, 0, 7},
                                     {Op::Start, ResultNotCreated, 0, 0, 7},
                                     {Op::Destroy, NoResult, 0, 0, 7},
                                     {Op::Create9, Ok, 1, 0, 9},
                                     {Op::Start, Ok, 1, 1, 9},
                                     {Op::Push, Ok, 1, 1, 9}}},
                      LifecycleCase{"CreateZeroChangesNothing",
                                    {{Op::Create0, ResultInvalidParam, 0, 0, 0},
                                     {Op::Create7, Ok, 1, 0, 7},
                                     {Op::Create0, ResultInvalidParam, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Create0, ResultInvalidParam, 1, 1, 7}}},
                      LifecycleCase{"StartNeedsAnObserver",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::DropObserver, NoResult, 1, 0, 7},
                                     {Op::Start, ResultInvalidParam, 1, 0, 7},
                                     {Op::SetObserver, NoResult, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7}}},
                      LifecycleCase{"CreateOnARunningClientOnlyReplacesTheId",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Create9, Ok, 1, 1, 9},
                                     {Op::Push, Ok, 1, 1, 9}}},
                      LifecycleCase{"SecondStartChangesNothing",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Push, Ok, 1, 1, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::Push, Ok, 1, 1, 7}}},
                      LifecycleCase{"DroppingTheObserverOfARunningClientKeepsItRunning",
                                    {{Op::Create7, Ok, 1, 0, 7},
                                     {Op::Start, Ok, 1, 1, 7},
                                     {Op::DropObserver, NoResult, 1, 1, 7},
                                     {Op::Start, ResultInvalidParam, 1, 1, 7},
                                     {Op::Stop, NoResult, 1, 0, 7},
                                     {Op::Start, ResultInvalidParam, 1, 0, 7}}}),
    CaseName());

// Tells workers apart by the thread that called OnStream. A second worker started by the second
// Start could take record 2 or 3 and would show up as another thread id.
TEST_F(AudioMediaClientImplTest, SecondStart_KeepsTheOneWorker) {
  Run();
  ASSERT_EQ(Push(Audio(1)), ResultOk);
  // Waiting here makes sure that the first worker has delivered before the second Start, so
  // deliveries[0] holds its thread id.
  ASSERT_TRUE(collector.WaitForCount(1));
  ASSERT_EQ(client->Start(), ResultOk);
  ASSERT_EQ(Push(Audio(2)), ResultOk);
  ASSERT_EQ(Push(Audio(3)), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(3));
  const std::vector<Delivery> deliveries = collector.Deliveries();
  for (const Delivery& d : deliveries) EXPECT_EQ(d.thread, deliveries[0].thread);
  // Delivery happens on the worker's thread, not inside PushStream on the host's.
  EXPECT_NE(deliveries[0].thread, std::this_thread::get_id());
}

// --- PushStream's refusals -------------------------------------------------

enum class State { New, Created, Running, Destroyed };
// Damaged is an audio record with one payload bit flipped after it was built; Null passes no
// record at all.
enum class Kind { Null, Video, Audio, Damaged };

struct PushCase {
  const char* name;
  State state;
  Kind kind;
  int expected;
};

void PrintTo(const PushCase& row, std::ostream* os) { *os << row.name; }

class PushStreamTest : public AudioMediaClientImplTest,
                       public ::testing::WithParamInterface<PushCase> {};

// A refused record stays the host's, untouched, and is never delivered; an
// accepted one is delivered once. A marker pushed behind it on the same
// source, once the client runs, proves which: delivery keeps per-source order.
TEST_P(PushStreamTest, ResultAndOwnership) {
  const PushCase& row = GetParam();
  // The states build on each other: Created needs Create, Running also Start, and Destroyed goes
  // through both before Destroy. So the Destroyed rows test a client that has had a worker, not
  // one that was merely created.
  if (row.state != State::New) {
    ASSERT_EQ(client->Create(Session), ResultOk);
  }
  if (row.state == State::Running || row.state == State::Destroyed) {
    ASSERT_EQ(client->Start(), ResultOk);
  }
  if (row.state == State::Destroyed) client->Destroy();

  TaggedFields fields = Audio(1);
  if (row.kind == Kind::Video) fields.mediaType = MediaTypeVideo;
  HostRecord record(fields);
  // Flipping a bit changes the byte whatever its value was, which writing a constant would not
  // guarantee.
  if (row.kind == Kind::Damaged) StreamPayload(record.get())[0] ^= 0x01;
  // Taken after the damage, so that the damaged bytes are the ones that a refusal must leave
  // alone.
  const std::vector<uint8_t> before = record.Snapshot();
  Stream* pointer = row.kind == Kind::Null ? nullptr : record.get();

  // Called directly and not through PushRecord, because this test handles the change of ownership
  // itself, depending on the result.
  const int result = client->PushStream(pointer);
  EXPECT_EQ(result, row.expected);
  if (result == ResultOk) {
    // From the accepting push on the record belongs to the client, so the HostRecord has to give
    // it up or it would be released twice. Its bytes are not compared in this case, since the
    // worker may already have released them.
    record.Release();
  } else {
    EXPECT_EQ(record.Snapshot(), before) << "a refused record must be left as it was";
  }

  // True for the New and Destroyed rows. The Created and Running rows keep the session they have.
  if (client->IsCreated() == 0) {
    ASSERT_EQ(client->Create(Session), ResultOk);
  }
  // Needed in all states but Running, where a second Start answers ResultOk and changes nothing,
  // so one line serves every row.
  ASSERT_EQ(client->Start(), ResultOk);
  ASSERT_EQ(Push(Audio(2)), ResultOk);
  // The marker has the same Guid and index as record 1. Had a refused record been queued after
  // all, it would come out before the marker and the list would begin with 1 instead of 2.
  const std::vector<uint64_t> expected =
      result == ResultOk ? std::vector<uint64_t>{1, 2} : std::vector<uint64_t>{2};
  ASSERT_TRUE(collector.WaitForCount(expected.size()));
  EXPECT_EQ(Sequences(collector.Deliveries()), expected);
}

// All four kinds in all four states, which fixes the order of the checks: null is refused first in
// every state, then a client that does not run, and only a running client looks at the record
// itself. So a damaged record gets ResultNotStarted from a stopped client and ResultStreamDamaged
// from a running one.
INSTANTIATE_TEST_SUITE_P(
    Rows, PushStreamTest,
    ::testing::Values(
        PushCase{"NullWhenNew", State::New, Kind::Null, ResultInvalidParam},
        PushCase{"NullWhenCreated", State::Created, Kind::Null, ResultInvalidParam},
        PushCase{"NullWhenRunning", State::Running, Kind::Null, ResultInvalidParam},
        PushCase{"NullWhenDestroyed", State::Destroyed, Kind::Null, ResultInvalidParam},
        PushCase{"VideoWhenNew", State::New, Kind::Video, ResultNotStarted},
        PushCase{"VideoWhenCreated", State::Created, Kind::Video, ResultNotStarted},
        PushCase{"VideoWhenRunning", State::Running, Kind::Video, ResultInvalidParam},
        PushCase{"VideoWhenDestroyed", State::Destroyed, Kind::Video, ResultNotStarted},
        PushCase{"AudioWhenNew", State::New, Kind::Audio, ResultNotStarted},
        PushCase{"AudioWhenCreated", State::Created, Kind::Audio, ResultNotStarted},
        PushCase{"AudioWhenRunning", State::Running, Kind::Audio, ResultOk},
        PushCase{"AudioWhenDestroyed", State::Destroyed, Kind::Audio, ResultNotStarted},
        PushCase{"DamagedWhenNew", State::New, Kind::Damaged, ResultNotStarted},
        PushCase{"DamagedWhenCreated", State::Created, Kind::Damaged, ResultNotStarted},
        PushCase{"DamagedWhenRunning", State::Running, Kind::Damaged, ResultStreamDamaged},
        PushCase{"DamagedWhenDestroyed", State::Destroyed, Kind::Damaged, ResultNotStarted}),
    CaseName());

// --- Delivery ----------------------------------------------------------------

TEST_F(AudioMediaClientImplTest, OneSource_DeliveredInPushOrder_SamePointers) {
  Run();
  // Kept for comparing addresses only. The client owns the records once they are accepted, so
  // these pointers must not be followed later.
  std::vector<const Stream*> pushed;
  // Time stamps against push order: within a source, push order wins.
  const int64_t stamps[] = {30, 10, 20};
  // Sorted by time stamp the sequences would come out as 2, 3, 1; push order gives 1, 2, 3.
  for (uint64_t i = 0; i < 3; ++i) {
    HostRecord record(Audio(i + 1, 1, stamps[i]));
    // Read before the push, while the HostRecord still holds the record.
    pushed.push_back(record.get());
    ASSERT_EQ(PushRecord(*client, record), ResultOk);
  }
  ASSERT_TRUE(collector.WaitForCount(3));
  const std::vector<Delivery> deliveries = collector.Deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(deliveries[i].record, pushed[i]) << "the record is handed on, never copied";
    EXPECT_EQ(deliveries[i].payload.sequence, i + 1);
    EXPECT_EQ(deliveries[i].client, client.get());
  }
}

// One queued record and the place it must take. The row's index in the table plus 1 is its push
// order and its sequence number.
struct OrderRow {
  uint32_t guid;
  uint8_t index;
  int64_t timestamp;
  int position;  // in delivery order, after the record that holds the gate
};

// Records of several sources queued while the worker waits in OnStream come
// out by time stamp (signed), ties to the smaller StreamId (Guid first, then
// the index as an unsigned byte), each source in push order.
TEST_F(AudioMediaClientImplTest, SeveralSources_DeliveredByTimeThenStreamId) {
  // The ends of the signed range: a comparison that subtracts one stamp from the other would
  // overflow here, and an unsigned one would put Min after Max.
  constexpr int64_t Min = std::numeric_limits<int64_t>::min();
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  // Only the oldest record of each source competes. The stamp -20 is smaller than -10 but waits
  // behind it in the same source, so the pops give Min, -10, -20. Among the stamps of 0, Guid
  // 0x050 wins in spite of its index 0xFF, then 0x7F comes before 0x80, which a signed byte would
  // reverse. 1LL << 32 has zero low bits, so a stamp cut to 32 bits would tie with 0 instead of
  // following 5.
  const std::vector<OrderRow> rows = {
      {0x200, 0x80, 0, 6},         {0x200, 0x7F, 0, 5},  // same time and Guid: 0x7F before 0x80
      {0x100, 0x00, -10, 2},                             // negative before zero
      {0x100, 0x00, -20, 3},                             // same source: after the one pushed first
      {0x300, 0x00, Min, 1},                             //
      {0x050, 0xFF, 0, 4},                               // same time: the smaller Guid first
      {0x400, 0x00, 1LL << 32, 8},                       // above 32 bits
      {0x300, 0x01, 5, 7},                               //
      {0x500, 0x00, Max, 9},
  };
  // Closed before the client starts, so that the very first delivery is held and nothing slips
  // through.
  collector.CloseGate();
  Run();
  TaggedFields gate = Audio(0, 0);
  // A source of its own, so that the gate record puts no push-order constraint on any row. It
  // takes position 0, which is why the positions in the table start at 1.
  gate.id = MakeId(0x999, 0);
  ASSERT_EQ(Push(gate), ResultOk);
  // The worker must have popped the gate record before the rows are pushed. From here until
  // OpenGate it pops nothing, so all the rows compete in the same queue.
  ASSERT_TRUE(collector.WaitInGate());
  for (size_t i = 0; i < rows.size(); ++i) {
    TaggedFields fields;
    fields.id = MakeId(rows[i].guid, rows[i].index);
    fields.timestamp = rows[i].timestamp;
    fields.payload.sequence = i + 1;
    ASSERT_EQ(Push(fields), ResultOk);
  }
  collector.OpenGate();
  ASSERT_TRUE(collector.WaitForCount(rows.size() + 1));

  const std::vector<Delivery> deliveries = collector.Deliveries();
  ASSERT_EQ(deliveries.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The check goes from the row to its place, so a failure names the row that is out of order.
    const Delivery& d = deliveries[rows[i].position];
    EXPECT_EQ(d.payload.sequence, i + 1) << "row " << i << " at position " << rows[i].position;
  }
}

// Pushes one more record into its own client while OnStream of the record
// numbered `trigger` runs (allowed: a push never waits for the worker).
class PushingCollector : public Collector {
 public:
  // Takes a copy of the fields; the record itself is built on the worker's thread when the trigger
  // arrives.
  PushingCollector(uint64_t triggerSequence, TaggedFields pushed)
      : trigger(triggerSequence), fields(pushed) {}
  void OnStream(AudioMediaClient* client, Stream* record) override {
    // Comes first, so the delivery is noted, and any wait at the gate is over, before the extra
    // record is pushed.
    Collector::OnStream(client, record);
    // Without this test every delivery would push another record, and the queue would not run
    // empty.
    if (VantuTest::ReadPayload(record).sequence != trigger) return;
    HostRecord extra(fields);
    // Stored before OnStream returns, thus before the worker can pop the extra record. A test that
    // has waited for that record's delivery reads the final result.
    result = PushRecord(*client, extra);
  }
  // Written by the worker and read by the test. The initial -1 remains if the trigger was not
  // delivered.
  std::atomic<int> result{-1};

 private:
  const uint64_t trigger;
  const TaggedFields fields;
};

// The order is taken at each pop, over every record pushed before it: while
// OnStream(A) runs, B (stamp 20) and then C (stamp 15) are pushed, so C comes
// first; D (stamp 1), pushed while OnStream(C) runs, still comes before B,
// since it was there at the pop that followed.
TEST(AudioMediaClientImplOrderTest, OrderIsTakenAtEachPop_OverEverythingPushedBeforeIt) {
  TaggedFields d = Audio(4, 4, 1);
  // Replaces the id set by Audio, so that D is a source of its own. In B's source it would have to
  // wait behind B whatever its stamp.
  d.id = MakeId(0x400, 0);
  // 3 is the sequence number of C, so D is pushed from within C's delivery.
  PushingCollector collector(3, d);
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&collector);
  ASSERT_EQ(client->Create(Session), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  // Closing the gate after Start is early enough here, since nothing can be delivered before the
  // first push below.
  collector.CloseGate();
  // Gives each record its own Guid with index 0, so that only the time stamps decide and push
  // order within a source plays no part.
  const auto push = [&client](uint64_t sequence, uint32_t source, int64_t timestamp) {
    TaggedFields fields = Audio(sequence, 0, timestamp);
    fields.id = MakeId(source, 0);
    HostRecord record(fields);
    return PushRecord(*client, record);
  };
  ASSERT_EQ(push(1, 0x100, 10), ResultOk);  // A
  // A has been popped at this point, so B and C can compete only at the next pop.
  ASSERT_TRUE(collector.WaitInGate());
  ASSERT_EQ(push(2, 0x200, 20), ResultOk);  // B
  ASSERT_EQ(push(3, 0x300, 15), ResultOk);  // C
  collector.OpenGate();
  ASSERT_TRUE(collector.WaitForCount(4));
  EXPECT_EQ(collector.result.load(), ResultOk);
  EXPECT_EQ(Sequences(collector.Deliveries()), (std::vector<uint64_t>{1, 3, 4, 2}));
}

// A host may give the observer up while the client runs: records are still
// accepted and released (LeakSanitizer checks the release), and none reaches
// an observer, also not the one set before the next start.
TEST_F(AudioMediaClientImplTest, NullObserver_RecordsAcceptedReleasedNotDelivered) {
  Run();
  client->SetObserver(static_cast<AudioMediaClientObserver*>(nullptr));
  for (uint64_t i = 1; i <= 50; ++i) ASSERT_EQ(Push(Audio(i)), ResultOk);
  // Stop waits for the worker to end, and what is still queued is discarded there. None of the 50
  // records is left for the collector set on the next line.
  client->Stop();
  client->SetObserver(&collector);
  ASSERT_EQ(client->Start(), ResultOk);
  // The number lies outside 1 to 50, so a leftover of the first run could not be mistaken for this
  // record.
  ASSERT_EQ(Push(Audio(100)), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(1));
  EXPECT_EQ(Sequences(collector.Deliveries()), std::vector<uint64_t>{100});
}

// --- The worker's end ------------------------------------------------------

// Records queued behind a stop request are discarded, not delivered, and
// released once (AddressSanitizer would see a second release or a
// non-array one; LeakSanitizer a missing one). A MallocObserver given to the
// client is not used for it.
TEST(AudioMediaClientImplStopTest, QueuedRecords_DiscardedAtTheWorkersEnd) {
  Collector collector;
  RefusingMallocObserver allocator;
  // Declared after both observers, so it is destroyed first and its worker cannot outlive them.
  ExposedClient client;
  client.SetObserver(&collector);
  // Picks the MallocObserver overload and does not replace the collector: the gate record below
  // still reaches it.
  client.SetObserver(&allocator);
  collector.CloseGate();
  ASSERT_EQ(client.Create(Session), ResultOk);
  ASSERT_EQ(client.Start(), ResultOk);
  {
    HostRecord gate(Audio(0));
    ASSERT_EQ(PushRecord(client, gate), ResultOk);
  }
  ASSERT_TRUE(collector.WaitInGate());
  for (uint64_t i = 1; i <= 20; ++i) {
    // Spreads the records over the indices 0, 1 and 2, with 6, 7 and 7 records, so the discard has
    // to empty several sources and not one queue.
    HostRecord record(Audio(i, static_cast<uint8_t>(i % 3)));
    ASSERT_EQ(PushRecord(client, record), ResultOk);
  }

  // Stop waits for the worker, which is held at the gate. Called on this thread it would wait for
  // an OpenGate that comes only afterwards.
  std::thread stopper([&client] { client.Stop(); });
  // The gate may open only once the stop request is visible. Opened earlier, the worker could go
  // on to pop and deliver some of the 20 records.
  ASSERT_TRUE(VantuTest::WaitUntil([&client] { return client.IsStopThread(0) != 0; }));
  collector.OpenGate();
  stopper.join();

  EXPECT_EQ(client.IsStarted(), 0);
  EXPECT_EQ(Sequences(collector.Deliveries()), std::vector<uint64_t>{0});
  EXPECT_EQ(allocator.calls.load(), 0);
}

// Holds the worker after the loop's own discard until the test has pushed
// one more record: the worker still runs, but it has closed its inbox with
// that discard, so the record is refused, and a later run never sees it.
class LateRecordClient : public AudioMediaClientImpl {
 public:
  // The worker runs this class's OnThreadEntry and uses its mutex and flags. These are gone by the
  // time the base destructor runs, so the worker has to be stopped here.
  ~LateRecordClient() override { Stop(); }

  // Returns false when the time runs out. The predicate is checked under the lock, so a
  // notification sent before the wait began is not missed.
  bool WaitUntilWorkerDiscarded() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, VantuTest::DeliveryTimeout, [this] { return discarded; });
  }
  void LetWorkerEnd() {
    std::lock_guard<std::mutex> lock(mutex);
    pushed = true;
    changed.notify_all();
  }

 protected:
  // The base version runs the whole delivery loop and returns after its discard. Holding the
  // thread past that point keeps the client started with its inbox already closed.
  unsigned int OnThreadEntry() override {
    const unsigned int result = AudioMediaClientImpl::OnThreadEntry();
    std::unique_lock<std::mutex> lock(mutex);
    // Only the first worker is held; the one started later in the test ends without a stop here.
    if (!held) {
      held = true;
      discarded = true;
      changed.notify_all();
      // The wait gives up the mutex, which LetWorkerEnd needs in order to set pushed.
      changed.wait(lock, [this] { return pushed; });
    }
    return result;
  }

 private:
  // Guards the three flags below, which the worker and the test's thread share.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool discarded = false;
  bool pushed = false;
};

TEST(AudioMediaClientImplStopTest, RecordPushedAfterTheWorkersLastDiscard_RefusedNeverDelivered) {
  Collector collector;
  LateRecordClient client;
  client.SetObserver(&collector);
  ASSERT_EQ(client.Create(Session), ResultOk);
  ASSERT_EQ(client.Start(), ResultOk);

  // Runs on its own thread because Stop returns only when the worker has ended, and the worker is
  // held until LetWorkerEnd.
  std::thread stopper([&client] { client.Stop(); });
  ASSERT_TRUE(client.WaitUntilWorkerDiscarded());
  {
    HostRecord late(Audio(1));
    // The thread has not ended yet, so the client still counts as started. The refusal that
    // follows therefore comes from the closed inbox and not from this flag.
    EXPECT_EQ(client.IsStarted(), 1);
    EXPECT_EQ(PushRecord(client, late), ResultNotStarted) << "the inbox closes at the discard";
  }
  client.LetWorkerEnd();
  stopper.join();
  EXPECT_EQ(client.IsStarted(), 0);

  ASSERT_EQ(client.Start(), ResultOk);
  {
    // Same source as the late record. Had that one been kept, it would be delivered ahead of the
    // marker and the list would begin with 1.
    HostRecord marker(Audio(2));
    ASSERT_EQ(PushRecord(client, marker), ResultOk);
  }
  ASSERT_TRUE(collector.WaitForCount(1));
  EXPECT_EQ(Sequences(collector.Deliveries()), std::vector<uint64_t>{2});
}

// Calling Stop from OnStream is against the rules, but must not deadlock:
// the worker ends once OnStream returns, and the client can be started again.
class StoppingObserver : public Collector {
 public:
  void OnStream(AudioMediaClient* client, Stream* record) override {
    Collector::OnStream(client, record);
    // Runs on the worker's own thread. Only sequence 1 triggers it, so the run after the restart
    // is not stopped again by record 3.
    if (VantuTest::ReadPayload(record).sequence == 1) client->Stop();
  }
};

TEST(AudioMediaClientImplStopTest, StopFromOnStream_EndsTheWorkerWithoutDeadlock) {
  VantuTest::Watchdog watchdog("StopFromOnStream");
  StoppingObserver observer;
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&observer);
  ASSERT_EQ(client->Create(Session), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  {
    HostRecord record(Audio(1));
    ASSERT_EQ(PushRecord(*client, record), ResultOk);
  }
  // No host thread has called Stop so far: the flag falls because the worker ended by itself after
  // OnStream returned.
  ASSERT_TRUE(VantuTest::WaitUntil([&client] { return client->IsStarted() == 0; }));
  {
    HostRecord record(Audio(2));
    EXPECT_EQ(PushRecord(*client, record), ResultNotStarted);
  }
  // A Stop from the host's thread on a worker that has already ended must return as well, and
  // leave the client ready for Start.
  client->Stop();
  ASSERT_EQ(client->Start(), ResultOk);
  {
    HostRecord record(Audio(3));
    ASSERT_EQ(PushRecord(*client, record), ResultOk);
  }
  ASSERT_TRUE(observer.WaitForCount(2));
  EXPECT_EQ(Sequences(observer.Deliveries()), (std::vector<uint64_t>{1, 3}));
}

// Deleting a running client stops the worker before anything it uses goes:
// every OnStream still finds the client whole, and none runs after delete.
class CheckingObserver : public Collector {
 public:
  void OnStream(AudioMediaClient* client, Stream* record) override {
    // The flag is set after the delete has returned, so a call that finds it true ran too late.
    if (deleted.load()) lateCalls.fetch_add(1);
    // Calls back into the client from the worker. Once the derived parts were destroyed, these
    // answers could no longer be relied on.
    if (client->GetSessionId() != Session || client->GetMediaType() != 5) brokenCalls++;
    Collector::OnStream(client, record);
  }
  std::atomic<bool> deleted{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> brokenCalls{0};
};

TEST(AudioMediaClientImplStopTest, DeleteRunningClient_StopsTheWorkerFirst) {
  CheckingObserver observer;
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  client->SetObserver(&observer);
  observer.CloseGate();
  ASSERT_EQ(client->Create(Session), ResultOk);
  ASSERT_EQ(client->Start(), ResultOk);
  for (uint64_t i = 0; i < 10; ++i) {
    HostRecord record(Audio(i));
    ASSERT_EQ(PushRecord(*client, record), ResultOk);
  }
  ASSERT_TRUE(observer.WaitInGate());
  // On a thread of its own because the delete waits for the worker, which stays at the gate until
  // OpenGate below.
  std::thread deleter([&client, &observer] {
    client.reset();
    observer.deleted.store(true);
  });
  observer.OpenGate();
  deleter.join();
  EXPECT_EQ(observer.lateCalls.load(), 0);
  EXPECT_EQ(observer.brokenCalls.load(), 0);
  // Only the record held at the gate is certain. How many of the other nine follow depends on
  // whether the stop request or the open gate reaches the worker first.
  EXPECT_GE(observer.Count(), 1u);
}

// --- What the audio client does not do ---------------------------------------

// The ignored settings, SetThreadCount and the protected Create() change
// nothing: the arguments stay as they were, and the client goes on as before.
TEST(AudioMediaClientImplNoOpTest, IgnoredSettings_LeaveTheClientAsItWas) {
  Collector collector;
  RefusingMallocObserver allocator;
  ExposedClient client;
  client.SetObserver(&collector);
  ASSERT_EQ(client.Create(Session), ResultOk);
  ASSERT_EQ(client.Start(), ResultOk);

  // Through the MediaClient interface the calls go to the public overloads with const parameters;
  // the calls on ExposedClient further down reach the protected ones.
  MediaClient& media = client;
  const std::wstring dir = L"/nowhere";
  const std::map<Guid, std::list<Guid>> priority = {{Guid{1, 2, 3, {4}}, {Guid{5, 6, 7, {8}}}}};
  const std::deque<unsigned int> spaces = {3, 1, 2};
  media.SetCodecPluginDir(dir);
  media.SetCodecPriority(priority);
  media.SetColorSpacePriority(spaces);
  media.SetObserver(&allocator);
  EXPECT_EQ(media.SetThreadCount(8), ResultOk);

  // Non-const objects select the overloads that take a plain reference and could write to it, so
  // their contents are compared afterwards.
  std::wstring mutableDir = L"/elsewhere";
  std::deque<unsigned int> mutableSpaces = {9, 8};
  // Filled with nonzero values, so that a GetStreamingControl that clears or sets its argument
  // would be noticed.
  MediaClient::StreamingControl control;
  control.command = 3;
  control.speed = -2;
  control.time = 1234;
  client.SetCodecPluginDir(mutableDir);
  client.SetColorSpacePriority(mutableSpaces);
  client.GetStreamingControl(control);
  // The overload without an argument. Unlike Create with an id, it leaves the session as it was.
  EXPECT_EQ(client.Create(), ResultOk);

  EXPECT_EQ(mutableDir, L"/elsewhere");
  EXPECT_EQ(mutableSpaces, (std::deque<unsigned int>{9, 8}));
  EXPECT_EQ(control.command, 3u);
  EXPECT_EQ(control.speed, -2);
  EXPECT_EQ(control.time, 1234);
  EXPECT_EQ(client.IsCreated(), 1);
  EXPECT_NE(client.IsStarted(), 0);
  EXPECT_EQ(client.GetSessionId(), Session);
  EXPECT_EQ(client.GetMediaType(), 5);

  // Flags alone would not show that the worker still runs and still has its observer; three
  // deliveries in order do.
  for (uint64_t i = 1; i <= 3; ++i) {
    HostRecord record(Audio(i));
    ASSERT_EQ(PushRecord(client, record), ResultOk);
  }
  ASSERT_TRUE(collector.WaitForCount(3));
  EXPECT_EQ(Sequences(collector.Deliveries()), (std::vector<uint64_t>{1, 2, 3}));
  // Ends the worker before the count is read, so no call can be added after the check.
  client.Stop();
  EXPECT_EQ(allocator.calls.load(), 0);
}

TEST(AudioMediaClientImplNoOpTest, StreamingControl_NotSupportedWhateverTheArgument) {
  std::unique_ptr<AudioMediaClient> client = MakeClient();
  ASSERT_NE(client, nullptr);
  // An empty control, two ordinary ones and one with extreme values, including a time beyond 32
  // bits.
  const MediaClient::StreamingControl controls[] = {
      {}, {1, 1, 0}, {2, -4, -1}, {0xFFFFFFFF, std::numeric_limits<int32_t>::min(), 1LL << 40}};
  for (const auto& control : controls) {
    EXPECT_EQ(client->SetStreamingControl(control), ResultNotSupported);
  }
  ASSERT_EQ(client->Create(Session), ResultOk);
  // Asked again after Create, since the answer must not depend on the client's state either.
  EXPECT_EQ(client->SetStreamingControl(controls[1]), ResultNotSupported);
}

TEST(AudioMediaClientImplNoOpTest, MediaIds_InCreationOrder_KeptForLife) {
  std::unique_ptr<AudioMediaClient> first = MakeClient();
  std::unique_ptr<AudioMediaClient> second = MakeClient();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const uint64_t id = first->GetMediaId();
  EXPECT_NE(id, 0u);
  // Only the order of the ids is required, not that they follow each other without a gap.
  EXPECT_LT(id, second->GetMediaId());

  Collector collector;
  first->SetObserver(&collector);
  ASSERT_EQ(first->Create(Session), ResultOk);
  ASSERT_EQ(first->Start(), ResultOk);
  first->Stop();
  first->Destroy();
  EXPECT_EQ(first->GetMediaId(), id);
}

// --- Virtual slot order --------------------------------------------------------

#if defined(__GNUC__) && !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
// Under the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its entry in the class's virtual table. The table
// begins with two destructor entries, so slot n of the header's list (the
// destructor being slot 0) is entry n + 1.
template <typename MemberPointer>
long Entry(MemberPointer member) {
  // Such a pointer is a pair: the function address or table offset, then an adjustment of this.
  // Only the first half is used below.
  static_assert(sizeof(MemberPointer) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  // On x86 the lowest bit of the first half marks a virtual function. Some other processors, such
  // as ARM, keep that mark in the second half, hence the limit to x86 in the condition above.
  if ((raw[0] & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers a raw value of 17 means offset 16, thus entry 2, which is slot 1.
  return static_cast<long>((raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// Derives from the client because a pointer to a protected member may be formed only through the
// derived class's own name.
class SlotProbe : public AudioMediaClientImpl {
 public:
  using Impl = AudioMediaClientImpl;
  // The order of this list is the expected result: element i must sit in slot i + 1. The casts
  // choose between overloads, which share a name but have separate slots.
  static std::vector<long> Slots() {
    return {
        Entry(&SlotProbe::GetMediaType),
        Entry(static_cast<void (Impl::*)(const std::wstring&)>(&SlotProbe::SetCodecPluginDir)),
        Entry(static_cast<void (Impl::*)(std::wstring&)>(&SlotProbe::SetCodecPluginDir)),
        Entry(&SlotProbe::SetCodecPriority),
        Entry(static_cast<void (Impl::*)(const std::deque<unsigned int>&)>(
            &SlotProbe::SetColorSpacePriority)),
        Entry(&SlotProbe::SetThreadCount),
        Entry(static_cast<int (Impl::*)()>(&SlotProbe::Create)),
        Entry(&SlotProbe::IsCreated),
        Entry(&SlotProbe::Destroy),
        Entry(&SlotProbe::Start),
        Entry(&SlotProbe::IsStarted),
        Entry(&SlotProbe::Stop),
        Entry(static_cast<void (Impl::*)(MallocObserver*)>(&SlotProbe::SetObserver)),
        Entry(&SlotProbe::PushStream),
        Entry(&SlotProbe::OnSetStreamingControl),
        Entry(static_cast<void (Impl::*)(AudioMediaClientObserver*)>(&SlotProbe::SetObserver)),
        Entry(&SlotProbe::GetSessionId),
        Entry(static_cast<int (Impl::*)(const uint64_t&)>(&SlotProbe::Create)),
        Entry(static_cast<void (Impl::*)(std::deque<unsigned int>&)>(
            &SlotProbe::SetColorSpacePriority)),
        Entry(&SlotProbe::GetStreamingControl),
        Entry(&SlotProbe::OnThreadEntry),
    };
  }
};

TEST(AudioMediaClientImplSlotTest, VirtualOperations_InTheDocumentedSlots) {
  const std::vector<long> slots = SlotProbe::Slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    // For i = 0, GetMediaType, the entry must be 2, just behind the two destructor entries. An
    // operation that is no longer virtual gives -1 and fails as well.
    EXPECT_EQ(slots[i], static_cast<long>(i) + 2) << "operation of slot " << i + 1;
  }
}
#else
TEST(AudioMediaClientImplSlotTest, VirtualOperations_InTheDocumentedSlots) {
  // Keeps the test's name in the results of other platforms, where it is shown as skipped.
  GTEST_SKIP() << "reads Itanium C++ ABI member pointers";
}
#endif

}  // namespace
}  // namespace Vantu
