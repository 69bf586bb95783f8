/*
 * Runs ParseCommandLine on argument lists and checks the CommandLine it returns together with the
 * text it writes. Each test goes through Parse, which gives the parser two string streams in place
 * of stdout and stderr, so no process is started and no command runs. A result is read in two
 * steps: `exit` and `exitCode` tell whether the tool should stop at once, and only when `exit` is
 * false do the tests look at the options of the chosen command.
 */
#include "Cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Vantu::Tool {
namespace {

struct Parsed {
  CommandLine line;
  std::string out;
  std::string err;
};

// `args` starts at the subcommand, without a program name. The texts are copied after the parser
// has returned, so they hold everything it wrote.
Parsed Parse(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Parsed p{ParseCommandLine(args, out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CliTest, UsageErrors_ExitWith2_AndExplainOnStderr) {
  struct Case {
    std::vector<std::string> args;
    const char* mentioned;  // in the message
  };
  // Several rows sit just outside a limit: 60001 is one more than the longest window that
  // Options_ReachTheCommands accepts, and port 70000 does not fit the uint16_t that ports are kept
  // in. The rtp rows about other options also give a valid port, so that the missing-port error
  // cannot stand in for the one expected.
  const Case cases[] = {
      {{}, "subcommand"},
      {{"play"}, "play"},
      {{"demo", "--bogus"}, "--bogus"},
      {{"demo", "--duration", "0"}, "--duration"},
      {{"demo", "--duration", "ten"}, "--duration"},
      {{"demo", "--jitter-ms", "-1"}, "--jitter-ms"},
      {{"demo", "--window-ms", "-1"}, "--window-ms"},
      {{"demo", "--window-ms", "60001"}, "--window-ms"},
      {{"rtp", "--port", "5004", "--window-ms", "60001"}, "--window-ms"},
      {{"rtp"}, "--port"},
      {{"rtp", "--port", "70000"}, "--port"},
      {{"rtp", "--port", "5004", "--bind", "localhost"}, "--bind"},
      {{"rtp", "--port", "5004", "--pt", "96=mp3"}, "96=mp3"},
      {{"rtp", "--port", "5004", "--pt", "200=opus"}, "0 to 127"},
      {{"rtp", "--port", "5004", "--max-sources", "0"}, "--max-sources"},
      {{"rtp", "--port", "5004", "extra"}, "extra"},
      // AAC at a rate that is not given would play at the wrong pitch.
      {{"rtp", "--port", "5004", "--pt", "97=aac"}, "sample rate"},
      {{"rtp", "--port", "5004", "--bind", "::g"}, "::g"},
      {{"rtsp"}, "url"},
      {{"rtsp", "rtsp://a/x", "--transport", "sctp"}, "--transport"},
      {{"sdp"}, "file"},
  };
  for (const Case& c : cases) {
    // The checks below do not stop the loop, so the trace tells which arguments a failure belongs
    // to.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Parsed p = Parse(c.args);
    EXPECT_TRUE(p.line.exit);
    EXPECT_EQ(p.line.exitCode, 2);
    // Holds even where the subcommand itself was valid, as in "rtp --port 70000": a refused line
    // selects nothing to run.
    EXPECT_EQ(p.line.command, CommandLine::Command::None);
    EXPECT_NE(p.err.find(c.mentioned), std::string::npos) << p.err;
    EXPECT_TRUE(p.out.empty()) << p.out;
  }
}

TEST(CliTest, HelpAndVersion_GoToStdout_AndExitWith0) {
  const Parsed version = Parse({"--version"});
  EXPECT_TRUE(version.line.exit);
  EXPECT_EQ(version.line.exitCode, 0);
  EXPECT_NE(version.out.find(std::string("vantu-audio ") + ToolVersion), std::string::npos);

  const Parsed help = Parse({"--help"});
  EXPECT_EQ(help.line.exitCode, 0);
  EXPECT_NE(help.out.find("demo"), std::string::npos);
  EXPECT_NE(help.out.find("rtp"), std::string::npos);

  // Help wins over the required options: "rtp" alone is a usage error for want of --port, yet with
  // --help it exits with 0.
  const Parsed rtpHelp = Parse({"rtp", "--help"});
  EXPECT_EQ(rtpHelp.line.exitCode, 0);
  EXPECT_NE(rtpHelp.out.find("--pt"), std::string::npos);
  EXPECT_TRUE(rtpHelp.err.empty());
}

TEST(CliTest, Options_ReachTheCommands) {
  const Parsed demo = Parse({"demo", "--out", "x/y", "--duration", "2.5", "-q", "--seed", "9",
                             "--window-ms", "250", "--stats-json", "d.json"});
  // Fatal, unlike the checks after it: the option values mean nothing once the line was refused.
  ASSERT_FALSE(demo.line.exit) << demo.err;
  EXPECT_EQ(demo.line.command, CommandLine::Command::Demo);
  EXPECT_EQ(demo.line.demo.outDir, "x/y");
  EXPECT_DOUBLE_EQ(demo.line.demo.seconds, 2.5);
  EXPECT_TRUE(demo.line.demo.quiet);
  EXPECT_EQ(demo.line.demo.seed, 9u);
  EXPECT_EQ(demo.line.demo.windowMs, 250);
  EXPECT_EQ(demo.line.demo.statsJson, "d.json");
  // The demo orders its jittered sources with a window of 100 ms unless
  // told otherwise; 0 turns it off.
  EXPECT_EQ(Parse({"demo"}).line.demo.windowMs, 100);
  EXPECT_EQ(Parse({"demo", "--window-ms", "0"}).line.demo.windowMs, 0);

  // -p and --port add to one list in the order given, so 5004 comes before 0, and port 0 is
  // accepted. The --pt values are kept as typed; 98=aac:16000 carries the rate whose absence gets
  // 97=aac refused.
  const Parsed rtp = Parse({"rtp", "-p", "5004", "--port", "0", "--pt", "96=opus", "--pt",
                            "98=aac:16000", "--bind", "127.0.0.1", "--duration", "3", "--mix"});
  ASSERT_FALSE(rtp.line.exit) << rtp.err;
  EXPECT_EQ(rtp.line.command, CommandLine::Command::Rtp);
  EXPECT_EQ(rtp.line.rtp.ports, (std::vector<uint16_t>{5004, 0}));
  EXPECT_EQ(rtp.line.rtp.payloadTypes, (std::vector<std::string>{"96=opus", "98=aac:16000"}));
  EXPECT_EQ(rtp.line.rtp.bindAddress, "127.0.0.1");
  EXPECT_DOUBLE_EQ(rtp.line.rtp.receiver.durationSeconds, 3);
  EXPECT_TRUE(rtp.line.rtp.receiver.mix);

  // Defaults a user relies on.
  const Parsed plain = Parse({"rtp", "--port", "5004"});
  EXPECT_EQ(plain.line.rtp.bindAddress, "0.0.0.0");
  EXPECT_DOUBLE_EQ(plain.line.rtp.receiver.durationSeconds, 0);
  EXPECT_FALSE(plain.line.rtp.receiver.mix);
  EXPECT_EQ(plain.line.rtp.receiver.outDir, "vantu-audio-rtp");
  EXPECT_EQ(plain.line.rtp.receiver.windowMs, 0);

  // URLs are positional and repeatable, and stay verbatim, user part and port included. The window
  // of 60000 is the largest accepted value.
  const Parsed rtsp =
      Parse({"rtsp", "rtsp://a/x", "rtsp://u:p@b:8554/y", "--transport", "tcp", "--stats-json",
             "s.json", "--reorder-ms", "50", "--sync-wait-ms", "0", "--window-ms", "60000"});
  ASSERT_FALSE(rtsp.line.exit) << rtsp.err;
  EXPECT_EQ(rtsp.line.command, CommandLine::Command::Rtsp);
  EXPECT_EQ(rtsp.line.rtsp.urls, (std::vector<std::string>{"rtsp://a/x", "rtsp://u:p@b:8554/y"}));
  EXPECT_TRUE(rtsp.line.rtsp.tcp);
  EXPECT_EQ(rtsp.line.rtsp.receiver.statsJson, "s.json");
  EXPECT_EQ(rtsp.line.rtsp.receiver.reorderMs, 50);
  EXPECT_EQ(rtsp.line.rtsp.receiver.syncWaitMs, 0);
  EXPECT_EQ(rtsp.line.rtsp.receiver.windowMs, 60000);
  EXPECT_EQ(rtsp.line.rtsp.receiver.outDir, "vantu-audio-rtsp");
  EXPECT_FALSE(Parse({"rtsp", "rtsp://a/x"}).line.rtsp.tcp);

  const Parsed sdp =
      Parse({"sdp", "in.sdp", "--bind", "::1", "--duration", "2", "--window-ms", "40"});
  ASSERT_FALSE(sdp.line.exit) << sdp.err;
  EXPECT_EQ(sdp.line.command, CommandLine::Command::Sdp);
  EXPECT_EQ(sdp.line.sdp.file, "in.sdp");
  EXPECT_EQ(sdp.line.sdp.bindAddress, "::1");
  EXPECT_EQ(sdp.line.sdp.receiver.windowMs, 40);
}

// IPv6 addresses are addresses too: loopback, any, and full ones.
TEST(CliTest, Bind_TakesIpv6Addresses) {
  // The IPv4 address shows that one option takes both families. Each address must come back as it
  // was typed.
  for (const char* address : {"::1", "::", "fe80::1", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    const Parsed p = Parse({"rtp", "--port", "5004", "--bind", address});
    ASSERT_FALSE(p.line.exit) << p.err;
    EXPECT_EQ(p.line.rtp.bindAddress, address);
  }
}

}  // namespace
}  // namespace Vantu::Tool
