// Clocks of the harness: wall time and the CPU time of the whole process.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>

namespace Vantu::Bench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// User and system time of every thread of the process, in seconds.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Sleeps until `deadlineNs` of NowNs's clock (CLOCK_MONOTONIC).
void SleepUntilNs(int64_t deadlineNs);
// Asks for wake-ups close to the requested time on the calling thread (the
// default timer slack of 50 us would bunch the records of a paced producer).
void UseFineTimerSlack();

}  // namespace Vantu::Bench
