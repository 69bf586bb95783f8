#include <Vantu/Thread.h>

#include <Vantu/WaitForMultipleObjects.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "WaitHelpers.h"

namespace {

using Vantu::Thread;
using Vantu::WaitForMultipleObjects;
using Vantu::WaitObject0;
using Vantu::WaitTimeout;
using VantuTest::MustSucceedMs;
using VantuTest::WaitUntil;

constexpr unsigned int NoLimit = 0xFFFFFFFFu;

// True when the event behind `handle` is signalled; never waits.
bool IsSignalled(void* handle) { return WaitForMultipleObjects(1, &handle, 0, 0) == WaitObject0; }

// A worker whose body the test chooses. By default the body sleeps on the
// stop event until a stop is requested. Counts what happens, for the test
// thread to look at.
class TestThread : public Thread {
 public:
  ~TestThread() override { StopThread(NoLimit, 1); }

  // Set before StartThread; run by the worker.
  std::function<void(TestThread&)> body;
  // What OnPreThreadStart answers.
  std::atomic<int> preStartResult{1};

  // The thread that made the object: the test's.
  const std::thread::id callerId = std::this_thread::get_id();
  std::atomic<int> preStartCalls{0};
  std::atomic<bool> preStartOnCallerThread{false};
  std::atomic<int> entered{0};
  std::atomic<int> returned{0};

  // The default body.
  void WaitForStop() {
    void* stop = GetStopThreadEvent();
    while (IsStopThread(0) == 0) {
      if (WaitForMultipleObjects(1, &stop, 0, MustSucceedMs) != WaitObject0) return;
    }
  }

 protected:
  int OnPreThreadStart() override {
    preStartCalls.fetch_add(1);
    preStartOnCallerThread.store(std::this_thread::get_id() == callerId);
    return preStartResult.load();
  }

  unsigned int OnThreadEntry() override {
    entered.fetch_add(1);
    if (body) {
      body(*this);
    } else {
      WaitForStop();
    }
    returned.fetch_add(1);
    return 0;
  }
};

TEST(ThreadTest, StartThread_RunsTheBody_AndIsThreadRunningIsAtOnceNonzero) {
  TestThread t;
  EXPECT_EQ(t.IsThreadRunning(), 0);
  ASSERT_EQ(t.StartThread(0), 1);
  // No wait in between: running counts from StartThread's return.
  EXPECT_NE(t.IsThreadRunning(), 0);
  EXPECT_EQ(t.preStartCalls.load(), 1);
  EXPECT_TRUE(t.preStartOnCallerThread.load());
  ASSERT_TRUE(WaitUntil([&] { return t.entered.load() == 1; }));
  EXPECT_EQ(t.IsStopThread(0), 0);
  EXPECT_FALSE(IsSignalled(t.GetStopThreadEvent()));

  EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
  // No wait in between: StopThread returns after the body.
  EXPECT_EQ(t.returned.load(), 1);
  EXPECT_EQ(t.IsThreadRunning(), 0);
  EXPECT_NE(t.IsStopThread(0), 0);
  EXPECT_TRUE(IsSignalled(t.GetStopThreadEvent()));
}

TEST(ThreadTest, StartThread_AfterAStop_ClearsTheStopRequest_AndRunsTheBodyAgain) {
  TestThread t;
  void* const stopEvent = t.GetStopThreadEvent();
  ASSERT_NE(stopEvent, nullptr);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(t.StartThread(0), 1);
    EXPECT_EQ(t.IsStopThread(0), 0);
    EXPECT_FALSE(IsSignalled(stopEvent));
    ASSERT_TRUE(WaitUntil([&] { return t.entered.load() == round; }));
    EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
    EXPECT_EQ(t.returned.load(), round);
    EXPECT_EQ(t.GetStopThreadEvent(), stopEvent);  // one event for the Thread's life
  }
}

TEST(ThreadTest, StartThread_WhileRunning_ReturnsOne_AndStartsNoSecondBody) {
  TestThread t;
  ASSERT_EQ(t.StartThread(0), 1);
  EXPECT_EQ(t.StartThread(0), 1);
  EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
  EXPECT_EQ(t.entered.load(), 1);
  EXPECT_EQ(t.preStartCalls.load(), 1);
}

TEST(ThreadTest, StartThread_Fails_WhenRefusedByOnPreThreadStartOrGivenFlags) {
  {
    TestThread t;
    t.preStartResult.store(0);
    EXPECT_EQ(t.StartThread(0), 0);
    EXPECT_EQ(t.preStartCalls.load(), 1);
    EXPECT_EQ(t.IsThreadRunning(), 0);
    // Refused once, it starts when asked again.
    t.preStartResult.store(1);
    EXPECT_EQ(t.StartThread(0), 1);
    EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
    EXPECT_EQ(t.entered.load(), 1);
  }
  {
    TestThread t;
    EXPECT_EQ(t.StartThread(1), 0);
    EXPECT_EQ(t.preStartCalls.load(), 0);
    EXPECT_EQ(t.IsThreadRunning(), 0);
    EXPECT_EQ(t.entered.load(), 0);
  }
}

TEST(ThreadTest, StopThread_WithoutAThread_ReturnsOneAtOnce) {
  TestThread t;
  EXPECT_EQ(t.StopThread(NoLimit, 0), 1);
  EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
  EXPECT_EQ(t.StopThread(0, 1), 1);
  // A stop requested while nothing runs does not outlive the next start.
  ASSERT_EQ(t.StartThread(0), 1);
  EXPECT_EQ(t.IsStopThread(0), 0);
  EXPECT_EQ(t.StopThread(NoLimit, 1), 1);
  EXPECT_EQ(t.StopThread(NoLimit, 1), 1);  // and after the thread has gone
}

TEST(ThreadTest, StopThread_TimesOut_WhileTheBodyGoesOn_AndWaitsLater) {
  TestThread t;
  std::atomic<bool> release{false};
  t.body = [&release](TestThread&) { ASSERT_TRUE(WaitUntil([&] { return release.load(); })); };
  ASSERT_EQ(t.StartThread(0), 1);
  EXPECT_EQ(t.StopThread(0, 1), 0);
  EXPECT_EQ(t.StopThread(20, 1), 0);
  EXPECT_NE(t.IsThreadRunning(), 0);
  EXPECT_NE(t.IsStopThread(0), 0);
  release.store(true);
  EXPECT_EQ(t.StopThread(NoLimit, 0), 1);
  EXPECT_EQ(t.returned.load(), 1);
  EXPECT_EQ(t.IsThreadRunning(), 0);
}

TEST(ThreadTest, ABodyThatEndsByItself_LeavesTheThreadNotRunning_AndCanBeStartedAgain) {
  TestThread t;
  t.body = [](TestThread&) {};
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(t.StartThread(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.IsThreadRunning() == 0; }));
    EXPECT_EQ(t.returned.load(), round);
  }
  EXPECT_EQ(t.StopThread(NoLimit, 0), 1);
}

TEST(ThreadTest, IsStopThread_WaitsForAStopRequest) {
  TestThread t;
  EXPECT_EQ(t.IsStopThread(20), 0);  // nothing requested: times out

  std::atomic<int> seen{-1};
  std::thread waiter([&] { seen.store(t.IsStopThread(MustSucceedMs)); });
  ASSERT_EQ(t.StopThread(0, 1), 1);  // no thread runs; the request is made
  waiter.join();
  EXPECT_NE(seen.load(), 0);
}

TEST(ThreadTest, StopThread_FromSeveralHostThreadsAtOnce_ReturnsInEachOnlyAfterTheBody) {
  constexpr int Stoppers = 4;
  constexpr int Rounds = 50;
  TestThread t;
  std::atomic<int> stoppersIn{0};
  // The body holds on after the stop request until every stopper has
  // called StopThread, so that all of them wait at the same time.
  t.body = [&stoppersIn](TestThread& self) {
    self.WaitForStop();
    ASSERT_TRUE(WaitUntil([&] { return stoppersIn.load() == Stoppers; }));
  };
  for (int round = 1; round <= Rounds; ++round) {
    stoppersIn.store(0);
    ASSERT_EQ(t.StartThread(0), 1);
    std::atomic<int> bad{0};
    std::vector<std::thread> stoppers;
    for (int s = 0; s < Stoppers; ++s) {
      stoppers.emplace_back([&] {
        stoppersIn.fetch_add(1);
        const int r = t.StopThread(NoLimit, 1);
        if (r != 1 || t.returned.load() != round || t.IsThreadRunning() != 0) bad.fetch_add(1);
      });
    }
    for (std::thread& s : stoppers) s.join();
    EXPECT_EQ(bad.load(), 0) << "round " << round;
  }
  EXPECT_EQ(t.entered.load(), Rounds);
}

TEST(ThreadTest, StopThread_FromTheWorker_OnlyRequestsTheStop) {
  TestThread t;
  std::atomic<int> stopResult{-1};
  std::atomic<int> startResult{-1};
  std::atomic<int> stopSeen{-1};
  t.body = [&](TestThread& self) {
    startResult.store(self.StartThread(0));  // it runs: itself
    stopResult.store(self.StopThread(NoLimit, 1));
    stopSeen.store(self.IsStopThread(0));
  };
  ASSERT_EQ(t.StartThread(0), 1);
  // A self-join would hang here; the bound turns that into a failure.
  ASSERT_TRUE(WaitUntil([&] { return t.returned.load() == 1; }));
  EXPECT_EQ(startResult.load(), 1);
  EXPECT_EQ(stopResult.load(), 0);
  EXPECT_NE(stopSeen.load(), 0);
  EXPECT_EQ(t.StopThread(NoLimit, 0), 1);
  EXPECT_EQ(t.entered.load(), 1);
}

TEST(ThreadTest, TheBaseDestructor_StopsAndJoinsAThreadStillRunning) {
  // A derived class that forgets to stop in its destructor. Its body uses
  // only the base, which is still whole while the base destructor runs.
  struct Flags {
    std::atomic<int> entered{0};
    std::atomic<int> ended{0};
  };
  class Forgetful : public Thread {
   public:
    explicit Forgetful(Flags& shared) : flags(shared) {}

   protected:
    unsigned int OnThreadEntry() override {
      Flags& f = flags;  // read while the object is whole; outlives it
      f.entered.store(1);
      IsStopThread(MustSucceedMs);
      f.ended.store(IsStopThread(0) != 0 ? 1 : 2);
      return 0;
    }

   private:
    Flags& flags;
  };
  Flags flags;
  {
    Forgetful t(flags);
    ASSERT_EQ(t.StartThread(0), 1);
    // The body must have been entered: until then the thread still needs
    // the derived part to find it.
    ASSERT_TRUE(WaitUntil([&] { return flags.entered.load() == 1; }));
  }
  EXPECT_EQ(flags.ended.load(), 1);  // ended by the destructor's stop request
}

}  // namespace
