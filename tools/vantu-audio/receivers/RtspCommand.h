// `vantu-audio rtsp URL...`: the audio streams of RTSP sessions (cameras),
// each a source of one controller session.
#pragma once

#include "receivers/Receiver.h"

#include <string>
#include <vector>

namespace Vantu::Tool {

struct RtspOptions {
  ReceiverOptions receiver;
  std::vector<std::string> urls;
  bool tcp = false;  // RTP interleaved in the RTSP connection instead of UDP
};

int RunRtsp(const RtspOptions& options);

}  // namespace Vantu::Tool
