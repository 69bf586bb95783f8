// Allocation failure on demand, for the tests that fail every allocation of
// an operation in turn. Only an executable that links FailingAllocator.cpp
// gets it: that file replaces the global operator new and delete (every
// form: plain, array, nothrow, aligned), which the libraries under test then
// use too (Linux: the executable's definitions take precedence over the C++
// runtime's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace VantuTest {

// Arms the calling thread: its `nth` allocation from now on (1 is the next
// one) fails, as if the memory were exhausted (the throwing forms throw
// std::bad_alloc, the nothrow forms return null); every other allocation
// succeeds. Other threads are never failed, so a sweep is the same in every
// run whatever the worker threads do.
void FailNthAllocation(uint64_t nth);
// The same for the `nth` allocation of whichever thread allocates, counted
// over all threads: for code on a thread that the test cannot arm (a
// client's worker), while the test's own threads make no allocation.
void FailNthAllocationOnAnyThread(uint64_t nth);
// Disarms the calling thread and the any-thread count. True when the armed failure has happened
// (until the thread is armed again).
bool DisarmAllocationFailure();

// Runs `operation` once for each allocation that it makes on the calling
// thread: armed to fail the first, then the second, and so on, until a run
// makes fewer allocations than the one armed. `operation` gets the number
// armed; it runs the code under test, calls DisarmAllocationFailure (to
// learn whether the failure happened, and so that its own checks allocate
// freely) and checks what it must. Returns the number of allocation points
// found.
enum class SweepScope {
  CallingThread,  // the sweep arms the calling thread before each run
  AnyThread,      // each run arms with FailNthAllocationOnAnyThread itself
};
uint64_t SweepAllocations(const std::function<void(uint64_t nth)>& operation,
                          SweepScope scope = SweepScope::CallingThread);

// Prints how many allocation points a sweep of `operation` found, in the
// test's output, for the record of what the sweeps cover.
void ReportSweep(const std::string& operation, uint64_t points);

}  // namespace VantuTest
