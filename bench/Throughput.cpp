// Free-running throughput and CPU time per record of every subject, for 1,
// 16, 1,024 and 10,000 interleaved sources and 1 and 4 producers.
//
// The benchmarks are registered workload by workload, the four subjects of
// one workload next to each other (naive, unordered, client, controller), so
// that a process run with one repetition measures every subject once per
// workload in turn; the driver runs such rounds in fresh processes. Every
// repetition binds its threads to the same CPUs (GetCpuLayout): the subject's
// worker inherits the consumer CPU from the thread that starts it.
#include "harness/Affinity.h"
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/Subject.h"
#include "harness/Workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace Vantu::Bench {

namespace {

// Starts `subject` from a thread bound to the consumer CPU, so that the
// worker which it creates is bound there too, and gives the calling thread
// its CPUs back.
bool StartPinned(Subject& subject, DeliverySink& sink, const CpuLayout& cpus, std::string& error) {
  ScopedAffinity restore;
  if (!PinThisThread(cpus.consumer)) {
    error = "cannot bind a thread to CPU " + std::to_string(cpus.consumer);
    return false;
  }
  return subject.Start(&sink, error);
}

void Throughput(benchmark::State& state, SubjectKind kind, uint32_t sources, uint32_t producers) {
  const std::vector<StreamId> ids = MakeSources(sources);
  const CpuLayout& cpus = GetCpuLayout();
  const uint64_t target = GetOptions().quick ? 40000 : 200000;
  const uint64_t perRound = sources < producers ? uint64_t{sources} * producers : sources;
  ProducerPlan plan;
  plan.sources = sources;
  plan.producers = producers;
  plan.rounds = std::max<uint64_t>(1, target / perRound);
  plan.backlog = 8192;
  plan.pin = &cpus;
  const uint64_t orderRounds = std::max<uint64_t>(2, 4096 / sources);
  for (auto _ : state) {
    std::unique_ptr<Subject> subject = MakeSubject(kind);
    DeliverySink sink;
    std::string error;
    if (!StartPinned(*subject, sink, cpus, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (!CheckOrder(*subject, sink, ids, sources, producers, orderRounds, IsOrdered(kind), error,
                    &cpus)) {
      error = "order check: " + error;
      state.SkipWithError(error.c_str());
      break;
    }
    if (sink.GateDeliveryCpu() != cpus.consumer) {
      error = "the consumer ran outside CPU " + std::to_string(cpus.consumer);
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
  for (uint32_t sources : {1u, 16u, 1024u, 10000u}) {
    for (uint32_t producers : {1u, 4u}) {
      for (SubjectKind kind : {SubjectKind::Naive, SubjectKind::Unordered, SubjectKind::Client,
                               SubjectKind::Controller}) {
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
