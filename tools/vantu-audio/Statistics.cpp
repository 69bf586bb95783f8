/*
 * Gathers the counters, timings and ordering checks of an audio run and prints them as a text
 * summary. Pushing, delivering and decoding threads report events to RunStats, which files them
 * under a source index handed out at registration. One mutex guards its whole state, so a source
 * must be added before events can name it. At the end Snapshot copies that state into a RunReport,
 * and PrintSummary works on the copy without a lock. Percentiles are computed only then, by
 * sorting the collected durations on first use.
 */
#include "Statistics.h"

#include <Vantu/Result.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Vantu::Tool {

// Appending is cheap: values stay in arrival order, and sorting waits until a percentile is asked
// for.
void DurationSample::Add(int64_t ns) {
  // Values that happen to arrive in ascending order keep the flag set, which spares Percentile the
  // sort. Equal values do not clear it.
  if (!values.empty() && ns < values.back()) sorted = false;
  values.push_back(ns);
}

// The sort changes mutable members although the method is const, so two threads must not call this
// on one sample at the same time, even for reading.
int64_t DurationSample::Percentile(double percent) const {
  if (values.empty()) return 0;
  if (!sorted) {
    std::sort(values.begin(), values.end());
    sorted = true;
  }
  // Rounding up gives the nearest rank, counted from 1. Three values at 50 percent give 1.5, so
  // rank 2, the middle one; 100 values at 99 percent give rank 99, which is values[98].
  const double rank = std::ceil(percent / 100.0 * static_cast<double>(values.size()));
  // The clamp keeps the rank within 1 to size, so the subtraction below cannot wrap around and a
  // percentage above 100 yields the largest value.
  const auto index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size())));
  return values[index - 1];
}

double DurationSample::Mean() const {
  if (values.empty()) return 0;
  // The int64_t start value makes the sum run in 64 bits, where a plain 0 would make it an int.
  // Dividing as double keeps the fraction: 1 and 2 give 1.5.
  return static_cast<double>(std::accumulate(values.begin(), values.end(), int64_t{0})) /
         static_cast<double>(values.size());
}

// Scans the values instead of relying on their order, so it works before and after Percentile has
// sorted them.
int64_t DurationSample::Max() const {
  if (values.empty()) return 0;
  return *std::max_element(values.begin(), values.end());
}

// Compares with the latest timestamp so far, not with the previous record. For 100, 300, 200, 250,
// 300 both 200 and 250 count as out of order, the largest step back is 100, and the last 300 is in
// order because equal times are allowed.
bool TimeOrderTracker::Note(int64_t timestamp) {
  ++count;
  // The first record has nothing to be compared with. Without this flag a negative first timestamp
  // would be judged against the initial 0.
  if (!started) {
    started = true;
    latest = timestamp;
    return true;
  }
  if (timestamp < latest) {
    ++outOfOrder;
    largestStepBack = std::max(largestStepBack, latest - timestamp);
    // The latest time stays as it was, so one late record does not lower the bar for those after
    // it.
    return false;
  }
  latest = timestamp;
  return true;
}

// Returns string literals, so callers may keep the pointer and need not free it.
const char* ResultName(int code) {
  switch (code) {
    case ResultOk:
      return "ResultOk";
    case ResultNoMemory:
      return "ResultNoMemory";
    case ResultInvalidParam:
      return "ResultInvalidParam";
    case ResultFailed:
      return "ResultFailed";
    case ResultNotCreated:
      return "ResultNotCreated";
    case ResultNotStarted:
      return "ResultNotStarted";
    case ResultNotSupported:
      return "ResultNotSupported";
    case ResultNoCodec:
      return "ResultNoCodec";
    case ResultNotFound:
      return "ResultNotFound";
    case ResultBadStream:
      return "ResultBadStream";
    case ResultMediaTypeMismatch:
      return "ResultMediaTypeMismatch";
    case ResultDecoderFailed:
      return "ResultDecoderFailed";
    case ResultStreamDamaged:
      return "ResultStreamDamaged";
    case ResultFrameDamaged:
      return "ResultFrameDamaged";
    case ResultDecoderFault:
      return "ResultDecoderFault";
    case UnexpectedPcmFormat:
      return "unexpected PCM format";
    // Codes without a case of their own share this text; FormatCodes prints the number beside it,
    // which tells them apart.
    default:
      return "decoder error";
  }
}

// Any code not listed, ResultOk included, gives false.
bool IsFatalDecodeFailure(int code) {
  // A decoder fault is a plug-in that broke its contract: a failure of the
  // run, not a damaged packet.
  return code == ResultDecoderFailed || code == ResultNoMemory || code == ResultDecoderFault ||
         code == UnexpectedPcmFormat;
}

// The returned index stays valid for the life of the object because sources only grows. Adding an
// id a second time creates a new entry and points the id at it, while the old entry keeps its
// counts and still appears in the report.
size_t RunStats::AddSource(const StreamId& id, const std::string& name, const std::string& codec,
                           uint64_t session) {
  std::lock_guard<std::mutex> lock(mutex);
  SourceCounts counts;
  counts.name = name;
  counts.codec = codec;
  counts.session = session;
  sources.push_back(counts);
  index[id] = sources.size() - 1;
  return sources.size() - 1;
}

// The result is signed to make room for -1. Check for it before passing the index on, since as a
// size_t it would be out of range.
int64_t RunStats::FindSource(const StreamId& id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = index.find(id);
  return found == index.end() ? -1 : static_cast<int64_t>(found->second);
}

void RunStats::NotePush(size_t source, int64_t timestamp, int result) {
  std::lock_guard<std::mutex> lock(mutex);
  // An unknown index throws std::out_of_range here, before anything is counted, and the lock is
  // released on the way out.
  SourceCounts& counts = sources.at(source);
  ++counts.pushed;
  if (result == ResultOk) {
    ++counts.accepted;
    // Only accepted records take part in the order check, which is why PrintSummary sets the
    // out-of-order count against the accepted total. The tracker for a session is created at its
    // first accepted push.
    pushOrder[counts.session].Note(timestamp);
  } else {
    ++counts.refused[result];
  }
}

void RunStats::NoteDelivery(size_t source, int64_t timestamp, int64_t latencyNs) {
  std::lock_guard<std::mutex> lock(mutex);
  SourceCounts& counts = sources.at(source);
  ++counts.delivered;
  // All sources of a session share one tracker, so a record can be out of order because another
  // source of that session was ahead of it.
  deliveryOrder[counts.session].Note(timestamp);
  latency.Add(latencyNs);
}

// Time and sample counts are kept for successful decodes only, so failures do not distort the
// percentiles. Times are grouped by codec name, across sources and sessions.
void RunStats::NoteDecode(size_t source, int result, int64_t ns, uint64_t samples) {
  std::lock_guard<std::mutex> lock(mutex);
  SourceCounts& counts = sources.at(source);
  if (result == ResultOk) {
    ++counts.decoded;
    counts.decodedSamples += samples;
    decodeTime[counts.codec].Add(ns);
  } else {
    ++counts.decodeFailed[result];
  }
}

void RunStats::NoteDropped(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  ++dropped[reason];
}

// Each getter locks on its own, so two calls in a row may see different moments. Snapshot gives
// figures that belong together.
uint64_t RunStats::GetAccepted() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const SourceCounts& s : sources) n += s.accepted;
  return n;
}

uint64_t RunStats::GetDelivered() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const SourceCounts& s : sources) n += s.delivered;
  return n;
}

uint64_t RunStats::GetUndelivered(uint64_t session) const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const SourceCounts& s : sources) {
    if (s.session == session) n += s.accepted - s.delivered;
  }
  return n;
}

uint64_t RunStats::GetProblems() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const SourceCounts& s : sources) {
    for (const auto& [code, count] : s.decodeFailed) n += count;
  }
  return n;
}

// Reads the fields directly instead of calling the getters: std::mutex is not recursive, and
// locking it again here would be undefined behaviour.
RunReport RunStats::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  RunReport report;
  report.sources = sources;
  // Late records are summed over the sessions, while the step back below is the largest of any one
  // session.
  for (const auto& [session, tracker] : pushOrder)
    report.pushedOutOfOrder += tracker.GetOutOfOrder();
  for (const auto& [session, tracker] : deliveryOrder) {
    report.deliveredOutOfOrder += tracker.GetOutOfOrder();
    report.largestDeliveryStepBackUs =
        std::max(report.largestDeliveryStepBackUs, tracker.GetLargestStepBack());
  }
  // Copying the samples lets later percentile calls sort the report's own vectors, leaving the
  // collector untouched and unlocked.
  report.latency = latency;
  report.decodeTime = decodeTime;
  report.dropped = dropped;
  return report;
}

namespace {

// Lists the codes in ascending order, as the map holds them. Two records with code -1 read "2
// unexpected PCM format (-1)"; an empty map gives an empty string.
std::string FormatCodes(const std::map<int, uint64_t>& codes) {
  std::string text;
  for (const auto& [code, count] : codes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + ResultName(code) + " (" + std::to_string(code) + ")";
  }
  return text;
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

// First adds up the totals over all sources, then prints the totals, one row per source, the time
// order, the latencies and the outputs. The casts to unsigned long long match %llu, since uint64_t
// is a different type on some platforms.
void PrintSummary(const RunReport& report, std::FILE* out) {
  uint64_t pushed = 0, accepted = 0, delivered = 0, decoded = 0;
  std::map<int, uint64_t> refused, decodeFailed;
  for (const SourceCounts& s : report.sources) {
    pushed += s.pushed;
    accepted += s.accepted;
    delivered += s.delivered;
    decoded += s.decoded;
    // Adding into one map merges equal codes of different sources into a single entry.
    for (const auto& [code, n] : s.refused) refused[code] += n;
    for (const auto& [code, n] : s.decodeFailed) decodeFailed[code] += n;
  }
  uint64_t refusedTotal = 0;
  for (const auto& [code, n] : refused) refusedTotal += n;

  std::fprintf(out, "\nSummary (%.1f s)\n", report.wallSeconds);
  std::fprintf(
      out, "  records pushed %llu, accepted %llu, refused %llu, delivered %llu, decoded %llu\n",
      static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(accepted),
      static_cast<unsigned long long>(refusedTotal), static_cast<unsigned long long>(delivered),
      static_cast<unsigned long long>(decoded));
  if (!refused.empty())
    std::fprintf(out, "  refused by reason: %s\n", FormatCodes(refused).c_str());
  if (!decodeFailed.empty()) {
    std::fprintf(out, "  decode failures: %s\n", FormatCodes(decodeFailed).c_str());
  }
  for (const auto& [reason, n] : report.dropped) {
    std::fprintf(out, "  packets dropped, %s: %llu\n", reason.c_str(),
                 static_cast<unsigned long long>(n));
  }

  std::fprintf(out, "\n  %-3s %-30s %-9s %7s %7s %9s %7s  %s\n", "ses", "source", "codec", "pushed",
               "refused", "delivered", "decoded", "refusals");
  for (const SourceCounts& s : report.sources) {
    uint64_t sourceRefused = 0;
    for (const auto& [code, n] : s.refused) sourceRefused += n;
    std::string notes = FormatCodes(s.refused);
    if (!s.decodeFailed.empty()) {
      // The separator is needed only when push refusals precede the decode failures in the same
      // column.
      if (!notes.empty()) notes += "; ";
      notes += "decode: " + FormatCodes(s.decodeFailed);
    }
    std::fprintf(out, "  %-3llu %-30s %-9s %7llu %7llu %9llu %7llu  %s\n",
                 static_cast<unsigned long long>(s.session), s.name.c_str(), s.codec.c_str(),
                 static_cast<unsigned long long>(s.pushed),
                 static_cast<unsigned long long>(sourceRefused),
                 static_cast<unsigned long long>(s.delivered),
                 static_cast<unsigned long long>(s.decoded), notes.c_str());
  }

  std::fprintf(out, "\n  time order across sources, per session:\n");
  std::fprintf(out, "    pushed:    %llu of %llu records came after a later record\n",
               static_cast<unsigned long long>(report.pushedOutOfOrder),
               static_cast<unsigned long long>(accepted));
  // A run without deliveries also takes this branch and reports 0 records.
  if (report.deliveredOutOfOrder == 0) {
    std::fprintf(out, "    delivered: in time order (%llu records)\n",
                 static_cast<unsigned long long>(delivered));
  } else {
    std::fprintf(out,
                 "    delivered: NOT in time order: %llu of %llu records came after a later "
                 "record (at most %.1f ms earlier)\n",
                 static_cast<unsigned long long>(report.deliveredOutOfOrder),
                 static_cast<unsigned long long>(delivered),
                 static_cast<double>(report.largestDeliveryStepBackUs) / 1000.0);
  }

  // The arguments may be evaluated in any order, which is harmless: Max gives the same result
  // whether or not Percentile has sorted the sample yet.
  std::fprintf(
      out, "\n  push-to-delivery latency: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
      Ms(report.latency.Percentile(50)), Ms(report.latency.Percentile(99)),
      Ms(report.latency.Max()));
  if (!report.latencyNote.empty()) std::fprintf(out, "    (%s)\n", report.latencyNote.c_str());
  std::fprintf(out, "  decode time per record:\n");
  for (const auto& [codec, sample] : report.decodeTime) {
    std::fprintf(out, "    %-9s %6zu records, median %.1f us, 99th percentile %.1f us\n",
                 codec.c_str(), sample.GetCount(),
                 static_cast<double>(sample.Percentile(50)) / 1000.0,
                 static_cast<double>(sample.Percentile(99)) / 1000.0);
  }

  if (!report.outputs.empty()) {
    std::fprintf(out, "\n  audio outputs:\n");
    for (const OutputReport& o : report.outputs) {
      std::fprintf(out, "    %-8s %s", o.name.c_str(), o.guid.c_str());
      // Session 0 means the output is not held; its file, if it has one, is then printed without a
      // session number.
      if (o.session != 0) {
        std::fprintf(out, "  session %llu  %s (%.2f s)", static_cast<unsigned long long>(o.session),
                     o.file.c_str(), o.seconds);
      } else if (!o.file.empty()) {
        std::fprintf(out, "  %s (%.2f s)", o.file.c_str(), o.seconds);
      }
      if (!o.note.empty()) std::fprintf(out, "  [%s]", o.note.c_str());
      std::fprintf(out, "\n");
    }
  }
  for (const std::string& note : report.notes) std::fprintf(out, "  %s\n", note.c_str());
}

}  // namespace Vantu::Tool
