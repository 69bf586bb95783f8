// vantu-audio: the host tool of the audio media client.
#include "Cli.h"
#include "demo/Demo.h"
#include "receivers/RtpCommand.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

// The process exit code is the chosen command's own result, 2 when no command was given, or 1 when
// a standard exception escapes.
int main(int argc, char** argv) {
  try {
    // Skips the program name, so the parser sees arguments only.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Vantu::Tool::CommandLine line = Vantu::Tool::ParseCommandLine(args, std::cout, std::cerr);
    // The parser can end the run by itself, with its own exit code, before `command` is looked at.
    if (line.exit) return line.exitCode;
    switch (line.command) {
      case Vantu::Tool::CommandLine::Command::Demo:
        return Vantu::Tool::RunDemo(line.demo);
      case Vantu::Tool::CommandLine::Command::Rtp:
        return Vantu::Tool::RunRtp(line.rtp);
      case Vantu::Tool::CommandLine::Command::Sdp:
        return Vantu::Tool::RunSdp(line.sdp);
      case Vantu::Tool::CommandLine::Command::Rtsp:
        return Vantu::Tool::RunRtsp(line.rtsp);
      case Vantu::Tool::CommandLine::Command::None:
        break;
    }
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vantu-audio: " << e.what() << "\n";
    return 1;
  }
}
