// `vantu-audio sdp FILE`: receives the RTP session that an SDP file
// describes (as `ffmpeg -sdp_file` writes it).
#pragma once

#include "receivers/Receiver.h"

#include <string>

namespace Vantu::Tool {

struct SdpOptions {
  ReceiverOptions receiver;
  std::string file;
  std::string bindAddress;  // empty: the wildcard address of the SDP's family
};

int RunSdp(const SdpOptions& options);

}  // namespace Vantu::Tool
