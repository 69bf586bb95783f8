// Fixed CPUs for the threads of the free-running workloads, so that every
// subject's producers and consumer run on the same cores, repetition after
// repetition, and the scheduler cannot move them apart or together.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace Vantu::Bench {

// The CPUs of one run: the consumer (the subject's worker) on the second CPU
// that the process may use, producer p on the next ones in turn, wrapping
// around and skipping the consumer's. On a machine with two CPUs the
// consumer has CPU 1 and every producer CPU 0; with one CPU all share it.
struct CpuLayout {
  int consumer = -1;           // -1: no CPU could be chosen, nothing pinned
  std::vector<int> producers;  // producer p runs on producers[p % size]
  int ProducerCpu(unsigned producer) const;
  // "consumer on CPU 1, producers on CPUs 2, 3, 4, 5" for `count` producers
  // (each CPU named once).
  std::string Describe(unsigned count) const;
};

// From the CPUs that the process may use when this is first called.
const CpuLayout& GetCpuLayout();

// Binds the calling thread to `cpu`; false if the system refused (or
// cpu < 0). Threads that it starts afterwards inherit the binding.
bool PinThisThread(int cpu);

// Keeps the calling thread's CPU set and gives it back when it goes.
class ScopedAffinity {
 public:
  ScopedAffinity();
  ~ScopedAffinity();
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

 private:
  cpu_set_t saved{};
  bool valid = false;
};

}  // namespace Vantu::Bench
