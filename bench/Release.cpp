// How much of the cost per record is the consumer's delete[] of the record:
// the free-running run of 16 interleaved sources, with every delete[] of the
// worker timed by the replaced operator delete[]. The share is taken against
// the CPU time per record of the same run (all threads): free-running runs
// of these queues fall into different regimes from run to run, so a share
// against another run would compare unlike things.
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/ReleaseHook.h"
#include "harness/Subject.h"
#include "harness/Workload.h"

#include <benchmark/benchmark.h>

#include <string>

namespace Vantu::Bench {

namespace {

constexpr uint32_t ReleaseSources = 16;

void ReleaseRun(benchmark::State& state, SubjectKind kind, uint32_t producers) {
  const std::vector<StreamId> ids = MakeSources(ReleaseSources);
  ProducerPlan plan;
  plan.sources = ReleaseSources;
  plan.producers = producers;
  plan.rounds = (GetOptions().quick ? 40000 : 200000) / ReleaseSources;
  plan.backlog = 8192;
  for (auto _ : state) {
    std::unique_ptr<Subject> subject = MakeSubject(kind);
    DeliverySink sink;
    std::string error;
    if (!subject->Start(&sink, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    BeginTimedRelease();
    Measured measured;
    const bool ok =
        RunProducers(*subject, sink, ids, plan, IsOrdered(kind), false, measured, error);
    // The worker's last delete[] may still run after the last delivery:
    // the timing ends once the worker has ended.
    subject->Stop();
    uint64_t calls = 0;
    double ns = 0;
    EndTimedRelease(calls, ns);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (calls < measured.records) {
      state.SkipWithError("fewer delete[] calls than records delivered");
      break;
    }
    state.SetIterationTime(measured.seconds);
    state.counters["delete_ns"] = ns / static_cast<double>(measured.records);
    state.counters["cpu_ns"] = measured.cpuSeconds * 1e9 / static_cast<double>(measured.records);
  }
}

}  // namespace

void RegisterRelease() {
  for (SubjectKind kind : {SubjectKind::Client, SubjectKind::Naive, SubjectKind::Unordered}) {
    for (uint32_t producers : {1u, 4u}) {
      const std::string name =
          std::string("release/") + SubjectName(kind) + "/" + std::to_string(producers);
      benchmark::RegisterBenchmark(name.c_str(), ReleaseRun, kind, producers)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace Vantu::Bench
