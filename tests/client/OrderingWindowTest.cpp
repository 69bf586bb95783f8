// The ordering window: scripted scenes on a clock that the test moves, held
// records that a stop or a drain meets, and the worker waking by itself on
// the real clock.
#include <Vantu/AudioMediaClientStats.h>

#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Result.h>

#include "client/ClientClock.h"
#include "client/ClientTestSupport.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VantuTest {
namespace {

using Vantu::ResultOk;

constexpr int64_t Millisecond = 1000000;  // nanoseconds

// The tests' clock, in nanoseconds; starts far from 0.
std::atomic<int64_t> fakeNow{1000 * Millisecond};
int64_t FakeClock() { return fakeNow.load(); }

class FakeClockScope {
 public:
  FakeClockScope() { Vantu::ClientClock::SetSourceForTests(&FakeClock); }
  ~FakeClockScope() { Vantu::ClientClock::SetSourceForTests(nullptr); }
  FakeClockScope(const FakeClockScope&) = delete;
  FakeClockScope& operator=(const FakeClockScope&) = delete;
};

// One record of the scene: its source (1 or 2), its stamp, and when it
// arrives (milliseconds from the scene's start).
struct Arrival {
  uint32_t source;
  int64_t stamp;
  int64_t at;
};

// Two sources stamped alike, every 20 ms; source 2 arrives 30 ms after
// source 1's record of the same stamp, every other one 8 ms later still: so
// source 2's record comes 10 or 18 ms after source 1's next (higher) stamp.
std::vector<Arrival> Interleaved() {
  std::vector<Arrival> scene;
  for (int64_t t = 0; t < 100; t += 20) {
    scene.push_back({1, t, t});
    scene.push_back({2, t, t + 30 + (t / 20 % 2) * 8});
  }
  std::stable_sort(scene.begin(), scene.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  return scene;
}

// What the rule delivers, and when: at each moment at which something is
// due, the worker delivers while the earliest-arrived record queued has
// waited `window` or more, each time the earliest stamp (ties: source 1).
// With no window every record goes on arrival. Returns the index of each
// record in the scene, in delivery order, and in `dueTimes` the moments of
// delivery in order.
std::vector<size_t> Model(const std::vector<Arrival>& scene, int64_t window,
                          std::vector<int64_t>& deliveredAt) {
  std::vector<size_t> order;
  std::vector<size_t> queued;  // in arrival order
  const auto deliverDue = [&](int64_t now) {
    while (!queued.empty() && now - scene[queued.front()].at >= window) {
      const auto next = std::min_element(queued.begin(), queued.end(), [&](size_t a, size_t b) {
        if (scene[a].stamp != scene[b].stamp) return scene[a].stamp < scene[b].stamp;
        return scene[a].source < scene[b].source;
      });
      order.push_back(*next);
      deliveredAt.push_back(now);
      queued.erase(next);
    }
  };
  std::vector<int64_t> moments;
  for (const Arrival& a : scene) {
    moments.push_back(a.at);
    moments.push_back(a.at + window);
  }
  std::sort(moments.begin(), moments.end());
  size_t next = 0;
  for (int64_t now : moments) {
    while (next < scene.size() && scene[next].at <= now) queued.push_back(next++);
    deliverDue(now);
  }
  return order;
}

struct WindowCase {
  std::string name;
  int64_t windowMs;
  const char* shows;
};

class OrderingWindowSceneTest : public testing::TestWithParam<WindowCase> {};

TEST_P(OrderingWindowSceneTest, DeliveryFollowsTheRule) {
  const WindowCase& c = GetParam();
  FakeClockScope clock;
  const int64_t start = fakeNow.load();
  const std::vector<Arrival> scene = Interleaved();
  std::vector<int64_t> deliveredAt;
  const std::vector<size_t> expected = Model(scene, c.windowMs, deliveredAt);
  ASSERT_EQ(expected.size(), scene.size());

  Collector collector;
  Vantu::AudioMediaClientImpl client;
  client.SetObserver(&collector);
  ASSERT_EQ(client.Create(3), ResultOk);
  ASSERT_EQ(client.Start(), ResultOk);
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, c.windowMs * 1000), ResultOk);

  // Walk the scene's moments in time order: push what arrives, then let the
  // worker look (a window set again wakes it) and wait until it has
  // delivered what is due by then. The scene is chosen so that no record
  // falls due at a moment at which another arrives.
  std::vector<int64_t> moments;
  for (const Arrival& a : scene) {
    moments.push_back(a.at);
    moments.push_back(a.at + c.windowMs);
  }
  std::sort(moments.begin(), moments.end());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  size_t next = 0;
  for (int64_t now : moments) {
    fakeNow.store(start + now * Millisecond);
    for (; next < scene.size() && scene[next].at <= now; ++next) {
      TaggedFields fields;
      fields.id = MakeId(scene[next].source, 0);
      fields.timestamp = scene[next].stamp;
      fields.payload.sequence = next;
      HostRecord record(fields);
      ASSERT_EQ(PushRecord(client, record), ResultOk);
    }
    ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, c.windowMs * 1000), ResultOk);
    const size_t due = static_cast<size_t>(std::count_if(deliveredAt.begin(), deliveredAt.end(),
                                                         [now](int64_t t) { return t <= now; }));
    ASSERT_TRUE(collector.WaitForCount(due)) << "at " << now << " ms";
  }
  std::vector<uint64_t> delivered;
  for (const Delivery& d : collector.Deliveries()) delivered.push_back(d.payload.sequence);
  std::vector<uint64_t> model(expected.begin(), expected.end());
  EXPECT_EQ(delivered, model) << c.shows;
  client.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OrderingWindowSceneTest,
    testing::Values(WindowCase{"NoWindow_ArrivalOrder", 0, "without a window: arrival order"},
                    WindowCase{"WindowBetweenTheGaps_InBetween", 14,
                               "14 ms: the 10 ms pairs in stamp order, the 18 ms ones not"},
                    WindowCase{"WindowAboveTheSkew_TimeStampOrder", 45,
                               "a window above every skew: time-stamp order"}),
    CaseName());

// The model's own claims for the two ends, so that the scene shows what it
// is meant to.
TEST(OrderingWindowModelTest, NoWindowIsArrivalOrder_LargeWindowIsStampOrder) {
  const std::vector<Arrival> scene = Interleaved();
  std::vector<int64_t> at;
  const std::vector<size_t> none = Model(scene, 0, at);
  for (size_t i = 0; i < none.size(); ++i) EXPECT_EQ(none[i], i);
  const std::vector<size_t> large = Model(scene, 45, at);
  for (size_t i = 1; i < large.size(); ++i) {
    const Arrival& a = scene[large[i - 1]];
    const Arrival& b = scene[large[i]];
    EXPECT_TRUE(a.stamp < b.stamp || (a.stamp == b.stamp && a.source < b.source));
  }
  const std::vector<size_t> small = Model(scene, 14, at);
  EXPECT_NE(small, none);
  EXPECT_NE(small, large);
}

// Remembers when each record reached OnStream.
class TimingCollector : public Collector {
 public:
  void OnStream(Vantu::AudioMediaClient* client, Vantu::Stream* record) override {
    {
      std::lock_guard<std::mutex> lock(timesMutex);
      times.push_back(std::chrono::steady_clock::now());
    }
    Collector::OnStream(client, record);
  }
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(timesMutex);
    return times;
  }

 private:
  std::mutex timesMutex;
  std::vector<std::chrono::steady_clock::time_point> times;
};

class OrderingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.SetObserver(&collector);
    ASSERT_EQ(client.Create(3), ResultOk);
    ASSERT_EQ(client.Start(), ResultOk);
  }
  int Push(uint32_t source, int64_t stamp, uint64_t sequence) {
    TaggedFields fields;
    fields.id = MakeId(source, 0);
    fields.timestamp = stamp;
    fields.payload.sequence = sequence;
    HostRecord record(fields);
    return PushRecord(client, record);
  }

  TimingCollector collector;
  Vantu::AudioMediaClientImpl client;
};

// No later record arrives: the worker wakes by itself when the window runs
// out, and never before.
TEST_F(OrderingWindowTest, LoneRecord_DeliveredWhenTheWindowRunsOut_NotBefore) {
  constexpr auto Window = std::chrono::milliseconds(30);
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 30000), ResultOk);
  const auto pushed = std::chrono::steady_clock::now();
  ASSERT_EQ(Push(1, 5, 1), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(1));
  EXPECT_GE(collector.Times()[0] - pushed, Window);
}

// A hold that ends by itself: the worker goes on with all that is due and
// queued, without another push to wake it.
TEST_F(OrderingWindowTest, HeldRecords_AllDeliveredInStampOrder_WithoutAnotherPush) {
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 30000), ResultOk);
  ASSERT_EQ(Push(1, 30, 1), ResultOk);
  ASSERT_EQ(Push(2, 10, 2), ResultOk);
  ASSERT_EQ(Push(3, 20, 3), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(3));
  std::vector<uint64_t> delivered;
  for (const Delivery& d : collector.Deliveries()) delivered.push_back(d.payload.sequence);
  EXPECT_EQ(delivered, (std::vector<uint64_t>{2, 3, 1}));
}

TEST_F(OrderingWindowTest, WindowChangedWhileRecordsAreHeld_TakesEffectAtOnce) {
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 600000000), ResultOk);  // 10 min
  ASSERT_EQ(Push(2, 20, 1), ResultOk);
  ASSERT_EQ(Push(1, 10, 2), ResultOk);
  EXPECT_FALSE(WaitFor([&] { return collector.Count() > 0; }, std::chrono::milliseconds(50)));
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 0), ResultOk);
  ASSERT_TRUE(collector.WaitForCount(2));
  std::vector<uint64_t> delivered;
  for (const Delivery& d : collector.Deliveries()) delivered.push_back(d.payload.sequence);
  EXPECT_EQ(delivered, (std::vector<uint64_t>{2, 1}));  // ordered while they were held
}

TEST_F(OrderingWindowTest, DrainDeliversHeldRecords_WithoutWaitingOutTheWindow) {
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 600000000), ResultOk);
  ASSERT_EQ(Push(1, 10, 1), ResultOk);
  ASSERT_EQ(Push(1, 11, 2), ResultOk);
  EXPECT_EQ(Vantu::DrainAudioMediaClient(&client, 20000), ResultOk);
  EXPECT_EQ(collector.Count(), 2u);
}

TEST_F(OrderingWindowTest, StopAndDestroy_DiscardHeldRecords_EachOnce) {
  ASSERT_EQ(Vantu::SetAudioMediaClientOrderingWindow(&client, 600000000), ResultOk);
  for (uint64_t i = 0; i < 3; ++i) ASSERT_EQ(Push(1, static_cast<int64_t>(i), i), ResultOk);
  client.Stop();
  Vantu::AudioClientStats stats{};
  ASSERT_EQ(Vantu::GetAudioMediaClientStats(&client, stats), ResultOk);
  EXPECT_EQ(stats.counts.discardedRecords, 3u);
  EXPECT_EQ(collector.Count(), 0u);

  ASSERT_EQ(client.Start(), ResultOk);
  for (uint64_t i = 0; i < 2; ++i) ASSERT_EQ(Push(1, static_cast<int64_t>(i), i), ResultOk);
  client.Destroy();
  ASSERT_EQ(Vantu::GetAudioMediaClientStats(&client, stats), ResultOk);
  EXPECT_EQ(stats.counts.discardedRecords, 5u);
  EXPECT_EQ(collector.Count(), 0u);
}

}  // namespace
}  // namespace VantuTest
