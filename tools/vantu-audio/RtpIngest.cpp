/*
 * Takes each datagram through a row of checks, from RTCP and header to payload type, source and
 * payload; the first that fails counts a reason and drops it. What passes is timed by its source's
 * clock and pushed as one record per frame. The mutex is held from the first check to the last
 * push, so receiving threads cannot interleave the frames of two packets.
 */
#include "RtpIngest.h"

#include "RtpDepacketizer.h"
#include "RtpPacket.h"

#include <Vantu/Result.h>

#include <cstdio>

namespace Vantu::Tool {

namespace {

// RTCP packet types 200 to 204 read as payload types 72 to 76 with the
// marker bit (RFC 5761); 64 to 95 are kept clear of RTP for that reason.
bool IsRtcp(std::span<const uint8_t> datagram) {
  if (datagram.size() < 2 || (datagram[0] >> 6) != 2) return false;
  const int type = datagram[1];
  // Tested before parsing, since type 200 would otherwise read as RTP payload type 72 with the
  // marker set (128 + 72).
  return type >= 192 && type <= 223;
}

}  // namespace

RtpIngest::RtpIngest(const RtpPayloadMap& map, RunStats& runStats, uint64_t sessionId, size_t limit,
                     Push pushRecord)
    : payloadTypes(map),
      stats(runStats),
      session(sessionId),
      maxSources(limit),
      push(std::move(pushRecord)) {}

StreamId RtpIngest::StreamIdOf(uint32_t ssrc) {
  StreamId id{};
  // Only Data1 varies, so an SSRC gets the same id in every run.
  id.guid = Guid{ssrc, 0x5254, 0x5030, {'v', 'a', 'u', 'd', 'i', 'o', 0, 0}};
  id.index = 0;
  return id;
}

void RtpIngest::HandleDatagram(std::span<const uint8_t> datagram, int64_t arrivalUs) {
  std::lock_guard<std::mutex> lock(mutex);
  if (IsRtcp(datagram)) {
    stats.NoteDropped("RTCP (ignored)");
    return;
  }
  RtpPacket packet;
  const RtpError parseError = ParseRtpPacket(datagram, packet);
  if (parseError != RtpError::None) {
    stats.NoteDropped(std::string("malformed: ") + RtpErrorName(parseError));
    return;
  }
  const CodecSpec* codecSpec = payloadTypes.Find(packet.payloadType);
  if (codecSpec == nullptr) {
    stats.NoteDropped("payload type " + std::to_string(packet.payloadType) + " not mapped");
    return;
  }

  auto found = sources.find(packet.ssrc);
  if (found == sources.end()) {
    if (sources.size() >= maxSources) {
      stats.NoteDropped("more sources than --max-sources");
      return;
    }
    // Reached only with a mapped payload type, so unmapped senders use up no place. Sources are
    // not removed again, and the limit therefore counts all of the run.
    Source source;
    source.ssrc = packet.ssrc;
    source.payloadType = packet.payloadType;
    source.codecSpec = *codecSpec;
    source.desc = MakeAudioEncDesc(*codecSpec);
    source.id = StreamIdOf(packet.ssrc);
    source.clock = std::make_unique<RtpSourceClock>(RtpClockRate(*codecSpec));
    char name[32];
    std::snprintf(name, sizeof name, "ssrc 0x%08X", static_cast<unsigned>(packet.ssrc));
    source.statsIndex = stats.AddSource(source.id, name, CodecName(*codecSpec), session);
    found = sources.emplace(packet.ssrc, std::move(source)).first;
  }
  Source& source = found->second;
  // Compares formats and not numbers: a source may switch between two payload types that map to
  // the same format.
  if (!(source.codecSpec == *codecSpec)) {
    stats.NoteDropped("format change within a source");
    return;
  }

  const PayloadError payloadError = SplitRtpPayload(source.codecSpec, packet.payload, frames);
  if (payloadError != PayloadError::None) {
    stats.NoteDropped(PayloadErrorName(payloadError));
    return;
  }
  // Called once per packet and after all checks, so dropped packets do not touch the clock.
  const int64_t timeUs = source.clock->ToTimeUs(packet.timestamp, arrivalUs);
  const int64_t rate = source.clock->GetClockRate();
  for (const PayloadFrame& frame : frames) {
    // At a rate of 16000 the second AAC frame lies 1024 * 1000000 / 16000 = 64000 us after the
    // first.
    const int64_t frameUs = timeUs + frame.sampleOffset * 1'000'000 / rate;
    RecordPtr record = MakeEncodedRecord(source.id, frameUs, source.desc, frame.data);
    if (!record) {
      stats.NoteDropped("record could not be made");
      continue;
    }
    const int result = push(record);
    // Refused pushes are noted too, by their result. The time comes from frameUs because an
    // accepted record is already gone.
    stats.NotePush(source.statsIndex, frameUs, result);
  }
}

size_t RtpIngest::GetSourceCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return sources.size();
}

uint64_t RtpIngest::GetResyncs() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const auto& [ssrc, source] : sources) n += source.clock->GetResyncs();
  return n;
}

}  // namespace Vantu::Tool
