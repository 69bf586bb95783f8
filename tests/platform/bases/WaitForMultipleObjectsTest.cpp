#include <Vantu/WaitForMultipleObjects.h>

#include <Vantu/Event.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "WaitHelpers.h"
#include "support/Rendezvous.h"

namespace {

using Vantu::Event;
using Vantu::WaitFailed;
using Vantu::WaitForMultipleObjects;
using Vantu::WaitObject0;
using Vantu::WaitTimeout;
using VantuTest::MustSucceedMs;
using VantuTest::WaitUntil;

enum class Kind { Manual, Auto };

// A set of created events and their handles, in index order.
class Events {
 public:
  // At most 64 events, one bit each in the masks.
  Events(Kind kind, size_t count, uint64_t signalledMask = 0) {
    for (size_t i = 0; i < count; ++i) {
      events.push_back(std::make_unique<Event>());
      EXPECT_EQ(events.back()->Create(kind == Kind::Manual ? 1 : 0,
                                      static_cast<int>((signalledMask >> i) & 1), nullptr),
                1);
      handles.push_back(events.back()->GetHandle());
    }
  }

  Event& operator[](size_t i) { return *events[i]; }
  void* const* Handles() const { return handles.data(); }
  unsigned long Count() const { return static_cast<unsigned long>(handles.size()); }

  unsigned long WaitAny(unsigned long milliseconds) const {
    return WaitForMultipleObjects(Count(), Handles(), 0, milliseconds);
  }
  unsigned long WaitAll(unsigned long milliseconds) const {
    return WaitForMultipleObjects(Count(), Handles(), 1, milliseconds);
  }

  // Bit i set when event i is signalled.
  uint64_t SignalledMask() const {
    uint64_t mask = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      mask |= static_cast<uint64_t>(events[i]->IsSet() != 0 ? 1 : 0) << i;
    }
    return mask;
  }

 private:
  std::vector<std::unique_ptr<Event>> events;
  std::vector<void*> handles;
};

class WaitForMultipleObjectsTest : public ::testing::TestWithParam<Kind> {
 protected:
  Kind kind() const { return GetParam(); }
  bool autoReset() const { return GetParam() == Kind::Auto; }
};

INSTANTIATE_TEST_SUITE_P(EventKinds, WaitForMultipleObjectsTest,
                         ::testing::Values(Kind::Manual, Kind::Auto),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return param.param == Kind::Manual ? "ManualReset" : "AutoReset";
                         });

TEST_P(WaitForMultipleObjectsTest, WaitAny_ReturnsTheLowestSignalledIndex_AndClaimsOnlyThat) {
  struct Case {
    unsigned signalled;
    unsigned long expected;
  };
  const Case cases[] = {
      {0b0001, 0}, {0b0010, 1}, {0b1000, 3}, {0b0110, 1}, {0b1010, 1}, {0b1111, 0}, {0b1100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalled);
    Events events(kind(), 4, c.signalled);
    EXPECT_EQ(events.WaitAny(0), WaitObject0 + c.expected);
    const unsigned left = autoReset() ? c.signalled & ~(1u << c.expected) : c.signalled;
    EXPECT_EQ(events.SignalledMask(), left);
  }
}

TEST_P(WaitForMultipleObjectsTest, WaitAny_TimesOut_WhenNothingIsSignalled) {
  Events events(kind(), 3);
  EXPECT_EQ(events.WaitAny(0), WaitTimeout);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(events.WaitAny(30), WaitTimeout);
  // Not a speed check: a timed-out wait must not end before its time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(events.SignalledMask(), 0u);
}

TEST_P(WaitForMultipleObjectsTest, BadArguments_Fail_WithoutClaimingAnything) {
  Events events(kind(), 2, 0b11);
  void* withNull[] = {events.Handles()[0], nullptr, events.Handles()[1]};
  void* duplicate[] = {events.Handles()[0], events.Handles()[1], events.Handles()[0]};
  struct Case {
    const char* what;
    unsigned long count;
    void* const* handles;
    int waitAll;
  };
  const Case cases[] = {
      {"no handles", 0, events.Handles(), 0},
      {"more than the maximum", Vantu::MaximumWaitObjects + 1, events.Handles(), 0},
      {"null array", 2, nullptr, 0},
      {"null handle", 3, withNull, 0},
      {"null handle, wait for all", 3, withNull, 1},
      {"a handle twice, wait for all", 3, duplicate, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 20), WaitFailed);
    EXPECT_EQ(events.SignalledMask(), 0b11u);
  }
  // Waiting for any of a set that names a handle twice is fine.
  EXPECT_EQ(WaitForMultipleObjects(3, duplicate, 0, 0), WaitObject0);
}

TEST_P(WaitForMultipleObjectsTest, TheMaximumNumberOfHandles_IsAccepted) {
  Events events(kind(), Vantu::MaximumWaitObjects);
  EXPECT_EQ(events.WaitAny(0), WaitTimeout);
  events[Vantu::MaximumWaitObjects - 1].Set();
  EXPECT_EQ(events.WaitAny(0), WaitObject0 + Vantu::MaximumWaitObjects - 1);
}

TEST_P(WaitForMultipleObjectsTest, WaitAny_IsWokenByASetFromAnotherThread) {
  // Two threads hand a turn back and forth, each sleeping until the other
  // sets its event. Index 0 is never signalled, so each wake-up must come
  // from index 1.
  constexpr int Rounds = 2000;
  Events ping(kind(), 2);
  Events pong(kind(), 2);
  std::atomic<int> failures{0};
  std::thread partner([&] {
    for (int i = 0; i < Rounds; ++i) {
      if (ping.WaitAny(MustSucceedMs) != WaitObject0 + 1) {
        failures.fetch_add(1);
        return;
      }
      if (!autoReset()) ping[1].Reset();
      pong[1].Set();
    }
  });
  for (int i = 0; i < Rounds && failures.load() == 0; ++i) {
    ping[1].Set();
    if (pong.WaitAny(MustSucceedMs) != WaitObject0 + 1) {
      failures.fetch_add(1);
      break;
    }
    if (!autoReset()) pong[1].Reset();
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_P(WaitForMultipleObjectsTest, SetRacingReset_NeverLosesTheWakeUp_OfAnEventThatEndsSignalled) {
  // Per round a waiter waits while another thread toggles the event and
  // leaves it signalled; whatever the interleaving, the wait must return.
  constexpr int Rounds = 2000;
  constexpr int Toggles = 4;
  Events events(kind(), 1);
  VantuTest::Rendezvous sync(3);
  std::atomic<int> lost{0};
  std::thread waiter([&] {
    for (int r = 0; r < Rounds; ++r) {
      sync.ArriveAndWait();
      if (events.WaitAny(MustSucceedMs) != WaitObject0) lost.fetch_add(1);
      sync.ArriveAndWait();
    }
  });
  std::thread toggler([&] {
    for (int r = 0; r < Rounds; ++r) {
      sync.ArriveAndWait();
      for (int t = 0; t < Toggles; ++t) {
        events[0].Set();
        events[0].Reset();
      }
      events[0].Set();
      sync.ArriveAndWait();
    }
  });
  for (int r = 0; r < Rounds; ++r) {
    sync.ArriveAndWait();
    sync.ArriveAndWait();
    events[0].Reset();  // nobody else touches it between the rounds
  }
  waiter.join();
  toggler.join();
  EXPECT_EQ(lost.load(), 0);
}

TEST_P(WaitForMultipleObjectsTest, ASetAtTheDeadline_IsEitherTakenOrLeftSignalled_NeverLost) {
  // A short timed wait races a Set from another thread that lands about at
  // its deadline: either the wait reports the event, or it times out and the
  // event is still signalled for the next wait. A wake-up that arrives while
  // the waiter gives up its sleep must not vanish, nor be taken twice.
  constexpr int Rounds = 300;
  Events events(kind(), 1);
  int taken = 0;
  int timedOut = 0;
  for (int r = 0; r < Rounds; ++r) {
    std::thread setter([&events, r] {
      std::this_thread::sleep_for(std::chrono::microseconds(700 + 10 * (r % 60)));
      events[0].Set();
    });
    const unsigned long first = events.WaitAny(1);
    setter.join();
    if (first == WaitObject0) {
      ++taken;
      // An auto-reset event was claimed by that wait; a manual one stays set.
      EXPECT_EQ(events.WaitAny(0), autoReset() ? WaitTimeout : WaitObject0);
    } else {
      ASSERT_EQ(first, WaitTimeout);
      ++timedOut;
      EXPECT_EQ(events.WaitAny(MustSucceedMs), WaitObject0);
    }
    events[0].Reset();
  }
  EXPECT_EQ(taken + timedOut, Rounds);
}

TEST_P(WaitForMultipleObjectsTest, AQuickPingPong_LosesNoWakeUp_WhenSetsRaceTheSleep) {
  // Many short rounds with no pause: most Sets land while the other thread
  // is between its look at the event and its sleep, or finds nobody asleep
  // yet, the two places where a wake-up could be lost.
  constexpr int Rounds = 20000;
  Events ping(kind(), 1);
  Events pong(kind(), 1);
  std::atomic<int> failures{0};
  std::thread partner([&] {
    for (int i = 0; i < Rounds; ++i) {
      if (ping.WaitAny(MustSucceedMs) != WaitObject0) {
        failures.fetch_add(1);
        return;
      }
      if (!autoReset()) ping[0].Reset();
      pong[0].Set();
    }
  });
  for (int i = 0; i < Rounds && failures.load() == 0; ++i) {
    ping[0].Set();
    if (pong.WaitAny(MustSucceedMs) != WaitObject0) {
      failures.fetch_add(1);
      break;
    }
    if (!autoReset()) pong[0].Reset();
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_P(WaitForMultipleObjectsTest, WaitAny_WithSeveralWaiters_ReleasesAllOnManualAndOneEachOnAuto) {
  constexpr int Waiters = 4;
  constexpr int Rounds = 50;
  for (int round = 0; round < Rounds; ++round) {
    Events events(kind(), 1);
    std::atomic<int> released{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Waiters; ++w) {
      threads.emplace_back([&] {
        if (events.WaitAny(MustSucceedMs) == WaitObject0) {
          released.fetch_add(1);
        } else {
          failures.fetch_add(1);
        }
      });
    }
    if (autoReset()) {
      // Each Set lets exactly one waiter through; the next Set comes only
      // once that one is out, so none may be lost among the others.
      for (int i = 1; i <= Waiters; ++i) {
        events[0].Set();
        ASSERT_TRUE(WaitUntil([&] { return released.load() + failures.load() >= i; }));
        EXPECT_EQ(released.load(), i);
      }
    } else {
      events[0].Set();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(released.load(), Waiters);
    EXPECT_EQ(events[0].IsSet(), autoReset() ? 0 : 1);
  }
}

TEST_P(WaitForMultipleObjectsTest, WaitAll_SucceedsOnlyWhenAllAreSignalled_AndThenClaimsThem) {
  for (const unsigned partial : {0b001u, 0b011u, 0b101u, 0b110u}) {
    SCOPED_TRACE(partial);
    Events events(kind(), 3, partial);
    EXPECT_EQ(events.WaitAll(0), WaitTimeout);
    EXPECT_EQ(events.WaitAll(20), WaitTimeout);
    // A wait that was not satisfied takes nothing.
    EXPECT_EQ(events.SignalledMask(), partial);
  }
  Events events(kind(), 3, 0b111);
  EXPECT_EQ(events.WaitAll(0), WaitObject0);
  EXPECT_EQ(events.SignalledMask(), autoReset() ? 0u : 0b111u);
}

TEST(WaitForMultipleObjectsMixedTest, WaitAll_OverManualAndAutoReset_ClaimsOnlyTheAutoReset) {
  Event manual;
  Event automatic;
  ASSERT_EQ(manual.Create(1, 1, nullptr), 1);
  ASSERT_EQ(automatic.Create(0, 0, nullptr), 1);
  void* handles[] = {manual.GetHandle(), automatic.GetHandle()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, 1, 0), WaitTimeout);
  EXPECT_EQ(manual.IsSet(), 1);
  automatic.Set();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, 1, 0), WaitObject0);
  EXPECT_EQ(manual.IsSet(), 1);
  EXPECT_EQ(automatic.IsSet(), 0);
}

TEST_P(WaitForMultipleObjectsTest, WaitAll_IsWokenWhenTheLastEventIsSetByAnotherThread) {
  constexpr int Rounds = 200;
  for (int round = 0; round < Rounds; ++round) {
    Events events(kind(), 3);
    std::atomic<unsigned long> result{WaitFailed};
    std::thread waiter([&] { result.store(events.WaitAll(MustSucceedMs)); });
    // In a varying order, so that the waiter sees every partial set.
    for (int i = 0; i < 3; ++i) events[static_cast<size_t>((round + i) % 3)].Set();
    waiter.join();
    EXPECT_EQ(result.load(), WaitObject0);
    EXPECT_EQ(events.SignalledMask(), autoReset() ? 0u : 0b111u);
  }
}

TEST(WaitForMultipleObjectsRaceTest, WaitAll_AndWaitAny_CompetingForAutoResetEvents_LoseNothing) {
  // One thread waits for both events at once, another for either. Each Set
  // of a round is consumed by exactly one successful wait: nothing is lost
  // and nothing is taken twice, also when a waitAll has to hand an event
  // back that it had claimed.
  constexpr int Rounds = 2000;
  Event a;
  Event b;
  ASSERT_EQ(a.Create(0, 0, nullptr), 1);
  ASSERT_EQ(b.Create(0, 0, nullptr), 1);
  void* handles[] = {a.GetHandle(), b.GetHandle()};
  std::atomic<int> claimed{0};  // events taken by successful waits
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto waitLoop = [&](int waitAll, int take) {
    while (!done.load()) {
      const unsigned long r = WaitForMultipleObjects(2, handles, waitAll, 5);
      if (r == WaitObject0 || r == WaitObject0 + 1) {
        claimed.fetch_add(take);
      } else if (r != WaitTimeout) {
        failures.fetch_add(1);
      }
    }
  };
  std::thread allWaiter(waitLoop, 1, 2);
  std::thread anyWaiter(waitLoop, 0, 1);
  for (int r = 1; r <= Rounds; ++r) {
    a.Set();
    b.Set();
    // Both events of the round are taken before the next round sets them.
    ASSERT_TRUE(WaitUntil([&] { return claimed.load() >= 2 * r; }));
    ASSERT_EQ(claimed.load(), 2 * r);
  }
  done.store(true);
  allWaiter.join();
  anyWaiter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(claimed.load(), 2 * Rounds);
  EXPECT_EQ(a.IsSet(), 0);
  EXPECT_EQ(b.IsSet(), 0);
}

}  // namespace
