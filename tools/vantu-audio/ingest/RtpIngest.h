// Turns RTP datagrams into Stream records, one source per SSRC.
#pragma once

#include "host/Record.h"
#include "host/Statistics.h"
#include "ingest/AvDemuxer.h"
#include "ingest/RecordSource.h"
#include "rtp/RtpReception.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Vantu::Tool {

// Each SSRC becomes a source: its StreamId carries the SSRC, its format is
// that of the payload type of its first packet, described by an SDP media
// section (from the user's SDP file, or made from a --pt mapping). Its
// packets are counted and put in order (RtpReception), depacketised by
// libavformat (RtpPacketDemuxer, one per source), timed (SourceClock) and
// pushed as records (RecordSource). RTCP sender reports go to the source of
// their SSRC (one that comes before the source's first packet waits for it).
// Every packet that cannot go on is counted in the RunStats by reason and
// dropped: malformed packets, payload types without a format, a payload type
// whose format differs from the source's, sources beyond the limit, empty
// payloads.
//
// Any thread; one mutex serialises the datagrams, the pushes included.
class RtpIngest {
 public:
  // The SDP (one audio media section) of packets of `payloadType` that came
  // to port number `port` (the index of the port the command listens on);
  // empty, with the reason in `why`, when there is none.
  using SdpFor = std::function<std::string(size_t port, uint8_t payloadType, std::string& why)>;

  struct Options {
    uint64_t session = 1;
    size_t maxSources = 32;
    int64_t reorderUs = 0;  // how long a packet after a gap waits for the missing ones
    RecordSource::Timing timing;
    // Sources of several ingests (RTSP sessions) are told apart by this
    // number in their StreamIds and this text before their names.
    uint16_t idSpace = 0;
    std::string namePrefix;
  };

  RtpIngest(SdpFor sdpFor, RunStats& stats, const Options& options, RecordSource::Push push);
  ~RtpIngest();

  // Handles one datagram that arrived at `arrivalUs` on the run's clock at
  // the command's port number `port`.
  void HandleDatagram(std::span<const uint8_t> datagram, int64_t arrivalUs, size_t port = 0);
  // Passes on what waited long enough by `nowUs` (reordering, the wait for a
  // first sender report).
  void Poll(int64_t nowUs);
  // Passes on everything still held, as at the end of the run.
  void Flush();

  // The StreamId that a source of `ssrc` gets: the SSRC is its Guid's Data1,
  // `idSpace` its Data3.
  static StreamId StreamIdOf(uint32_t ssrc, uint16_t idSpace = 0);

  size_t GetSourceCount() const;
  // Timestamp resyncs over all sources.
  uint64_t GetResyncs() const;
  // RTP packets that were dropped because their payload type has no format.
  uint64_t GetUnmappedPackets() const;
  // The network counts and the clock of each source, into `report`'s
  // sources (by their RunStats index).
  void FillReport(RunReport& report) const;

 private:
  struct Source;
  void Forward(Source& source, std::vector<RtpReception::Packet>& packets);
  void HandleRtcp(std::span<const uint8_t> datagram, int64_t arrivalUs);

  const SdpFor sdpFor;
  RunStats& stats;
  const Options options;
  const RecordSource::Push push;
  mutable std::mutex mutex;
  std::map<uint32_t, std::unique_ptr<Source>> sources;
  std::map<uint32_t, std::string> refused;                // SSRCs whose format cannot be decoded
  std::map<uint32_t, std::vector<uint8_t>> earlyReports;  // sender reports before their source
  uint64_t unmapped = 0;
  std::vector<RtpReception::Packet> released;
  std::vector<DemuxedFrame> frames;
};

}  // namespace Vantu::Tool
