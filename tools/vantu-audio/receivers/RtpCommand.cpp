#include "receivers/RtpCommand.h"

#include "codecs/CodecChoice.h"
#include "receivers/UdpInput.h"
#include "rtp/RtpPayloadMap.h"

#include <cstdio>

namespace Vantu::Tool {

namespace {

// Adds the user's PT=CODEC mappings to `payloadTypes`; false, with the
// reason printed, for one that is not valid.
bool AddMappings(const std::vector<std::string>& mappings, RtpPayloadMap& payloadTypes) {
  std::string error;
  for (const std::string& mapping : mappings) {
    if (!payloadTypes.Add(mapping, error)) {
      std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

// Each RTP port, and for sender reports the port above it (RFC 3550), where
// it can be had; on the RTP port itself reports are told apart by type
// (RFC 5761).
std::vector<UdpInput::Port> ListenPorts(const RtpOptions& options) {
  std::vector<UdpInput::Port> ports;
  for (uint16_t port : options.ports) {
    UdpInput::Port p;
    p.address = options.bindAddress;
    p.port = port;
    ports.push_back(p);
  }
  for (uint16_t port : options.ports) {
    if (port == 0 || port == 65535) continue;
    UdpInput::Port p;
    p.address = options.bindAddress;
    p.port = static_cast<uint16_t>(port + 1);
    p.rtcpOnly = true;
    p.optional = true;
    ports.push_back(p);
  }
  return ports;
}

// The SDP that the mapping of `payloadType` describes; empty, with the
// reason in `why`, when it has none.
std::string SdpOfMapping(const RtpPayloadMap& payloadTypes, uint8_t payloadType, std::string& why) {
  const CodecChoice* codecChoice = payloadTypes.Find(payloadType);
  if (codecChoice == nullptr) {
    why = "payload type " + std::to_string(payloadType) + " not mapped (--pt " +
          std::to_string(payloadType) + "=CODEC)";
    return std::string();
  }
  return MakeRtpSdp(payloadType, *codecChoice);
}

}  // namespace

int RunRtp(const RtpOptions& options) {
  RtpPayloadMap payloadTypes;
  if (!AddMappings(options.payloadTypes, payloadTypes)) return 2;
  UdpInput input(ListenPorts(options),
                 [payloadTypes](size_t, uint8_t payloadType, std::string& why) {
                   return SdpOfMapping(payloadTypes, payloadType, why);
                 });
  return RunReceiver(options.receiver, "rtp", input);
}

}  // namespace Vantu::Tool
