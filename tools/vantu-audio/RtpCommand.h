// `vantu-audio rtp`: receives RTP audio into a controller session and WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantu::Tool {

struct RtpOptions {
  std::vector<uint16_t> ports;  // 0: any free port (printed)
  std::string bindAddress = "0.0.0.0";
  std::vector<std::string> payloadTypes;  // "PT=CODEC"
  double durationSeconds = 0;             // 0: until SIGINT or SIGTERM
  std::filesystem::path outDir = "vantu-audio-rtp";
  bool mix = false;  // one mix.wav instead of a file per source
  size_t maxSources = 32;
  int playoutDelayMs = 0;
  bool quiet = false;
};

// Runs the receiver and returns the process exit code.
int RunRtp(const RtpOptions& options);

}  // namespace Vantu::Tool
