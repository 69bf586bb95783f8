#include <Vantu/Watermarker.h>

#include <Vantu/Result.h>

#include "Crc32c.h"

#include <cstddef>
#include <limits>

namespace Vantu {

namespace {

// The watermark entry, 14 bytes, little-endian:
//   0  type       uint16  StreamExtWatermark
//   2  length     uint32  WatermarkEntrySize
//   6  algorithm  uint8   WatermarkCrc32c
//   7  reserved   3 bytes 0
//   10 crc        uint32  CRC-32C of the protected bytes (ProtectedRanges, then the payload)
constexpr size_t EntryTypeOffset = 0;
constexpr size_t EntryLengthOffset = 2;
constexpr size_t EntryAlgorithmOffset = 6;
constexpr size_t EntryReservedOffset = 7;
constexpr size_t EntryReservedSize = 3;
constexpr size_t EntryCrcOffset = 10;
static_assert(EntryCrcOffset + 4 == WatermarkEntrySize, "the crc ends the entry");

constexpr uint8_t WatermarkCrc32c = 1;

// The header bytes under the watermark, in the order the CRC takes them: every
// field up to extSize except the bytes that the format leaves to hosts
// (reserved1, reserved2). extSize is left out because stamping changes it, and
// reserved3 because it is the host's.
struct ByteRange {
  size_t begin;
  size_t end;
};
constexpr ByteRange ProtectedRanges[] = {
    {offsetof(Stream, magic), offsetof(Stream, reserved1)},   // 0..4
    {offsetof(Stream, desc), offsetof(Stream, reserved2)},    // 8..55
    {offsetof(Stream, streamId), offsetof(Stream, extSize)},  // 57..85
};
static_assert(offsetof(Stream, reserved1) == 5 && offsetof(Stream, reserved2) == 56 &&
                  offsetof(Stream, extSize) == 86,
              "the protected ranges follow the record layout");

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The watermark value of `record`. Reads the header and the dataSize bytes of
// payload, nothing else.
uint32_t ComputeWatermark(const Stream* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  uint32_t crc = 0;
  for (const ByteRange& range : ProtectedRanges) {
    crc = Crc32cExtend(crc, bytes + range.begin, range.end - range.begin);
  }
  return Crc32cExtend(crc, StreamPayload(record), record->dataSize);
}

void WriteEntry(uint8_t* entry, uint32_t crc) {
  StoreLe16(entry + EntryTypeOffset, StreamExtWatermark);
  StoreLe32(entry + EntryLengthOffset, WatermarkEntrySize);
  entry[EntryAlgorithmOffset] = WatermarkCrc32c;
  for (size_t i = 0; i < EntryReservedSize; ++i) entry[EntryReservedOffset + i] = 0;
  StoreLe32(entry + EntryCrcOffset, crc);
}

// What stamping learns from walking an extension area to its end.
struct AreaWalk {
  uint16_t count = 0;
  uint8_t* watermark = nullptr;  // the first watermark entry, if any
  uint64_t end = 0;              // offset in the area just behind the last entry
};

// Walks all `count` entries of the area of `areaSize` bytes at `area`. False
// when an entry's head does not fit, its length is below the head size, or
// it reaches past the area. Requires areaSize >= StreamExtAreaHeadSize.
bool WalkArea(uint8_t* area, uint64_t areaSize, AreaWalk& walk) {
  walk.count = LoadLe16(area);
  uint64_t offset = StreamExtAreaHeadSize;
  for (uint32_t i = 0; i < walk.count; ++i) {
    if (areaSize - offset < StreamExtEntryHeadSize) return false;
    const uint16_t type = LoadLe16(area + offset + EntryTypeOffset);
    const uint32_t length = LoadLe32(area + offset + EntryLengthOffset);
    if (length < StreamExtEntryHeadSize || length > areaSize - offset) return false;
    if (type == StreamExtWatermark && walk.watermark == nullptr) walk.watermark = area + offset;
    offset += length;
  }
  walk.end = offset;
  return true;
}

}  // namespace

int StampWatermark(Stream* record, uint64_t bufferSize) {
  if (record == nullptr || bufferSize < StreamHeaderSize) return ResultInvalidParam;
  if (record->magic != StreamMagic) return ResultInvalidParam;
  const uint64_t recordSize = StreamTotalSize(record);
  if (recordSize > bufferSize) return ResultInvalidParam;
  const uint64_t spare = bufferSize - recordSize;
  uint8_t* area = StreamExtArea(record);
  const uint32_t extSize = record->extSize;

  // Every check comes before the first write: a refused record is unchanged.
  if (extSize == 0) {
    if (spare < WatermarkExtSize) return ResultInvalidParam;
    const uint32_t crc = ComputeWatermark(record);
    StoreLe16(area, 1);
    StoreLe32(area + 2, 0);
    WriteEntry(area + StreamExtAreaHeadSize, crc);
    record->extSize = WatermarkExtSize;
    return ResultOk;
  }

  // 1 to 5 bytes behind the payload are no area that readers look at, but
  // they are the host's: refused rather than overwritten.
  if (extSize < StreamExtAreaHeadSize) return ResultInvalidParam;
  AreaWalk walk;
  if (!WalkArea(area, extSize, walk)) return ResultInvalidParam;

  if (walk.watermark != nullptr) {
    // Restamped in place; an entry of another size cannot take this one's
    // bytes without moving the entries behind it.
    if (LoadLe32(walk.watermark + EntryLengthOffset) != WatermarkEntrySize) {
      return ResultInvalidParam;
    }
    WriteEntry(walk.watermark, ComputeWatermark(record));
    return ResultOk;
  }

  // Appended behind the last entry, which must end the area: bytes between
  // the last entry and the end of the area would otherwise sit between two
  // entries, where the walk would take them for an entry.
  if (walk.end != extSize || walk.count == std::numeric_limits<uint16_t>::max() ||
      extSize > std::numeric_limits<uint32_t>::max() - WatermarkEntrySize ||
      spare < WatermarkEntrySize) {
    return ResultInvalidParam;
  }
  WriteEntry(area + extSize, ComputeWatermark(record));
  StoreLe16(area, static_cast<uint16_t>(walk.count + 1));
  record->extSize = extSize + WatermarkEntrySize;
  return ResultOk;
}

Watermarker::Watermarker() = default;

Watermarker::~Watermarker() = default;

int Watermarker::IsDamaged(const Stream* record) const {
  if (record == nullptr) return 1;
  const uint8_t* entry = nullptr;
  uint64_t room = 0;
  if (FindStreamExt(record, StreamExtWatermark, entry, room) != StreamExtFind::Found) return 1;
  // The whole entry must lie inside the area before any byte of it past the
  // head is read; an algorithm-1 entry is exactly WatermarkEntrySize long.
  if (room < WatermarkEntrySize) return 1;
  if (LoadLe32(entry + EntryLengthOffset) != WatermarkEntrySize) return 1;
  if (entry[EntryAlgorithmOffset] != WatermarkCrc32c) return 1;
  for (size_t i = 0; i < EntryReservedSize; ++i) {
    if (entry[EntryReservedOffset + i] != 0) return 1;
  }
  return LoadLe32(entry + EntryCrcOffset) != ComputeWatermark(record) ? 1 : 0;
}

}  // namespace Vantu
