// Push-to-OnStream latency at a paced 50,000 records/s: one producer, 16
// interleaved sources.
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/Stats.h"
#include "harness/Subject.h"
#include "harness/Workload.h"

#include <benchmark/benchmark.h>

#include <string>

namespace Vantu::Bench {

namespace {

constexpr uint32_t LatencySources = 16;
constexpr double LatencyRate = 50000;

// Runs one paced load against a fresh subject and reports percentiles over the records' latencies,
// in microseconds.
void Latency(benchmark::State& state, SubjectKind kind) {
  const std::vector<StreamId> ids = MakeSources(LatencySources);
  const double seconds = GetOptions().quick ? 0.3 : 2.0;
  ProducerPlan plan;
  plan.sources = LatencySources;
  plan.producers = 1;
  // A round is one record from each source. 50,000 * 2 / 16 gives 6,250 rounds, or 100,000
  // records; a quick run's 937.5 is cut to 937 rounds, or 14,992 records.
  plan.rounds = static_cast<uint64_t>(LatencyRate * seconds / LatencySources);
  plan.rate = LatencyRate;
  for (auto _ : state) {
    std::unique_ptr<Subject> subject = MakeSubject(kind);
    DeliverySink sink;
    std::string error;
    if (!subject->Start(&sink, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    Measured measured;
    // Whether order is expected depends on the subject: IsOrdered(kind) passes that on, so kinds
    // that do not promise it are not held to it.
    if (!RunProducers(*subject, sink, ids, plan, IsOrdered(kind), true, measured, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    subject->Stop();
    std::vector<int64_t> latencies = sink.Latencies();
    state.SetIterationTime(measured.seconds);
    state.counters["p50_us"] = Percentile(latencies, 0.50) * 1e-3;
    state.counters["p99_us"] = Percentile(latencies, 0.99) * 1e-3;
    state.counters["p999_us"] = Percentile(latencies, 0.999) * 1e-3;
    // CPU time over elapsed time, so 1 means one core kept fully busy.
    state.counters["cpu_share"] = measured.cpuSeconds / measured.seconds;
  }
}

}  // namespace

void RegisterLatency() {
  // The peers first, then ours: a process run with one repetition measures
  // each once, in the same turn as the throughput rounds.
  for (SubjectKind kind : {SubjectKind::Naive, SubjectKind::Unordered, SubjectKind::Client,
                           SubjectKind::Controller, SubjectKind::ClientWindow}) {
    const std::string name = std::string("latency/") + SubjectName(kind);
    // One iteration is enough, since the plan fixes the number of records and the rate. The
    // reported time is the one set by hand from `measured`, without setup and shutdown.
    benchmark::RegisterBenchmark(name.c_str(), Latency, kind)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace Vantu::Bench
