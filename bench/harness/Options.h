// Settings shared by the benchmark registrations of one process.
#pragma once

#include <cstdint>

namespace Vantu::Bench {

struct Options {
  // A short run with small counts, to see that every workload works; its
  // figures mean nothing.
  bool quick = false;
};

const Options& GetOptions();
void SetOptions(const Options& options);

// Each file of workloads registers its benchmarks here.
void RegisterThroughput();
void RegisterLatency();
void RegisterPushCost();
void RegisterFleet();
void RegisterMemory();
void RegisterRelease();
void RegisterDecode();

}  // namespace Vantu::Bench
