/*
 * Applies the ordering window to the sessions of a run at its start and winds the sessions down at
 * its end. SetOrderingWindows gives each session the same window. DrainAndStop lets the clients
 * deliver what they still hold, stops them, and puts one SessionClientReport per session into
 * RunStats. AddClientFailures later turns such a report into messages that fail the run. The order
 * drain, stop, read statistics matters, because the discarded count is only complete after the
 * stop.
 */
#include "host/ClientSessions.h"

#include "host/Record.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Result.h>

#include <algorithm>

namespace Vantu::Tool {

bool SetOrderingWindows(AudioMediaClientController& controller,
                        const std::vector<uint64_t>& sessions, uint64_t windowUs,
                        std::string& error) {
  // The first refusal ends the loop, so sessions earlier in the list keep the new window and later
  // ones are not touched.
  for (const uint64_t session : sessions) {
    const int r = SetAudioMediaClientOrderingWindow(controller, session, windowUs);
    if (r != ResultOk) {
      error = "SetAudioMediaClientOrderingWindow(" + std::to_string(session) +
              ") failed: " + CodeText(r);
      return false;
    }
  }
  return true;
}

void DrainAndStop(AudioMediaClientController& controller, const std::vector<uint64_t>& sessions,
                  uint64_t windowUs, RunStats& stats) {
  // One limit for all: while one session drains, the others deliver too.
  const int64_t deadlineNs = SteadyNowNs() + int64_t{DrainTimeoutMs} * 1'000'000;
  std::vector<SessionClientReport> reports;
  for (const uint64_t session : sessions) {
    // Each drain gets only what is left of the common limit: if the first session uses 1500 of the
    // 2000 ms, the second gets about 500. Past the deadline the value is held at 0, since a
    // negative one would become a huge timeout in the cast to uint32_t.
    const int64_t leftMs = std::max<int64_t>((deadlineNs - SteadyNowNs()) / 1'000'000, 0);
    SessionClientReport report;
    report.session = session;
    report.windowUs = windowUs;
    report.drainResult = DrainAudioMediaClient(controller, session, static_cast<uint32_t>(leftMs));
    reports.push_back(report);
  }
  // A second loop, so that no session is stopped before all have had their drain.
  for (SessionClientReport& report : reports) {
    controller.StopAudioMediaClient(report.session);
    // After the stop, so that what it discarded is counted.
    report.statsResult = GetAudioMediaClientStats(controller, report.session, report.client);
    std::vector<AudioSourceStats> sources;
    size_t count = 0;
    // Called without a buffer to learn the number of sources, then again with a buffer of that
    // size.
    int r = GetAudioMediaClientSourceStats(controller, report.session, nullptr, 0, count);
    if (r == ResultOk) {
      sources.resize(count);
      r = GetAudioMediaClientSourceStats(controller, report.session, sources.data(), sources.size(),
                                         count);
      // The second call writes count anew. Taking the smaller value drops unfilled entries if it
      // shrank and stays within the buffer if it grew.
      sources.resize(std::min(count, sources.size()));
    }
    // Without them the summary has no client columns for the sources.
    if (r != ResultOk) sources.clear();
    stats.NoteClientStats(report, sources);
  }
}

void AddClientFailures(const SessionClientReport& session, std::vector<std::string>& failures) {
  const std::string name = "session " + std::to_string(session.session);
  if (session.statsResult != ResultOk) {
    failures.push_back(
        name + ": the client's statistics could not be read: " + CodeText(session.statsResult));
    // Without statistics the discarded count below means nothing, so the unread statistics are the
    // only failure reported for this session.
    return;
  }
  const uint64_t discarded = session.client.counts.discardedRecords;
  if (discarded > 0) {
    failures.push_back(std::to_string(discarded) + " accepted records of " + name +
                       " were not delivered: the drain ended with " +
                       CodeText(session.drainResult) + " and the stop discarded them");
  }
}

}  // namespace Vantu::Tool
