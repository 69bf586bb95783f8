/*
 * Runs the benchmark groups in child processes and turns their results into a Markdown table.
 * RunDriver starts one process per filter and round, each writing a results file that is read back
 * into a map from benchmark name to repetitions. BuildRows looks up figures in that map and pairs
 * them with references and targets, and Judge derives the ratio and the verdict when Table prints
 * a row. Failures travel as text: a process that ends badly leaves a note under its filter, and
 * Lookup turns it into the reason a figure is absent. Finally the table goes to standard output
 * and, on request, into the report.
 */
#include "harness/Driver.h"

#include "harness/Affinity.h"
#include "harness/ResultFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace Vantu::Bench {

namespace {

using Results = std::map<std::string, std::vector<Repetition>>;

// A group runs `rounds` rounds; each round runs one fresh process per
// filter, in order, with `repetitions` repetitions of each selected
// benchmark.
struct Group {
  // Also what the driver's `only` option is matched against, as a substring.
  std::string title;
  // Regular expressions, used twice: as the child's benchmark filter and by Lookup to find the
  // note that belongs to a benchmark's name.
  std::vector<std::string> filters;
  int repetitions;  // within one process
  int rounds;
  int timeoutSeconds;  // per process
};

// The free-running and the paced workloads and the push costs run one
// repetition of every subject per round: their benchmarks are registered
// workload by workload, the subjects of a workload next to each other, and
// the fleets and the idle-memory runs take one process each in turn. So the subjects take
// turns instead of one subject running all its repetitions before the next,
// and a busy spell of the machine falls on all of them alike.
constexpr int ThroughputRounds = 15;

// The number of figures per benchmark is repetitions times rounds: throughput gets 1 * 15, release
// 7 * 1 from a single process. Paired rows need both subjects measured equally often, so subjects
// that are compared that way belong in the same group.
std::vector<Group> Groups(bool quick) {
  const int reps = quick ? 2 : 7;
  return {
      {"throughput", {"^throughput/"}, 1, quick ? 2 : ThroughputRounds, 240},
      {"latency", {"^latency/"}, 1, reps, 120},
      {"push cost", {"^pushcost/"}, 1, reps, 120},
      {"release", {"^release/"}, reps, 1, 240},
      {"fleet", {"^fleet/naive", "^fleet/controller"}, 1, quick ? 1 : 3, 120},
      {"memory", {"^memory/threads", "^memory/naive", "^memory/controller"}, 1, reps, 60},
      {"decode", {"^decode/"}, reps, 1, 240},
  };
}

// Runs one process of a group; returns a note when it did not end well.
std::string RunGroupProcess(const DriverOptions& options, const Group& group,
                            const std::string& filter, const std::string& resultsPath) {
  std::vector<std::string> args = {options.self, "--vantu-child=" + resultsPath,
                                   "--benchmark_filter=" + filter,
                                   "--benchmark_repetitions=" + std::to_string(group.repetitions)};
  if (options.quick) args.push_back("--vantu-quick");
  // execv wants a null-terminated array of pointers. They point into the strings of `args`, so
  // they are taken only once that vector has stopped growing, and `args` must outlive the call.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "could not start";
  if (pid == 0) {
    // Google Benchmark's own console output is not wanted: the child's
    // reporter writes the results file and progress on standard error.
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without flushing the stdio buffers copied from
    // the parent, which would print their content twice; the parent then reports "exited with
    // 127".
    _exit(127);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(group.timeoutSeconds);
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the child still runs, which lets the loop watch the deadline
    // as well; a plain waitpid would block past it.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, so that it does not stay behind as a zombie and its CPU time
      // enters the children's total.
      waitpid(pid, &status, 0);
      return "did not finish within " + std::to_string(group.timeoutSeconds) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The signal case is tested first, because an exit status has a meaning only for a process that
  // exited by itself.
  if (WIFSIGNALED(status)) return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }
  return "";
}

// The median and spread of one counter over the repetitions of a benchmark.
struct Figure {
  bool ok = false;
  std::string why;  // when not ok
  double median = 0;
  double min = 0;
  double max = 0;
  int n = 0;
  // The order matters: RoundRatios matches entry i of one figure with entry i of another.
  std::vector<double> values;  // by repetition, in the order they ran
};

// Sorts its own copy, so the caller's values keep their order by repetition. {3, 1, 2} gives 2,
// {1, 2, 3, 4} gives 2.5, and an empty list gives 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Collects the counter `key` from every repetition of the benchmark `name`. One failed repetition,
// or one without the counter, voids the whole figure, so a median is never taken over the
// repetitions that happened to pass.
Figure Lookup(const Results& results, const std::map<std::string, std::string>& notes,
              const std::string& name, const std::string& key) {
  Figure figure;
  const auto it = results.find(name);
  if (it == results.end() || it->second.empty()) {
    figure.why = "no result";
    for (const auto& [filter, note] : notes) {
      // Notes are kept by filter, not by benchmark, so the filter is searched in the name:
      // "^fleet/naive" explains a missing "fleet/naive" but not "fleet/controller". Notes are used
      // only when the benchmark has no result at all.
      if (std::regex_search(name, std::regex(filter))) figure.why = note;
    }
    return figure;
  }
  std::vector<double> values;
  for (const Repetition& repetition : it->second) {
    if (!repetition.ok) {
      figure.why = "check failed: " + repetition.message;
      return figure;
    }
    const auto value = repetition.values.find(key);
    if (value == repetition.values.end()) {
      figure.why = "no " + key;
      return figure;
    }
    values.push_back(value->second);
  }
  figure.ok = true;
  figure.n = static_cast<int>(values.size());
  figure.median = Median(values);
  figure.min = *std::min_element(values.begin(), values.end());
  figure.max = *std::max_element(values.begin(), values.end());
  figure.values = std::move(values);
  return figure;
}

// A figure less a constant (memory beyond the thread baseline).
Figure Less(Figure figure, const Figure& base) {
  if (!figure.ok) return figure;
  if (!base.ok) {
    figure.ok = false;
    figure.why = "baseline: " + base.why;
    return figure;
  }
  figure.median -= base.median;
  figure.min -= base.median;
  figure.max -= base.median;
  return figure;
}

struct Unit {
  // Applied for display only: 2,500,000 records per second times 1e-6 prints as "2.50 M rec/s".
  // Figures and targets are stored and compared unscaled.
  double scale;
  const char* suffix;
  int digits;  // significant digits
};

const Unit MRecords{1e-6, " M rec/s", 3};
const Unit NsPerRecord{1, " ns/rec", 3};
const Unit Micros{1, " us", 3};
const Unit CoreShare{100, " % core", 3};
const Unit KiB{1, " KiB", 3};
const Unit MBs{1, " MB/s", 4};
const Unit Nanos{1, " ns", 3};

// Prints `digits` significant digits by choosing the decimals from the size of the value. With 3
// digits, 12.34 has floor(log10) = 1 and gets 3 - 1 - 1 = 1 decimal, "12.3"; 0.0123 gets 4
// decimals; 1234 would get -1, which the clamp raises to 0, so whole digits are never cut.
std::string Number(double value, int digits) {
  char text[64];
  const double magnitude = std::fabs(value);
  int decimals = 0;
  // The logarithm of 0 is not finite, so 0 keeps zero decimals.
  if (magnitude > 0) {
    decimals = digits - 1 - static_cast<int>(std::floor(std::log10(magnitude)));
  }
  decimals = std::clamp(decimals, 0, 6);
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Gives the median with the smallest and largest in parentheses, or the reason why there is none,
// so a failed check stays visible in the table.
std::string Show(const Figure& figure, const Unit& unit) {
  if (!figure.ok) return "no figure (" + figure.why + ")";
  return Number(figure.median * unit.scale, unit.digits) + unit.suffix + " (" +
         Number(figure.min * unit.scale, unit.digits) + "–" +
         Number(figure.max * unit.scale, unit.digits) + ")";
}

// Ratios are ours divided by the reference. Rates therefore use RatioAtLeast, and costs such as
// CPU time or latency use RatioAtMost.
enum class Goal { None, RatioAtLeast, RatioAtMost, ValueAtLeast, ValueBelow };

struct Row {
  std::string workload;
  std::string oursLabel;
  Figure ours;
  std::string refLabel;  // empty: no reference
  Figure ref;
  Unit unit{1, "", 3};
  // With None the row is informative: it shows its figures and is not judged.
  Goal goal = Goal::None;
  // A factor for the ratio goals, otherwise a value in the counter's own unit, before Unit::scale.
  double target = 0;
  std::string note;  // shown in the result column of an informative row
  // The two figures come from the same rounds (repetition i of both ran in
  // round i): the ratio is the median of the per-round ratios.
  bool paired = false;
};

Row MakeRow(const std::string& workload, const std::string& oursLabel, const Figure& ours,
            const std::string& refLabel, const Figure& ref, const Unit& unit, Goal goal,
            double target) {
  Row row;
  row.workload = workload;
  row.oursLabel = oursLabel;
  row.ours = ours;
  row.refLabel = refLabel;
  row.ref = ref;
  row.unit = unit;
  row.goal = goal;
  row.target = target;
  return row;
}

// ">= 1x" reads better as ">= 1.0x".
std::string Whole(std::string target) {
  // Leaves targets that already have a decimal point alone, such as "0.95x".
  if (target.find('.') == std::string::npos && target.back() == 'x') {
    target.insert(target.size() - 1, ".0");
  }
  return target;
}

Row Paired(Row row) {
  row.paired = true;
  return row;
}

// Text of the target column. Value goals are scaled here like the figures beside them, while Judge
// compares the unscaled numbers.
std::string RowTarget(const Row& row) {
  char text[64];
  switch (row.goal) {
    case Goal::None:
      return "—";
    case Goal::RatioAtLeast:
      // %.2g drops trailing zeros, so 1.5 prints as "1.5" but 1.0 as "1", which Whole then
      // completes.
      std::snprintf(text, sizeof text, ">= %.2gx", row.target);
      return Whole(text);
    case Goal::RatioAtMost:
      std::snprintf(text, sizeof text, "<= %.2gx", row.target);
      return Whole(text);
    case Goal::ValueAtLeast:
      return ">= " + Number(row.target * row.unit.scale, 3) + row.unit.suffix;
    case Goal::ValueBelow:
      return "< " + Number(row.target * row.unit.scale, 3) + row.unit.suffix;
  }
  return "";
}

// Ratio and result cells.
// The per-round ratios of a paired row; empty when the rounds do not match.
std::vector<double> RoundRatios(const Row& row) {
  std::vector<double> ratios;
  // A process that failed in one round leaves one list shorter. The entries after the gap would
  // then belong to different rounds, so no ratios are formed.
  if (row.ours.values.size() != row.ref.values.size()) return ratios;
  for (size_t i = 0; i < row.ours.values.size(); ++i) {
    // One zero reference discards all ratios; Judge reports the empty list as differing rounds.
    if (row.ref.values[i] == 0) return {};
    ratios.push_back(row.ours.values[i] / row.ref.values[i]);
  }
  return ratios;
}

// Fills the ratio and result cells of a row. Both figures must be ok if there is a reference;
// otherwise the ratio stays a dash and the result says "no figure", whatever the goal is.
void Judge(const Row& row, std::string& ratio, std::string& result) {
  const bool haveRef = !row.refLabel.empty();
  const bool ok = row.ours.ok && (!haveRef || row.ref.ok);
  ratio = "—";
  double r = 0;
  if (ok && haveRef && row.paired) {
    const std::vector<double> ratios = RoundRatios(row);
    if (ratios.empty()) {
      result = "no figure (rounds differ)";
      return;
    }
    // The median of ratios can differ from the ratio of medians. With ours {10, 20, 30} and the
    // reference {10, 10, 30} the rounds give 1, 2 and 1, so the median is 1, while the medians 20
    // and 10 would give 2. Dividing within a round cancels a slow spell that hit both.
    r = Median(ratios);
    ratio = Number(r, 3) + "x (" + Number(*std::min_element(ratios.begin(), ratios.end()), 3) +
            "–" + Number(*std::max_element(ratios.begin(), ratios.end()), 3) + ")";
  } else if (ok && haveRef && row.ref.median != 0) {
    r = row.ours.median / row.ref.median;
    ratio = Number(r, 3) + "x";
  }
  if (!ok) {
    result = "no figure";
    return;
  }
  // Value goals look at our median alone and need no reference.
  const double v = row.ours.median;
  bool met = true;
  switch (row.goal) {
    case Goal::None:
      // The release rows put their share of the CPU time here.
      result = row.note.empty() ? "info" : row.note;
      return;
    case Goal::RatioAtLeast:
      met = r >= row.target;
      break;
    case Goal::RatioAtMost:
      met = r <= row.target;
      break;
    case Goal::ValueAtLeast:
      met = v >= row.target;
      break;
    case Goal::ValueBelow:
      met = v < row.target;
      break;
  }
  result = met ? "met" : "**NOT MET**";
}

// Lists the rows in the order of the table. The names and counter keys must match those that the
// benchmarks register and set; a misspelt one does not stop the run but shows up as "no result" or
// as a missing key. Rows wrapped in Paired are judged by the ratios of matching rounds, the others
// by their medians.
std::vector<Row> BuildRows(const Results& results,
                           const std::map<std::string, std::string>& notes) {
  auto get = [&](const std::string& name, const std::string& key) {
    return Lookup(results, notes, name, key);
  };
  std::vector<Row> rows;
  const char* ours[] = {"client", "controller"};
  for (uint32_t sources : {1u, 16u, 1024u, 10000u}) {
    // Many sources: well ahead of the naive peer; few: at least level.
    const bool many = sources >= 1024;
    const double rateTarget = many ? 1.5 : 1.0;
    const double cpuTarget = many ? 0.7 : 1.0;
    for (uint32_t producers : {1u, 4u}) {
      // Completes names such as "throughput/client/16/4": 16 sources and 4 producers.
      const std::string suffix = "/" + std::to_string(sources) + "/" + std::to_string(producers);
      const std::string where =
          std::to_string(sources) + (sources == 1 ? " source, " : " sources, ") +
          std::to_string(producers) + (producers == 1 ? " producer" : " producers");
      for (const char* who : ours) {
        rows.push_back(Paired(MakeRow("Throughput, " + where, who,
                                      get(std::string("throughput/") + who + suffix, "rate"),
                                      "naive", get("throughput/naive" + suffix, "rate"), MRecords,
                                      Goal::RatioAtLeast, rateTarget)));
      }
      for (const char* who : ours) {
        // Same benchmarks as the rate rows, but another counter of the same repetitions. Less is
        // better here, so the target is an upper bound.
        rows.push_back(Paired(MakeRow("CPU per record, " + where, who,
                                      get(std::string("throughput/") + who + suffix, "cpu_ns"),
                                      "naive", get("throughput/naive" + suffix, "cpu_ns"),
                                      NsPerRecord, Goal::RatioAtMost, cpuTarget)));
      }
      // Compares with the unordered subject for information only, so it has no target.
      rows.push_back(Paired(MakeRow(
          "Throughput, " + where, "client", get("throughput/client" + suffix, "rate"), "unordered",
          get("throughput/unordered" + suffix, "rate"), MRecords, Goal::None, 0)));
    }
  }
  for (const char* who : ours) {
    const std::string name = std::string("latency/") + who;
    rows.push_back(Paired(MakeRow("Latency p50, 50,000 rec/s, 16 sources", who, get(name, "p50_us"),
                                  "naive", get("latency/naive", "p50_us"), Micros, Goal::None, 0)));
    // Of the three percentiles only p99 has a target: at most the naive peer's.
    rows.push_back(
        Paired(MakeRow("Latency p99, 50,000 rec/s, 16 sources", who, get(name, "p99_us"), "naive",
                       get("latency/naive", "p99_us"), Micros, Goal::RatioAtMost, 1.0)));
    rows.push_back(
        Paired(MakeRow("Latency p99.9, 50,000 rec/s, 16 sources", who, get(name, "p999_us"),
                       "naive", get("latency/naive", "p999_us"), Micros, Goal::None, 0)));
  }
  rows.push_back(Paired(MakeRow("Latency p99, 50,000 rec/s, 16 sources", "client",
                                get("latency/client", "p99_us"), "unordered",
                                get("latency/unordered", "p99_us"), Micros, Goal::None, 0)));
  rows.push_back(
      Paired(MakeRow("CPU, 50,000 rec/s, 16 sources", "client", get("latency/client", "cpu_share"),
                     "naive", get("latency/naive", "cpu_share"), CoreShare, Goal::None, 0)));
  // The ordering window of 20 ms: its latency includes the window itself.
  for (const char* percentile : {"p50_us", "p99_us"}) {
    // The second character tells the keys apart: '5' in "p50_us", '9' in "p99_us".
    const std::string title = std::string("Latency ") + (percentile[1] == '5' ? "p50" : "p99") +
                              ", 50,000 rec/s, 16 sources, 20 ms window (window included)";
    rows.push_back(
        Paired(MakeRow(title, "client, window", get("latency/client-window", percentile),
                       "client, none", get("latency/client", percentile), Micros, Goal::None, 0)));
  }
  rows.push_back(Paired(MakeRow("CPU, 50,000 rec/s, 16 sources, 20 ms window", "client, window",
                                get("latency/client-window", "cpu_share"), "client, none",
                                get("latency/client", "cpu_share"), CoreShare, Goal::None, 0)));
  for (uint32_t sources : {1u, 10000u}) {
    const std::string where =
        std::to_string(sources) + (sources == 1 ? " source" : " sources") + ", worker parked";
    const std::string suffix = "/" + std::to_string(sources);
    for (const char* who : {"client", "controller"}) {
      rows.push_back(
          Paired(MakeRow("Host's push, " + where, who,
                         get(std::string("pushcost/host/") + who + suffix, "push_ns"), "naive",
                         get("pushcost/host/naive" + suffix, "push_ns"), Nanos, Goal::None, 0)));
    }
    rows.push_back(Paired(MakeRow(
        "Host's push, " + where, "client", get("pushcost/host/client" + suffix, "push_ns"),
        "unordered", get("pushcost/host/unordered" + suffix, "push_ns"), Nanos, Goal::None, 0)));
  }
  // Here the client is its own reference: a push with 10,000 sources may cost at most 1.3 times
  // one with a single source, which bounds how the cost grows with their number.
  rows.push_back(
      Paired(MakeRow("Host's push, worker parked", "client, 10000 sources",
                     get("pushcost/host/client/10000", "push_ns"), "client, 1 source",
                     get("pushcost/host/client/1", "push_ns"), Nanos, Goal::RatioAtMost, 1.3)));
  for (uint32_t sources : {16u, 256u, 1024u, 10000u}) {
    const std::string name = "pushcost/manager/" + std::to_string(sources);
    // Not paired, so the ratio compares the two medians, always against the single-source run.
    rows.push_back(MakeRow("Stream manager push (the worker's side)",
                           std::to_string(sources) + " sources", get(name, "push_ns"), "1 source",
                           get("pushcost/manager/1", "push_ns"), Nanos, Goal::None, 0));
  }
  rows.push_back(MakeRow("Stream manager pop (the worker's side)", "10000 sources",
                         get("pushcost/manager/10000", "pop_ns"), "1 source",
                         get("pushcost/manager/1", "pop_ns"), Nanos, Goal::None, 0));
  // The target is at most 0.8 of the naive peer's CPU share, for the same load.
  rows.push_back(Paired(MakeRow(
      "Fleet: CPU, 1,000 sessions x 50 rec/s", "controller", get("fleet/controller", "cpu_share"),
      "naive", get("fleet/naive", "cpu_share"), CoreShare, Goal::RatioAtMost, 0.8)));
  rows.push_back(
      Paired(MakeRow("Fleet: latency p50", "controller", get("fleet/controller", "p50_us"), "naive",
                     get("fleet/naive", "p50_us"), Micros, Goal::None, 0)));
  rows.push_back(
      Paired(MakeRow("Fleet: latency p99", "controller", get("fleet/controller", "p99_us"), "naive",
                     get("fleet/naive", "p99_us"), Micros, Goal::RatioAtMost, 1.0)));
  rows.push_back(
      Paired(MakeRow("Fleet: latency p99.9", "controller", get("fleet/controller", "p999_us"),
                     "naive", get("fleet/naive", "p999_us"), Micros, Goal::None, 0)));
  // Looked up once, as it is the baseline of the two rows below and has a row of its own after
  // them.
  const Figure threads = get("memory/threads", "kib");
  // The empty reference label makes this a row without a ratio: the median beyond the baseline is
  // held against 64 KiB itself.
  rows.push_back(MakeRow("Idle memory per session beyond its thread", "controller",
                         Less(get("memory/controller", "kib"), threads), "", Figure(), KiB,
                         Goal::ValueBelow, 64));
  rows.push_back(MakeRow("Idle memory per session beyond its thread", "naive",
                         Less(get("memory/naive", "kib"), threads), "", Figure(), KiB, Goal::None,
                         0));
  rows.push_back(MakeRow("Idle memory of a bare thread (the baseline)", "thread", threads, "",
                         Figure(), KiB, Goal::None, 0));
  for (const char* who : {"client", "naive", "unordered"}) {
    for (const char* producers : {"1", "4"}) {
      const std::string name = std::string("release/") + who + "/" + producers;
      Row row =
          MakeRow(std::string("Consumer's delete[] of a record, 16 sources, ") + producers +
                      (producers[0] == '1' ? " producer" : " producers"),
                  std::string(who) + ", in delete[]", get(name, "delete_ns"),
                  std::string(who) + ", all CPU", get(name, "cpu_ns"), NsPerRecord, Goal::None, 0);
      // The share needs both figures and a divisor above zero. With 12 ns in delete[] and 300 ns
      // of CPU per record the note reads "4.0 % of CPU/rec"; otherwise it stays empty.
      if (row.ours.ok && row.ref.ok && row.ref.median > 0) {
        row.note = Number(100 * row.ours.median / row.ref.median, 2) + " % of CPU/rec";
      }
      rows.push_back(row);
    }
  }
  for (const char* frame : {"160", "16000"}) {
    // An absolute goal of 2000 MB/s, with no reference to compare against.
    rows.push_back(MakeRow(std::string("G.711 decode, one thread, ") + frame + "-byte frames",
                           "plug-in", get(std::string("decode/g711/plugin/") + frame, "mbps"), "",
                           Figure(), MBs, Goal::ValueAtLeast, 2000));
  }
  // The plug-in is compared with direct use of the library and may lose at most 5 % of its rate.
  rows.push_back(MakeRow("Opus decode, 20 ms frames", "plug-in", get("decode/opus/plugin", "mbps"),
                         "libopus", get("decode/opus/library", "mbps"), MBs, Goal::RatioAtLeast,
                         0.95));
  rows.push_back(MakeRow("AAC decode (avcodec plug-in), 1024-sample frames", "plug-in",
                         get("decode/avcodec/plugin", "mbps"), "libavcodec+libswresample",
                         get("decode/avcodec/library", "mbps"), MBs, Goal::RatioAtLeast, 0.95));
  return rows;
}

std::string Escape(std::string text) {
  std::string out;
  for (char c : text) {
    // A bare bar would end the table cell early. Reasons copied from error messages can contain
    // one.
    if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

std::string Table(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "| Workload | Ours | Figure | Reference | Figure | Ratio | Target | Result | n |\n";
  out << "|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::string ratio;
    std::string result;
    Judge(row, ratio, result);
    const bool haveRef = !row.refLabel.empty();
    int n = row.ours.n;
    // Shows the smaller count when the two sides differ, so the column does not claim more
    // repetitions than both have. A failed figure of ours has n = 0 and prints a dash.
    if (haveRef && row.ref.ok) n = std::min(n, row.ref.n);
    out << "| " << Escape(row.workload) << " | " << row.oursLabel << " | "
        << Escape(Show(row.ours, row.unit)) << " | " << (haveRef ? row.refLabel : "—") << " | "
        << (haveRef ? Escape(Show(row.ref, row.unit)) : "—") << " | " << ratio << " | "
        << RowTarget(row) << " | " << result << " | " << (n > 0 ? std::to_string(n) : "—")
        << " |\n";
  }
  return out.str();
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // rfind with position 0 tests only the start of the line, which makes it a prefix check.
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string model = line.substr(colon + 1);
        // Removes the blanks between the colon and the name.
        model.erase(0, model.find_first_not_of(' '));
        return model;
      }
    }
  }
  return "unknown CPU";
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  // The first field of the file is the average over the last minute.
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// CPU time that the whole machine has spent busy (not idle, not waiting for
// I/O) since boot, in seconds; negative when /proc/stat cannot be read.
double MachineBusySeconds() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  // The first line of /proc/stat, labelled "cpu", sums all CPUs. idle and iowait are read only to
  // reach the fields behind them.
  if (!(in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || cpu != "cpu") {
    return -1;
  }
  // The counters are in clock ticks: at 100 ticks per second, 500 ticks are 5 s.
  return static_cast<double>(user + nice + system + irq + softirq) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User and system time of the group processes that have ended, in seconds.
double ChildrenCpuSeconds() {
  rusage usage{};
  // Counts only children that have been waited for, which is why RunGroupProcess collects every
  // child, killed ones included.
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// How busy the machine was during the run: its CPUs' busy time and this
// run's share of it, as average counts of busy cores.
struct MachineUse {
  // Stays negative when /proc/stat could not be read; Header then leaves the sentence out.
  double busyCores = -1;
  double ownCores = 0;
};

// Writes the paragraph above the table: machine, load and how to read the figures. The CPU numbers
// come from this process's own layout; children inherit the set of allowed CPUs across fork and
// exec, so theirs is chosen from the same set. It must run after the groups, as it reads the load
// average "after" itself.
std::string Header(bool quick, int seconds, const std::string& loadBefore, const MachineUse& use) {
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  utsname system{};
  uname(&system);
  std::ostringstream out;
  out << "Measured " << date << " on " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << CpuModel()
      << ", Linux " << system.release << "; Release build, "
      << "GCC " << __VERSION__ << "; the run took " << seconds << " s; load average " << loadBefore
      << " before and " << LoadAverage() << " after";
  if (use.busyCores >= 0) {
    out << "; the machine's CPUs were busy " << Number(use.busyCores, 2)
        << " cores on average, this run's own processes " << Number(use.ownCores, 2) << " of them";
  }
  out << ".";
  if (quick) out << " **Quick run: small counts, figures not meaningful.**";
  out << "\n\nEach figure is the median of n repetitions (the middle one of the n sorted "
         "figures, n odd), with the smallest and largest in parentheses. A workload whose "
         "output check failed shows no figure. Throughput, CPU per record, latency, the "
         "push costs and the fleet run in rounds, each round a fresh process (the fleets and the "
         "idle-memory runs "
         "one each, in turn) with one repetition of every subject, the peers before ours; their "
         "ratio is the median of the per-round ratios (each repetition against the same round's "
         "repetition of the reference), with the smallest and largest of them in parentheses. "
         "Throughput and CPU per record also bind every repetition's threads to the same CPUs ("
      << GetCpuLayout().Describe(4) << "; a single producer on CPU "
      << GetCpuLayout().ProducerCpu(0)
      << "). Other ratios compare medians. Results compare the ratio (or the median) with "
         "the target. Memory is measured in a fresh process per repetition.\n";
  return out.str();
}

// WriteReport finds the old table by these exact texts. If one is changed, reports written earlier
// are no longer recognised and get a second table appended.
const char* const BeginMarker = "<!-- bench table: begin (written by ./run bench) -->";
const char* const EndMarker = "<!-- bench table: end -->";

// Replaces the generated part of the report and keeps the rest, which holds
// the written analysis.
bool WriteReport(const std::string& path, const std::string& generated) {
  // Used when there is no report yet: a title in front and a line break behind.
  std::string before = "# Performance\n\n";
  std::string after = "\n";
  {
    std::ifstream in(path);
    if (in) {
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string text = buffer.str();
      const size_t begin = text.find(BeginMarker);
      const size_t end = text.find(EndMarker);
      // Both markers must be present and in order before anything between them is dropped.
      if (begin != std::string::npos && end != std::string::npos && end > begin) {
        before = text.substr(0, begin);
        // Continues right behind the end marker, since the marker itself is written anew below.
        after = text.substr(end + std::string(EndMarker).size());
      } else {
        // A report without usable markers is kept whole, and the table goes at its end.
        before = text + "\n";
      }
    }
  }
  // Opening with trunc empties the file, so the old text has to be in memory by now.
  std::ofstream out(path, std::ios::trunc);
  out << before << BeginMarker << "\n\n" << generated << "\n" << EndMarker << after;
  return static_cast<bool>(out);
}

}  // namespace

// Runs the selected groups and reports. The exit code is 1 only when the temporary folder cannot
// be made or the report cannot be written; failed groups and missed targets appear in the notes
// and the table, not in the code.
int RunDriver(const DriverOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const std::string loadBefore = LoadAverage();
  // Both CPU totals count from before this run, so they are read before and after it and
  // subtracted.
  const double busyBefore = MachineBusySeconds();
  const double childrenBefore = ChildrenCpuSeconds();
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char directory[] = "/tmp/vantu-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  Results results;
  std::map<std::string, std::string> notes;  // by the filter of the group
  int index = 0;
  for (const Group& group : Groups(options.quick)) {
    // A part of the title is enough: "push" selects "push cost". Groups left out have no results,
    // so their rows still appear, without figures.
    if (!options.only.empty() && group.title.find(options.only) == std::string::npos) continue;
    std::fprintf(stderr, "== %s\n", group.title.c_str());
    for (int round = 0; round < group.rounds; ++round) {
      if (group.rounds > 1) std::fprintf(stderr, "   round %d of %d\n", round + 1, group.rounds);
      for (const std::string& filter : group.filters) {
        // The running index gives every process its own file across groups, rounds and filters.
        const std::string path = std::string(directory) + "/" + std::to_string(index++) + ".tsv";
        const std::string note = RunGroupProcess(options, group, filter, path);
        // Read even when the process ended badly. The calls share one map, so the rounds add up
        // under the same benchmark names.
        ReadResults(path, results);
        std::remove(path.c_str());
        if (!note.empty()) {
          std::fprintf(stderr, "   %s: %s\n", group.title.c_str(), note.c_str());
          // A later bad round replaces the note of an earlier one for the same filter.
          notes[filter] = group.title + " " + note;
        }
      }
    }
  }
  // rmdir removes only an empty folder, hence the removal of each file above.
  rmdir(directory);
  const int seconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count());
  MachineUse use;
  const double busyAfter = MachineBusySeconds();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (busyBefore >= 0 && busyAfter >= 0 && wall > 0) {
    // Busy seconds per second of wall time are busy cores: 300 s of CPU time within 100 s make 3
    // cores.
    use.busyCores = (busyAfter - busyBefore) / wall;
    use.ownCores = (ChildrenCpuSeconds() - childrenBefore) / wall;
  }
  const std::string generated =
      Header(options.quick, seconds, loadBefore, use) + "\n" + Table(BuildRows(results, notes));
  // The table alone goes to standard output and progress to standard error, so the output can be
  // redirected as it is.
  std::fputs(generated.c_str(), stdout);
  if (!options.report.empty()) {
    if (!WriteReport(options.report, generated)) {
      std::fprintf(stderr, "cannot write %s\n", options.report.c_str());
      return 1;
    }
    std::fprintf(stderr, "== written to %s\n", options.report.c_str());
  }
  return 0;
}

}  // namespace Vantu::Bench
