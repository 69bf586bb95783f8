// The controller under several host threads at once. Each test is bounded
// in rounds and records, ends by itself, and waits on conditions only.
#include <Vantu/AudioMediaClientController.h>

#include <Vantu/Guid.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "client/ClientTestSupport.h"
#include "client/ConcurrencyTestSupport.h"
#include "support/Rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::HostRecord;
using VantuTest::Ledger;
using VantuTest::ProducerLog;
using VantuTest::PushRecord;
using VantuTest::TaggedFields;
using Outputs = std::list<Guid>;

// Producers push through the controller into three sessions while a control
// thread stops, restarts, removes and re-adds them. Every accepted record is
// delivered once in push order for its source, or discarded with its client
// or at its worker's end; no OnStream follows a returned stop or removal.
TEST(ControllerConcurrencyTest, ProducersAndSessionLifecycles_EveryRecordAccountedFor) {
  VantuTest::Watchdog watchdog("controller producers and lifecycles");
  constexpr uint64_t Sessions = 3;
  constexpr uint64_t ProducersPerSession = 2;
  constexpr uint64_t Limit = 15000;
  constexpr int Cycles = 90;
  constexpr uint64_t PushesPerState = 600;

  Ledger ledger;
  AudioMediaClientController controller;
  Outputs none;
  for (uint64_t s = 1; s <= Sessions; ++s) {
    ASSERT_EQ(controller.AddAudioMediaClient(s, &ledger), ResultOk);
    ASSERT_EQ(controller.StartAudioMediaClient(s, 1, 0, none), ResultOk);
  }

  std::atomic<bool> stop{false};
  VantuTest::Progress progress;
  // logs[(s - 1) * ProducersPerSession + p]
  std::vector<ProducerLog> logs(Sessions * ProducersPerSession);
  std::vector<std::thread> producers;
  for (uint64_t s = 1; s <= Sessions; ++s) {
    for (uint64_t p = 0; p < ProducersPerSession; ++p) {
      producers.emplace_back([&, s, p] {
        VantuTest::Produce([&controller, s](Stream* r) { return controller.PushStream(s, r); }, p,
                           s, Limit, stop, logs[(s - 1) * ProducersPerSession + p], progress);
      });
    }
  }

  auto start = [&](uint64_t s) {
    VantuTest::StartAndAwaitDelivery(ledger, s, progress, Sessions * ProducersPerSession, [&] {
      return controller.StartAudioMediaClient(s, 1, 0, none);
    });
  };
  for (int cycle = 0; cycle < Cycles; ++cycle) {
    progress.WaitForAttempts(progress.attempts.load(), PushesPerState,
                             Sessions * ProducersPerSession);
    const uint64_t s = static_cast<uint64_t>(cycle) % Sessions + 1;
    switch ((cycle / static_cast<int>(Sessions)) % 6) {
      case 0:
        controller.StopAudioMediaClient(s);
        ledger.SetClosed(s, true);
        break;
      case 1:
      case 4:
        start(s);
        break;
      case 2:
        controller.RemoveAudioMediaClient(s);
        ledger.SetClosed(s, true);
        break;
      case 3:
        EXPECT_EQ(controller.AddAudioMediaClient(s, &ledger), ResultOk);
        break;
      case 5:
        // Stops the talk flag, the only thing left: the client stops.
        controller.StopAudioMediaClient(s, 1, 0, none);
        ledger.SetClosed(s, true);
        start(s);
        break;
    }
  }
  stop.store(true);
  for (std::thread& t : producers) t.join();
  controller.StopAllAudioMediaClient();
  for (uint64_t s = 1; s <= Sessions; ++s) ledger.SetClosed(s, true);

  EXPECT_EQ(ledger.lateCalls.load(), 0) << "OnStream after a stop or removal had returned";
  EXPECT_EQ(ledger.outOfOrder.load(), 0) << "a record out of push order, or twice";
  EXPECT_GT(ledger.Total(), 0u);
  RecordProperty("pushed", std::to_string(progress.attempts.load()));
  RecordProperty("delivered", std::to_string(ledger.Total()));
  const VantuTest::DeliveredMap delivered = ledger.Delivered();
  for (uint64_t s = 1; s <= Sessions; ++s) {
    for (uint64_t p = 0; p < ProducersPerSession; ++p) {
      VantuTest::CheckDelivered(delivered, s, p, logs[(s - 1) * ProducersPerSession + p]);
    }
  }
}

// Two threads start two sessions that name the same output at the same
// moment: the check and the recording are one step, so exactly one wins.
TEST(ControllerConcurrencyTest, TwoStartsNamingOneOutput_ExactlyOneSucceeds) {
  VantuTest::Watchdog watchdog("two starts, one output");
  constexpr int Rounds = 100;
  const Guid output{0x5151, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Ledger ledger;
  AudioMediaClientController controller;
  ASSERT_EQ(controller.AddAudioMediaClient(1, &ledger), ResultOk);
  ASSERT_EQ(controller.AddAudioMediaClient(2, &ledger), ResultOk);

  int wins[3] = {0, 0, 0};
  for (int round = 0; round < Rounds; ++round) {
    int results[3] = {-1, -1, -1};
    VantuTest::Rendezvous ready(2);
    auto starter = [&](uint64_t session) {
      Outputs outputs = {output};
      ready.ArriveAndWait();
      results[session] = controller.StartAudioMediaClient(session, 0, 0, outputs);
    };
    std::thread first(starter, 1);
    std::thread second(starter, 2);
    first.join();
    second.join();

    const bool oneWon = (results[1] == ResultOk && results[2] == ResultFailed) ||
                        (results[1] == ResultFailed && results[2] == ResultOk);
    ASSERT_TRUE(oneWon) << "round " << round << ": " << results[1] << ", " << results[2];
    const uint64_t winner = results[1] == ResultOk ? 1 : 2;
    const uint64_t loser = 3 - winner;
    ++wins[winner];
    EXPECT_NE(controller.IsStartedAudioMediaClient(winner), 0);
    EXPECT_EQ(controller.IsStartedAudioMediaClient(loser), 0);
    controller.StopAudioMediaClient(1);
    controller.StopAudioMediaClient(2);
  }
  RecordProperty("wins", std::to_string(wins[1]) + ":" + std::to_string(wins[2]));
}

// Counts deliveries, for tests that only need to see that records arrive.
class CountingObserver : public AudioMediaClientObserver {
 public:
  CountingObserver() = default;
  CountingObserver(const CountingObserver&) = delete;
  CountingObserver& operator=(const CountingObserver&) = delete;
  virtual ~CountingObserver() = default;
  void OnStream(AudioMediaClient* /*client*/, Stream* /*record*/) override { count.fetch_add(1); }
  std::atomic<uint64_t> count{0};
};

// `a = b` and `b = a` at once, while a thread pushes into each, round after
// round: no deadlock (one controller lock at a time), and the clients that
// the assignments drop are destroyed exactly once (AddressSanitizer,
// LeakSanitizer) while the ones still referred to keep serving.
TEST(ControllerConcurrencyTest, CrossAssignment_NoDeadlockClientsSurviveWhileReferred) {
  VantuTest::Watchdog watchdog("cross assignment");
  constexpr int Rounds = 150;
  CountingObserver observer;
  AudioMediaClientController a;
  AudioMediaClientController b;
  Outputs none;

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> accepted{0};
  auto pusher = [&](AudioMediaClientController& controller) {
    for (uint64_t i = 0; !stop.load(); ++i) {
      TaggedFields fields;
      fields.payload.sequence = i;
      HostRecord record(fields);
      const uint64_t session = i % 2 + 1;
      if (PushRecord([&](Stream* s) { return controller.PushStream(session, s); }, record) ==
          ResultOk) {
        accepted.fetch_add(1);
      }
    }
  };
  std::thread pushA(pusher, std::ref(a));
  std::thread pushB(pusher, std::ref(b));

  VantuTest::Rendezvous sync(3);
  std::atomic<bool> done{false};
  auto assigner = [&](AudioMediaClientController& target, const AudioMediaClientController& from) {
    for (;;) {
      sync.ArriveAndWait();  // the round is set up
      if (done.load()) return;
      target = from;
      sync.ArriveAndWait();  // the round is over
    }
  };
  std::thread ab(assigner, std::ref(a), std::cref(b));
  std::thread ba(assigner, std::ref(b), std::cref(a));

  for (int round = 0; round < Rounds; ++round) {
    // Session 1 in a, session 2 in b, each running (an existing entry, maybe
    // shared with the other controller, stays as it is).
    EXPECT_EQ(a.AddAudioMediaClient(1, &observer), ResultOk);
    EXPECT_EQ(a.StartAudioMediaClient(1, 1, 0, none), ResultOk);
    EXPECT_EQ(b.AddAudioMediaClient(2, &observer), ResultOk);
    EXPECT_EQ(b.StartAudioMediaClient(2, 1, 0, none), ResultOk);
    sync.ArriveAndWait();
    sync.ArriveAndWait();
    // Whatever the interleaving, each controller ends with a copy of some
    // state that held a running session, and every entry serves.
    for (AudioMediaClientController* controller : {&a, &b}) {
      int registered = 0;
      for (uint64_t session : {1u, 2u}) {
        if (controller->GetAudioMediaClient(session, nullptr) != ResultOk) continue;
        ++registered;
        EXPECT_NE(controller->IsStartedAudioMediaClient(session), 0);
        TaggedFields fields;
        HostRecord record(fields);
        EXPECT_EQ(PushRecord([&](Stream* s) { return controller->PushStream(session, s); }, record),
                  ResultOk);
      }
      EXPECT_GE(registered, 1);
    }
  }
  done.store(true);
  sync.ArriveAndWait();
  ab.join();
  ba.join();
  stop.store(true);
  pushA.join();
  pushB.join();
  EXPECT_GT(accepted.load(), 0u);
}

}  // namespace
}  // namespace Vantu
