// Turns RTP datagrams into Stream records, one source per SSRC.
#pragma once

#include "Record.h"
#include "RtpDepacketizer.h"
#include "RtpPayloadMap.h"
#include "RtpSourceClock.h"
#include "Statistics.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Vantu::Tool {

// Each SSRC becomes a source: its StreamId carries the SSRC, its format is
// that of the payload type of its first packet, and its record times come
// from an RtpSourceClock. Every packet that cannot become a record is
// counted in the RunStats by reason and dropped: malformed packets, RTCP,
// payload types that are not mapped, a payload type whose format differs
// from the source's, sources beyond the limit, and payloads that do not
// split into frames.
//
// Any thread; one mutex serialises the datagrams, the pushes included.
class RtpIngest {
 public:
  // Pushes one record; on ResultOk the callee owns it (and empties
  // `record`), otherwise `record` keeps it.
  using Push = std::function<int(RecordPtr& record)>;

  RtpIngest(const RtpPayloadMap& payloadTypes, RunStats& stats, uint64_t session, size_t maxSources,
            Push push);

  // Handles one datagram that arrived at `arrivalUs` on the receiver's clock.
  void HandleDatagram(std::span<const uint8_t> datagram, int64_t arrivalUs);

  // The StreamId that a source of `ssrc` gets: the SSRC is its Guid's Data1.
  static StreamId StreamIdOf(uint32_t ssrc);

  size_t GetSourceCount() const;
  // Timestamp resyncs over all sources.
  uint64_t GetResyncs() const;

 private:
  struct Source {
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    CodecSpec codecSpec;
    AudioEncDesc desc{};
    StreamId id{};
    size_t statsIndex = 0;
    std::unique_ptr<RtpSourceClock> clock;
  };

  const RtpPayloadMap payloadTypes;
  RunStats& stats;
  const uint64_t session;
  const size_t maxSources;
  const Push push;
  mutable std::mutex mutex;
  std::map<uint32_t, Source> sources;
  std::vector<PayloadFrame> frames;
};

}  // namespace Vantu::Tool
