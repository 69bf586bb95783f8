// What the receiving commands (rtp, sdp, rtsp) share: one controller
// session for all sources, the decoding observer, the WAV files, the
// summary and --stats-json, and how a run stops.
#pragma once

#include "host/Statistics.h"
#include "ingest/RecordSource.h"

#include <Vantu/Stream.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantu::Tool {

struct ReceiverOptions {
  double durationSeconds = 0;  // 0: until SIGINT or SIGTERM
  std::filesystem::path outDir = "vantu-audio-rtp";
  bool mix = false;  // one mix.wav instead of a file per source
  size_t maxSources = 32;
  int windowMs = 0;  // the session's ordering window; 0: records are delivered as they come
  bool quiet = false;
  std::string statsJson;  // empty: none
  int reorderMs = 100;    // how long a packet after a gap waits for the missing ones
  int syncWaitMs = 5000;  // how long a source's frames wait for a first sender report
};

// The run as the inputs see it.
struct ReceiverContext {
  RunStats* stats = nullptr;
  uint64_t session = 0;
  RecordSource::Push push;
  RecordSource::Timing timing;
  int64_t reorderUs = 0;
  size_t maxSources = 0;
  int64_t startNs = 0;  // steady clock of the run's time 0

  int64_t NowUs() const;
};

// Where the packets come from. Start, Poll, Flush, Stop and the reports run
// on the main thread; the input's own threads push records through the
// context's `push`.
class ReceiverInput {
 public:
  virtual ~ReceiverInput() = default;
  // Opens the sockets or sessions and prints what the user needs to know
  // ("listening on ..."). False, with a message, when it cannot; Stop then
  // ends whatever it began.
  virtual bool Start(const ReceiverContext& context, std::string& error) = 0;
  // Passes on what waited long enough (every 20 ms or so).
  virtual void Poll(int64_t nowUs) = 0;
  // A failure that ends the run (a socket that broke), or empty.
  virtual std::string GetFailure() = 0;
  // Whether every source has ended by itself (RTSP sessions that closed).
  virtual bool HasEnded() { return false; }
  // Stops receiving (what already arrived is taken in) and ends the
  // input's threads.
  virtual void Stop() = 0;
  // Passes on everything still held.
  virtual void Flush() = 0;
  virtual size_t GetSourceCount() = 0;
  // Adds the network counts and clocks of the sources to `report`, and what
  // the user should be told.
  virtual void FillReport(RunReport& report, std::vector<std::string>& warnings,
                          std::vector<std::string>& failures) = 0;
  // The file name (without folder) of a source's own WAV file; it must be a
  // plain name, inside the output folder.
  virtual std::string FileNameFor(const StreamId& id, const std::string& sourceName) = 0;
};

// Runs `input` to its end and returns the process exit code (or ends the
// process by the signal that stopped it, see docs/vantu-audio.md).
int RunReceiver(const ReceiverOptions& options, const std::string& command, ReceiverInput& input);

// `text` as a file name: letters, digits, '.', '-' and '_' kept, anything
// else '_', never "." or ".." or empty.
std::string SafeFileName(const std::string& text);

}  // namespace Vantu::Tool
