#include "Cli.h"

#include "RtpPayloadMap.h"

#include <CLI/CLI.hpp>

namespace Vantu::Tool {

namespace {

// The usage error exit code of the shell's conventions.
constexpr int UsageError = 2;

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err) {
  CommandLine result;
  CLI::App app{
      "Host tool of the Vantu audio media client: a synthesised demo scene, and an "
      "RTP receiver that writes what it hears to WAV files.",
      "vantu-audio"};
  app.set_version_flag("--version", std::string("vantu-audio ") + ToolVersion);
  // At most one command; a missing one is reported below, so that a word
  // that is not a command is reported as such rather than as a missing one.
  app.require_subcommand(0, 1);
  app.fallthrough(false);

  CLI::App* demo = app.add_subcommand(
      "demo",
      "Synthesise a scene of five sources, encode each with another codec, push the "
      "records into a controller with three sessions and write one WAV per audio output.");
  DemoOptions& d = result.demo;
  demo->add_option("--out,-o", d.outDir, "Folder for the WAV files")->capture_default_str();
  demo->add_option("--duration", d.seconds, "Length of the scene in seconds")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 60.0));
  demo->add_option("--jitter-ms", d.jitterMs, "Each record is pushed up to this late")
      ->capture_default_str()
      ->check(CLI::Range(0, 500));
  demo->add_option("--playout-delay-ms", d.playoutDelayMs,
                   "Records play this long after their time (0: deliver without pacing)")
      ->capture_default_str()
      ->check(CLI::Range(0, 2000));
  demo->add_option("--seed", d.seed, "Seed of the jitter and the noise")->capture_default_str();
  demo->add_flag("--quiet,-q", d.quiet, "No progress lines");

  CLI::App* rtp = app.add_subcommand(
      "rtp",
      "Receive RTP audio (one source per SSRC) into a controller session, decode it and "
      "write a WAV per source, until SIGINT/SIGTERM or --duration.");
  RtpOptions& r = result.rtp;
  rtp->add_option("--port,-p", r.ports, "UDP port to listen on; repeat for several (0: any free)")
      ->required()
      ->check(CLI::Range(0, 65535));
  rtp->add_option("--bind", r.bindAddress, "IPv4 address to listen on")
      ->capture_default_str()
      ->check(CLI::ValidIPV4);
  const CLI::Validator payloadTypeCheck(
      [](std::string& text) {
        RtpPayloadMap map;
        std::string error;
        return map.Add(text, error) ? std::string() : error;
      },
      "PT=CODEC");
  rtp->add_option("--pt", r.payloadTypes,
                  "Map a payload type, e.g. 96=opus, 97=g726-32, 98=aac:16000, 99=l16:8000:1 "
                  "(0, 8 and 9 are PCMU, PCMA and G.722)")
      ->check(payloadTypeCheck);
  rtp->add_option("--duration", r.durationSeconds, "Stop after this many seconds (0: on signal)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  rtp->add_option("--out,-o", r.outDir, "Folder for the WAV files")->capture_default_str();
  rtp->add_flag("--mix", r.mix, "Write one mix.wav of all sources instead of one file per source");
  rtp->add_option("--max-sources", r.maxSources, "Sources (SSRCs) accepted at most")
      ->capture_default_str()
      ->check(CLI::Range(1, 1024));
  rtp->add_option("--playout-delay-ms", r.playoutDelayMs,
                  "Hold each record until this long after its time (0: no pacing)")
      ->capture_default_str()
      ->check(CLI::Range(0, 2000));
  rtp->add_flag("--quiet,-q", r.quiet, "No progress lines");

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.exit = true;
    const int code = app.exit(e, out, err);
    result.exitCode = code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : UsageError;
    return result;
  }
  if (demo->parsed()) result.command = CommandLine::Command::Demo;
  if (rtp->parsed()) result.command = CommandLine::Command::Rtp;
  if (result.command == CommandLine::Command::None) {
    err << "A subcommand is required: demo or rtp\nRun with --help for more information.\n";
    result.exit = true;
    result.exitCode = UsageError;
  }
  return result;
}

}  // namespace Vantu::Tool
