// Which format each RTP payload type carries.
#pragma once

#include "codecs/CodecChoice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Vantu::Tool {

// Starts with the static types that the tool decodes, 0 (PCMU), 8 (PCMA)
// and 9 (G.722); mappings given by the user add dynamic types or replace these.
class RtpPayloadMap {
 public:
  RtpPayloadMap();
  // Adds "PT=CODEC", e.g. "96=opus" or "98=aac:16000" (see ParseCodecChoice).
  // PT is 0 to 127, but not 64 to 95: with the marker bit those read as RTCP
  // packet types, which is how RTCP is told apart (RFC 5761). False, with a
  // message in `error`, for anything else.
  bool Add(const std::string& mapping, std::string& error);
  // The format of `payloadType`, or null when it is not mapped.
  const CodecChoice* Find(uint8_t payloadType) const;

 private:
  std::array<std::optional<CodecChoice>, 128> types;
};

}  // namespace Vantu::Tool
