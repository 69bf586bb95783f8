// The session controller: registry, forwarding, output assignment, copies.
// Clients are reached only through the controller, as a host reaches them.
#include <Vantu/AudioMediaClientController.h>

#include <Vantu/Guid.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "client/ClientTestSupport.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::Collector;
using VantuTest::HostRecord;
using VantuTest::MakeId;
using VantuTest::PushRecord;
using VantuTest::TaggedFields;
using Outputs = std::list<Guid>;

// Checks the controller from the outside, by its result codes, flags, lists and deliveries, first
// alone and then with copies that share its clients. The fixture registers four sessions on one
// collector. Who holds an output is found by trying: Held starts the Probe session with it and
// stops that session again. A delivery is checked by reading the collector's count, pushing a
// record and waiting for one more. Tables of rows drive the conflict rule, the partial stops and
// the orders in which two controllers let go of a shared client.
Guid Out(uint32_t n) { return Guid{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }
// A, B and C ascend, since only their first number differs: 10, 11, 12. The partial stop rows
// depend on this order.
const Guid A = Out(0xA);
const Guid B = Out(0xB);
const Guid C = Out(0xC);

constexpr uint64_t S = 10;
constexpr uint64_t T = 20;
constexpr uint64_t U = 30;
// A session that only probes whether an output is free.
constexpr uint64_t Probe = 99;

// Returns the push's own result code without waiting for a delivery, so it serves for refused
// pushes as well. The id is the same for each record; only the payload tells them apart.
int Push(AudioMediaClientController& controller, uint64_t session, uint64_t sequence) {
  TaggedFields fields;
  fields.id = MakeId(0x77, 1);
  fields.payload = {0, sequence, session};
  HostRecord record(fields);
  return PushRecord([&](Stream* s) { return controller.PushStream(session, s); }, record);
}

// Tests leave Probe to Held. If a test started Probe itself, Held would release that session's
// outputs along the way.
class ControllerTest : public ::testing::Test {
 protected:
  // Registers the sessions without starting them, so a test begins with idle clients and no output
  // held.
  void SetUp() override {
    for (uint64_t id : {S, T, U, Probe})
      ASSERT_EQ(controller.AddAudioMediaClient(id, &collector), 0);
  }

  // Takes the list by value, so a test can write {A, B} in place while the controller is handed a
  // named list.
  int Start(uint64_t session, Outputs outputs, int talk = 0, int toServer = 0) {
    return controller.StartAudioMediaClient(session, talk, toServer, outputs);
  }
  // Takes away only the outputs and flags it is given, unlike the stop that has a session id as
  // its single argument.
  void PartialStop(uint64_t session, Outputs outputs, int talk = 0, int toServer = 0) {
    controller.StopAudioMediaClient(session, talk, toServer, outputs);
  }
  Outputs OutList(uint64_t session) {
    Outputs list;
    EXPECT_EQ(controller.GetAudioOutList(session, list), ResultOk);
    return list;
  }
  // Whether some session id holds `output`: a start of the probe session
  // that names it is refused exactly then. Leaves the probe stopped.
  bool Held(const Guid& output) {
    // Probe must be registered here. Otherwise the start returns ResultNotFound, which the next
    // check reports.
    const int result = Start(Probe, {output});
    EXPECT_TRUE(result == ResultOk || result == ResultFailed) << result;
    // Without this stop a free output would stay with Probe, and the next session to name it would
    // be refused.
    controller.StopAudioMediaClient(Probe);
    return result == ResultFailed;
  }
  bool Running(uint64_t session) {
    // The query has three outcomes: ResultNotFound, 0 for idle, or another value for running.
    // ResultNotFound is not 0 either, so without the check an unregistered session would pass for
    // a running one.
    const int started = controller.IsStartedAudioMediaClient(session);
    EXPECT_NE(started, ResultNotFound) << "session " << session << " not registered";
    return started != 0;
  }
  // A record reaches the session's client and is delivered.
  void ExpectDelivers(uint64_t session) {
    // Read before the push, because the record may be delivered before the next line runs.
    const size_t before = collector.Count();
    ASSERT_EQ(Push(controller, session, 1000 + before), ResultOk);
    EXPECT_TRUE(collector.WaitForCount(before + 1));
  }

  // Declared before the controller, so that it outlives the clients that call it.
  Collector collector;
  AudioMediaClientController controller;
};

// --- Registry and forwarding -----------------------------------------------

TEST_F(ControllerTest, AddTwice_KeepsTheFirstClientAndObserver) {
  Collector second;
  // The second add is ignored yet answers ResultOk, so a caller cannot tell from the result that
  // its observer was not taken.
  EXPECT_EQ(controller.AddAudioMediaClient(S, &second), ResultOk);
  ASSERT_EQ(Start(S, {}, 1), ResultOk);
  ExpectDelivers(S);
  EXPECT_EQ(second.Count(), 0u);
}

TEST_F(ControllerTest, AddSessionZero_RefusedNothingRegistered) {
  EXPECT_EQ(controller.AddAudioMediaClient(0, &collector), ResultInvalidParam);
  EXPECT_EQ(controller.GetAudioMediaClient(0, nullptr), ResultNotFound);
  EXPECT_EQ(controller.IsStartedAudioMediaClient(0), ResultNotFound);
}

// Registered with a null observer; the start fails in the client, after the
// entry took the new flags and list, and holds no output.
TEST_F(ControllerTest, AddNullObserver_StartFailsInTheClient) {
  constexpr uint64_t Silent = 40;
  ASSERT_EQ(controller.AddAudioMediaClient(Silent, nullptr), ResultOk);
  EXPECT_EQ(controller.GetAudioMediaClient(Silent, nullptr), ResultOk);
  // The flags 3 and 4 differ from each other and from the initial 0, so the checks below show that
  // both were stored, and not swapped.
  EXPECT_EQ(Start(Silent, {A}, 3, 4), ResultInvalidParam);
  EXPECT_EQ(controller.IsStartedAudioMediaClient(Silent), 0);
  EXPECT_EQ(controller.IsTalk(Silent), 3);
  EXPECT_EQ(controller.IsToServer(Silent), 4);
  EXPECT_EQ(OutList(Silent), Outputs{A});
  EXPECT_FALSE(Held(A));
}

TEST_F(ControllerTest, Queries_RegisteredAndUnregistered) {
  constexpr uint64_t Unknown = 12345;
  EXPECT_EQ(controller.GetAudioMediaClient(S, nullptr), ResultOk);
  EXPECT_EQ(controller.GetAudioMediaClient(Unknown, nullptr), ResultNotFound);
  EXPECT_EQ(controller.IsStartedAudioMediaClient(S), 0);
  EXPECT_EQ(controller.IsStartedAudioMediaClient(Unknown), ResultNotFound);
  // An unregistered id reads as flag 0, the same as a registered session with the flag off. Only
  // the lookup and the started query tell the two apart.
  EXPECT_EQ(controller.IsTalk(Unknown), 0);
  EXPECT_EQ(controller.IsToServer(Unknown), 0);
  EXPECT_EQ(Push(controller, Unknown, 1), ResultNotFound);
  EXPECT_EQ(Push(controller, S, 1), ResultNotStarted);
  // S is registered but idle, and the null record is still answered with ResultInvalidParam rather
  // than ResultNotStarted.
  EXPECT_EQ(controller.PushStream(S, nullptr), ResultInvalidParam);

  // Filled beforehand, so that clearing the list or adding to it would show.
  Outputs untouched = {C, C};
  EXPECT_EQ(controller.GetAudioOutList(Unknown, untouched), ResultNotFound);
  EXPECT_EQ(untouched, (Outputs{C, C}));

  // The flags are kept as given, 7 and -3, and not reduced to 0 or 1.
  ASSERT_EQ(Start(S, {A, B}, 7, -3), ResultOk);
  EXPECT_EQ(controller.GetAudioMediaClient(S, nullptr), ResultOk);
  EXPECT_NE(controller.IsStartedAudioMediaClient(S), 0);
  EXPECT_EQ(controller.IsTalk(S), 7);
  EXPECT_EQ(controller.IsToServer(S), -3);
  // Starts with an element that is not in the session's list, to show that the list is replaced
  // and not appended to.
  Outputs replaced = {C};
  EXPECT_EQ(controller.GetAudioOutList(S, replaced), ResultOk);
  EXPECT_EQ(replaced, (Outputs{A, B}));
  ExpectDelivers(S);
}

TEST_F(ControllerTest, Remove_DestroysTheClientEvenWhileRunning) {
  ASSERT_EQ(Start(S, {}, 7), ResultOk);
  ExpectDelivers(S);
  controller.RemoveAudioMediaClient(S);
  EXPECT_EQ(controller.GetAudioMediaClient(S, nullptr), ResultNotFound);
  // The start had set this flag to 7, so 0 shows that the entry went together with the client.
  EXPECT_EQ(controller.IsTalk(S), 0);
  EXPECT_EQ(Push(controller, S, 1), ResultNotFound);

  controller.RemoveAudioMediaClient(S);  // unregistered now: nothing happens
  controller.RemoveAudioMediaClient(777);
  ASSERT_EQ(Start(T, {}, 1), ResultOk);
  ExpectDelivers(T);

  // Added again: a fresh client with the new observer.
  Collector fresh;
  ASSERT_EQ(controller.AddAudioMediaClient(S, &fresh), ResultOk);
  EXPECT_EQ(controller.IsStartedAudioMediaClient(S), 0);
  ASSERT_EQ(Start(S, {}, 1), ResultOk);
  ASSERT_EQ(Push(controller, S, 5), ResultOk);
  EXPECT_TRUE(fresh.WaitForCount(1));
}

// Counts the calls that come after the controller's destructor returned.
class AfterDestructionObserver : public Collector {
 public:
  void OnStream(AudioMediaClient* client, Stream* record) override {
    // The flag is set by the test's thread while this call may come from a client's worker, which
    // is why both members are atomic.
    if (destroyed.load()) late.fetch_add(1);
    Collector::OnStream(client, record);
  }
  std::atomic<bool> destroyed{false};
  std::atomic<int> late{0};
};

// The first wait shows that each of the three clients is delivering. Then 60 more records are
// queued and the controller is destroyed at once. How many of them arrive is left open; none may
// arrive after the destructor has returned.
TEST(ControllerLifetimeTest, Destruction_StopsAndDestroysEveryClient) {
  AfterDestructionObserver observer;
  auto controller = std::make_unique<AudioMediaClientController>();
  // Added in an order that is not ascending, so the ids do not follow the order of adding.
  for (uint64_t id : {3u, 1u, 2u}) {
    ASSERT_EQ(controller->AddAudioMediaClient(id, &observer), ResultOk);
    Outputs none;
    ASSERT_EQ(controller->StartAudioMediaClient(id, 1, 0, none), ResultOk);
    ASSERT_EQ(Push(*controller, id, id), ResultOk);
  }
  ASSERT_TRUE(observer.WaitForCount(3));
  // Records still queued when the controller goes are discarded with their
  // clients; LeakSanitizer checks that clients and records are freed.
  for (uint64_t id : {1u, 2u, 3u}) {
    for (uint64_t i = 0; i < 20; ++i) ASSERT_EQ(Push(*controller, id, 100 * id + i), ResultOk);
  }
  controller.reset();
  // Set only after the reset has returned, because deliveries while the destructor is still
  // running are allowed.
  observer.destroyed.store(true);
  EXPECT_EQ(observer.late.load(), 0);
}

// --- Output assignment: the conflict rule ----------------------------------

enum class Holder { None, Self, Other, Removed };

// One row of the rule that a start is refused only when a different session id holds the output.
// What a session holds itself does not stand in its way, and a removed session still counts as a
// holder.
struct ConflictCase {
  const char* name;
  Holder holder;
  int holderTalk;  // flags of the holder's start: they must not matter
  int expected;
};

// gtest finds this by argument-dependent lookup and prints the row's name in its messages instead
// of the raw bytes.
void PrintTo(const ConflictCase& row, std::ostream* os) { *os << row.name; }

class ConflictTest : public ControllerTest, public ::testing::WithParamInterface<ConflictCase> {};

// In the HeldByOther row T starts with A, so the start of S returns ResultFailed: S stays idle, A
// is still held and T runs on. In the Free row S gets A, and now U is the one refused.
TEST_P(ConflictTest, StartOfSNamingA) {
  const ConflictCase& row = GetParam();
  switch (row.holder) {
    case Holder::None:
      break;
    case Holder::Self:
      ASSERT_EQ(Start(S, {A}, row.holderTalk), ResultOk);
      break;
    case Holder::Other:
      ASSERT_EQ(Start(T, {A}, row.holderTalk), ResultOk);
      break;
    case Holder::Removed:
      ASSERT_EQ(Start(T, {A}, row.holderTalk), ResultOk);
      // Removing T destroys its client but leaves A recorded under T's id, so S is refused
      // although no client uses the output.
      controller.RemoveAudioMediaClient(T);
      break;
  }

  EXPECT_EQ(Start(S, {A}, 1, 1), row.expected);
  if (row.expected == ResultOk) {
    EXPECT_TRUE(Running(S));
    EXPECT_TRUE(Held(A));
    EXPECT_EQ(Start(U, {A}), ResultFailed) << "S holds A now";
  } else {
    EXPECT_FALSE(Running(S));
    EXPECT_TRUE(Held(A)) << "the holder keeps A";
  }
  if (row.holder == Holder::Other) {
    EXPECT_TRUE(Running(T));
  }
  if (row.holder == Holder::Removed) {
    // Held under the removed id until a stop of that id releases it.
    controller.StopAudioMediaClient(T);
    EXPECT_FALSE(Held(A));
    EXPECT_EQ(Start(S, {A}), ResultOk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConflictTest,
    ::testing::Values(ConflictCase{"Free", Holder::None, 0, ResultOk},
                      ConflictCase{"HeldBySelf", Holder::Self, 0, ResultOk},
                      ConflictCase{"HeldByOther", Holder::Other, 0, ResultFailed},
                      ConflictCase{"HeldByOtherTalking", Holder::Other, 1, ResultFailed},
                      ConflictCase{"HeldByRemoved", Holder::Removed, 0, ResultFailed}),
    CaseName());

TEST_F(ControllerTest, StartOfUnregisteredId_ReleasesItsHoldings) {
  ASSERT_EQ(Start(T, {A}), ResultOk);
  controller.RemoveAudioMediaClient(T);
  ASSERT_TRUE(Held(A));
  // The start fails for want of a client, yet it gives up what the id still held. A refused start
  // is therefore also a release.
  EXPECT_EQ(Start(T, {A}), ResultNotFound);
  EXPECT_FALSE(Held(A));
}

TEST_F(ControllerTest, RemoveAll_LeavesHoldingsUntilStopAll) {
  ASSERT_EQ(Start(S, {A}), ResultOk);
  ASSERT_EQ(Start(T, {B}), ResultOk);
  controller.RemoveAllAudioMediaClient();
  ASSERT_EQ(controller.AddAudioMediaClient(U, &collector), ResultOk);
  ASSERT_EQ(controller.AddAudioMediaClient(Probe, &collector), ResultOk);
  // T no longer exists, but its holding of B does, and that is enough to refuse U.
  EXPECT_EQ(Start(U, {B}), ResultFailed);
  // Clears the holdings of ids that are no longer registered too, so U can take both outputs.
  controller.StopAllAudioMediaClient();
  EXPECT_EQ(Start(U, {A, B}), ResultOk);
}

TEST_F(ControllerTest, RefusedRestart_KeepsRunningAndItsListButReleasesItsOutputs) {
  ASSERT_EQ(Start(S, {A}, 1), ResultOk);
  ASSERT_EQ(Start(T, {B}), ResultOk);
  // The start lets go of the session's own outputs before it is refused over B, and the entry
  // keeps its old flags and list. Afterwards S still lists A without holding it, which is why U
  // can take A below.
  EXPECT_EQ(Start(S, {B}, 0, 1), ResultFailed);
  EXPECT_TRUE(Running(S));
  EXPECT_EQ(OutList(S), Outputs{A});
  EXPECT_EQ(controller.IsTalk(S), 1);
  EXPECT_EQ(controller.IsToServer(S), 0);
  EXPECT_EQ(Start(U, {A}), ResultOk) << "A was released by the refused start";
  EXPECT_TRUE(Running(T));
}

TEST_F(ControllerTest, Restart_ReplacesFlagsListAndHoldings) {
  ASSERT_EQ(Start(S, {A, B}, 5, 6), ResultOk);
  // The same start again succeeds, because the session's own holdings do not conflict with it.
  EXPECT_EQ(Start(S, {A, B}, 5, 6), ResultOk);
  EXPECT_TRUE(Held(A));
  EXPECT_TRUE(Held(B));
  ASSERT_EQ(Start(S, {C}, 0, 2), ResultOk);
  EXPECT_TRUE(Running(S));
  EXPECT_EQ(controller.IsTalk(S), 0);
  EXPECT_EQ(controller.IsToServer(S), 2);
  EXPECT_EQ(OutList(S), Outputs{C});
  EXPECT_FALSE(Held(A));
  EXPECT_FALSE(Held(B));
  EXPECT_TRUE(Held(C));
}

TEST_F(ControllerTest, OutputListedTwice_HeldOnceKeptTwice) {
  // The list keeps both entries while A is held once. A partial stop that names A once therefore
  // releases it, although an A remains in the list.
  ASSERT_EQ(Start(S, {A, A}), ResultOk);
  EXPECT_EQ(OutList(S), (Outputs{A, A}));
  EXPECT_TRUE(Held(A));
}

// --- Partial stops ------------------------------------------------------------

struct PartialCase {
  const char* name;
  Outputs started;
  int talk;
  int toServer;
  // The arguments of the partial stop. A flag argument of 0 leaves that flag as it is, while 1
  // clears it whether or not any outputs are named.
  Outputs stopped;
  int stopTalk;
  int stopToServer;
  // Compared apart from heldAfter, because the list is merged in order while holdings are released
  // by name, so the two can differ.
  Outputs left;
  // The client runs on as long as an output is left in the list or one of the flags is not 0.
  bool running;
  int talkAfter;
  int toServerAfter;
  std::vector<Guid> heldAfter;  // of A, B, C, the ones still held
};

void PrintTo(const PartialCase& row, std::ostream* os) { *os << row.name; }

class PartialStopTest : public ControllerTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialStopTest, ListFlagsHoldingsAndClient) {
  const PartialCase& row = GetParam();
  ASSERT_EQ(Start(S, row.started, row.talk, row.toServer), ResultOk);
  PartialStop(S, row.stopped, row.stopTalk, row.stopToServer);
  EXPECT_EQ(OutList(S), row.left);
  EXPECT_EQ(Running(S), row.running);
  EXPECT_EQ(controller.IsTalk(S), row.talkAfter);
  EXPECT_EQ(controller.IsToServer(S), row.toServerAfter);
  // Tries all three outputs, so one that is wrongly still held fails the row as well. Only Probe
  // is started and stopped for this, and S is left alone.
  for (const Guid& output : {A, B, C}) {
    bool expected = false;
    for (const Guid& held : row.heldAfter) expected = expected || held == output;
    EXPECT_EQ(Held(output), expected) << output.ToString();
  }
}

// The merge walks both lists once and expects them to ascend. From {A, B} without {A} it leaves
// {B}. From {B, A} without {A} it compares B with A, passes the smaller A of the stop list by and
// keeps both. From {A, B} without {B, A} it keeps A, drops B and never comes back for A. From {A,
// A} without {A} it pairs off one A and keeps the other. In each of these the named outputs are
// released all the same.
INSTANTIATE_TEST_SUITE_P(
    Rows, PartialStopTest,
    ::testing::Values(
        PartialCase{"EmptyListAndNoFlagsStops", {}, 0, 0, {}, 0, 0, {}, false, 0, 0, {}},
        PartialCase{"TalkOnlyStops", {}, 1, 0, {}, 1, 0, {}, false, 0, 0, {}},
        PartialCase{"ToServerLeftKeepsRunning", {}, 1, 1, {}, 1, 0, {}, true, 0, 1, {}},
        PartialCase{"ZeroArgumentsLeaveTheFlags", {A}, 5, 0, {A}, 0, 0, {}, true, 5, 0, {}},
        PartialCase{"OneOfTwoOutputs", {A, B}, 0, 0, {A}, 0, 0, {B}, true, 0, 0, {B}},
        PartialCase{"AllOutputsStops", {A, B}, 0, 0, {A, B}, 0, 0, {}, false, 0, 0, {}},
        PartialCase{"ListedTwiceNamedOnce", {A, A}, 0, 0, {A}, 0, 0, {A}, true, 0, 0, {}},
        PartialCase{"ListedTwiceNamedTwice", {A, A}, 0, 0, {A, A}, 0, 0, {}, false, 0, 0, {}},
        // Not ascending: the merge passes A by, the holding goes anyway.
        PartialCase{
            "DescendingListKeepsTheElement", {B, A}, 0, 0, {A}, 0, 0, {B, A}, true, 0, 0, {B}},
        PartialCase{
            "DescendingStopListKeepsTheElement", {A, B}, 0, 0, {B, A}, 0, 0, {A}, true, 0, 0, {}},
        PartialCase{"UnlistedOutputIgnored", {A}, 1, 0, {C}, 0, 0, {A}, true, 1, 0, {A}}),
    CaseName());

TEST_F(ControllerTest, PartialStopNamingAnotherSessionsOutput_LeavesItsHolder) {
  ASSERT_EQ(Start(S, {A}), ResultOk);
  ASSERT_EQ(Start(T, {B}), ResultOk);
  // A partial stop releases only what its own session holds, so naming B through S takes nothing
  // from T.
  PartialStop(S, {B});
  EXPECT_TRUE(Running(S));
  EXPECT_EQ(Start(U, {B}), ResultFailed);
  EXPECT_TRUE(Running(T));
}

TEST_F(ControllerTest, StopsOfUnregisteredIds_ReleaseWhatIsStillHeld) {
  ASSERT_EQ(Start(T, {A, B}), ResultOk);
  controller.RemoveAudioMediaClient(T);
  // Even without a client, a partial stop releases just the outputs it names, so B waits for the
  // whole stop below.
  PartialStop(T, {A});
  EXPECT_FALSE(Held(A));
  EXPECT_TRUE(Held(B));
  controller.StopAudioMediaClient(T);
  EXPECT_FALSE(Held(B));
}

TEST_F(ControllerTest, WholeStop_ClearsFlagsListAndHoldings) {
  ASSERT_EQ(Start(S, {A, B}, 4, 4), ResultOk);
  controller.StopAudioMediaClient(S);
  EXPECT_FALSE(Running(S));
  EXPECT_EQ(controller.IsTalk(S), 0);
  EXPECT_EQ(controller.IsToServer(S), 0);
  EXPECT_EQ(OutList(S), Outputs{});
  EXPECT_FALSE(Held(A));
  EXPECT_FALSE(Held(B));
  // The answer is ResultNotStarted and not ResultNotFound: a stop leaves the session registered,
  // and it can be started again.
  EXPECT_EQ(Push(controller, S, 1), ResultNotStarted);
  ASSERT_EQ(Start(S, {}, 1), ResultOk);
  ExpectDelivers(S);
}

// Differs from the stop of a single session, which also clears the flags and the list. Here only
// the clients and the holdings go, so afterwards a list may name outputs that its session does not
// hold.
TEST_F(ControllerTest, StopAll_StopsEveryClientKeepsFlagsAndLists) {
  ASSERT_EQ(Start(S, {A}, 3), ResultOk);
  ASSERT_EQ(Start(T, {B, C}, 0, 9), ResultOk);
  controller.StopAllAudioMediaClient();
  EXPECT_FALSE(Running(S));
  EXPECT_FALSE(Running(T));
  EXPECT_EQ(controller.IsTalk(S), 3);
  EXPECT_EQ(controller.IsToServer(T), 9);
  EXPECT_EQ(OutList(S), Outputs{A});
  EXPECT_EQ(OutList(T), (Outputs{B, C}));
  EXPECT_FALSE(Held(A));
  EXPECT_FALSE(Held(B));
  EXPECT_FALSE(Held(C));
}

// --- Copies and assignment -----------------------------------------------------
//
// Two controllers share session S's client. Each drops its reference in one
// of several ways, in either order. Until the last reference goes the other
// controller's entry must reach a live, running client (AddressSanitizer
// reports an entry left pointing to a destroyed one); once it goes, the client
// must be destroyed exactly once (AddressSanitizer reports a second
// destruction, LeakSanitizer a missing one).

enum class Made { Copied, Assigned };
// An assignment is a way to drop S because it replaces the target's entries. AssignOther also
// brings in a reference to another client, which must survive.
enum class Drop { Remove, RemoveAll, AssignEmpty, AssignOther, Destroy };

// The drops belong to a controller and not to a point in time: with sourceFirst false, `second` is
// carried out before `first`.
struct CopyCase {
  Made made;
  Drop first;   // how the source drops its reference
  Drop second;  // how the copy drops its reference
  bool sourceFirst;
};

// The result becomes part of a gtest test name, so it may hold only letters and digits, and each
// value needs a name of its own.
std::string DropName(Drop drop) {
  switch (drop) {
    case Drop::Remove:
      return "Remove";
    case Drop::RemoveAll:
      return "RemoveAll";
    case Drop::AssignEmpty:
      return "AssignEmpty";
    case Drop::AssignOther:
      return "AssignOther";
    case Drop::Destroy:
      return "Destroy";
  }
  return "?";
}

class CopyTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  // Makes `holder` let go of session S in the given way.
  void DropFrom(std::unique_ptr<AudioMediaClientController>& holder, Drop drop) {
    switch (drop) {
      case Drop::Remove:
        holder->RemoveAudioMediaClient(S);
        break;
      case Drop::RemoveAll:
        holder->RemoveAllAudioMediaClient();
        break;
      case Drop::AssignEmpty: {
        // A controller without sessions, so the assignment takes S away and puts nothing in its
        // place.
        const AudioMediaClientController empty;
        *holder = empty;
        break;
      }
      case Drop::AssignOther:
        *holder = other;
        break;
      case Drop::Destroy:
        holder.reset();
        // Returns early, because after the reset there is no controller left for the check below.
        return;
    }
    EXPECT_EQ(holder->GetAudioMediaClient(S, nullptr), ResultNotFound);
  }

  // Works for either holder with the one collector, because both reach the same client and a
  // client keeps its observer.
  void ExpectSessionServes(AudioMediaClientController& holder) {
    EXPECT_NE(holder.IsStartedAudioMediaClient(S), 0);
    const size_t before = collector.Count();
    ASSERT_EQ(Push(holder, S, before + 1), ResultOk);
    EXPECT_TRUE(collector.WaitForCount(before + 1));
  }

  // The collectors come before `other`, so they are destroyed after it and after the client it
  // holds.
  Collector collector;
  Collector otherCollector;
  AudioMediaClientController other;  // holds session U only
};

// Takes the row {Copied, Remove, Destroy, false} as follows: the copy is destroyed first, the
// source must still deliver, and then the source removes S. The client has to live through the
// first drop and go with the second.
TEST_P(CopyTest, ClientLivesUntilTheLastReferenceGoes) {
  const CopyCase& row = GetParam();
  ASSERT_EQ(other.AddAudioMediaClient(U, &otherCollector), ResultOk);

  auto source = std::make_unique<AudioMediaClientController>();
  ASSERT_EQ(source->AddAudioMediaClient(S, &collector), ResultOk);
  Outputs outputs = {A};
  ASSERT_EQ(source->StartAudioMediaClient(S, 1, 0, outputs), ResultOk);

  std::unique_ptr<AudioMediaClientController> copy;
  if (row.made == Made::Copied) {
    copy = std::make_unique<AudioMediaClientController>(*source);
  } else {
    copy = std::make_unique<AudioMediaClientController>();
    // Gives the target a session of its own, to show that the assignment discards old entries
    // instead of adding to them.
    ASSERT_EQ(copy->AddAudioMediaClient(T, &otherCollector), ResultOk);
    *copy = *source;
    EXPECT_EQ(copy->GetAudioMediaClient(T, nullptr), ResultNotFound) << "assignment replaces";
  }
  EXPECT_EQ(copy->IsTalk(S), 1);
  Outputs copied;
  EXPECT_EQ(copy->GetAudioOutList(S, copied), ResultOk);
  EXPECT_EQ(copied, outputs);
  ExpectSessionServes(*source);
  ExpectSessionServes(*copy);

  // References to the pointers and not to the controllers, because DropFrom may reset the pointer
  // it is given.
  std::unique_ptr<AudioMediaClientController>& firstHolder = row.sourceFirst ? source : copy;
  std::unique_ptr<AudioMediaClientController>& secondHolder = row.sourceFirst ? copy : source;
  // The choice goes with the holder: the source always uses `first` and the copy `second`,
  // whichever of them has its turn now.
  DropFrom(firstHolder, row.sourceFirst ? row.first : row.second);
  ExpectSessionServes(*secondHolder);
  DropFrom(secondHolder, row.sourceFirst ? row.second : row.first);

  // The session is gone from both; the other controller's session is intact.
  for (AudioMediaClientController* holder : {source.get(), copy.get()}) {
    // A holder that was destroyed is null here, and only the ones still alive can be asked.
    if (holder != nullptr) {
      EXPECT_EQ(Push(*holder, S, 1), ResultNotFound);
    }
  }
  // In the AssignOther rows the holders took a share of U's client, and `other` must still have
  // its own entry.
  EXPECT_EQ(other.GetAudioMediaClient(U, nullptr), ResultOk);
}

// Builds every combination: 2 ways to make the copy, 5 drops for each side and 2 orders give 100
// rows.
std::vector<CopyCase> AllCopyCases() {
  std::vector<CopyCase> cases;
  const Drop drops[] = {Drop::Remove, Drop::RemoveAll, Drop::AssignEmpty, Drop::AssignOther,
                        Drop::Destroy};
  for (Made made : {Made::Copied, Made::Assigned}) {
    for (Drop first : drops) {
      for (Drop second : drops) {
        for (bool sourceFirst : {true, false}) cases.push_back({made, first, second, sourceFirst});
      }
    }
  }
  return cases;
}

// All four fields go into the name, so no two rows share one, as gtest requires. An example is
// Copied_SourceRemove_CopyDestroy_CopyFirst.
std::string CopyCaseName(const CopyCase& c) {
  return std::string(c.made == Made::Copied ? "Copied" : "Assigned") + "_Source" +
         DropName(c.first) + "_Copy" + DropName(c.second) +
         (c.sourceFirst ? "_SourceFirst" : "_CopyFirst");
}

void PrintTo(const CopyCase& row, std::ostream* os) { *os << CopyCaseName(row); }

INSTANTIATE_TEST_SUITE_P(EveryOrder, CopyTest, ::testing::ValuesIn(AllCopyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& row) {
                           return CopyCaseName(row.param);
                         });

TEST_F(ControllerTest, SelfAssignment_ChangesNothing) {
  ASSERT_EQ(Start(S, {A}, 2), ResultOk);
  // The assignment goes through a reference because compilers may warn about a variable assigned
  // to itself by name.
  AudioMediaClientController& self = controller;
  // An assignment that dropped the target's entries before taking the source's would destroy the
  // very clients it is about to refer to.
  controller = self;
  EXPECT_TRUE(Running(S));
  EXPECT_EQ(controller.IsTalk(S), 2);
  EXPECT_EQ(OutList(S), Outputs{A});
  EXPECT_TRUE(Held(A));
  ExpectDelivers(S);
}

// Assigning a copy back to its source: the entries that go and the ones that
// come share the client, which must survive.
TEST_F(ControllerTest, AssignFromACopy_SharedClientSurvives) {
  ASSERT_EQ(Start(S, {A}, 1), ResultOk);
  AudioMediaClientController copy(controller);
  controller = copy;
  EXPECT_TRUE(Running(S));
  ExpectDelivers(S);
  // The same in the other direction, again with one client on both sides.
  copy = controller;
  EXPECT_NE(copy.IsStartedAudioMediaClient(S), 0);
}

// The target's own client for the same session id goes, and the target then
// reaches the source's.
TEST(ControllerCopyTest, AssignOverSameSessionId_DropsTheTargetsClient) {
  Collector first;
  Collector second;
  AudioMediaClientController source;
  AudioMediaClientController target;
  Outputs none;
  ASSERT_EQ(source.AddAudioMediaClient(S, &first), ResultOk);
  ASSERT_EQ(source.StartAudioMediaClient(S, 1, 0, none), ResultOk);
  ASSERT_EQ(target.AddAudioMediaClient(S, &second), ResultOk);
  ASSERT_EQ(target.StartAudioMediaClient(S, 1, 0, none), ResultOk);
  // Both controllers have S running, each with its own client and collector, so the collector that
  // gets the next record shows which client the target reaches.
  target = source;
  ASSERT_EQ(Push(target, S, 1), ResultOk);
  EXPECT_TRUE(first.WaitForCount(1));
  EXPECT_EQ(second.Count(), 0u);
}

// The bookkeeping is per copy, the client is one: a stop through the copy
// stops the client that the source sees, while the source keeps its flags,
// its list and its holdings.
TEST_F(ControllerTest, Copy_SeparateBookkeepingSharedClient) {
  ASSERT_EQ(Start(S, {A}, 1), ResultOk);
  AudioMediaClientController copy(controller);
  copy.StopAudioMediaClient(S);
  EXPECT_EQ(copy.IsTalk(S), 0);
  // Whether a session runs is asked of the shared client, while the flags, list and holdings
  // checked below are the controller's own.
  EXPECT_EQ(controller.IsStartedAudioMediaClient(S), 0) << "one client";
  EXPECT_EQ(controller.IsTalk(S), 1);
  EXPECT_EQ(OutList(S), Outputs{A});
  EXPECT_TRUE(Held(A));

  // Removing it from one copy leaves it running for the other.
  ASSERT_EQ(Start(S, {A}, 1), ResultOk);
  controller.RemoveAudioMediaClient(S);
  // The copy's flags are still cleared from its stop, yet S counts as started, because the restart
  // through the other controller set the shared client going again.
  EXPECT_NE(copy.IsStartedAudioMediaClient(S), 0);
  ASSERT_EQ(Push(copy, S, 1), ResultOk);
  EXPECT_TRUE(collector.WaitForCount(1));
}

}  // namespace
}  // namespace Vantu
