// A fleet of 1,000 sessions, each fed 50 records/s from 8 host threads for
// 10 s: the library's controller against 1,000 naive queues. CPU as a share
// of one core and push-to-delivery latency over all sessions.
#include "harness/Clock.h"
#include "harness/Fleet.h"
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/Stats.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

namespace Vantu::Bench {

namespace {

constexpr uint32_t HostThreads = 8;
constexpr double SessionRate = 50;

// One iteration is a complete run: new sinks and a new fleet, paced pushes from the host threads,
// a wait for delivery, a check, then the figures.
void FleetRun(benchmark::State& state, SubjectKind kind) {
  const bool quick = GetOptions().quick;
  const uint32_t sessions = quick ? 100 : 1000;
  const double seconds = quick ? 1 : 10;
  // 50 records/s for 10 s are 500 per session, 500,000 over 1,000 sessions; a quick run has 50 for
  // each of 100 sessions.
  const uint32_t perSession = static_cast<uint32_t>(SessionRate * seconds);
  const std::vector<StreamId> ids = MakeSources(sessions);
  for (auto _ : state) {
    std::vector<std::unique_ptr<DeliverySink>> sinks;
    DeliveryPlan plan;
    plan.records = perSession;
    plan.sources = 1;
    plan.producers = 1;
    plan.perSourceOrder = true;
    plan.recordLatency = true;
    for (uint32_t i = 0; i < sessions; ++i) {
      sinks.push_back(std::make_unique<DeliverySink>());
      sinks.back()->Prepare(plan, nullptr);
    }
    std::unique_ptr<Fleet> fleet = MakeFleet(kind);
    std::string error;
    if (!fleet->Start(sinks, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::atomic<bool> refused{false};
    // The schedule begins 50 ms from now, which gives the threads time to start before their first
    // deadline.
    const int64_t startNs = NowNs() + 50000000;
    // Host thread t feeds the sessions i with i % HostThreads == t, one
    // record at a time in turn, evenly spaced, each session at SessionRate.
    auto host = [&](uint32_t t) {
      UseFineTimerSlack();
      std::vector<uint32_t> own;
      for (uint32_t i = t; i < sessions; i += HostThreads) own.push_back(i);
      // With 1,000 sessions a thread owns 125, so it pushes every 1e9 / (50 * 125) = 160,000 ns.
      // The phase shifts thread t by t * 20,000 ns, so the fleet as a whole gets a push every 20
      // µs.
      const double intervalNs = 1e9 / (SessionRate * static_cast<double>(own.size()));
      const double phaseNs = intervalNs * t / HostThreads;
      const uint64_t total = uint64_t{perSession} * own.size();
      for (uint64_t k = 0; k < total; ++k) {
        const uint32_t session = own[k % own.size()];
        RecordTag tag;
        // The number of the round, which is also the record's place within its session. With 125
        // sessions, k = 250 is the first session's record 2.
        tag.serial = k / own.size();
        tag.sequence = static_cast<uint32_t>(tag.serial);
        Stream* record = NewRecord(ids[session], static_cast<int64_t>(tag.serial), tag);
        // Computed from the start and k, not from the last push, so a late push does not delay the
        // ones after it. A thread that is behind pushes without sleeping.
        const int64_t deadline = startNs + static_cast<int64_t>(phaseNs + intervalNs * k);
        if (NowNs() < deadline) SleepUntilNs(deadline);
        // Stamped after the sleep, so latency counts from the actual push and leaves out a late
        // wake-up of the host thread.
        SetPushTime(record, NowNs());
        if (!fleet->Push(session, record)) {
          // A refused record still belongs to this thread.
          DeleteRecord(record);
          refused.store(true);
          sinks[session]->Fail("a push was refused");
        }
      }
    };
    // Read before the host threads start, so the CPU share includes their work of making and
    // pushing records.
    const double cpu0 = ProcessCpuSeconds();
    std::vector<std::thread> hosts;
    for (uint32_t t = 0; t < HostThreads; ++t) hosts.emplace_back(host, t);
    for (std::thread& t : hosts) t.join();
    for (auto& sink : sinks) {
      if (!sink->WaitAll(10000)) break;
    }
    const int64_t endNs = NowNs();
    const double cpu1 = ProcessCpuSeconds();
    std::vector<int64_t> latencies;
    latencies.reserve(uint64_t{perSession} * sessions);
    for (auto& sink : sinks) {
      if (!sink->Verify(error)) break;
      latencies.insert(latencies.end(), sink->Latencies().begin(), sink->Latencies().end());
    }
    // Stopped before `error` is looked at, so a failed run is shut down as well.
    fleet->Stop();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double span = static_cast<double>(endNs - startNs) * 1e-9;
    state.SetIterationTime(span);
    // CPU seconds per second of run: 2 s of CPU over a 10 s span give 0.2, and several busy
    // threads can exceed 1.
    state.counters["cpu_share"] = (cpu1 - cpu0) / span;
    state.counters["p50_us"] = Percentile(latencies, 0.50) * 1e-3;
    state.counters["p99_us"] = Percentile(latencies, 0.99) * 1e-3;
    state.counters["p999_us"] = Percentile(latencies, 0.999) * 1e-3;
  }
}

}  // namespace

void RegisterFleet() {
  for (SubjectKind kind : {SubjectKind::Controller, SubjectKind::Naive}) {
    const std::string name = std::string("fleet/") + SubjectName(kind);
    benchmark::RegisterBenchmark(name.c_str(), FleetRun, kind)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace Vantu::Bench
