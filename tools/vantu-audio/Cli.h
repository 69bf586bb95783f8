// The command line of vantu-audio.
#pragma once

#include "demo/Demo.h"
#include "receivers/RtpCommand.h"
#include "receivers/RtspCommand.h"
#include "receivers/SdpCommand.h"

#include <ostream>
#include <string>
#include <vector>

namespace Vantu::Tool {

constexpr const char* ToolVersion = "0.1.0";

struct CommandLine {
  enum class Command { None, Demo, Rtp, Sdp, Rtsp };
  Command command = Command::None;
  DemoOptions demo;
  RtpOptions rtp;
  SdpOptions sdp;
  RtspOptions rtsp;
  // When `exit` is set the process ends with `exitCode` without running a
  // command: after --help or --version (0), or a usage error (2).
  bool exit = false;
  int exitCode = 0;
};

// Parses `args` (without the program name). Help and version text go to
// `out`, usage errors to `err`.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);

}  // namespace Vantu::Tool
