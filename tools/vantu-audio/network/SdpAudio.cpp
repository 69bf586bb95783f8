/*
 * Splits an SDP text into its RTP audio sections and writes one section back as an SDP with a
 * single payload type. ParseSdpAudio goes line by line: what precedes the first m= line is
 * gathered and copied into each section, and later lines fill the current section until the next
 * m= line or the end closes it. Closing decides whether the section is kept, skipped or an error.
 * SectionSdp then relies on the lines stored this way.
 */
#include "network/SdpAudio.h"

#include <charconv>
#include <sstream>

namespace Vantu::Tool {

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

bool ParseUint(const std::string& text, unsigned max, unsigned& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be digits: "96x" fails because ptr stops before the end.
  return ec == std::errc() && ptr == end && value <= max;
}

// "c=IN IP4 1.2.3.4/ttl" -> "1.2.3.4"; empty for anything else.
std::string ConnectionAddress(const std::string& line) {
  const std::vector<std::string> w = Words(line.substr(2));
  if (w.size() < 3 || w[0] != "IN") return {};
  return w[2].substr(0, w[2].find('/'));
}

bool IsMulticast(const std::string& address) {
  if (address.find(':') != std::string::npos) return address.rfind("ff", 0) == 0;
  unsigned first = 0;
  const size_t dot = address.find('.');
  // IPv4 multicast is 224 to 239 in the first number.
  return ParseUint(address.substr(0, dot), 255, first) && first >= 224 && first <= 239;
}

}  // namespace

bool ParseSdpAudio(const std::string& sdp, std::vector<SdpAudioSection>& sections,
                   std::string& error, bool rtsp) {
  sections.clear();
  std::istringstream in(sdp);
  std::string line;
  std::string sessionPart;
  std::string sessionAddress;
  bool inMedia = false;
  bool audio = false;
  SdpAudioSection current;
  // Finishes the section being read and returns false only with error set. It does nothing before
  // the first m= line or after a section that is not RTP audio.
  const auto close = [&]() -> bool {
    if (!inMedia || !audio) return true;
    if (rtsp) {
      sections.push_back(current);
      return true;
    }
    if (current.port == 0) return true;  // a disabled section
    // A section's own c= line wins; the session's is the fallback.
    if (current.address.empty()) current.address = sessionAddress;
    if (current.address.empty()) {
      error = "the SDP has no connection address (c=) for the audio on port " +
              std::to_string(current.port);
      return false;
    }
    if (IsMulticast(current.address)) {
      error = "the SDP's audio goes to the multicast group " + current.address +
              ", which this tool does not join";
      return false;
    }
    sections.push_back(current);
    return true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2 || line[1] != '=') continue;
    if (line.rfind("m=", 0) == 0) {
      if (!close()) return false;
      inMedia = true;
      const std::vector<std::string> w = Words(line.substr(2));
      // "audio 5004 RTP/AVP 0 8" has the kind, port, protocol and at least one format, hence the
      // four words.
      audio = w.size() >= 4 && w[0] == "audio" && w[2].rfind("RTP/", 0) == 0;
      current = SdpAudioSection{};
      current.sessionPart = sessionPart;
      if (!audio) continue;
      unsigned port = 0;
      // A port count after a slash is cut off: "5004/2" gives 5004.
      if (!ParseUint(w[1].substr(0, w[1].find('/')), 65535, port)) {
        error = "the SDP's m= line has no port: " + line;
        return false;
      }
      current.port = static_cast<uint16_t>(port);
      // RTCP defaults to the next port, 5005 for 5004; 65535 has none, so it gets 0.
      current.rtcpPort = port == 65535 ? 0 : static_cast<uint16_t>(port + 1);
      current.protocol = w[2];
      for (size_t i = 3; i < w.size(); ++i) {
        unsigned pt = 0;
        // Formats that are not numbers from 0 to 127 are left out without an error.
        if (ParseUint(w[i], 127, pt)) current.payloadTypes.push_back(static_cast<uint8_t>(pt));
      }
      continue;
    }
    if (!inMedia) {
      if (line.rfind("c=", 0) == 0) sessionAddress = ConnectionAddress(line);
      sessionPart += line + "\r\n";
      continue;
    }
    if (!audio) continue;
    if (line.rfind("c=", 0) == 0) current.address = ConnectionAddress(line);
    if (line == "a=rtcp-mux") current.rtcpPort = 0;
    if (line.rfind("a=rtcp:", 0) == 0) {
      unsigned port = 0;
      const std::vector<std::string> w = Words(line.substr(7));
      // Only the port is used from a line such as "a=rtcp:53020 IN IP4 ...".
      if (!w.empty() && ParseUint(w[0], 65535, port))
        current.rtcpPort = static_cast<uint16_t>(port);
    }
    current.lines.push_back(line);
  }
  // The last section has no m= line after it to close it.
  if (!close()) return false;
  if (sections.empty()) {
    error = "the SDP describes no RTP audio";
    return false;
  }
  return true;
}

std::string SectionSdp(const SdpAudioSection& section, uint8_t payloadType) {
  std::string sdp = section.sessionPart;
  sdp += "m=audio " + std::to_string(section.port) + " " + section.protocol + " " +
         std::to_string(payloadType) + "\r\n";
  // Attribute lines for the other payload types are repeated too; only the m= line is narrowed.
  for (const std::string& line : section.lines) sdp += line + "\r\n";
  return sdp;
}

}  // namespace Vantu::Tool
