// One audio source on its way from depacketised frames to pushed records.
#pragma once

#include "host/Record.h"
#include "host/Statistics.h"
#include "ingest/AvDemuxer.h"
#include "ingest/SourceClock.h"

#include <Vantu/Stream.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Vantu::Tool {

// Times the frames of one source (SourceClock), makes a stamped record of
// each and pushes it; the pushes are counted in the RunStats. One thread at
// a time.
class RecordSource {
 public:
  // Pushes one record; on ResultOk the callee owns it (and empties
  // `record`), otherwise `record` keeps it.
  using Push = std::function<int(RecordPtr& record)>;

  struct Timing {
    int64_t waitUs = 0;            // how long frames wait for a first sender report
    int64_t realtimeOriginUs = 0;  // wall-clock time of the run's time 0
  };

  RecordSource(const StreamId& id, size_t statsIndex, const AudioStreamFormat& format,
               const Timing& timing, RunStats& stats, Push push);

  // The next frame of the source, in order; `gapBefore` when frames were
  // given up right before it.
  void Add(DemuxedFrame frame, int64_t arrivalUs, bool gapBefore);
  void Poll(int64_t nowUs);
  void Flush();
  int64_t GetDeadlineUs() const { return clock.GetDeadlineUs(); }

  const StreamId& GetId() const { return id; }
  size_t GetStatsIndex() const { return statsIndex; }
  const SourceClock& GetClock() const { return clock; }

 private:
  void PushTimed();

  const StreamId id;
  const size_t statsIndex;
  AudioEncDesc desc;
  RunStats& stats;
  const Push push;
  SourceClock clock;
  bool firstFrame = true;
  std::vector<SourceFrame> timed;
};

}  // namespace Vantu::Tool
