// `vantu-audio demo`: a synthesised scene through a controller, to WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vantu::Tool {

struct DemoOptions {
  std::filesystem::path outDir = "vantu-audio-demo";
  double seconds = 6.0;  // length of the scene
  int jitterMs = 50;     // each record is pushed up to this late
  // The ordering window of each session: records that arrive within it of
  // each other are delivered in time order; at least the jitter keeps the
  // delivery in time order. 0: as they arrive.
  int windowMs = 100;
  uint64_t seed = 1;      // of the jitter and the noise
  bool quiet = false;     // no progress lines
  std::string statsJson;  // empty: none
};

// Runs the demo and returns the process exit code: 0 when every record was
// accepted or refused as planned, delivered, decoded and written.
int RunDemo(const DemoOptions& options);

}  // namespace Vantu::Tool
