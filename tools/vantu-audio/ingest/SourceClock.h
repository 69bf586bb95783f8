// Puts the frames of one source on the run's time line: by its sender's RTCP
// sender reports where it sends them, by arrival otherwise.
#pragma once

#include "ingest/AvDemuxer.h"
#include "rtp/RtpSourceClock.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Vantu::Tool {

// A frame on its way to becoming a record.
struct SourceFrame {
  DemuxedFrame frame;
  int64_t arrivalUs = 0;  // on the run's clock
  // Frames given up right before this one (lost, late): the output has a gap.
  bool gapBefore = false;
  int64_t timeUs = 0;  // set by the SourceClock
};

// The run's time line is in microseconds of the receiver's steady clock from
// the start of the run; `realtimeOriginUs` is the wall-clock time (since
// 1970) of its 0.
//
// A sender report ties the source's RTP clock to its sender's wall clock
// (libavformat hands the tie out with each frame, see DemuxedFrame): a frame
// then plays at the wall-clock time of its capture, on the receiver's wall
// clock, so that sources of several senders whose clocks agree (NTP) are in
// the order in which they were captured. Until the first report the frames
// wait (up to `waitUs`); a source without a report by then, or whose sender's
// wall clock is more than MaxSkewUs away from the receiver's, is placed by
// arrival (RtpSourceClock) for the rest of the run. One thread at a time.
class SourceClock {
 public:
  enum class Basis { Waiting, SenderReports, Arrival };
  static constexpr int64_t MaxSkewUs = 30'000'000;

  SourceClock(uint32_t clockRate, int64_t waitUs, int64_t realtimeOriginUs);

  // Takes the next frame (in order) and appends the frames now timed.
  void Add(SourceFrame frame, std::vector<SourceFrame>& out);
  // Appends what waited `waitUs` by `nowUs`, placed by arrival.
  void Poll(int64_t nowUs, std::vector<SourceFrame>& out);
  // Appends everything still waiting, as at the end of the run.
  void Flush(std::vector<SourceFrame>& out);
  // When Poll will give up waiting; max() when nothing waits.
  int64_t GetDeadlineUs() const;

  Basis GetBasis() const { return basis; }
  // The basis in words, for the summary.
  std::string Describe() const;
  uint64_t GetResyncs() const { return arrival.GetResyncs(); }

 private:
  void Time(SourceFrame& frame);
  void FallBack(const std::string& why, std::vector<SourceFrame>& out);

  const uint32_t clockRate;
  const int64_t waitUs;
  const int64_t realtimeOriginUs;
  Basis basis = Basis::Waiting;
  std::string reason;
  std::deque<SourceFrame> waiting;
  RtpSourceClock arrival;
  int64_t mapWallUs = 0;
  int64_t mapPts = 0;
  bool reportsAfterFallback = false;
};

}  // namespace Vantu::Tool
