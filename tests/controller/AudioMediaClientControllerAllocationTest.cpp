// Every allocation of the controller's operations failed in turn. A client
// that cannot be made is ResultNoMemory; the controller's own maps and lists
// may raise std::bad_alloc, as the standard containers do. Either way the
// operation changes nothing, leaks nothing (LeakSanitizer in the sanitizer
// tree), leaves every record queued or with the host, and the controller
// works afterwards.
#include <Vantu/AudioMediaClientController.h>

#include <Vantu/Guid.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "client/ClientTestSupport.h"
#include "support/FailingAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <list>
#include <new>

namespace VantuTest {
namespace {

using Vantu::AudioMediaClientController;
using Vantu::Guid;
using Vantu::ResultNoMemory;
using Vantu::ResultNotFound;
using Vantu::ResultOk;
using Outputs = std::list<Guid>;

// Builds fresh controllers for each pass of SweepAllocations, arms FailNthAllocation just before
// the operation under test and disarms it right after, so that setup and checks run with working
// memory. What DisarmAllocationFailure returns picks the expectation: either the armed allocation
// was hit and the failure must show as a result code or std::bad_alloc, or it was not and the call
// must have succeeded. After a failure the test goes on using the same controller. The lower bound
// on the points swept at the end of each test keeps a sweep that met too few allocations from
// passing.
constexpr uint64_t S = 10;
constexpr uint64_t T = 20;

// Only the first number varies, so Out(1), Out(2) and Out(3) ascend. The lists here are written in
// that order because the merge of a partial stop passes by elements that are out of order.
Guid Out(uint32_t n) { return Guid{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

// The sequence is stored twice, as timestamp and in the payload, while the source goes into the
// id. RecordOf(10, 3, 5) gives id MakeId(3, 1), timestamp 5 and payload {0, 5, 10}.
TaggedFields RecordOf(uint64_t session, uint32_t source, uint64_t sequence) {
  TaggedFields fields;
  fields.id = MakeId(source, 1);
  fields.timestamp = static_cast<int64_t>(sequence);
  fields.payload = {0, sequence, session};
  return fields;
}

// The record belongs to the caller, so a test can build it before arming the failure and keep its
// construction out of the sweep.
int Push(AudioMediaClientController& controller, uint64_t session, HostRecord& record) {
  return PushRecord([&](Vantu::Stream* s) { return controller.PushStream(session, s); }, record);
}

// For pushes with no failure armed: the record is built inside the call, so in an armed stretch
// its construction would be swept too.
int Push(AudioMediaClientController& controller, uint64_t session, uint32_t source,
         uint64_t sequence) {
  HostRecord record(RecordOf(session, source, sequence));
  return Push(controller, session, record);
}

// The session is registered, starts with `outputs`, and delivers.
void ExpectWorks(AudioMediaClientController& controller, uint64_t session, Collector& collector,
                 Outputs outputs) {
  // A start is refused when another session holds one of the outputs, so calls for different
  // sessions must name different ones. A failed ASSERT leaves only this helper, and the caller
  // runs on.
  ASSERT_EQ(controller.StartAudioMediaClient(session, 0, 0, outputs), ResultOk);
  Outputs held;
  ASSERT_EQ(controller.GetAudioOutList(session, held), ResultOk);
  EXPECT_EQ(held, outputs);
  // The collector is shared between sessions and its count only grows, so the wait is for one more
  // than now: after S delivered one record, T's call waits for two.
  const size_t before = collector.Count();
  ASSERT_EQ(Push(controller, session, 0x51, 77), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(before + 1));
}

// T is added before the failure is armed, so the pass also shows that a failed add of S leaves the
// entry beside it working.
TEST(ControllerAllocationTest, AddAudioMediaClient_NoMemoryOrThrow_RegistersNothing) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    // Declared before the controller and therefore destroyed after it, because a running client
    // may call the collector until the controller is gone.
    Collector collector;
    AudioMediaClientController controller;
    ASSERT_EQ(controller.AddAudioMediaClient(T, &collector), ResultOk);
    FailNthAllocation(nth);
    int result = -1;
    bool threw = false;
    try {
      result = controller.AddAudioMediaClient(S, &collector);
    } catch (const std::bad_alloc&) {
      threw = true;  // the session map's own insertion
    }
    // Disarmed before the first check, since the checks build lists and messages that allocate as
    // well.
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_TRUE(threw || result == ResultNoMemory) << "allocation " << nth << ": " << result;
      // This lookup is what proves that nothing was registered. The add that follows could not,
      // because adding an id that is already there returns ResultOk too.
      EXPECT_EQ(controller.GetAudioMediaClient(S, nullptr), ResultNotFound);
      ASSERT_EQ(controller.AddAudioMediaClient(S, &collector), ResultOk);
    } else {
      ASSERT_FALSE(threw);
      ASSERT_EQ(result, ResultOk);
    }
    ExpectWorks(controller, S, collector, {Out(1)});
    ExpectWorks(controller, T, collector, {Out(2)});
  });
  ReportSweep("AddAudioMediaClient", points);
  EXPECT_GE(points, 4u);  // the client's parts and the session map's node
}

// S asks for three outputs, so the failure can strike when some of the work is already done.
// Whichever step it hits, S must neither run nor hold any of them.
TEST(ControllerAllocationTest, StartAudioMediaClient_FailedOrThrow_NotStarted_NothingHeld) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    AudioMediaClientController controller;
    ASSERT_EQ(controller.AddAudioMediaClient(S, &collector), ResultOk);
    ASSERT_EQ(controller.AddAudioMediaClient(T, &collector), ResultOk);
    // Built before the failure is armed, so the nodes of the caller's own list are not among the
    // allocations swept.
    Outputs outputs = {Out(1), Out(2), Out(3)};
    FailNthAllocation(nth);
    int result = -1;
    bool threw = false;
    try {
      result = controller.StartAudioMediaClient(S, 1, 0, outputs);
    } catch (const std::bad_alloc&) {
      threw = true;  // the output list's copy or the holdings map
    }
    const bool failed = DisarmAllocationFailure();
    if (!failed) {
      ASSERT_FALSE(threw);
      ASSERT_EQ(result, ResultOk);
      EXPECT_NE(controller.IsStartedAudioMediaClient(S), 0);
      // Ends this pass only; the checks below apply to a start that failed.
      return;
    }
    EXPECT_TRUE(threw || result == Vantu::ResultFailed) << "allocation " << nth << ": " << result;
    EXPECT_EQ(controller.IsStartedAudioMediaClient(S), 0);
    // No output is held by the session that did not start.
    Outputs one = {Out(2)};
    // T acts as the probe: its start would be refused if S still held Out(2), the middle output of
    // its list.
    EXPECT_EQ(controller.StartAudioMediaClient(T, 0, 0, one), ResultOk) << "allocation " << nth;
    // Gives Out(2) back, or the start of S with all three outputs below would be refused.
    controller.StopAudioMediaClient(T);
    ExpectWorks(controller, S, collector, outputs);
  });
  ReportSweep("StartAudioMediaClient", points);
  EXPECT_GE(points, 4u);  // the list's nodes, the holdings, the worker's state
}

// The partial stop reports no result, so a throw is its one sign of failure and must match the
// armed allocation exactly. Taking {2} from {1, 2, 3} leaves {1, 3}, and if either new node cannot
// be made, the list, the talk flag and the holding of Out(2) must all stay as they were.
TEST(ControllerAllocationTest, PartialStop_Throw_ChangesNothing) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    AudioMediaClientController controller;
    ASSERT_EQ(controller.AddAudioMediaClient(S, &collector), ResultOk);
    ASSERT_EQ(controller.AddAudioMediaClient(T, &collector), ResultOk);
    Outputs outputs = {Out(1), Out(2), Out(3)};
    ASSERT_EQ(controller.StartAudioMediaClient(S, 1, 1, outputs), ResultOk);
    Outputs stopped = {Out(2)};
    FailNthAllocation(nth);
    bool threw = false;
    try {
      controller.StopAudioMediaClient(S, 1, 0, stopped);
    } catch (const std::bad_alloc&) {
      threw = true;  // the list that the merge leaves
    }
    const bool failed = DisarmAllocationFailure();
    EXPECT_EQ(threw, failed) << "allocation " << nth;
    Outputs held;
    ASSERT_EQ(controller.GetAudioOutList(S, held), ResultOk);
    // S runs on in both branches, because even the completed stop leaves it two outputs and the
    // to-server flag.
    EXPECT_NE(controller.IsStartedAudioMediaClient(S), 0);
    EXPECT_EQ(controller.IsToServer(S), 1);
    // T's start shows who holds Out(2): it is refused while S has it and accepted once the stop
    // has released it.
    Outputs two = {Out(2)};
    if (failed) {
      EXPECT_EQ(held, outputs) << "allocation " << nth;
      EXPECT_EQ(controller.IsTalk(S), 1) << "allocation " << nth;
      EXPECT_EQ(controller.StartAudioMediaClient(T, 0, 0, two), Vantu::ResultFailed)
          << "allocation " << nth;
    } else {
      EXPECT_EQ(held, (Outputs{Out(1), Out(3)}));
      EXPECT_EQ(controller.IsTalk(S), 0);
      EXPECT_EQ(controller.StartAudioMediaClient(T, 0, 0, two), ResultOk);
    }
  });
  ReportSweep("partial StopAudioMediaClient", points);
  EXPECT_GE(points, 2u);  // one node per output that the merge keeps
}

TEST(ControllerAllocationTest, PushStream_NoMemory_RecordStaysWithHost) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    // The closed gate keeps the first delivery inside the collector, so later records pile up in
    // the inbox instead of being drained.
    collector.CloseGate();
    AudioMediaClientController controller;
    ASSERT_EQ(controller.AddAudioMediaClient(S, &collector), ResultOk);
    Outputs outputs = {Out(1)};
    ASSERT_EQ(controller.StartAudioMediaClient(S, 0, 0, outputs), ResultOk);
    ASSERT_EQ(Push(controller, S, 1, 0), ResultOk);
    // Waits until the first record has left the inbox. Otherwise the number of records queued
    // below would depend on timing.
    ASSERT_TRUE(collector.WaitInGate());
    // Four records fill the client's inbox, so the fifth makes it grow.
    ASSERT_EQ(Push(controller, S, 2, 1), ResultOk);
    ASSERT_EQ(Push(controller, S, 3, 2), ResultOk);
    ASSERT_EQ(Push(controller, S, 3, 3), ResultOk);
    ASSERT_EQ(Push(controller, S, 3, 4), ResultOk);
    HostRecord record(RecordOf(S, 3, 5));  // the test frees it unless accepted
    FailNthAllocation(nth);
    int result = -1;
    try {
      result = Push(controller, S, record);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "std::bad_alloc left PushStream at allocation " << nth;
    }
    const bool failed = DisarmAllocationFailure();
    // Unlike an add or a start, a push must turn every failed allocation into ResultNoMemory and
    // let no exception out to the host.
    EXPECT_EQ(result, failed ? ResultNoMemory : ResultOk) << "allocation " << nth;
    collector.OpenGate();
    // One record at the gate and four in the inbox make five; the swept record is the sixth only
    // if it was accepted.
    ASSERT_TRUE(collector.WaitForCount(failed ? 5 : 6));
    ASSERT_EQ(Push(controller, S, 3, 6), ResultOk);
    ASSERT_TRUE(collector.WaitForCount(failed ? 6 : 7));
  });
  ReportSweep("controller PushStream", points);
  EXPECT_GE(points, 1u);
}

TEST(ControllerAllocationTest, CopyAndAssignment_Throw_LeaveBothControllersWhole) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Collector collector;
    AudioMediaClientController source;
    ASSERT_EQ(source.AddAudioMediaClient(S, &collector), ResultOk);
    ASSERT_EQ(source.AddAudioMediaClient(T, &collector), ResultOk);
    Outputs outputs = {Out(1), Out(2)};
    ASSERT_EQ(source.StartAudioMediaClient(S, 0, 0, outputs), ResultOk);
    AudioMediaClientController target;
    // S + T is 30, an id the source does not have, so it tells the target's own entries from the
    // source's.
    ASSERT_EQ(target.AddAudioMediaClient(S + T, &collector), ResultOk);

    FailNthAllocation(nth);
    bool threw = false;
    try {
      // The sweep runs across both the copy and the assignment. The copy is destroyed at the end
      // of the block, and giving up its references must not stop the source's session.
      AudioMediaClientController copy(source);
      target = copy;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed = DisarmAllocationFailure();
    EXPECT_EQ(threw, failed) << "allocation " << nth;
    // The source is whole and its running session still delivers.
    Outputs held;
    ASSERT_EQ(source.GetAudioOutList(S, held), ResultOk);
    EXPECT_EQ(held, outputs);
    const size_t before = collector.Count();
    ASSERT_EQ(Push(source, S, 0x52, 1), ResultOk);
    ASSERT_TRUE(collector.WaitForCount(before + 1));
    // The target has either its own session (the assignment did not happen)
    // or the source's.
    if (failed) {
      EXPECT_EQ(target.GetAudioMediaClient(S + T, nullptr), ResultOk) << "allocation " << nth;
    } else {
      EXPECT_EQ(target.GetAudioMediaClient(S, nullptr), ResultOk);
      EXPECT_EQ(target.GetAudioMediaClient(S + T, nullptr), ResultNotFound);
    }
  });
  ReportSweep("controller copy and assignment", points);
  EXPECT_GE(points, 4u);
}

}  // namespace
}  // namespace VantuTest
