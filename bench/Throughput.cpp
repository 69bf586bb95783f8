// Free-running throughput and CPU time per record of every subject, for 1,
// 16, 1,024 and 10,000 interleaved sources and 1 and 4 producers.
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/Subject.h"
#include "harness/Workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace Vantu::Bench {

namespace {

void Throughput(benchmark::State& state, SubjectKind kind, uint32_t sources, uint32_t producers) {
  const std::vector<StreamId> ids = MakeSources(sources);
  const uint64_t target = GetOptions().quick ? 40000 : 200000;
  const uint64_t perRound = sources < producers ? uint64_t{sources} * producers : sources;
  ProducerPlan plan;
  plan.sources = sources;
  plan.producers = producers;
  plan.rounds = std::max<uint64_t>(1, target / perRound);
  plan.backlog = 8192;
  const uint64_t orderRounds = std::max<uint64_t>(2, 4096 / sources);
  for (auto _ : state) {
    std::unique_ptr<Subject> subject = MakeSubject(kind);
    DeliverySink sink;
    std::string error;
    if (!subject->Start(&sink, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (!CheckOrder(*subject, sink, ids, sources, producers, orderRounds, IsOrdered(kind), error)) {
      error = "order check: " + error;
      state.SkipWithError(error.c_str());
      break;
    }
    Measured measured;
    if (!RunProducers(*subject, sink, ids, plan, IsOrdered(kind), false, measured, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    subject->Stop();
    state.SetIterationTime(measured.seconds);
    state.counters["rate"] = static_cast<double>(measured.records) / measured.seconds;
    state.counters["cpu_ns"] = measured.cpuSeconds * 1e9 / static_cast<double>(measured.records);
  }
}

}  // namespace

void RegisterThroughput() {
  for (SubjectKind kind :
       {SubjectKind::Client, SubjectKind::Controller, SubjectKind::Naive, SubjectKind::Unordered}) {
    for (uint32_t sources : {1u, 16u, 1024u, 10000u}) {
      for (uint32_t producers : {1u, 4u}) {
        const std::string name = std::string("throughput/") + SubjectName(kind) + "/" +
                                 std::to_string(sources) + "/" + std::to_string(producers);
        benchmark::RegisterBenchmark(name.c_str(), Throughput, kind, sources, producers)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace Vantu::Bench
