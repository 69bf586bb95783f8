// vantu-bench: the library against the queues a host would use instead.
//
//   vantu-bench [--report FILE] [--quick] [--only GROUP]
//       runs every benchmark group, each in processes of its own, prints one
//       table and, with --report, writes it into FILE (the part between the
//       table markers; the rest of the file is kept).
//   vantu-bench --vantu-child=RESULTS [Google Benchmark flags]
//       runs the selected benchmarks in this process and writes their
//       results to RESULTS; this is how the driver runs a group.
#include "harness/Driver.h"
#include "harness/Options.h"
#include "harness/ResultFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

Vantu::Bench::Options options;

int RunChild(const std::string& resultsPath, std::vector<char*>& args) {
  Vantu::Bench::SetOptions(options);
  Vantu::Bench::RegisterThroughput();
  Vantu::Bench::RegisterLatency();
  Vantu::Bench::RegisterPushCost();
  Vantu::Bench::RegisterFleet();
  Vantu::Bench::RegisterMemory();
  Vantu::Bench::RegisterRelease();
  Vantu::Bench::RegisterDecode();
  int argc = static_cast<int>(args.size());
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 2;
  std::FILE* file = std::fopen(resultsPath.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", resultsPath.c_str());
    return 1;
  }
  Vantu::Bench::ResultFileReporter reporter(file);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fclose(file);
  return 0;
}

}  // namespace

namespace Vantu::Bench {

const Options& GetOptions() { return options; }
void SetOptions(const Options& newOptions) { options = newOptions; }

}  // namespace Vantu::Bench

int main(int argc, char** argv) {
  std::string child;
  Vantu::Bench::DriverOptions driver;
  driver.self = "/proc/self/exe";
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--vantu-child=", 0) == 0) {
      child = arg.substr(std::strlen("--vantu-child="));
    } else if (arg == "--vantu-quick" || arg == "--quick") {
      options.quick = true;
    } else if (arg == "--report" && i + 1 < argc) {
      driver.report = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      driver.only = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!child.empty()) return RunChild(child, rest);
  if (rest.size() > 1) {
    std::fprintf(stderr, "usage: %s [--report FILE] [--quick] [--only GROUP]\n", argv[0]);
    return 2;
  }
  driver.quick = options.quick;
  return Vantu::Bench::RunDriver(driver);
}
