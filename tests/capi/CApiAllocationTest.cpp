// Every allocation of the C interface's operations failed in turn, through
// the shared library as a C host calls it. No exception may come out (a
// std::bad_alloc of the controller's containers or of the interface's own
// bookkeeping is answered VANTU_RESULT_NO_MEMORY); the failed operation has
// changed nothing, leaks nothing (LeakSanitizer in the sanitizer tree) and
// the handle works afterwards.
#include <Vantu/vantu.h>

#include "support/FailingAllocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace VantuTest {
namespace {

// Two distinct session ids, so that a test can tell which session a record reached or which one
// holds an output.
constexpr uint64_t S = 10;
constexpr uint64_t T = 20;

// An id that is zero except for Data1, so different numbers give different outputs and a test can
// recognise one by reading Data1 alone.
VantuGuid Out(uint32_t n) {
  VantuGuid guid{};
  guid.Data1 = n;
  return guid;
}

// What the C callback of a session received.
struct Received {
  // Guards `sessions`, which the callback appends to while a test waits or reads.
  std::mutex mutex;
  std::condition_variable changed;
  // One session id per delivered record, in order of arrival. It is not cleared between checks, so
  // a waiter counts from the size it saw before its push.
  std::vector<uint64_t> sessions;

  // Waits until at least `count` records have arrived in total, counting those that came before
  // the call. Returns false after 20 seconds, so a lost delivery fails the test instead of hanging
  // it.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return sessions.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.size();
  }
};

// `user` must point to a live Received whenever a record is delivered. Only the session id is
// kept; the record itself is not looked at.
void OnSessionRecord(void* user, uint64_t sessionId, VantuStream*) {
  auto* received = static_cast<Received*>(user);
  std::lock_guard<std::mutex> lock(received->mutex);
  received->sessions.push_back(sessionId);
  received->changed.notify_all();
}

// Pushes one record of vantu_record_alloc, released here when refused.
int Push(VantuController* controller, uint64_t session) {
  // The 4 bytes beyond the header are the payload that dataSize announces below, so the two
  // numbers must change together.
  VantuStream* record = vantu_record_alloc(VANTU_STREAM_HEADER_SIZE + 4);
  if (record == nullptr) return VANTU_RESULT_NO_MEMORY;
  record->magic = VANTU_STREAM_MAGIC;
  record->mediaType = VANTU_MEDIA_TYPE_AUDIO;
  record->encoded = 1;
  record->dataSize = 4;
  const int result = vantu_controller_push_stream(controller, session, record);
  // An accepted record belongs to the controller from here on; freeing it on that path too would
  // release it twice.
  if (result != VANTU_RESULT_OK) vantu_record_free(record);
  return result;
}

// The session is registered, starts with `outputs` and delivers to
// `received` under its own id.
void ExpectWorks(VantuController* controller, uint64_t session, Received& received,
                 const std::vector<VantuGuid>& outputs) {
  // A failed ASSERT returns from this helper only, so the calling test goes on with its next
  // statement.
  ASSERT_EQ(vantu_controller_start(controller, session, 0, 0, outputs.data(), outputs.size()),
            VANTU_RESULT_OK);
  // One slot more than expected, so that a surplus output would show up in the count. With one
  // output, `count` goes in as 2, the room in `held`, and must come back as 1.
  std::vector<VantuGuid> held(outputs.size() + 1);
  size_t count = held.size();
  ASSERT_EQ(vantu_controller_get_audio_out_list(controller, session, held.data(), &count),
            VANTU_RESULT_OK);
  ASSERT_EQ(count, outputs.size());
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(vantu_guid_compare(&held[i], &outputs[i]), 0);
  // `received` may hold records of earlier checks and of the other session, so the wait is for one
  // more than now. After a first check has left one record, the second sees 1 here and waits for
  // 2.
  const size_t before = received.Count();
  ASSERT_EQ(Push(controller, session), VANTU_RESULT_OK);
  ASSERT_TRUE(received.WaitForCount(before + 1));
  // WaitForCount has released the mutex, so it is taken again for the read. The last entry is this
  // push's record because the tests push one record at a time and wait for it.
  std::lock_guard<std::mutex> lock(received.mutex);
  EXPECT_EQ(received.sessions.back(), session);
}

// A controller handle that the test ends on every path.
struct ControllerHandle {
  // Null when creation failed: a constructor cannot use ASSERT, so each test checks the handle
  // before it goes on.
  VantuController* handle = nullptr;
  ControllerHandle() {
    if (vantu_controller_new(&handle) != VANTU_RESULT_OK) handle = nullptr;
  }
  // Also runs with a null handle, after a failed creation or once a test has deleted the
  // controller itself and reset the field.
  ~ControllerHandle() { vantu_controller_delete(handle); }
  ControllerHandle(const ControllerHandle&) = delete;
  ControllerHandle& operator=(const ControllerHandle&) = delete;
};

// The three handle factories: each answers VANTU_RESULT_NO_MEMORY, leaving
// the caller's pointer as it was, or hands out a handle that works.
struct NewCase {
  const char* name;
  // Handles travel as void pointers so that one table serves three handle types. The functions of
  // a row must all cast to the same type, which the compiler cannot check.
  int (*make)(void** handle);
  void (*end)(void* handle);
  // Nonzero when the handle works.
  int (*works)(void* handle);
  // The allocations that make the handle and what is behind it.
  uint64_t points;
};

const NewCase newCases[] = {
    {"vantu_client_new",
     [](void** handle) { return vantu_client_new(reinterpret_cast<VantuClient**>(handle)); },
     [](void* handle) { vantu_client_delete(static_cast<VantuClient*>(handle)); },
     [](void* handle) {
       auto* client = static_cast<VantuClient*>(handle);
       // The handle works when a session id set through it reads back.
       return static_cast<int>(vantu_client_create(client, S) == VANTU_RESULT_OK &&
                               vantu_client_get_session_id(client) == S);
     },
     3},  // the handle, the client, its parts
    {"vantu_controller_new",
     [](void** handle) {
       return vantu_controller_new(reinterpret_cast<VantuController**>(handle));
     },
     [](void* handle) { vantu_controller_delete(static_cast<VantuController*>(handle)); },
     [](void* handle) {
       auto* controller = static_cast<VantuController*>(handle);
       // The null `user` is enough here because no record is pushed; OnSessionRecord would
       // dereference it on a delivery.
       return static_cast<int>(vantu_controller_add_client(controller, S, OnSessionRecord,
                                                           nullptr) == VANTU_RESULT_OK &&
                               vantu_controller_get_client(controller, S) == VANTU_RESULT_OK);
     },
     1},  // the handle: an empty controller allocates nothing more
    {"vantu_stream_mgr_new",
     [](void** handle) { return vantu_stream_mgr_new(reinterpret_cast<VantuStreamMgr**>(handle)); },
     [](void* handle) { vantu_stream_mgr_delete(static_cast<VantuStreamMgr*>(handle)); },
     [](void* handle) { return vantu_stream_mgr_is_empty(static_cast<VantuStreamMgr*>(handle)); },
     3},  // the handle, the manager, its parts
};

class CApiNewTest : public ::testing::TestWithParam<NewCase> {};

// Each pass lets the nth allocation of a single factory call fail. The answer of
// DisarmAllocationFailure, not the result code, decides which outcome to expect, so a failure that
// the factory hides is caught too.
TEST_P(CApiNewTest, NoMemory_LeavesThePointer_ElseTheHandleWorks) {
  const NewCase& row = GetParam();
  const uint64_t points = SweepAllocations([&](uint64_t nth) {
    DisarmAllocationFailure();
    // An address that no factory hands out. Starting from null could not tell a pointer left alone
    // from one that was reset to null.
    int sentinel = 0;
    void* handle = &sentinel;
    FailNthAllocation(nth);
    const int result = row.make(&handle);
    // Disarmed before any check, since the checks and their messages may allocate as well.
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, VANTU_RESULT_NO_MEMORY) << "allocation " << nth;
      EXPECT_EQ(handle, &sentinel) << "allocation " << nth;
      // There is nothing to end: `handle` still points at the sentinel.
      return;
    }
    ASSERT_EQ(result, VANTU_RESULT_OK);
    // EXPECT rather than ASSERT, so that the handle is ended even when it does not work; returning
    // here would leak it.
    EXPECT_NE(row.works(handle), 0);
    row.end(handle);
  });
  ReportSweep(row.name, points);
  // A lower bound, because the exact number may vary with the standard library. Fewer points would
  // mean that the sweep missed allocations it is meant to fail.
  EXPECT_GE(points, row.points);
}

INSTANTIATE_TEST_SUITE_P(Handles, CApiNewTest, ::testing::ValuesIn(newCases),
                         [](const ::testing::TestParamInfo<NewCase>& caseInfo) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which a new row's name must respect.
                           return std::string(caseInfo.param.name);
                         });

// T is registered before the failure is armed, so each pass also shows that an existing session
// survives a failed add of S. After a failure S must be unknown and a second add must succeed;
// both outcomes then meet in the same delivery checks.
TEST(CApiAllocationTest, AddClient_NoMemory_RegistersNothing_AndAddingAgainWorks) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    // Nothing may be armed during the set-up, or the failure could strike there instead of in the
    // call under test.
    DisarmAllocationFailure();
    Received received;
    // Declared after `received` and therefore destroyed first, while the Received that its
    // callbacks write to still exists. The other tests keep the same order.
    ControllerHandle controller;
    ASSERT_NE(controller.handle, nullptr);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, T, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    FailNthAllocation(nth);
    const int result =
        vantu_controller_add_client(controller.handle, S, OnSessionRecord, &received);
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, VANTU_RESULT_NO_MEMORY) << "allocation " << nth;
      EXPECT_EQ(vantu_controller_get_client(controller.handle, S), VANTU_RESULT_NOT_FOUND);
      // Nothing of the failed add is left to make this one a no-op.
      ASSERT_EQ(vantu_controller_add_client(controller.handle, S, OnSessionRecord, &received),
                VANTU_RESULT_OK);
    } else {
      ASSERT_EQ(result, VANTU_RESULT_OK);
    }
    // The two sessions use different outputs because S still holds Out(1) when T starts, and an
    // output held by another session is refused.
    ExpectWorks(controller.handle, S, received, {Out(1)});
    ExpectWorks(controller.handle, T, received, {Out(2)});
  });
  ReportSweep("vantu_controller_add_client", points);
  EXPECT_GE(points, 5u);  // the observer, its entry, the client's parts, the session's node
}

// A failed start must leave S stopped and without outputs. The test looks at this from both sides:
// T must be able to take one of the outputs, and S must then be able to start with all of them.
TEST(CApiAllocationTest, Start_NoMemoryOrFailed_NotStarted_NothingHeld) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Received received;
    ControllerHandle controller;
    ASSERT_NE(controller.handle, nullptr);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, S, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, T, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    // Several outputs, so that a failure can also strike after part of the work for the list is
    // done.
    const std::vector<VantuGuid> outputs = {Out(1), Out(2), Out(3)};
    FailNthAllocation(nth);
    const int result =
        vantu_controller_start(controller.handle, S, 1, 0, outputs.data(), outputs.size());
    const bool failed = DisarmAllocationFailure();
    if (!failed) {
      ASSERT_EQ(result, VANTU_RESULT_OK);
      EXPECT_NE(vantu_controller_is_started(controller.handle, S), 0);
      return;
    }
    // VANTU_RESULT_FAILED: the client's worker could not be started.
    EXPECT_TRUE(result == VANTU_RESULT_NO_MEMORY || result == VANTU_RESULT_FAILED)
        << "allocation " << nth << ": " << result;
    EXPECT_EQ(vantu_controller_is_started(controller.handle, S), 0);
    // T can start on Out(2) only if the failed start of S did not keep it.
    const VantuGuid two = Out(2);
    EXPECT_EQ(vantu_controller_start(controller.handle, T, 0, 0, &two, 1), VANTU_RESULT_OK)
        << "allocation " << nth;
    // Gives Out(2) back; while T held it, the start of S on all three outputs below would be
    // refused.
    vantu_controller_stop(controller.handle, T);
    ExpectWorks(controller.handle, S, received, outputs);
  });
  ReportSweep("vantu_controller_start", points);
  EXPECT_GE(points, 4u);  // the C array's list, its copy, the holdings, the worker
}

// S holds two outputs and talks, and the stop under test ends the talk and gives back one output.
// A failure must leave both parts as they were, not just one of them.
TEST(CApiAllocationTest, StopPartial_NoMemory_ChangesNothing) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Received received;
    ControllerHandle controller;
    ASSERT_NE(controller.handle, nullptr);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, S, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, T, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    const VantuGuid both[] = {Out(1), Out(2)};
    ASSERT_EQ(vantu_controller_start(controller.handle, S, 1, 0, both, 2), VANTU_RESULT_OK);
    FailNthAllocation(nth);
    // The count of 1 limits the stop to the first element of `both`, Out(1). Out(2) stays with S
    // even on success.
    const int result = vantu_controller_stop_partial(controller.handle, S, 1, 0, both, 1);
    const bool failed = DisarmAllocationFailure();
    // The room in `held` on the way in, the number of outputs held on the way out: 2 after a
    // failed stop, 1 after a successful one.
    size_t count = 2;
    VantuGuid held[2];
    ASSERT_EQ(vantu_controller_get_audio_out_list(controller.handle, S, held, &count),
              VANTU_RESULT_OK);
    // Holds for both outcomes, since a successful stop still leaves S with Out(2).
    EXPECT_NE(vantu_controller_is_started(controller.handle, S), 0);
    if (failed) {
      EXPECT_EQ(result, VANTU_RESULT_NO_MEMORY) << "allocation " << nth;
      EXPECT_EQ(count, 2u);
      EXPECT_EQ(vantu_controller_is_talk(controller.handle, S), 1);
      // Output 1 is still held by S.
      EXPECT_EQ(vantu_controller_start(controller.handle, T, 0, 0, both, 1), VANTU_RESULT_FAILED);
    } else {
      ASSERT_EQ(result, VANTU_RESULT_OK);
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(vantu_controller_is_talk(controller.handle, S), 0);
      // T getting Out(1) shows that the stop really released it, beyond shortening the list that S
      // reports.
      EXPECT_EQ(vantu_controller_start(controller.handle, T, 0, 0, both, 1), VANTU_RESULT_OK);
    }
  });
  ReportSweep("vantu_controller_stop_partial", points);
  EXPECT_GE(points, 2u);  // the C array's list, the merge's list
}

TEST(CApiAllocationTest, GetAudioOutList_NoMemory_LeavesCountAndArray) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Received received;
    ControllerHandle controller;
    ASSERT_NE(controller.handle, nullptr);
    ASSERT_EQ(vantu_controller_add_client(controller.handle, S, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    const VantuGuid both[] = {Out(1), Out(2)};
    ASSERT_EQ(vantu_controller_start(controller.handle, S, 0, 0, both, 2), VANTU_RESULT_OK);
    // Out(9) is not held by the session, so a write into the array by a failed call would show.
    // The array also has room for more than the two outputs, so lack of space plays no part.
    VantuGuid held[3] = {Out(9), Out(9), Out(9)};
    size_t count = 3;
    FailNthAllocation(nth);
    const int result = vantu_controller_get_audio_out_list(controller.handle, S, held, &count);
    const bool failed = DisarmAllocationFailure();
    if (failed) {
      EXPECT_EQ(result, VANTU_RESULT_NO_MEMORY) << "allocation " << nth;
      EXPECT_EQ(count, 3u);
      EXPECT_EQ(held[0].Data1, 9u);
    } else {
      ASSERT_EQ(result, VANTU_RESULT_OK);
      EXPECT_EQ(count, 2u);
      // The second place must hold Out(2): the list comes back in the order given to the start.
      EXPECT_EQ(held[1].Data1, 2u);
    }
  });
  ReportSweep("vantu_controller_get_audio_out_list", points);
  EXPECT_GE(points, 2u);  // one list node per output
}

// One armed failure covers two calls: when the copy gets through, the count runs on into the
// assignment. Whichever call fails, the source must still deliver and the target must hold one
// complete set of sessions, its own or the source's.
TEST(CApiAllocationTest, CopyAndAssign_NoMemory_LeaveEveryHandleWhole) {
  const uint64_t points = SweepAllocations([](uint64_t nth) {
    DisarmAllocationFailure();
    Received received;
    ControllerHandle source;
    ControllerHandle target;
    ASSERT_NE(source.handle, nullptr);
    ASSERT_NE(target.handle, nullptr);
    ASSERT_EQ(vantu_controller_add_client(source.handle, S, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    ASSERT_EQ(vantu_controller_add_client(target.handle, T, OnSessionRecord, &received),
              VANTU_RESULT_OK);
    const VantuGuid one = Out(1);
    ASSERT_EQ(vantu_controller_start(source.handle, S, 0, 0, &one, 1), VANTU_RESULT_OK);

    VantuController* copy = nullptr;
    FailNthAllocation(nth);
    const int copied = vantu_controller_copy(source.handle, &copy);
    // Without a copy the assignment takes the source directly, so that the target's state can be
    // checked in every pass.
    const int assigned = copied == VANTU_RESULT_OK
                             ? vantu_controller_assign(target.handle, copy)
                             : vantu_controller_assign(target.handle, source.handle);
    const bool failed = DisarmAllocationFailure();
    EXPECT_TRUE(copied == VANTU_RESULT_OK || copied == VANTU_RESULT_NO_MEMORY) << copied;
    EXPECT_TRUE(assigned == VANTU_RESULT_OK || assigned == VANTU_RESULT_NO_MEMORY) << assigned;
    // A failure that was hit must show in one of the two results, and neither call may report one
    // that was not hit.
    EXPECT_EQ(failed, copied != VANTU_RESULT_OK || assigned != VANTU_RESULT_OK)
        << "allocation " << nth;
    if (copied != VANTU_RESULT_OK) {
      EXPECT_EQ(copy, nullptr);
    }
    // Deleted before the target is used, so the target has to work without the copy it was
    // assigned from. `copy` is null here when copying failed.
    vantu_controller_delete(copy);

    // The source is whole and delivers; the target has either its own
    // session (assignment failed) or the source's, which delivers through
    // the callback it was added with.
    ExpectWorks(source.handle, S, received, {one});
    if (assigned == VANTU_RESULT_OK) {
      // Assignment replaces the target's sessions rather than adding to them, so T is gone.
      EXPECT_EQ(vantu_controller_get_client(target.handle, T), VANTU_RESULT_NOT_FOUND);
      // With the source deleted as well, the delivery below can come only from the target's own
      // session.
      vantu_controller_delete(source.handle);
      // Keeps the destructor of `source` from deleting the controller a second time.
      source.handle = nullptr;
      const size_t before = received.Count();
      // Pushed without a start on the target: the session has to deliver in the state that the
      // assignment gave it.
      ASSERT_EQ(Push(target.handle, S), VANTU_RESULT_OK);
      ASSERT_TRUE(received.WaitForCount(before + 1));
    } else {
      ExpectWorks(target.handle, T, received, {Out(2)});
    }
  });
  ReportSweep("vantu_controller_copy and vantu_controller_assign", points);
  EXPECT_GE(points, 4u);  // the handle, the observer map's node, the session map's, the holdings'
}

TEST(CApiAllocationTest, RecordAlloc_NoMemory_IsNull) {
  FailNthAllocation(1);
  VantuStream* record = vantu_record_alloc(VANTU_STREAM_HEADER_SIZE);
  // True proves that the allocation was reached and failed, so the null below has no other cause.
  EXPECT_TRUE(DisarmAllocationFailure());
  EXPECT_EQ(record, nullptr);
  // Passes the null on purpose: a host may free the result without checking it.
  vantu_record_free(record);
}

}  // namespace
}  // namespace VantuTest
