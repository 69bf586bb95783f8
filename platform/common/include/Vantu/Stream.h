// The media record: a 109-byte header, the payload, an optional extension area.
#pragma once

#include <Vantu/Guid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Vantu {

constexpr uint8_t StreamMagic = 0x6D;  // 'm'
constexpr uint8_t MediaTypeVideo = 1;
constexpr uint8_t MediaTypeAudio = 2;
constexpr uint8_t FrameKindSync = 3;
constexpr uint16_t VideoFrameSync = 2;
constexpr uint32_t StreamHeaderSize = 109;
constexpr uint16_t StreamExtWatermark = 2;
// Head of the extension area (count, reserved) and of each entry (type, length).
constexpr uint32_t StreamExtAreaHeadSize = 6;
constexpr uint32_t StreamExtEntryHeadSize = 6;

// All structures here are byte-packed (alignment 1) and little-endian: no
// field of a record may be assumed aligned, and none needs to be, since every
// member access goes through these packed types.
#pragma pack(push, 1)

// The key of a source stream: a Guid and the number of a sub-stream.
struct StreamId {
  Guid guid;
  uint8_t index;

  // Ordered by Guid::Compare, then by `index` as an unsigned number.
  bool operator<(const StreamId& other) const {
    const int c = guid.Compare(other.guid);
    if (c != 0) return c < 0;
    return index < other.index;
  }
  // Compared as bytes: a StreamId has no padding and no two representations
  // of one value.
  bool operator==(const StreamId& other) const {
    return std::memcmp(this, &other, sizeof(StreamId)) == 0;
  }
  bool operator!=(const StreamId& other) const { return !(*this == other); }
};

// Audio, no data of its own.
struct AudioDesc {};

// Raw PCM: the descriptor of a record whose `encoded` is 0.
struct AudioRawDesc {
  uint16_t channels;
  uint32_t sampleRate;  // samples per second
  uint16_t bitsPerSample;
};

// Encoded audio: 16 bytes handed unchanged to the codec plug-ins as the
// format of the payload.
struct AudioEncDesc {
  uint8_t data[16];
};

struct VideoDesc {
  uint8_t data[28];
};

struct VideoRawDesc {
  uint8_t data[34];
};

// Opaque but for the frame type at offset 44 (record offset 52).
struct VideoEncDesc {
  uint8_t data[44];
  uint16_t videoFrameType;
  uint8_t reserved[2];
};

// The 48-byte descriptor area at record offset 8.
union StreamDesc {
  uint8_t bytes[48];
  AudioRawDesc audioRaw;
  AudioEncDesc audioEnc;
  VideoDesc video;
  VideoRawDesc videoRaw;
  VideoEncDesc videoEnc;
};

// The record header. The payload follows at offset 109 (StreamPayload), the
// extension area behind the payload (StreamExtArea). A record is one block
// of 109 + dataSize + extSize bytes; records that a host pushes are allocated
// with new uint8_t[] and released with delete[] (DeleteRecord).
struct Stream {
  uint8_t magic;      // 0: StreamMagic in every well-formed record
  uint8_t mediaType;  // 1: MediaTypeVideo or MediaTypeAudio
  uint8_t flags;      // 2: the host's; copied into a decoded record
  uint8_t frameKind;  // 3: FrameKindSync marks a sync record
  uint8_t encoded;    // 4: 0 raw PCM (AudioRawDesc), else encoded (AudioEncDesc)
  uint8_t reserved1[3];
  StreamDesc desc;    // 8: the descriptor of the payload
  uint8_t reserved2;  // 56
  StreamId streamId;  // 57: the source stream
  int64_t timestamp;  // 74: the delivery order; signed; the host's unit
  uint32_t dataSize;  // 82: payload length
  uint32_t extSize;   // 86: extension area length
  uint8_t reserved3[19];
};

// A 32-bit value at a possibly unaligned address, such as a record's
// dataSize, written by a decoder through a pointer to this type.
struct UnalignedUInt32 {
  uint32_t value;
};

#pragma pack(pop)

static_assert(sizeof(StreamId) == 17, "StreamId must be 17 bytes");
static_assert(std::has_unique_object_representations_v<StreamId>,
              "StreamId's operator== compares its bytes");
static_assert(sizeof(AudioRawDesc) == 8, "AudioRawDesc must be 8 bytes");
static_assert(sizeof(AudioEncDesc) == 16, "AudioEncDesc must be 16 bytes");
static_assert(sizeof(VideoDesc) == 28, "VideoDesc must be 28 bytes");
static_assert(sizeof(VideoRawDesc) == 34, "VideoRawDesc must be 34 bytes");
static_assert(sizeof(VideoEncDesc) == 48, "VideoEncDesc must be 48 bytes");
static_assert(sizeof(StreamDesc) == 48, "StreamDesc must be 48 bytes");
static_assert(sizeof(Stream) == StreamHeaderSize, "Stream header must be 109 bytes");
static_assert(offsetof(Stream, desc) == 8, "desc at 8");
static_assert(offsetof(Stream, streamId) == 57, "streamId at 57");
static_assert(offsetof(Stream, timestamp) == 74, "timestamp at 74");
static_assert(offsetof(Stream, dataSize) == 82, "dataSize at 82");
static_assert(offsetof(Stream, extSize) == 86, "extSize at 86");

inline uint8_t* StreamPayload(Stream* record) {
  return reinterpret_cast<uint8_t*>(record) + StreamHeaderSize;
}
inline const uint8_t* StreamPayload(const Stream* record) {
  return reinterpret_cast<const uint8_t*>(record) + StreamHeaderSize;
}
inline uint8_t* StreamExtArea(Stream* record) { return StreamPayload(record) + record->dataSize; }
inline const uint8_t* StreamExtArea(const Stream* record) {
  return StreamPayload(record) + record->dataSize;
}
// Releases a record allocated as one block with new uint8_t[], the way hosts
// allocate the records they push and the library releases them; null does
// nothing.
inline void DeleteRecord(Stream* record) { delete[] reinterpret_cast<uint8_t*>(record); }

// Bytes of the whole record as its two sizes declare it.
inline uint64_t StreamTotalSize(const Stream* record) {
  return uint64_t{StreamHeaderSize} + record->dataSize + record->extSize;
}

// What the walk of the extension area found.
enum class StreamExtFind {
  Found,      // an entry of the type: `entry` points at its head
  NotFound,   // no such entry (also: magic not 'm', or extSize below 6)
  Malformed,  // before finding the type, the walk would have read an entry
              // head that does not lie inside the area
};

// Walks the extension area for the first entry of `type`. The walk visits
// `count` entries and trusts each entry's `length` as the distance to the
// next one, also a length below the 6 bytes of the head (a length of 0 visits
// the same entry again), and never reads outside the area that ends
// 109 + dataSize + extSize bytes from the record start. On Found,
// `entry` points at the entry's head and `room` is the number of bytes from
// there to the end of the area (the entry's own `length` may claim more).
inline StreamExtFind FindStreamExt(const Stream* record, uint16_t type, const uint8_t*& entry,
                                   uint64_t& room) {
  if (record->magic != StreamMagic || record->extSize < StreamExtAreaHeadSize) {
    return StreamExtFind::NotFound;
  }
  const uint8_t* area = StreamExtArea(record);
  const uint64_t areaSize = record->extSize;
  uint16_t count = 0;
  std::memcpy(&count, area, sizeof count);
  uint64_t offset = StreamExtAreaHeadSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (areaSize - offset < StreamExtEntryHeadSize) return StreamExtFind::Malformed;
    uint16_t entryType = 0;
    uint32_t length = 0;
    std::memcpy(&entryType, area + offset, sizeof entryType);
    std::memcpy(&length, area + offset + 2, sizeof length);
    if (entryType == type) {
      entry = area + offset;
      room = areaSize - offset;
      return StreamExtFind::Found;
    }
    if (length > areaSize - offset) {
      // The next entry would start past the end of the area: the walk ends
      // here, malformed unless this was the last entry that `count` names.
      return i + 1 == count ? StreamExtFind::NotFound : StreamExtFind::Malformed;
    }
    offset += length;
  }
  return StreamExtFind::NotFound;
}

}  // namespace Vantu
