// Counters and distributions of a run, and the summary printed at its end.
#pragma once

#include "rtp/RtpReception.h"

#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Stream.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vantu::Tool {

// Durations in nanoseconds, counted in a histogram of fixed size, so that a
// run of any length keeps the same memory: values below 128 ns exactly, above
// in buckets of 64 per power of two (each at most 1/64 of its value wide).
// Percentiles are nearest-rank over the buckets: the value returned is the
// highest of the bucket that holds the rank (never more than the largest
// value added), at most 1/64 above the exact one. Not thread-safe.
class DurationSample {
 public:
  static constexpr size_t BucketCount = 128 + 57 * 64;

  void Add(int64_t ns);
  uint64_t GetCount() const { return count; }
  // The value that at least `percent` percent of the durations do not
  // exceed (nearest rank, within the precision above), for 0 < percent <=
  // 100; 0 when nothing was added.
  int64_t Percentile(double percent) const;
  double Mean() const;
  int64_t Max() const { return count == 0 ? 0 : max; }

 private:
  static size_t BucketOf(uint64_t value);
  static uint64_t HighestOf(size_t bucket);

  std::array<uint64_t, BucketCount> buckets{};
  uint64_t count = 0;
  double sum = 0;
  int64_t max = 0;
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

// The name of a result code, such as "ResultStreamDamaged" (Vantu::ResultName);
// "unexpected PCM format" and "decoder error" for the tool's own code and
// for a value that is no result code.
const char* ResultName(int code);
// The name and the value of a result code, for messages: "ResultQueueFull
// (1713)".
std::string CodeText(int code);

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
  // For sources received from the network: what the network did, and how
  // the source was put on the run's time line.
  bool hasNetwork = false;
  ReceptionCounts network;
  uint64_t senderReports = 0;
  std::string clock;
  std::string file;  // the WAV file of the source, when it has one of its own
  // What the session's client counted of the source (its timestamps are
  // microseconds of the run, and so is `client.maxLateness`); set once the
  // client knows the source.
  bool hasClient = false;
  AudioRecordCounts client{};

  uint64_t Damaged() const;
};

struct OutputReport {
  std::string name;
  std::string guid;
  uint64_t session = 0;  // 0: not held
  std::string file;
  double seconds = 0;
  std::string note;  // e.g. "refused to session 2 (held by session 1)"
  // False when the file could not be completed; `error` says why.
  bool written = true;
  std::string error;
  // The run's time of the file's first sample, in microseconds.
  int64_t startUs = 0;
};

// What the client of one session counted of its records, read when the
// session had stopped, and how the drain before the stop ended.
struct SessionClientReport {
  uint64_t session = 0;
  uint64_t windowUs = 0;  // the ordering window set on the session
  int drainResult = 0;    // of DrainAudioMediaClient
  int statsResult = 0;    // of GetAudioMediaClientStats; `client` is zero unless ResultOk
  AudioClientStats client{};
};

// The push-to-delivery time, in microseconds, that at least `percent`
// percent (0 < percent <= 100) of the client's sampled records did not
// exceed, as far as its histogram tells: the upper end of the bucket that
// holds the nearest rank (1 for bucket 0, 2^i for bucket i), or for the last
// bucket, which has no upper end, its lower one (2^30). 0 without samples.
uint64_t LatencyPercentileUs(const AudioClientStats& stats, double percent);

// A snapshot of everything the summary prints.
struct RunReport {
  std::vector<SourceCounts> sources;
  std::vector<SessionClientReport> sessions;  // in the order they were noted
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
  std::string command;           // e.g. "rtsp"
  int64_t realtimeOriginUs = 0;  // wall-clock time (since 1970) of the run's time 0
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
  std::string GetSourceName(size_t source) const;

  // A push of a record of `source` stamped `timestamp` that returned `result`.
  void NotePush(size_t source, int64_t timestamp, int result);
  // A delivery, `latencyNs` after its push.
  void NoteDelivery(size_t source, int64_t timestamp, int64_t latencyNs);
  // A decode of `source` that returned `result`, took `ns` and produced
  // `samples` samples.
  void NoteDecode(size_t source, int result, int64_t ns, uint64_t samples);
  // A packet dropped before it became a record.
  void NoteDropped(const std::string& reason);
  // What a session's client counted, over all its sources and for each;
  // sources the run did not register are left out.
  void NoteClientStats(const SessionClientReport& session,
                       const std::vector<AudioSourceStats>& clientSources);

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
  std::vector<SessionClientReport> sessions;
};

// Prints the summary of `report` to `out`.
void PrintSummary(const RunReport& report, std::FILE* out);

// Writes `report` as JSON (docs/vantu-audio.md describes it) to `path`,
// completely or not at all. False, with a message, when it cannot.
bool WriteStatsJson(const RunReport& report, const std::string& path, std::string& error);

// The end of a run: prints the summary of `report` to standard output and,
// when `jsonPath` is not empty, writes it there as JSON; a write error goes
// to `failures`.
void PublishReport(const RunReport& report, const std::string& jsonPath,
                   std::vector<std::string>& failures);

}  // namespace Vantu::Tool
