/*
 * Runs frames through the source's clock and pushes what comes out. Add, Poll and Flush each let
 * the clock append to the shared `timed` list, which PushTimed then works off in order and
 * empties. One Add can therefore push nothing, while frames wait for a sender report, or several
 * records at once when the wait ends.
 */
#include "ingest/RecordSource.h"

#include <Vantu/AudioFormat.h>

namespace Vantu::Tool {

namespace {

// RTP's MPA payload carries MPEG audio of either layer: the first frame's
// header says which.
void TakeLayerFromFrame(AudioEncDesc& desc, const std::vector<uint8_t>& data) {
  AudioFormat format;
  if (!GetAudioFormat(reinterpret_cast<const StreamDesc*>(&desc), format)) return;
  if (format.codec != AudioCodecMp3 || data.size() < 2) return;
  if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return;
  // Second byte 0xFD gives 2, layer II, and 0xFB gives 1, layer III, which leaves the MP3 format
  // as it stands.
  const int layer = (data[1] >> 1) & 0x03;  // 3: I, 2: II, 1: III
  if (layer == 2) {
    SetAudioFormat(desc, AudioCodecMp2, format.sampleRate, format.channels);
  }
}

}  // namespace

RecordSource::RecordSource(const StreamId& sourceId, size_t index, const AudioStreamFormat& format,
                           const Timing& timing, RunStats& runStats, Push pushRecord)
    : id(sourceId),
      statsIndex(index),
      desc(format.desc),
      stats(runStats),
      push(std::move(pushRecord)),
      clock(format.clockRate, timing.waitUs, timing.realtimeOriginUs) {}

void RecordSource::Add(DemuxedFrame frame, int64_t arrivalUs, bool gapBefore) {
  // Must run before the frame is moved below; PushTimed uses the corrected `desc` for every record
  // of the source, frames that wait included.
  if (firstFrame) {
    firstFrame = false;
    TakeLayerFromFrame(desc, frame.data);
  }
  SourceFrame f;
  f.frame = std::move(frame);
  f.arrivalUs = arrivalUs;
  f.gapBefore = gapBefore;
  clock.Add(std::move(f), timed);
  PushTimed();
}

void RecordSource::Poll(int64_t nowUs) {
  clock.Poll(nowUs, timed);
  PushTimed();
}

void RecordSource::Flush() {
  clock.Flush(timed);
  PushTimed();
}

void RecordSource::PushTimed() {
  for (const SourceFrame& f : timed) {
    RecordPtr record = MakeEncodedRecord(id, f.timeUs, desc, f.frame.data);
    if (!record) {
      stats.NoteDropped("record could not be made");
      continue;
    }
    SetGapBefore(record.get(), f.gapBefore);
    // A refused push is counted by its result and not tried again.
    const int result = push(record);
    stats.NotePush(statsIndex, f.timeUs, result);
  }
  timed.clear();
}

}  // namespace Vantu::Tool
