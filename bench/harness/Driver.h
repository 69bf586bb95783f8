// The driver: runs the benchmark groups, each in processes of its own,
// gathers their results and prints one table; optionally writes it into
// docs/performance.md.
#pragma once

#include <string>

namespace Vantu::Bench {

struct DriverOptions {
  std::string self;    // this executable, to run the groups
  std::string report;  // the Markdown file to write the table into, or empty
  std::string only;    // run only groups whose title contains this, or empty
  bool quick = false;
};

int RunDriver(const DriverOptions& options);

}  // namespace Vantu::Bench
