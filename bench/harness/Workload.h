// The producer side of the workloads: threads that push interleaved records
// of many sources into one subject, free-running or paced.
#pragma once

#include "harness/Affinity.h"
#include "harness/DeliverySink.h"
#include "harness/Subject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu::Bench {

// Producer p pushes the sources s with s % producers == p, one record of each
// per round, stamped with the round number; with fewer sources than producers
// every producer pushes every source.
struct ProducerPlan {
  uint32_t sources = 1;
  uint32_t producers = 1;
  uint64_t rounds = 1;
  // Records pushed but not delivered, per producer; 0 for no bound.
  int32_t backlog = 8192;
  // 0: as fast as the backlog allows. Otherwise records per second over all
  // producers, each producer at an even share and spacing.
  double rate = 0;
  // When set, producer p binds itself to pin->ProducerCpu(p) before its
  // first push.
  const CpuLayout* pin = nullptr;
};

uint64_t RecordCount(const ProducerPlan& plan);

struct Measured {
  uint64_t records = 0;
  double seconds = 0;     // first push to last delivery
  double cpuSeconds = 0;  // all threads of the process over the same span
};

// Runs the producers of `plan` against a started `subject` that delivers into
// `sink`, waits for every record and checks what arrived. False, with
// `error`, when a push was refused, a record went missing or arrived twice or
// out of order (per source for ordered subjects).
bool RunProducers(Subject& subject, DeliverySink& sink, const std::vector<StreamId>& ids,
                  const ProducerPlan& plan, bool ordered, bool recordLatency, Measured& measured,
                  std::string& error);

// Checks the order across sources where it is deterministic: the sink holds
// the first record at its gate while the producers queue `rounds` rounds of
// every source, then the rest must arrive in the library's order (earliest
// timestamp, ties to the smaller StreamId). For the unordered subject only
// delivery exactly once is checked. With `pin` its producers are bound as in
// ProducerPlan.
bool CheckOrder(Subject& subject, DeliverySink& sink, const std::vector<StreamId>& ids,
                uint32_t sources, uint32_t producers, uint64_t rounds, bool ordered,
                std::string& error, const CpuLayout* pin = nullptr);

}  // namespace Vantu::Bench
