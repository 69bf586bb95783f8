/*
 * Keeps a table of optional codec choices indexed by payload type, with three static types filled
 * in at construction. Add checks the number first and the codec second, and writes the slot only
 * when both hold, so a failed call leaves the table as it was. Find returns a pointer into that
 * table, which must not outlive the map.
 */
#include "rtp/RtpPayloadMap.h"

#include <charconv>

namespace Vantu::Tool {

RtpPayloadMap::RtpPayloadMap() {
  CodecChoice pcmu;
  pcmu.kind = CodecKind::MuLaw;
  types[0] = pcmu;
  CodecChoice pcma;
  pcma.kind = CodecKind::ALaw;
  types[8] = pcma;
  CodecChoice g722;
  g722.kind = CodecKind::G722;
  g722.sampleRate = 16000;
  types[9] = g722;
}

bool RtpPayloadMap::Add(const std::string& mapping, std::string& error) {
  const size_t equals = mapping.find('=');
  if (equals == std::string::npos || equals == 0) {
    error = "payload type mapping '" + mapping + "': expected PT=CODEC, e.g. 96=opus";
    return false;
  }
  const std::string number = mapping.substr(0, equals);
  unsigned payloadType = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, payloadType);
  // from_chars stops at the first non-digit, so "96x=opus" parses as 96 and fails only because ptr
  // is short of end.
  if (ec != std::errc() || ptr != end || payloadType > 127) {
    error = "payload type mapping '" + mapping + "': the payload type must be 0 to 127";
    return false;
  }
  if (payloadType >= 64 && payloadType <= 95) {
    error = "payload type mapping '" + mapping + "': 64 to 95 collide with RTCP";
    return false;
  }
  const auto codecChoice = ParseCodecChoice(mapping.substr(equals + 1), error);
  if (!codecChoice) {
    error = "payload type mapping '" + mapping + "': " + error;
    return false;
  }
  types[payloadType] = *codecChoice;
  return true;
}

const CodecChoice* RtpPayloadMap::Find(uint8_t payloadType) const {
  if (payloadType >= types.size() || !types[payloadType]) return nullptr;
  return &*types[payloadType];
}

}  // namespace Vantu::Tool
