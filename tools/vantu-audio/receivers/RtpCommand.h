// `vantu-audio rtp`: receives RTP audio (one source per SSRC) into a
// controller session and WAV files.
#pragma once

#include "receivers/Receiver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu::Tool {

struct RtpOptions {
  ReceiverOptions receiver;
  std::vector<uint16_t> ports;  // 0: any free port (printed)
  std::string bindAddress = "0.0.0.0";
  std::vector<std::string> payloadTypes;  // "PT=CODEC"
};

// Runs the receiver and returns the process exit code.
int RunRtp(const RtpOptions& options);

}  // namespace Vantu::Tool
