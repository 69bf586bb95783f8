// Many independent queues at once, one per session: the library's controller
// with one session per queue, or one naive queue per session.
#pragma once

#include "harness/DeliverySink.h"
#include "harness/Subject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantu::Bench {

class Fleet {
 public:
  virtual ~Fleet() = default;
  // Starts one queue per sink; session i delivers into sinks[i].
  virtual bool Start(const std::vector<std::unique_ptr<DeliverySink>>& sinks,
                     std::string& error) = 0;
  // True when session `session` took `record`. Any thread.
  virtual bool Push(uint32_t session, Stream* record) = 0;
  virtual void Stop() = 0;
};

// SubjectKind::Controller or SubjectKind::Naive.
std::unique_ptr<Fleet> MakeFleet(SubjectKind kind);

// The resident anonymous memory of the process (RssAnon of
// /proc/self/status), in KiB: heap, thread stacks and other private pages,
// without the mapped files of the code.
double ResidentAnonKiB();

}  // namespace Vantu::Bench
