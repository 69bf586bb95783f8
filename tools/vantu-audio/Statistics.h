// Counters and distributions of a run, and the summary printed at its end.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vantu::Tool {

// A sample of durations in nanoseconds, summarised by nearest-rank
// percentiles. Not thread-safe.
class DurationSample {
 public:
  void Add(int64_t ns);
  size_t GetCount() const { return values.size(); }
  // The smallest value that at least `percent` percent of the sample do not
  // exceed (nearest rank), for 0 < percent <= 100; 0 for an empty sample.
  int64_t Percentile(double percent) const;
  double Mean() const;
  int64_t Max() const;

 private:
  mutable std::vector<int64_t> values;
  mutable bool sorted = true;
};

// Watches a sequence of timestamps for records that come after a record with
// a later timestamp. Not thread-safe.
class TimeOrderTracker {
 public:
  // Notes the next record; false when it is out of order (earlier than the
  // latest timestamp noted before it).
  bool Note(int64_t timestamp);
  uint64_t GetCount() const { return count; }
  uint64_t GetOutOfOrder() const { return outOfOrder; }
  // The largest amount by which a record was earlier than its predecessors.
  int64_t GetLargestStepBack() const { return largestStepBack; }

 private:
  bool started = false;
  int64_t latest = 0;
  uint64_t count = 0;
  uint64_t outOfOrder = 0;
  int64_t largestStepBack = 0;
};

// A result code of the tool's own for a decoded record that is not 16-bit
// PCM at 8000 Hz, which is all the outputs take.
constexpr int UnexpectedPcmFormat = -1;

// The name of a result code, such as "ResultStreamDamaged".
const char* ResultName(int code);

// Whether records not decoded with `code` make the run fail: no decoder for
// the source's format, memory that ran out, or PCM that the outputs cannot
// take. Anything else is about the records themselves (ResultFrameDamaged: a
// damaged frame, as a network delivers them): counted and warned about,
// while the source's next records decode.
bool IsFatalDecodeFailure(int code);

struct SourceCounts {
  std::string name;   // e.g. "tone 440 Hz" or "ssrc 0x1A2B3C4D"
  std::string codec;  // e.g. "mu-law"
  uint64_t session = 0;
  uint64_t pushed = 0;              // push attempts
  uint64_t accepted = 0;            // pushes that returned ResultOk
  std::map<int, uint64_t> refused;  // result code of the push -> records
  uint64_t delivered = 0;
  uint64_t decoded = 0;
  std::map<int, uint64_t> decodeFailed;  // result code of the decode -> records
  uint64_t decodedSamples = 0;
};

struct OutputReport {
  std::string name;
  std::string guid;
  uint64_t session = 0;  // 0: not held
  std::string file;
  double seconds = 0;
  std::string note;  // e.g. "refused to session 2 (held by session 1)"
};

// A snapshot of everything the summary prints.
struct RunReport {
  std::vector<SourceCounts> sources;
  std::vector<OutputReport> outputs;
  std::vector<std::string> notes;
  uint64_t pushedOutOfOrder = 0;  // pushed after a later record of the same session
  uint64_t deliveredOutOfOrder = 0;
  int64_t largestDeliveryStepBackUs = 0;
  DurationSample latency;   // push to OnStream
  std::string latencyNote;  // what the latency includes, when it is more than the client
  std::map<std::string, DurationSample> decodeTime;
  std::map<std::string, uint64_t> dropped;  // packets dropped before a record was made, by reason
  double wallSeconds = 0;
};

// Collects the counts of a run from the pushing threads and the observers.
// Every operation is for any thread; one mutex guards everything.
class RunStats {
 public:
  // Registers a source and returns its index.
  size_t AddSource(const StreamId& id, const std::string& name, const std::string& codec,
                   uint64_t session);
  // The index of a registered source, or -1.
  int64_t FindSource(const StreamId& id) const;

  // A push of a record of `source` stamped `timestamp` that returned `result`.
  void NotePush(size_t source, int64_t timestamp, int result);
  // A delivery, `latencyNs` after its push.
  void NoteDelivery(size_t source, int64_t timestamp, int64_t latencyNs);
  // A decode of `source` that returned `result`, took `ns` and produced
  // `samples` samples.
  void NoteDecode(size_t source, int result, int64_t ns, uint64_t samples);
  // A packet dropped before it became a record.
  void NoteDropped(const std::string& reason);

  uint64_t GetAccepted() const;
  uint64_t GetDelivered() const;
  // Accepted minus delivered, for one session.
  uint64_t GetUndelivered(uint64_t session) const;
  // Records that were refused, decode failures included.
  uint64_t GetProblems() const;

  // A copy of the counts; outputs, notes and wall time are the caller's.
  RunReport Snapshot() const;

 private:
  mutable std::mutex mutex;
  std::vector<SourceCounts> sources;
  std::map<StreamId, size_t> index;
  std::map<uint64_t, TimeOrderTracker> pushOrder;      // by session
  std::map<uint64_t, TimeOrderTracker> deliveryOrder;  // by session
  DurationSample latency;
  std::map<std::string, DurationSample> decodeTime;
  std::map<std::string, uint64_t> dropped;
};

// Prints the summary of `report` to `out`.
void PrintSummary(const RunReport& report, std::FILE* out);

}  // namespace Vantu::Tool
