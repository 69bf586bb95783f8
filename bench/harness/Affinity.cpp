/*
 * Chooses one CPU for the consumer and a rotating list for the producers from the CPUs the process
 * may use, and binds threads to them. The layout is computed once and then shared unchanged, so
 * repetitions within one process agree on it.
 */
#include "harness/Affinity.h"

#include <pthread.h>

#include <algorithm>

namespace Vantu::Bench {

namespace {

CpuLayout MakeLayout() {
  CpuLayout layout;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A failure here returns the default layout, whose consumer of -1 makes PinThisThread refuse.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return layout;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  if (cpus.empty()) return layout;
  const size_t consumer = cpus.size() > 1 ? 1 : 0;
  layout.consumer = cpus[consumer];
  // With CPUs 0 to 3 allowed the consumer gets 1 and the producers 2, 3, 0: k stops short of a
  // full turn, which would reach the consumer again.
  for (size_t k = 1; k < cpus.size(); ++k) {
    layout.producers.push_back(cpus[(consumer + k) % cpus.size()]);
  }
  if (layout.producers.empty()) layout.producers.push_back(layout.consumer);
  return layout;
}

}  // namespace

int CpuLayout::ProducerCpu(unsigned producer) const {
  if (producers.empty()) return -1;
  return producers[producer % producers.size()];
}

std::string CpuLayout::Describe(unsigned count) const {
  if (consumer < 0) return "threads not pinned";
  std::vector<int> used;
  for (unsigned p = 0; p < count; ++p) {
    const int cpu = ProducerCpu(p);
    // Producers that wrap around share a CPU, which is named once.
    if (std::find(used.begin(), used.end(), cpu) == used.end()) used.push_back(cpu);
  }
  std::string text = "consumer on CPU " + std::to_string(consumer) + ", producer";
  text += count == 1 ? "" : "s";
  text += used.size() == 1 ? " on CPU " : " on CPUs ";
  for (size_t k = 0; k < used.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(used[k]);
  }
  return text;
}

const CpuLayout& GetCpuLayout() {
  static const CpuLayout layout = MakeLayout();
  return layout;
}

bool PinThisThread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

ScopedAffinity::ScopedAffinity() {
  CPU_ZERO(&saved);
  // Without a saved set the destructor leaves the thread's binding alone.
  valid = pthread_getaffinity_np(pthread_self(), sizeof saved, &saved) == 0;
}

ScopedAffinity::~ScopedAffinity() {
  if (valid) pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
}

}  // namespace Vantu::Bench
