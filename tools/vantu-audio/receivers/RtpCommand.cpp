#include "receivers/RtpCommand.h"

#include "codecs/CodecChoice.h"
#include "receivers/UdpInput.h"
#include "rtp/RtpPayloadMap.h"

#include <cstdio>

namespace Vantu::Tool {

int RunRtp(const RtpOptions& options) {
  RtpPayloadMap payloadTypes;
  std::string error;
  for (const std::string& mapping : options.payloadTypes) {
    if (!payloadTypes.Add(mapping, error)) {
      std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
      return 2;
    }
  }
  std::vector<UdpInput::Port> ports;
  for (uint16_t port : options.ports) {
    UdpInput::Port p;
    p.address = options.bindAddress;
    p.port = port;
    ports.push_back(p);
  }
  // Senders send their reports to the port above the RTP port (RFC 3550);
  // on the RTP port itself they are told apart by type (RFC 5761).
  for (uint16_t port : options.ports) {
    if (port == 0 || port == 65535) continue;
    UdpInput::Port p;
    p.address = options.bindAddress;
    p.port = static_cast<uint16_t>(port + 1);
    p.rtcpOnly = true;
    p.optional = true;
    ports.push_back(p);
  }
  UdpInput input(std::move(ports), [payloadTypes](size_t, uint8_t payloadType, std::string& why) {
    const CodecChoice* codecChoice = payloadTypes.Find(payloadType);
    if (codecChoice == nullptr) {
      why = "payload type " + std::to_string(payloadType) + " not mapped (--pt " +
            std::to_string(payloadType) + "=CODEC)";
      return std::string();
    }
    return MakeRtpSdp(payloadType, *codecChoice);
  });
  return RunReceiver(options.receiver, "rtp", input);
}

}  // namespace Vantu::Tool
