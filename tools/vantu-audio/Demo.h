// `vantu-audio demo`: a synthesised scene through a controller, to WAV files.
#pragma once

#include <cstdint>
#include <filesystem>

namespace Vantu::Tool {

struct DemoOptions {
  std::filesystem::path outDir = "vantu-audio-demo";
  double seconds = 6.0;      // length of the scene
  int jitterMs = 50;         // each record is pushed up to this late
  int playoutDelayMs = 100;  // records play this long after their time; 0: no pacing
  uint64_t seed = 1;         // of the jitter and the noise
  bool quiet = false;        // no progress lines
};

// Runs the demo and returns the process exit code: 0 when every record was
// accepted or refused as planned, delivered, decoded and written.
int RunDemo(const DemoOptions& options);

}  // namespace Vantu::Tool
