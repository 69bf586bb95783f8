/*
 * Collects what happens to the records of a run and reports it as a text summary and as JSON. The
 * Note methods of RunStats add events to per-source counts, per-session order trackers and
 * duration histograms, and each method takes the mutex, so events may come from several threads.
 * Snapshot copies the state into a RunReport, and the printing and JSON functions work on that
 * copy without a lock. Sources must be added before events can refer to them by index.
 */
#include "host/Statistics.h"

#include <Vantu/Result.h>
#include <Vantu/ResultText.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Vantu::Tool {

// Values below 128 have a bucket of their own. Above that each power of two is split into 64 equal
// buckets, so a bucket is never wider than 1/64 of its lowest value, while the table stays small
// for the whole 64-bit range.
size_t DurationSample::BucketOf(uint64_t value) {
  if (value < 128) return static_cast<size_t>(value);
  // The shift leaves the seven leading bits. For 1000 the bit width is 10, so the shift is 3, the
  // mantissa 125 and the bucket 128 + 2 * 64 + 61 = 317.
  const int shift = std::bit_width(value) - 7;  // 1 to 57
  const uint64_t mantissa = value >> shift;     // 64 to 127
  return 128 + static_cast<size_t>(shift - 1) * 64 + static_cast<size_t>(mantissa - 64);
}

// The inverse of BucketOf, giving the largest value that falls into the bucket. Bucket 317 gives
// shift 3 and mantissa 125, hence 126 * 8 - 1 = 1007, so it covers 1000 to 1007. The two functions
// must be changed together.
uint64_t DurationSample::HighestOf(size_t bucket) {
  if (bucket < 128) return bucket;
  const size_t shift = (bucket - 128) / 64 + 1;
  const uint64_t mantissa = (bucket - 128) % 64 + 64;
  return ((mantissa + 1) << shift) - 1;
}

void DurationSample::Add(int64_t ns) {
  // A negative duration counts as 0, since as an unsigned value it would land in one of the
  // highest buckets.
  const uint64_t value = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  ++buckets[BucketOf(value)];
  if (count == 0 || static_cast<int64_t>(value) > max) max = static_cast<int64_t>(value);
  ++count;
  sum += static_cast<double>(value);
}

int64_t DurationSample::Percentile(double percent) const {
  if (count == 0) return 0;
  // The nearest rank: for 10 samples the 50th percentile is the 5th smallest. The clamp makes 0
  // percent mean the smallest sample and keeps larger percentages from asking for more samples
  // than there are.
  const double rank = std::clamp(std::ceil(percent / 100.0 * static_cast<double>(count)), 1.0,
                                 static_cast<double>(count));
  uint64_t seen = 0;
  for (size_t b = 0; b < buckets.size(); ++b) {
    seen += buckets[b];
    if (static_cast<double>(seen) >= rank) {
      // The upper end of a bucket can lie above every sample. With 1000 as the only sample the
      // bucket would give 1007, and the exact maximum brings that back to 1000.
      return std::min(static_cast<int64_t>(HighestOf(b)), max);
    }
  }
  return max;
}

double DurationSample::Mean() const { return count == 0 ? 0 : sum / static_cast<double>(count); }

// Compares with the latest time seen so far, not with the previous record. For 100, 300, 200, 250
// both 200 and 250 count as out of order, and the largest step back is 100. Equal times are in
// order.
bool TimeOrderTracker::Note(int64_t timestamp) {
  ++count;
  if (!started) {
    started = true;
    latest = timestamp;
    return true;
  }
  if (timestamp < latest) {
    ++outOfOrder;
    largestStepBack = std::max(largestStepBack, latest - timestamp);
    return false;
  }
  // Moves only forward. A late record returns above, so it cannot lower the mark for those that
  // follow.
  latest = timestamp;
  return true;
}

const char* ResultName(int code) {
  // The tool's own code is tested first, as the library's table is not the place for it.
  if (code == UnexpectedPcmFormat) return "unexpected PCM format";
  // The qualifier is needed: inside Vantu::Tool the plain name would find this function and call
  // it again.
  const char* name = Vantu::ResultName(code);
  // Not a code of the library: a decoder's own failure value.
  return std::strcmp(name, "UnknownResult") == 0 ? "decoder error" : name;
}

std::string CodeText(int code) {
  return std::string(ResultName(code)) + " (" + std::to_string(code) + ")";
}

bool IsFatalDecodeFailure(int code) {
  // A decoder fault is a plug-in that broke its contract: a failure of the
  // run, not a damaged packet.
  return code == ResultDecoderFailed || code == ResultNoMemory || code == ResultDecoderFault ||
         code == UnexpectedPcmFormat;
}

namespace {

// The histogram bucket that holds the nearest rank of `percent`, or -1
// without samples.
int LatencyPercentileBucket(const AudioClientStats& stats, double percent) {
  uint64_t total = 0;
  for (const uint64_t n : stats.latency) total += n;
  if (total == 0) return -1;
  // At least 1, so that a percentage of 0 finds the first bucket that holds samples and not an
  // empty one before it. With 4 samples, 50 percent gives rank 2 and 99 percent gives rank 4.
  const auto rank = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(total))));
  uint64_t seen = 0;
  for (size_t bucket = 0; bucket < LatencyBucketCount; ++bucket) {
    seen += stats.latency[bucket];
    if (seen >= rank) return static_cast<int>(bucket);
  }
  return static_cast<int>(LatencyBucketCount) - 1;
}

}  // namespace

uint64_t LatencyPercentileUs(const AudioClientStats& stats, double percent) {
  const int bucket = LatencyPercentileBucket(stats, percent);
  if (bucket < 0) return 0;
  // Bucket i ends at 2^i microseconds; the last one has no end.
  return uint64_t{1} << std::min<int>(bucket, static_cast<int>(LatencyBucketCount) - 2);
}

uint64_t SourceCounts::Damaged() const {
  const auto found = decodeFailed.find(ResultFrameDamaged);
  // Looked up with find because this method is const and operator[] would insert an entry. No
  // entry means no damaged frames.
  return found == decodeFailed.end() ? 0 : found->second;
}

// The returned index is the handle for the Note methods. It stays valid because sources are only
// appended here. Adding an id again makes the id lead to the new entry, while the old entry stays
// in the list with its counts.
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

int64_t RunStats::FindSource(const StreamId& id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = index.find(id);
  // An id that was not added gives -1, which the caller must test before using the result as an
  // index.
  return found == index.end() ? -1 : static_cast<int64_t>(found->second);
}

std::string RunStats::GetSourceName(size_t source) const {
  std::lock_guard<std::mutex> lock(mutex);
  return source < sources.size() ? sources[source].name : std::string();
}

void RunStats::NotePush(size_t source, int64_t timestamp, int result) {
  std::lock_guard<std::mutex> lock(mutex);
  // Throws std::out_of_range for an index that AddSource did not return.
  SourceCounts& counts = sources.at(source);
  ++counts.pushed;
  if (result == ResultOk) {
    ++counts.accepted;
    // Only accepted records enter the push order, since refused ones can never be delivered. That
    // is why the summary sets the out-of-order count against the accepted records. Each session
    // has its own tracker, so sessions are not compared with each other.
    pushOrder[counts.session].Note(timestamp);
  } else {
    ++counts.refused[result];
  }
}

void RunStats::NoteDelivery(size_t source, int64_t timestamp, int64_t latencyNs) {
  std::lock_guard<std::mutex> lock(mutex);
  SourceCounts& counts = sources.at(source);
  ++counts.delivered;
  // Tracked per session like the pushes, but across all sources of the session, in the order in
  // which deliveries are noted.
  deliveryOrder[counts.session].Note(timestamp);
  latency.Add(latencyNs);
}

void RunStats::NoteDecode(size_t source, int result, int64_t ns, uint64_t samples) {
  std::lock_guard<std::mutex> lock(mutex);
  SourceCounts& counts = sources.at(source);
  if (result == ResultOk) {
    ++counts.decoded;
    counts.decodedSamples += samples;
    // Times are grouped by codec, not by source, and failed decodes are left out so that they do
    // not distort the figures.
    decodeTime[counts.codec].Add(ns);
  } else {
    ++counts.decodeFailed[result];
  }
}

void RunStats::NoteDropped(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  ++dropped[reason];
}

void RunStats::NoteClientStats(const SessionClientReport& session,
                               const std::vector<AudioSourceStats>& clientSources) {
  std::lock_guard<std::mutex> lock(mutex);
  sessions.push_back(session);
  for (const AudioSourceStats& s : clientSources) {
    const auto found = index.find(s.id);
    // The client may report a source that was never added here; it has no row to go into and is
    // skipped.
    if (found == index.end()) continue;
    SourceCounts& counts = sources[found->second];
    counts.hasClient = true;
    // Replaces earlier counts instead of adding to them, as the client's figures are already
    // totals.
    counts.client = s.counts;
  }
}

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

// Counts failed decodes of every code. Refused records and dropped packets are not part of it.
uint64_t RunStats::GetProblems() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const SourceCounts& s : sources) {
    for (const auto& [code, count] : s.decodeFailed) n += count;
  }
  return n;
}

// Copies everything under one lock, so that the figures belong to the same moment. The order
// trackers are condensed: their counts are summed over the sessions and the step back is the
// largest of any session. Fields such as the wall time, the outputs and the notes are not set
// here.
RunReport RunStats::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  RunReport report;
  report.sources = sources;
  report.sessions = sessions;
  for (const auto& [session, tracker] : pushOrder)
    report.pushedOutOfOrder += tracker.GetOutOfOrder();
  for (const auto& [session, tracker] : deliveryOrder) {
    report.deliveredOutOfOrder += tracker.GetOutOfOrder();
    report.largestDeliveryStepBackUs =
        std::max(report.largestDeliveryStepBackUs, tracker.GetLargestStepBack());
  }
  report.latency = latency;
  report.decodeTime = decodeTime;
  report.dropped = dropped;
  return report;
}

namespace {

std::string FormatCodes(const std::map<int, uint64_t>& codes) {
  std::string text;
  for (const auto& [code, count] : codes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + CodeText(code);
  }
  return text;
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// uint64_t may be unsigned long on some platforms, while the %llu format requires unsigned long
// long.
unsigned long long U(uint64_t n) { return static_cast<unsigned long long>(n); }

// Adds up records only; refusedBytes is a different unit and stays out. A new refusal reason must
// be added here and in RefusalsText, or the total and the listed reasons no longer agree.
uint64_t RefusedTotal(const AudioRecordCounts& c) {
  return c.refusedNotStarted + c.refusedNotAudio + c.refusedDamaged + c.refusedNoMemory +
         c.refusedQueueFull;
}

// The reasons that refused records, those that did: "damaged 1, queue full 3".
std::string RefusalsText(const AudioRecordCounts& c) {
  const std::pair<const char*, uint64_t> reasons[] = {{"not started", c.refusedNotStarted},
                                                      {"not audio", c.refusedNotAudio},
                                                      {"damaged", c.refusedDamaged},
                                                      {"no memory", c.refusedNoMemory},
                                                      {"queue full", c.refusedQueueFull}};
  std::string text;
  for (const auto& [name, n] : reasons) {
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(name) + " " + std::to_string(n);
  }
  return text;
}

// Uses units of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB". Anything from 1 MiB up stays in
// MiB.
std::string BytesText(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", U(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// A percentile of the client's histogram: below the upper end of its
// bucket, or at least the lower end of the last one.
std::string LatencyText(const AudioClientStats& stats, double percent) {
  const int bucket = LatencyPercentileBucket(stats, percent);
  // A dash tells "no samples" apart from a very short latency.
  if (bucket < 0) return "-";
  char text[48];
  // Bucket 10 prints "< 1.024 ms". In the last bucket only the lower end is known, hence the other
  // sign.
  std::snprintf(text, sizeof text, "%s %.3f ms",
                bucket + 1 == static_cast<int>(LatencyBucketCount) ? ">=" : "<",
                static_cast<double>(LatencyPercentileUs(stats, percent)) / 1000.0);
  return text;
}

void PrintClientStats(const RunReport& report, std::FILE* out) {
  if (report.sessions.empty()) return;
  std::fprintf(out, "\n  client, per session:\n");
  for (const SessionClientReport& s : report.sessions) {
    if (s.statsResult != ResultOk) {
      std::fprintf(out, "    session %llu: statistics not read: %s\n", U(s.session),
                   CodeText(s.statsResult).c_str());
      // The counts of such a report were not read, so printing them would pass off defaults as
      // measurements.
      continue;
    }
    const AudioRecordCounts& c = s.client.counts;
    std::string refusals = RefusalsText(c);
    // The brackets and the leading space are added only when there is text, so a session without
    // refusals shows just the number.
    if (!refusals.empty()) refusals = " (" + refusals + ")";
    std::fprintf(out,
                 "    session %llu: accepted %llu (%s), refused %llu%s, delivered %llu, "
                 "discarded %llu\n",
                 U(s.session), U(c.acceptedRecords), BytesText(c.acceptedBytes).c_str(),
                 U(RefusedTotal(c)), refusals.c_str(), U(c.deliveredRecords),
                 U(c.discardedRecords));
    std::fprintf(out,
                 "      most queued %llu records (%s), late %llu (at most %.1f ms), window %.0f "
                 "ms, drain %s\n",
                 U(s.client.maxQueuedRecords), BytesText(s.client.maxQueuedBytes).c_str(),
                 U(c.lateRecords), static_cast<double>(c.maxLateness) / 1000.0,
                 static_cast<double>(s.windowUs) / 1000.0, ResultName(s.drainResult));
    std::fprintf(out, "      push to delivery, %llu records sampled: p50 %s, p99 %s\n",
                 U(s.client.latencySamples), LatencyText(s.client, 50).c_str(),
                 LatencyText(s.client, 99).c_str());
  }
  std::fprintf(out,
               "  client, per source (late: stamped before a record of another source that was "
               "delivered first):\n");
  std::fprintf(out, "    %-3s %-30s %8s %7s %9s %9s %5s %11s  %s\n", "ses", "source", "accepted",
               "refused", "delivered", "discarded", "late", "max late ms", "refusals");
  for (const SourceCounts& src : report.sources) {
    // Sources for which no client statistics arrived get no row, instead of a row of zeros.
    if (!src.hasClient) continue;
    const AudioRecordCounts& c = src.client;
    std::fprintf(out, "    %-3llu %-30s %8llu %7llu %9llu %9llu %5llu %11.1f  %s\n", U(src.session),
                 src.name.c_str(), U(c.acceptedRecords), U(RefusedTotal(c)), U(c.deliveredRecords),
                 U(c.discardedRecords), U(c.lateRecords),
                 static_cast<double>(c.maxLateness) / 1000.0, RefusalsText(c).c_str());
  }
}

}  // namespace

// Prints from the general to the particular: totals, one row per source, network figures, time
// order, the client's own statistics, latencies and outputs. The totals are summed here from the
// sources, so they agree with the rows below them.
void PrintSummary(const RunReport& report, std::FILE* out) {
  uint64_t pushed = 0, accepted = 0, delivered = 0, decoded = 0;
  std::map<int, uint64_t> refused, decodeFailed;
  for (const SourceCounts& s : report.sources) {
    pushed += s.pushed;
    accepted += s.accepted;
    delivered += s.delivered;
    decoded += s.decoded;
    // Merged by code, so that the same reason at several sources appears once with its total.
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
    // Refusals and decode failures share the last column. The prefix marks the decode part, and
    // the semicolon appears only when refusals come before it.
    if (!s.decodeFailed.empty()) {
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

  bool anyNetwork = false;
  for (const SourceCounts& s : report.sources) anyNetwork = anyNetwork || s.hasNetwork;
  // The whole section is left out when no source has reception counts, and sources without them
  // are skipped inside it.
  if (anyNetwork) {
    std::fprintf(out, "\n  network, per source (RFC 3550: lost = expected - received):\n");
    std::fprintf(out, "    %-30s %8s %6s %9s %10s %5s %7s %9s\n", "source", "received", "lost",
                 "reordered", "duplicated", "late", "damaged", "jitter ms");
    for (const SourceCounts& s : report.sources) {
      if (!s.hasNetwork) continue;
      // The lost count is printed signed because, as expected minus received, it goes below zero
      // when duplicates outnumber the losses.
      std::fprintf(out, "    %-30s %8llu %6lld %9llu %10llu %5llu %7llu %9.2f\n", s.name.c_str(),
                   static_cast<unsigned long long>(s.network.received),
                   static_cast<long long>(s.network.lost),
                   static_cast<unsigned long long>(s.network.reordered),
                   static_cast<unsigned long long>(s.network.duplicated),
                   static_cast<unsigned long long>(s.network.late),
                   static_cast<unsigned long long>(s.Damaged()), s.network.JitterMs());
    }
    std::fprintf(out, "  clock, per source:\n");
    for (const SourceCounts& s : report.sources) {
      if (!s.hasNetwork) continue;
      std::fprintf(out, "    %-30s %s\n", s.name.c_str(), s.clock.c_str());
    }
  }

  std::fprintf(out, "\n  time order across sources, per session:\n");
  std::fprintf(out, "    pushed:    %llu of %llu records came after a later record\n",
               static_cast<unsigned long long>(report.pushedOutOfOrder),
               static_cast<unsigned long long>(accepted));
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

  PrintClientStats(report, out);

  std::fprintf(
      out, "\n  push-to-delivery latency: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
      Ms(report.latency.Percentile(50)), Ms(report.latency.Percentile(99)),
      Ms(report.latency.Max()));
  if (!report.latencyNote.empty()) std::fprintf(out, "    (%s)\n", report.latencyNote.c_str());
  std::fprintf(out, "  decode time per record:\n");
  for (const auto& [codec, sample] : report.decodeTime) {
    // The samples are in nanoseconds, so dividing by 1000 gives the microseconds of the format.
    std::fprintf(out, "    %-12s %6llu records, median %.1f us, 99th percentile %.1f us\n",
                 codec.c_str(), static_cast<unsigned long long>(sample.GetCount()),
                 static_cast<double>(sample.Percentile(50)) / 1000.0,
                 static_cast<double>(sample.Percentile(99)) / 1000.0);
  }

  if (!report.outputs.empty()) {
    std::fprintf(out, "\n  audio outputs:\n");
    for (const OutputReport& o : report.outputs) {
      std::fprintf(out, "    %-8s %s", o.name.c_str(), o.guid.c_str());
      // The order of the tests matters: a failed file is reported first, whatever its session.
      // After that come outputs with a session, then files without one. An output with neither
      // shows only its name and guid.
      if (!o.written) {
        std::fprintf(out, "  %s NOT WRITTEN", o.file.c_str());
      } else if (o.session != 0) {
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

namespace Vantu::Tool {

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // With a signed char, bytes from 0x80 up would be negative and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      // Holds the six characters of the escape and the terminating zero.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonCodes(const std::map<int, uint64_t>& codes) {
  std::string out = "{";
  for (const auto& [code, n] : codes) {
    // A size above 1 means that an entry already follows the opening brace.
    if (out.size() > 1) out += ", ";
    // JSON allows only strings as member names, so the code is quoted.
    out += JsonString(std::to_string(code)) + ": " + std::to_string(n);
  }
  return out + "}";
}

std::string JsonNumber(double value) {
  char text[32];
  // JSON has no notation for infinity or NaN, so they become 0. Six significant digits are kept:
  // 1234567.8 becomes 1.23457e+06, which is why counts and timestamps go through std::to_string
  // instead.
  std::snprintf(text, sizeof text, "%.6g", std::isfinite(value) ? value : 0.0);
  return text;
}

// The members of the client's counts, named as AudioRecordCounts names them
// (maxLateness in the tool's timestamp unit, microseconds), without braces.
std::string JsonCountMembers(const AudioRecordCounts& c) {
  const std::pair<const char*, uint64_t> members[] = {{"acceptedRecords", c.acceptedRecords},
                                                      {"acceptedBytes", c.acceptedBytes},
                                                      {"refusedNotStarted", c.refusedNotStarted},
                                                      {"refusedNotAudio", c.refusedNotAudio},
                                                      {"refusedDamaged", c.refusedDamaged},
                                                      {"refusedNoMemory", c.refusedNoMemory},
                                                      {"refusedQueueFull", c.refusedQueueFull},
                                                      {"refusedBytes", c.refusedBytes},
                                                      {"deliveredRecords", c.deliveredRecords},
                                                      {"deliveredBytes", c.deliveredBytes},
                                                      {"discardedRecords", c.discardedRecords},
                                                      {"discardedBytes", c.discardedBytes},
                                                      {"lateRecords", c.lateRecords},
                                                      {"maxLatenessUs", c.maxLateness}};
  std::string out;
  for (const auto& [name, n] : members) {
    if (!out.empty()) out += ", ";
    out += JsonString(name) + ": " + std::to_string(n);
  }
  return out;
}

std::string JsonSession(const SessionClientReport& s) {
  std::string j = "{\"session\": " + std::to_string(s.session) +
                  ", \"windowUs\": " + std::to_string(s.windowUs) +
                  ", \"drain\": " + JsonString(ResultName(s.drainResult)) +
                  ", \"drainResult\": " + std::to_string(s.drainResult) +
                  ", \"statsResult\": " + std::to_string(s.statsResult);
  // The client member is null when the statistics could not be read, so a reader can tell that
  // from counts that are really zero.
  if (s.statsResult != ResultOk) return j + ", \"client\": null}";
  const AudioClientStats& c = s.client;
  j += ",\n     \"client\": {" + JsonCountMembers(c.counts) +
       ",\n                \"queuedRecords\": " + std::to_string(c.queuedRecords) +
       ", \"queuedBytes\": " + std::to_string(c.queuedBytes) +
       ", \"maxQueuedRecords\": " + std::to_string(c.maxQueuedRecords) +
       ", \"maxQueuedBytes\": " + std::to_string(c.maxQueuedBytes) +
       ", \"latencySamples\": " + std::to_string(c.latencySamples) +
       ", \"latencyP50Us\": " + std::to_string(LatencyPercentileUs(c, 50)) +
       ", \"latencyP99Us\": " + std::to_string(LatencyPercentileUs(c, 99)) +
       ",\n                \"latencyBuckets\": [";
  // The raw histogram goes out as well, from which a reader can work out other percentiles than
  // the two above.
  for (size_t i = 0; i < LatencyBucketCount; ++i) {
    j += (i == 0 ? "" : ", ") + std::to_string(c.latency[i]);
  }
  return j + "]}}";
}

}  // namespace

// Builds the whole document in memory first and touches the file system only afterwards. Texts
// must pass through JsonString and floating-point values through JsonNumber, or a quote in a name
// or a NaN would make the document invalid.
bool WriteStatsJson(const RunReport& report, const std::string& path, std::string& error) {
  std::string j = "{\n";
  j += "  \"command\": " + JsonString(report.command) + ",\n";
  j += "  \"wallSeconds\": " + JsonNumber(report.wallSeconds) + ",\n";
  j += "  \"realtimeOriginUs\": " + std::to_string(report.realtimeOriginUs) + ",\n";
  j += "  \"sources\": [";
  for (size_t i = 0; i < report.sources.size(); ++i) {
    const SourceCounts& s = report.sources[i];
    j += i == 0 ? "\n" : ",\n";
    j += "    {\"name\": " + JsonString(s.name) + ", \"codec\": " + JsonString(s.codec) +
         ", \"session\": " + std::to_string(s.session) + ", \"file\": " + JsonString(s.file) +
         ",\n     \"records\": {\"pushed\": " + std::to_string(s.pushed) +
         ", \"accepted\": " + std::to_string(s.accepted) +
         ", \"refused\": " + JsonCodes(s.refused) +
         ", \"delivered\": " + std::to_string(s.delivered) +
         ", \"decoded\": " + std::to_string(s.decoded) +
         ", \"damaged\": " + std::to_string(s.Damaged()) +
         ", \"decodeFailed\": " + JsonCodes(s.decodeFailed) +
         ", \"decodedSamples\": " + std::to_string(s.decodedSamples) + "}";
    // The clock and network members are absent, not zero, for a source without reception counts;
    // the same holds for the client member below.
    if (s.hasNetwork) {
      const ReceptionCounts& n = s.network;
      j += ",\n     \"clock\": " + JsonString(s.clock) +
           ",\n     \"network\": {\"received\": " + std::to_string(n.received) +
           ", \"expected\": " + std::to_string(n.expected) +
           ", \"lost\": " + std::to_string(n.lost) +
           ", \"reordered\": " + std::to_string(n.reordered) +
           ", \"duplicated\": " + std::to_string(n.duplicated) +
           ", \"late\": " + std::to_string(n.late) +
           ", \"damaged\": " + std::to_string(s.Damaged()) +
           ", \"missing\": " + std::to_string(n.missing) +
           ", \"restarts\": " + std::to_string(n.restarts) +
           ", \"jitterMs\": " + JsonNumber(n.JitterMs()) +
           ", \"firstTimestamp\": " + std::to_string(n.firstTimestamp) +
           ", \"senderReports\": " + std::to_string(s.senderReports) + "}";
    }
    if (s.hasClient) j += ",\n     \"client\": {" + JsonCountMembers(s.client) + "}";
    j += "}";
  }
  j += "\n  ],\n  \"sessions\": [";
  for (size_t i = 0; i < report.sessions.size(); ++i) {
    j += (i == 0 ? "\n    " : ",\n    ") + JsonSession(report.sessions[i]);
  }
  j += "\n  ],\n  \"deliveryOrder\": {\"pushedOutOfOrder\": " +
       std::to_string(report.pushedOutOfOrder) +
       ", \"deliveredOutOfOrder\": " + std::to_string(report.deliveredOutOfOrder) +
       ", \"largestStepBackUs\": " + std::to_string(report.largestDeliveryStepBackUs) + "}";
  j += ",\n  \"dropped\": {";
  bool first = true;
  for (const auto& [reason, n] : report.dropped) {
    j += (first ? "" : ", ") + JsonString(reason) + ": " + std::to_string(n);
    first = false;
  }
  j += "},\n  \"outputs\": [";
  for (size_t i = 0; i < report.outputs.size(); ++i) {
    const OutputReport& o = report.outputs[i];
    j += i == 0 ? "\n" : ",\n";
    j += "    {\"name\": " + JsonString(o.name) + ", \"file\": " + JsonString(o.file) +
         ", \"written\": " + (o.written ? "true" : "false") +
         ", \"error\": " + JsonString(o.error) + ", \"seconds\": " + JsonNumber(o.seconds) +
         ", \"startUs\": " + std::to_string(o.startUs) + "}";
  }
  j += "\n  ],\n  \"latencyMs\": {\"median\": " + JsonNumber(Ms(report.latency.Percentile(50))) +
       ", \"p99\": " + JsonNumber(Ms(report.latency.Percentile(99))) +
       ", \"max\": " + JsonNumber(Ms(report.latency.Max())) + "}\n}\n";

  // Written beside its name and renamed, so that it is there completely or
  // not at all.
  const std::string part = path + ".part";
  // Binary mode, so that line feeds are written as they are on every platform.
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(j.data(), 1, j.size(), f) == j.size();
  // Kept because fclose may overwrite errno, which would hide the reason of a failed write.
  const int savedErrno = errno;
  // Closed even after a short write, so the handle is not leaked. The result counts too: buffered
  // data may reach the disk only now, and a full disk may show up only here.
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed) {
    error = "cannot write " + part + ": " + std::strerror(wrote ? errno : savedErrno);
    // The incomplete file is removed, and whatever stood under the final name has not been
    // touched.
    std::remove(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + part + " to " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

// Prints the summary before trying the file, so a failed write does not cost the user the results.
// Such a failure is added to the list of failures, and an empty path means that no JSON is wanted.
void PublishReport(const RunReport& report, const std::string& jsonPath,
                   std::vector<std::string>& failures) {
  PrintSummary(report, stdout);
  // Pushes the summary out now, so that messages written to another stream afterwards do not
  // appear ahead of it.
  std::fflush(stdout);
  std::string error;
  if (!jsonPath.empty() && !WriteStatsJson(report, jsonPath, error)) failures.push_back(error);
}

}  // namespace Vantu::Tool
