#include "receivers/SdpCommand.h"

#include "network/SdpAudio.h"
#include "receivers/UdpInput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Vantu::Tool {

int RunSdp(const SdpOptions& options) {
  std::ifstream in(options.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantu-audio: cannot read %s\n", options.file.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<SdpAudioSection> sections;
  std::string error;
  if (!ParseSdpAudio(text.str(), sections, error)) {
    std::fprintf(stderr, "vantu-audio: %s: %s\n", options.file.c_str(), error.c_str());
    return 1;
  }
  std::vector<UdpInput::Port> ports;
  for (size_t i = 0; i < sections.size(); ++i) {
    const SdpAudioSection& s = sections[i];
    const bool v6 = s.address.find(':') != std::string::npos;
    const std::string address =
        !options.bindAddress.empty() ? options.bindAddress : (v6 ? "::" : "0.0.0.0");
    UdpInput::Port rtp;
    rtp.address = address;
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
  UdpInput input(std::move(ports),
                 [sections](size_t stream, uint8_t payloadType, std::string& why) {
                   const SdpAudioSection& s = sections.at(stream);
                   if (std::find(s.payloadTypes.begin(), s.payloadTypes.end(), payloadType) ==
                       s.payloadTypes.end()) {
                     why = "payload type " + std::to_string(payloadType) +
                           " not in the SDP for port " + std::to_string(s.port);
                     return std::string();
                   }
                   return SectionSdp(s, payloadType);
                 });
  return RunReceiver(options.receiver, "sdp", input);
}

}  // namespace Vantu::Tool
