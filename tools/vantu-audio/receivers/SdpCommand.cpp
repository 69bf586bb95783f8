#include "receivers/SdpCommand.h"

#include "network/SdpAudio.h"
#include "receivers/UdpInput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Vantu::Tool {

namespace {

// The audio sections of the SDP file `path`; false, with the reason
// printed, when it cannot be read or describes nothing the tool receives.
bool ReadSdpFile(const std::string& path, std::vector<SdpAudioSection>& sections) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantu-audio: cannot read %s\n", path.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!ParseSdpAudio(text.str(), sections, error)) {
    std::fprintf(stderr, "vantu-audio: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The RTP port of each section (its index is the section's), and its RTCP
// port where it has one of its own; bound to `bindAddress`, or else to the
// wildcard address of the section's family.
std::vector<UdpInput::Port> ListenPorts(const std::vector<SdpAudioSection>& sections,
                                        const std::string& bindAddress) {
  std::vector<UdpInput::Port> ports;
  for (size_t i = 0; i < sections.size(); ++i) {
    const SdpAudioSection& s = sections[i];
    const bool v6 = s.address.find(':') != std::string::npos;
    UdpInput::Port rtp;
    rtp.address = !bindAddress.empty() ? bindAddress : (v6 ? "::" : "0.0.0.0");
    rtp.port = s.port;
    rtp.stream = i;
    ports.push_back(rtp);
    if (s.rtcpPort != 0) {
      UdpInput::Port rtcp = rtp;
      rtcp.port = s.rtcpPort;
      rtcp.rtcpOnly = true;
      ports.push_back(rtcp);
    }
  }
  return ports;
}

// The SDP of `payloadType` in `section`; empty, with the reason in `why`,
// when the section does not list it.
std::string SdpOfSection(const SdpAudioSection& section, uint8_t payloadType, std::string& why) {
  if (std::find(section.payloadTypes.begin(), section.payloadTypes.end(), payloadType) ==
      section.payloadTypes.end()) {
    why = "payload type " + std::to_string(payloadType) + " not in the SDP for port " +
          std::to_string(section.port);
    return std::string();
  }
  return SectionSdp(section, payloadType);
}

}  // namespace

int RunSdp(const SdpOptions& options) {
  std::vector<SdpAudioSection> sections;
  if (!ReadSdpFile(options.file, sections)) return 1;
  UdpInput input(ListenPorts(sections, options.bindAddress),
                 [sections](size_t stream, uint8_t payloadType, std::string& why) {
                   return SdpOfSection(sections.at(stream), payloadType, why);
                 });
  return RunReceiver(options.receiver, "sdp", input);
}

}  // namespace Vantu::Tool
