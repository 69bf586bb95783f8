// Measures what the consumer's delete[] of each record costs. The benchmark
// executable replaces the global operator delete[] (the records are the only
// arrays that the workloads allocate, and the library and the peers release
// them with delete[]); while timing is on, each call measures the time it
// spends in free().
#pragma once

#include <cstdint>

namespace Vantu::Bench {

// Starts timing every delete[] of the process. Only while no other run is
// active.
void BeginTimedRelease();
// Stops timing; `calls` delete[] calls took `ns` nanoseconds in all, less
// the cost of reading the clock.
void EndTimedRelease(uint64_t& calls, double& ns);

}  // namespace Vantu::Bench
