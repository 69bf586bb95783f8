/*
 * Writes one tab-separated line per benchmark repetition and parses such lines back into lists
 * grouped by benchmark name. Writer and reader rely on the same field order, so a change to one
 * needs the matching change in the other.
 */
#include "harness/ResultFile.h"

#include <fstream>
#include <sstream>

namespace Vantu::Bench {

namespace {

// Tabs and line breaks would break the line format.
std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  // The placeholder keeps the fourth field present: with no message and no counters the line would
  // end in a tab, split into three fields and be skipped by ReadResults.
  return text.empty() ? "-" : text;
}

}  // namespace

bool ResultFileReporter::ReportContext(const Context& /*context*/) { return true; }

void ResultFileReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregates over the repetitions, such as mean and deviation, are left out.
    if (run.run_type != Run::RT_Iteration) continue;
    const std::string name = run.run_name.function_name;
    std::fprintf(file, "%s\t%lld\t%s\t%s", name.c_str(),
                 static_cast<long long>(run.repetition_index < 0 ? 0 : run.repetition_index),
                 run.error_occurred ? "failed" : "ok",
                 Clean(run.error_occurred ? run.error_message : "").c_str());
    for (const auto& [key, counter] : run.counters) {
      std::fprintf(file, "\t%s=%.9g", key.c_str(), counter.value);
    }
    std::fprintf(file, "\n");
    // Flushed per repetition so that finished ones survive a later crash of the process.
    std::fflush(file);
    std::fprintf(stderr, "    %-34s rep %lld: %s%s\n", name.c_str(),
                 static_cast<long long>(run.repetition_index + 1),
                 run.error_occurred ? "CHECK FAILED: " : "ok",
                 run.error_occurred ? run.error_message.c_str() : "");
  }
}

void ReadResults(const std::string& path, std::map<std::string, std::vector<Repetition>>& results) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() < 4) continue;
    Repetition repetition;
    repetition.ok = fields[2] == "ok";
    repetition.message = fields[3] == "-" ? "" : fields[3];
    for (size_t i = 4; i < fields.size(); ++i) {
      const size_t eq = fields[i].find('=');
      if (eq == std::string::npos) continue;
      repetition.values[fields[i].substr(0, eq)] = std::stod(fields[i].substr(eq + 1));
    }
    // Appends, so reading several files into one map collects their repetitions.
    results[fields[0]].push_back(repetition);
  }
}

}  // namespace Vantu::Bench
