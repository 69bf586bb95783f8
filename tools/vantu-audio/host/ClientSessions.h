// The library's ordering window, drain and statistics
// (<Vantu/AudioMediaClientStats.h>), as the demo and the receivers use them
// on the sessions of their controller.
#pragma once

#include "host/Statistics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {
class AudioMediaClientController;
}

namespace Vantu::Tool {

// How long the sessions of a run may take together to deliver what they
// accepted once the pushing has ended; what is left then is discarded by the
// stop (and counted so).
constexpr uint32_t DrainTimeoutMs = 2000;

// Sets the ordering window of each of `sessions` (registered) to
// `windowUs`. False, with a message, when the client refuses it.
bool SetOrderingWindows(AudioMediaClientController& controller,
                        const std::vector<uint64_t>& sessions, uint64_t windowUs,
                        std::string& error);

// Drains `sessions`, all within DrainTimeoutMs, stops them, and notes in
// `stats` what each session's client counted (SessionClientReport, with
// `windowUs` as the window that was set). The sessions stay registered.
// Main thread, after the last push.
void DrainAndStop(AudioMediaClientController& controller, const std::vector<uint64_t>& sessions,
                  uint64_t windowUs, RunStats& stats);

// Appends to `failures` what makes the run fail in `session`'s report:
// accepted records that the stop discarded (not delivered within the
// drain's time), statistics that could not be read.
void AddClientFailures(const SessionClientReport& session, std::vector<std::string>& failures);

}  // namespace Vantu::Tool
