/*
 * Turns each record delivered by a session's client into mono PCM and passes it to the sink with
 * the time at which it plays. OnStream notes the delivery, decodes, mixes the channels down and
 * calls Place, which keeps a running position per source so that consecutive blocks join without
 * holes. A failed decode yields no PCM but marks the source, so that its next record is treated as
 * following a gap. Init must have succeeded before the first record arrives, since OnStream uses
 * the stream manager unchecked.
 */
#include "host/DecodingObserver.h"

#include "host/Record.h"

#include <Vantu/Result.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Vantu::Tool {

// Returns null when memory runs out instead of throwing into the library. The array form of new
// must stay paired with the delete[] in Free.
void* ByteArrayAllocator::Malloc(const uint64_t& size) { return new (std::nothrow) uint8_t[size]; }

void ByteArrayAllocator::Free(void* stream) { delete[] static_cast<uint8_t*>(stream); }

DecodingObserver::DecodingObserver(RunStats& runStats, PcmSink pcmSink)
    : stats(runStats), sink(std::move(pcmSink)) {}

DecodingObserver::~DecodingObserver() = default;

bool DecodingObserver::Init(std::string& message) {
  StreamMgr* mgr = nullptr;
  if (CreateAudioStreamMgr(mgr) != ResultOk || mgr == nullptr) {
    message = "cannot create a stream manager for decoding";
    return false;
  }
  streamMgr.reset(mgr);
  // The manager keeps using this allocator for decoded records. The member is declared before
  // streamMgr and is therefore destroyed after it.
  streamMgr->SetObserver(&allocator);
  streamMgr->LoadCodecs();
  return true;
}

std::string DecodingObserver::GetError() const {
  std::lock_guard<std::mutex> lock(errorMutex);
  return error;
}

bool DecodingObserver::Place(const StreamId& id, size_t source, int64_t timeUs, bool gap,
                             std::span<const int16_t> pcm, std::string& failure) {
  constexpr int64_t SampleUs = 1'000'000 / 8000;
  Placement& p = placements[source];
  // A failed predecessor counts as a gap just like the record's own mark, and is used up by this
  // one record.
  gap = gap || p.gapNext;
  p.gapNext = false;
  if (!p.started) {
    p.started = true;
    p.runStartUs = timeUs;
    p.placed = 0;
  } else {
    // Times become sample positions, rounded to the nearest sample of 125 us. If the first record
    // at 0 us yielded 140 samples and the next is stamped 20000 us, position is 160 and behind is
    // 20: the block is placed at 17500 us and held becomes 20.
    const int64_t sinceUs = timeUs - p.runStartUs;
    const int64_t position =
        (sinceUs >= 0 ? sinceUs + SampleUs / 2 : sinceUs - SampleUs / 2) / SampleUs;
    const int64_t behind = position - p.placed;
    if (gap) {
      // The samples held back from before the gap end the previous run.
      const auto carried =
          static_cast<size_t>(std::clamp<int64_t>(p.held, 0, static_cast<int64_t>(pcm.size())));
      if (carried > 0 &&
          !sink(id, source, p.runStartUs + p.placed * SampleUs, pcm.first(carried), failure)) {
        return false;
      }
      pcm = pcm.subspan(carried);
      p.runStartUs = timeUs;
      // The record's remaining samples start a new run at its own time, which leaves the gap
      // silent.
      p.placed = 0;
    } else if (behind < -MaxDriftSamples || behind > MaxDriftSamples) {
      p.runStartUs = timeUs;
      p.placed = 0;
    } else {
      // A negative value means that more samples were placed than time has passed, so the decoder
      // holds nothing back.
      p.held = std::max<int64_t>(behind, 0);
    }
  }
  const int64_t atUs = p.runStartUs + p.placed * SampleUs;
  p.placed += static_cast<int64_t>(pcm.size());
  if (pcm.empty()) return true;
  return sink(id, source, atUs, pcm, failure);
}

void DecodingObserver::OnStream(AudioMediaClient*, Stream* record) {
  // Taken before anything else, so that the latency does not include the decoding.
  const int64_t deliveredNs = SteadyNowNs();
  const int64_t found = stats.FindSource(record->streamId);
  if (found < 0) return;
  const auto source = static_cast<size_t>(found);
  const int64_t timestamp = record->timestamp;
  stats.NoteDelivery(source, timestamp, deliveredNs - GetPushTime(record));

  Stream* decoded = nullptr;
  const int64_t start = SteadyNowNs();
  int result = streamMgr->DecodeStream(record, &decoded);
  const int64_t decodeNs = SteadyNowNs() - start;
  // Given back through the allocator that made it, on every path.
  const std::unique_ptr<Stream, std::function<void(Stream*)>> owned(
      result == ResultOk ? decoded : nullptr, [this](Stream* s) { allocator.Free(s); });

  std::span<const int16_t> pcm;
  if (result == ResultOk) {
    const AudioRawDesc desc = decoded->desc.audioRaw;
    // The mixing below and the 125 us sample step in Place rely on this format. The channel check
    // also prevents a division by zero.
    if (desc.bitsPerSample != 16 || desc.sampleRate != 8000 || desc.channels == 0) {
      result = UnexpectedPcmFormat;
    } else {
      const uint32_t frames = decoded->dataSize / (2u * desc.channels);
      mono.resize(frames);
      const uint8_t* bytes = StreamPayload(decoded);
      for (uint32_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (uint16_t c = 0; c < desc.channels; ++c) {
          int16_t v = 0;
          // Copied bytewise because the payload need not be aligned for int16_t.
          std::memcpy(&v, bytes + 2 * (size_t{i} * desc.channels + c), sizeof v);
          sum += v;
        }
        // The sum is kept in 32 bits and the average of 16-bit values fits 16 bits again, so loud
        // channels do not wrap: 30000 and 20000 give 25000.
        mono[i] = static_cast<int16_t>(sum / desc.channels);
      }
      // A view of the member buffer, valid until the next record overwrites it, so the sink must
      // take what it needs during the call.
      pcm = mono;
    }
  }
  stats.NoteDecode(source, result, decodeNs, result == ResultOk ? pcm.size() : 0);

  if (result == ResultOk) {
    std::string failure;
    if (!Place(record->streamId, source, timestamp, HasGapBefore(record), pcm, failure)) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (error.empty()) error = failure;
    }
  } else {
    placements[source].gapNext = true;
  }
}

}  // namespace Vantu::Tool
