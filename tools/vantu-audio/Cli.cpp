/*
 * Turns the argument list into a CommandLine. One CLI11 app holds four subcommands, and their
 * options are bound by reference to the option structs inside the result, so parsing writes
 * straight into the value that is returned. Value checks run during the parse, so a bad address,
 * number or payload type mapping ends as a usage error before a command runs. Afterwards the
 * subcommand that was seen selects the command. Help, version and errors leave through the exit
 * fields instead, so a caller has to look at those before it runs anything.
 */
#include "Cli.h"

#include "network/UdpSocket.h"
#include "rtp/RtpPayloadMap.h"

#include <CLI/CLI.hpp>

namespace Vantu::Tool {

namespace {

// The usage error exit code of the shell's conventions.
constexpr int UsageError = 2;
// The longest ordering window: a record waits about this long in the client.
constexpr int MaxWindowMs = 60000;

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err) {
  // The options registered below keep references to members of this object, so it has to stay in
  // place, neither moved nor replaced, until the parse is done.
  CommandLine result;
  CLI::App app{
      "Host tool of the Vantu audio media client: a synthesised demo scene, and receivers "
      "of RTSP cameras, SDP sessions and raw RTP that write what they hear to WAV files.",
      "vantu-audio"};
  app.set_version_flag("--version", std::string("vantu-audio ") + ToolVersion);
  // At most one command; a missing one is reported below, so that a word
  // that is not a command is reported as such rather than as a missing one.
  app.require_subcommand(0, 1);
  // An option after the subcommand's name is matched against that subcommand alone, so "demo
  // --version" is a usage error while "--version" on its own prints the version.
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
  demo->add_option("--window-ms", d.windowMs,
                   "Ordering window of each session: records that arrive within it are "
                   "delivered in time order (0: as they arrive)")
      ->capture_default_str()
      ->check(CLI::Range(0, MaxWindowMs));
  demo->add_option("--seed", d.seed, "Seed of the jitter and the noise")->capture_default_str();
  demo->add_option("--stats-json", d.statsJson,
                   "Write the counts of the run, per session and source, as JSON to this file");
  demo->add_flag("--quiet,-q", d.quiet, "No progress lines");

  const CLI::Validator ipAddress(
      [](std::string& text) {
        return IsIpAddress(text) ? std::string() : "not an IPv4 or IPv6 address: " + text;
      },
      "ADDRESS");
  // The options of every receiving command.
  const auto addReceiverOptions = [](CLI::App* command, ReceiverOptions& o,
                                     const std::string& defaultOut) {
    // Has to come before --out is added: capture_default_str reads the bound variable at that
    // moment, and set later the help would show another folder than the one used.
    o.outDir = defaultOut;
    // Zero passes the check on purpose, as it stands for no time limit; a negative duration is
    // refused.
    command
        ->add_option("--duration", o.durationSeconds, "Stop after this many seconds (0: on signal)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    command->add_option("--out,-o", o.outDir, "Folder for the WAV files")->capture_default_str();
    command->add_flag("--mix", o.mix,
                      "Write one mix.wav of all sources instead of one file per source");
    command->add_option("--max-sources", o.maxSources, "Sources accepted at most")
        ->capture_default_str()
        ->check(CLI::Range(1, 1024));
    command
        ->add_option("--window-ms", o.windowMs,
                     "Ordering window of the session: records that arrive within it are "
                     "delivered in time order (0: as they arrive)")
        ->capture_default_str()
        ->check(CLI::Range(0, MaxWindowMs));
    command
        ->add_option("--reorder-ms", o.reorderMs,
                     "How long a packet after a gap waits for the missing ones")
        ->capture_default_str()
        ->check(CLI::Range(0, 2000));
    command
        ->add_option("--sync-wait-ms", o.syncWaitMs,
                     "How long a source waits for a first RTCP sender report before it is "
                     "placed by arrival")
        ->capture_default_str()
        ->check(CLI::Range(0, 30000));
    command->add_option("--stats-json", o.statsJson,
                        "Write the counts of the run, per session and source, as JSON to this "
                        "file");
    command->add_flag("--quiet,-q", o.quiet, "No progress lines");
  };

  CLI::App* rtsp = app.add_subcommand(
      "rtsp",
      "Receive the audio of one or more RTSP sessions (cameras) into a controller session, "
      "decode it and write a WAV per stream, until SIGINT/SIGTERM, --duration or the sessions "
      "end.");
  RtspOptions& t = result.rtsp;
  // Bound to a vector, the positional collects several URLs from one command line; required turns
  // an empty list into a usage error.
  rtsp->add_option("url", t.urls, "rtsp://[user:password@]host[:port]/path; several at once")
      ->required();
  // A local that the option writes to, so it must live until after the parse. IsMember lets only
  // the two exact words through, which is why one comparison with "tcp" is enough later.
  std::string transport = "udp";
  rtsp->add_option("--transport", transport,
                   "RTP over udp, or tcp (interleaved in the RTSP connection)")
      ->capture_default_str()
      ->check(CLI::IsMember({"udp", "tcp"}));
  addReceiverOptions(rtsp, t.receiver, "vantu-audio-rtsp");

  CLI::App* sdp = app.add_subcommand(
      "sdp",
      "Receive the RTP audio that an SDP file describes (as ffmpeg -sdp_file writes it), decode "
      "it and write a WAV per source, until SIGINT/SIGTERM or --duration.");
  SdpOptions& f = result.sdp;
  sdp->add_option("file", f.file, "The SDP file")->required();
  // The check sees only text given on the command line; without --bind the struct's own default is
  // kept and not checked here.
  sdp->add_option("--bind", f.bindAddress,
                  "Address to listen on (default: any of the family of the SDP's address)")
      ->check(ipAddress);
  addReceiverOptions(sdp, f.receiver, "vantu-audio-sdp");

  CLI::App* rtp = app.add_subcommand(
      "rtp",
      "Receive RTP audio without an SDP (one source per SSRC, payload types given with --pt) "
      "into a controller session, decode it and write a WAV per source, until SIGINT/SIGTERM or "
      "--duration.");
  RtpOptions& r = result.rtp;
  // The range is tested on the text before it is converted to the 16-bit ports, so 70000 is
  // refused rather than cut down to another port.
  rtp->add_option("--port,-p", r.ports, "UDP port to listen on; repeat for several (0: any free)")
      ->required()
      ->check(CLI::Range(0, 65535));
  rtp->add_option("--bind", r.bindAddress, "IPv4 or IPv6 address to listen on")
      ->capture_default_str()
      ->check(ipAddress);
  // Each value is tried in a fresh map, which finds a malformed mapping but tells nothing about
  // two mappings together. RunRtp adds them all to one map and returns 2 itself if that fails.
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
  addReceiverOptions(rtp, r.receiver, "vantu-audio-rtp");

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.exit = true;
    // CLI11 throws for --help and --version too; exit then prints to out and returns Success,
    // which stays 0. Its different codes for the kinds of error, such as a failed check or a
    // missing required option, all become 2.
    const int code = app.exit(e, out, err);
    result.exitCode = code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : UsageError;
    return result;
  }
  // At most one of these tests holds, because the app accepts no second subcommand; their order
  // does not matter.
  if (demo->parsed()) result.command = CommandLine::Command::Demo;
  if (rtp->parsed()) result.command = CommandLine::Command::Rtp;
  if (sdp->parsed()) result.command = CommandLine::Command::Sdp;
  if (rtsp->parsed()) {
    result.command = CommandLine::Command::Rtsp;
    result.rtsp.tcp = transport == "tcp";
  }
  // Reached with an empty argument list, for which the parse succeeds as zero subcommands are
  // allowed. An unknown word has already thrown above.
  if (result.command == CommandLine::Command::None) {
    err << "A subcommand is required: demo, rtsp, sdp or rtp\nRun with --help for more "
           "information.\n";
    result.exit = true;
    result.exitCode = UsageError;
  }
  return result;
}

}  // namespace Vantu::Tool
