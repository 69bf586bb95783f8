/*
 * Sorts incoming datagrams by SSRC and drives each source's chain of reordering, depacketising and
 * timing. An SSRC's first acceptable RTP packet builds the chain, and later packets only look it
 * up. HandleDatagram, Poll and Flush take the mutex, while HandleRtcp and Forward expect it to be
 * held already and share the scratch lists `frames` and `released`. The push callback runs under
 * this non-recursive mutex, so it must not call back into the ingest.
 */
#include "ingest/RtpIngest.h"

#include "rtp/RtpPacket.h"

#include <Vantu/Result.h>

#include <cstdio>

namespace Vantu::Tool {

namespace {

// RTCP packet types 192 to 223 read as payload types 64 to 95 with the
// marker bit (RFC 5761); 64 to 95 are kept clear of RTP for that reason.
bool IsRtcp(std::span<const uint8_t> datagram) {
  // The top two bits hold the version, 2 for RTP and RTCP alike. A sender report starting 0x80
  // 0xC8 has type 200 and passes.
  if (datagram.size() < 2 || (datagram[0] >> 6) != 2) return false;
  const int type = datagram[1];
  return type >= 192 && type <= 223;
}

constexpr int RtcpSenderReport = 200;

uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

// Built only after its demuxer has opened, since the clock rate that `reception` needs comes from
// the demuxer's format.
struct RtpIngest::Source {
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
  std::string codecName;
  RtpReception reception;
  std::unique_ptr<RtpPacketDemuxer> demuxer;
  std::unique_ptr<RecordSource> records;
  uint64_t senderReports = 0;

  Source(uint32_t clockRate, int64_t reorderUs) : reception(clockRate, reorderUs) {}
};

RtpIngest::RtpIngest(SdpFor sdp, RunStats& runStats, const Options& ingestOptions,
                     RecordSource::Push pushRecord)
    : sdpFor(std::move(sdp)),
      stats(runStats),
      options(ingestOptions),
      push(std::move(pushRecord)) {}

RtpIngest::~RtpIngest() = default;

StreamId RtpIngest::StreamIdOf(uint32_t ssrc, uint16_t idSpace) {
  StreamId id{};
  // With `idSpace` 2 the third field is 0x5032, so the same SSRC in two sessions gives two ids.
  id.guid = Guid{
      ssrc, 0x5254, static_cast<uint16_t>(0x5030 + idSpace), {'v', 'a', 'u', 'd', 'i', 'o', 0, 0}};
  id.index = 0;
  return id;
}

void RtpIngest::HandleRtcp(std::span<const uint8_t> datagram, int64_t arrivalUs) {
  // A compound packet; its sender report, if any, goes with the datagram to
  // the depacketiser of its SSRC, which reads the whole compound.
  size_t offset = 0;
  // `offset` never passes the end, because each length is checked against what is left; the
  // unsigned subtraction cannot wrap.
  while (datagram.size() - offset >= 8) {
    const uint8_t* p = datagram.data() + offset;
    // The length field counts 32-bit words less one: a sender report without report blocks carries
    // 6, so 6 * 4 + 4 = 28 bytes, the minimum accepted below. The result is at least 4, so the
    // loop always advances.
    const size_t length = (size_t{p[2]} << 8 | p[3]) * 4 + 4;
    if (length > datagram.size() - offset) break;
    if (p[1] == RtcpSenderReport && length >= 28) {
      const uint32_t ssrc = LoadBe32(p + 4);
      const auto found = sources.find(ssrc);
      if (found == sources.end()) {
        // Bounds the memory that unknown SSRCs can take: with 32 sources allowed, 64 reports are
        // held. An SSRC already held still gets its report replaced by the newer one, even when
        // the map is full.
        if (earlyReports.size() < 2 * options.maxSources || earlyReports.count(ssrc) != 0) {
          earlyReports[ssrc].assign(datagram.begin(), datagram.end());
        }
        return;
      }
      Source& source = *found->second;
      ++source.senderReports;
      frames.clear();
      source.demuxer->Feed(datagram, frames);
      for (DemuxedFrame& frame : frames) source.records->Add(std::move(frame), arrivalUs, false);
      return;
    }
    offset += length;
  }
  stats.NoteDropped("RTCP without a sender report");
}

void RtpIngest::HandleDatagram(std::span<const uint8_t> datagram, int64_t arrivalUs, size_t port) {
  std::lock_guard<std::mutex> lock(mutex);
  if (IsRtcp(datagram)) {
    HandleRtcp(datagram, arrivalUs);
    return;
  }
  RtpPacket packet;
  const RtpError parseError = ParseRtpPacket(datagram, packet);
  if (parseError != RtpError::None) {
    stats.NoteDropped(std::string("malformed: ") + RtpErrorName(parseError));
    return;
  }

  auto found = sources.find(packet.ssrc);
  if (found == sources.end()) {
    // Looked up first so that a format that failed once does not open a demuxer again for each
    // packet. A missing SDP is not remembered: it is asked for, and counted in `unmapped`, with
    // every packet.
    const auto refusal = refused.find(packet.ssrc);
    if (refusal != refused.end()) {
      stats.NoteDropped(refusal->second);
      return;
    }
    std::string why;
    const std::string sdp = sdpFor(port, packet.payloadType, why);
    if (sdp.empty()) {
      ++unmapped;
      stats.NoteDropped(why);
      return;
    }
    if (sources.size() >= options.maxSources) {
      stats.NoteDropped("more sources than --max-sources");
      return;
    }
    std::string error;
    std::unique_ptr<RtpPacketDemuxer> demuxer = RtpPacketDemuxer::Open(sdp, error);
    if (!demuxer) {
      const std::string reason =
          "payload type " + std::to_string(packet.payloadType) + " cannot be decoded: " + error;
      // Beyond this bound an SSRC is still refused, but its format is tried anew with each packet.
      if (refused.size() < 2 * options.maxSources) refused[packet.ssrc] = reason;
      stats.NoteDropped(reason);
      return;
    }
    const AudioStreamFormat& format = demuxer->GetFormat();
    auto source = std::make_unique<Source>(format.clockRate, options.reorderUs);
    source->ssrc = packet.ssrc;
    source->payloadType = packet.payloadType;
    source->codecName = format.codecName;
    const StreamId id = StreamIdOf(packet.ssrc, options.idSpace);
    char name[32];
    std::snprintf(name, sizeof name, "ssrc 0x%08X", static_cast<unsigned>(packet.ssrc));
    const size_t index =
        stats.AddSource(id, options.namePrefix + name, format.codecName, options.session);
    source->records =
        std::make_unique<RecordSource>(id, index, format, options.timing, stats, push);
    source->demuxer = std::move(demuxer);
    found = sources.emplace(packet.ssrc, std::move(source)).first;
    // Replayed only now, because HandleRtcp finds the source through `sources`, and before the
    // packet itself is handled, so the depacketiser has the report ahead of the source's first
    // frame.
    const auto early = earlyReports.find(packet.ssrc);
    if (early != earlyReports.end()) {
      // Moved out before the erase, since HandleRtcp reads the bytes through a span that needs a
      // living owner.
      const std::vector<uint8_t> report = std::move(early->second);
      earlyReports.erase(early);
      HandleRtcp(report, arrivalUs);
    }
  }
  Source& source = *found->second;
  // The demuxer was opened for one payload type, so others are turned away before they reach the
  // reorder stage.
  if (packet.payloadType != source.payloadType) {
    stats.NoteDropped("format change within a source");
    return;
  }
  released.clear();
  if (!source.reception.Add(packet.sequence, packet.timestamp, datagram, arrivalUs, released)) {
    stats.NoteDropped("sequence number jump (taken when the next packet follows it)");
  }
  Forward(source, released);
}

void RtpIngest::Forward(Source& source, std::vector<RtpReception::Packet>& packets) {
  for (RtpReception::Packet& p : packets) {
    RtpPacket parsed;
    // The reorder stage hands back whole datagrams, hence the second parse. An empty payload is
    // dropped only here, after its sequence number has been through the reordering.
    if (ParseRtpPacket(p.datagram, parsed) != RtpError::None || parsed.payload.empty()) {
      stats.NoteDropped("empty payload");
      continue;
    }
    frames.clear();
    source.demuxer->Feed(p.datagram, frames);
    // Only the first frame of the packet follows the gap: with two packets missing and three
    // frames in this one, the flags are true, false, false.
    bool gap = p.missingBefore > 0;
    for (DemuxedFrame& frame : frames) {
      source.records->Add(std::move(frame), p.arrivalUs, gap);
      gap = false;
    }
  }
  packets.clear();
}

void RtpIngest::Poll(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [ssrc, source] : sources) {
    released.clear();
    // Reordering comes before the clock, so packets released now are already in the clock when it
    // checks its deadline.
    source->reception.Poll(nowUs, released);
    Forward(*source, released);
    source->records->Poll(nowUs);
  }
}

void RtpIngest::Flush() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [ssrc, source] : sources) {
    released.clear();
    // The order matters: a clock flushed while empty goes on waiting for a report, and frames
    // forwarded after that would stay in it.
    source->reception.Flush(released);
    Forward(*source, released);
    source->records->Flush();
  }
}

size_t RtpIngest::GetSourceCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return sources.size();
}

uint64_t RtpIngest::GetResyncs() const {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t n = 0;
  for (const auto& [ssrc, source] : sources) n += source->records->GetClock().GetResyncs();
  return n;
}

uint64_t RtpIngest::GetUnmappedPackets() const {
  std::lock_guard<std::mutex> lock(mutex);
  return unmapped;
}

void RtpIngest::FillReport(RunReport& report) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [ssrc, source] : sources) {
    const size_t index = source->records->GetStatsIndex();
    // A report with fewer sources than this index is left alone instead of being written past its
    // end.
    if (index >= report.sources.size()) continue;
    SourceCounts& counts = report.sources[index];
    counts.hasNetwork = true;
    // Counts are assigned, not added, so filling the same report twice does not double them.
    counts.network = source->reception.GetCounts();
    counts.senderReports = source->senderReports;
    counts.clock = source->records->GetClock().Describe();
  }
}

}  // namespace Vantu::Tool
