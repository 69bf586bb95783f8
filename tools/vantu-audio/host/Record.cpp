/*
 * Builds records as single byte blocks, hands them to a client, and keeps host data in the
 * header's reserved bytes. MakeEncodedRecord lays out header, payload and room for the watermark,
 * and stamps the result. PushRecord adds the push time and gives up ownership only when the client
 * accepts the record.
 */
#include "host/Record.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/Result.h>
#include <Vantu/Watermarker.h>

#include <chrono>
#include <cstring>
#include <limits>

namespace Vantu::Tool {

RecordPtr MakeEncodedRecord(const StreamId& id, int64_t timestamp, const AudioEncDesc& desc,
                            std::span<const uint8_t> payload) {
  // Keeps header, payload and watermark together within 32 bits. The limit is reduced instead of
  // the sizes being added, so the check itself cannot overflow.
  if (payload.size() > std::numeric_limits<uint32_t>::max() - StreamHeaderSize - WatermarkExtSize) {
    return nullptr;
  }
  const uint64_t size = StreamHeaderSize + payload.size() + WatermarkExtSize;
  // The trailing parentheses zero the block, so the push time and the gap mark start out as 0.
  RecordPtr record(reinterpret_cast<Stream*>(new uint8_t[size]()));
  Stream* r = record.get();
  r->magic = StreamMagic;
  r->mediaType = MediaTypeAudio;
  r->encoded = 1;
  r->desc.audioEnc = desc;
  r->streamId = id;
  r->timestamp = timestamp;
  r->dataSize = static_cast<uint32_t>(payload.size());
  r->extSize = 0;
  if (!payload.empty()) std::memcpy(StreamPayload(r), payload.data(), payload.size());
  // The stamp goes in last, when the fields and the payload are final. On failure the smart
  // pointer frees the block.
  if (StampWatermark(r, size) != ResultOk) return nullptr;
  return record;
}

void SetPushTime(Stream* record, int64_t steadyNs) {
  std::memcpy(record->reserved3, &steadyNs, sizeof steadyNs);
}

int64_t GetPushTime(const Stream* record) {
  int64_t ns = 0;
  std::memcpy(&ns, record->reserved3, sizeof ns);
  return ns;
}

void SetGapBefore(Stream* record, bool gap) { record->reserved3[8] = gap ? 1 : 0; }

bool HasGapBefore(const Stream* record) { return record->reserved3[8] != 0; }

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t RealtimeNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int PushRecord(AudioMediaClientController& controller, uint64_t session, RecordPtr& record) {
  // Must precede the push, because an accepted record belongs to the client and may already be on
  // its way to the observer.
  SetPushTime(record.get(), SteadyNowNs());
  const int result = controller.PushStream(session, record.get());
  if (result == ResultOk) static_cast<void>(record.release());
  return result;
}

}  // namespace Vantu::Tool
