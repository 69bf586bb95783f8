/*
 * Builds the source ids and heap records that the workloads push, laying the tag at the start of
 * each payload where ReadTag and SetPushTime expect it.
 */
#include "harness/Record.h"

namespace Vantu::Bench {

std::vector<StreamId> MakeSources(uint32_t count) {
  std::vector<StreamId> sources(count);
  for (uint32_t s = 0; s < count; ++s) {
    // Eight sources make a group of four pairs. Source 5 is in pair 2 of group 0, so its last
    // Data4 byte is 0xFD and its index 0x7F, ahead of source 4 with 0x80.
    const uint32_t pair = s / 2;
    const uint32_t group = pair / 4;
    StreamId& id = sources[s];
    std::memset(&id, 0, sizeof id);
    // An odd multiplier permutes the 32-bit values: Data1 order is not group
    // order, and its little-endian bytes do not sort like the numbers.
    id.guid.Data1 = (group + 1) * 0x9E3779B1u;
    id.guid.Data2 = static_cast<uint16_t>(group * 7919u);
    id.guid.Data3 = 0x4000;
    id.guid.Data4[0] = 0x80;
    id.guid.Data4[7] = static_cast<uint8_t>(0xFF - pair % 4);
    id.index = (s % 2 == 0) ? 0x80 : 0x7F;
  }
  return sources;
}

Stream* NewRecord(const StreamId& id, int64_t timestamp, const RecordTag& tag) {
  auto* bytes = new uint8_t[RecordSize];
  // Only the header is cleared; the tag and the filler below cover the whole payload.
  std::memset(bytes, 0, StreamHeaderSize);
  auto* record = reinterpret_cast<Stream*>(bytes);
  record->magic = StreamMagic;
  record->mediaType = MediaTypeAudio;
  record->encoded = 0;
  record->desc.audioRaw.channels = 1;
  record->desc.audioRaw.sampleRate = 8000;
  record->desc.audioRaw.bitsPerSample = 16;
  record->streamId = id;
  record->timestamp = timestamp;
  record->dataSize = RecordPayloadSize;
  record->extSize = 0;
  std::memcpy(bytes + StreamHeaderSize, &tag, sizeof tag);
  std::memset(bytes + StreamHeaderSize + sizeof tag, 0xD5, RecordPayloadSize - sizeof tag);
  return record;
}

}  // namespace Vantu::Bench
