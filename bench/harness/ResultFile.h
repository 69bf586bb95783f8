// The results that a benchmark process hands to the driver: one line per
// repetition of each benchmark,
//   name <TAB> repetition <TAB> ok|failed <TAB> message <TAB> key=value ...
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Vantu::Bench {

// Writes each repetition's counters to the results file and a short progress
// line to standard error.
class ResultFileReporter final : public benchmark::BenchmarkReporter {
 public:
  explicit ResultFileReporter(std::FILE* out) : file(out) {}
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  std::FILE* file;
};

struct Repetition {
  bool ok = false;
  std::string message;
  std::map<std::string, double> values;
};

// Reads a results file into `results` (by benchmark name, in file order).
void ReadResults(const std::string& path, std::map<std::string, std::vector<Repetition>>& results);

}  // namespace Vantu::Bench
