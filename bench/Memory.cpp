// Resident memory of idle sessions: 1,000 controller sessions or 1,000 naive
// queues, started, each having delivered one record, then idle; and, as the
// baseline of what a thread itself costs, 1,000 bare threads blocked on a
// condition variable. Each measurement wants a fresh process (freed memory
// and cached thread stacks of an earlier run would hide the cost), so the
// driver runs each in a process of its own.
#include "harness/Clock.h"
#include "harness/Fleet.h"
#include "harness/Options.h"
#include "harness/Record.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Vantu::Bench {

namespace {

uint32_t SessionCount() { return GetOptions().quick ? 100 : 1000; }

// Starts `sessions` sessions, has each deliver one record, and returns the
// resident memory that they added, in KiB per session.
bool MeasureFleet(SubjectKind kind, uint32_t sessions, double& kibPerSession, std::string& error) {
  const std::vector<StreamId> ids = MakeSources(sessions);
  DeliveryPlan plan;
  plan.records = 1;
  plan.sources = 1;
  plan.producers = 1;
  plan.perSourceOrder = true;
  auto feedOne = [&](Fleet& fleet, std::vector<std::unique_ptr<DeliverySink>>& sinks) {
    for (uint32_t i = 0; i < sinks.size(); ++i) {
      Stream* record = NewRecord(ids[i], 0, RecordTag{});
      if (!fleet.Push(i, record)) {
        DeleteRecord(record);
        error = "a push was refused";
        return false;
      }
    }
    for (auto& sink : sinks) {
      if (!sink->WaitAll(10000) || !sink->Verify(error)) return false;
    }
    return true;
  };
  auto makeSinks = [&](uint32_t count) {
    std::vector<std::unique_ptr<DeliverySink>> sinks;
    for (uint32_t i = 0; i < count; ++i) {
      sinks.push_back(std::make_unique<DeliverySink>());
      sinks.back()->Prepare(plan, nullptr);
    }
    return sinks;
  };
  // Warm-up: one session through its whole life, so that what the libraries
  // set up once per process is not counted.
  {
    auto sinks = makeSinks(1);
    std::unique_ptr<Fleet> fleet = MakeFleet(kind);
    if (!fleet->Start(sinks, error) || !feedOne(*fleet, sinks)) return false;
    fleet->Stop();
  }
  auto sinks = makeSinks(sessions);
  std::unique_ptr<Fleet> fleet = MakeFleet(kind);
  const double before = ResidentAnonKiB();
  if (!fleet->Start(sinks, error) || !feedOne(*fleet, sinks)) return false;
  SleepUntilNs(NowNs() + 200000000);
  const double after = ResidentAnonKiB();
  fleet->Stop();
  // The sinks were made before the first reading: they are not counted.
  kibPerSession = (after - before) / sessions;
  return true;
}

bool MeasureThreads(uint32_t count, double& kibPerThread) {
  std::mutex mutex;
  std::condition_variable wake;
  bool release = false;
  uint32_t waiting = 0;
  auto body = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    wake.notify_all();
    wake.wait(lock, [&] { return release; });
  };
  std::thread([] {}).join();  // warm-up
  std::vector<std::thread> threads;
  threads.reserve(count);
  const double before = ResidentAnonKiB();
  for (uint32_t i = 0; i < count; ++i) threads.emplace_back(body);
  {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return waiting == count; });
  }
  SleepUntilNs(NowNs() + 200000000);
  const double after = ResidentAnonKiB();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
  kibPerThread = (after - before) / count;
  return true;
}

void MemoryRun(benchmark::State& state, int what) {
  for (auto _ : state) {
    double kib = 0;
    std::string error;
    const bool ok = what == 0
                        ? MeasureThreads(SessionCount(), kib)
                        : MeasureFleet(what == 1 ? SubjectKind::Controller : SubjectKind::Naive,
                                       SessionCount(), kib, error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(1);
    state.counters["kib"] = kib;
  }
}

}  // namespace

void RegisterMemory() {
  const char* names[] = {"memory/threads", "memory/controller", "memory/naive"};
  for (int what = 0; what < 3; ++what) {
    benchmark::RegisterBenchmark(names[what], MemoryRun, what)->Iterations(1)->UseManualTime();
  }
}

}  // namespace Vantu::Bench
