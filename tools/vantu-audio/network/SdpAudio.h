// The audio media sections of an SDP session, as the receivers need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu::Tool {

// One audio media section of an SDP session.
struct SdpAudioSection {
  uint16_t port = 0;
  uint16_t rtcpPort = 0;  // 0: RTCP on the RTP port (a=rtcp-mux)
  std::string address;    // the connection address
  std::vector<uint8_t> payloadTypes;
  std::string sessionPart;         // the session's lines, up to the first m= line
  std::vector<std::string> lines;  // the section's lines after its m= line
  std::string protocol;            // e.g. "RTP/AVP"
};

// The audio media sections of `sdp`; false, with a message, for an SDP
// without any or one that this tool cannot receive (multicast, port 0 is a
// disabled section and is skipped). With `rtsp`, the SDP of an RTSP session:
// its ports and addresses are the SETUP's business, and every audio section
// is kept.
bool ParseSdpAudio(const std::string& sdp, std::vector<SdpAudioSection>& sections,
                   std::string& error, bool rtsp = false);
// The SDP of `section` with only `payloadType` in its m= line.
std::string SectionSdp(const SdpAudioSection& section, uint8_t payloadType);

}  // namespace Vantu::Tool
