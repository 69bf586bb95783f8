// Helpers shared by the fuzz targets: reading the input, records in the heap
// blocks that hosts give them, and a failure that libFuzzer keeps.
#pragma once

#include <Vantu/Stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace VantuFuzz {

// A broken expectation: prints where and why, then aborts, which libFuzzer
// reports as a crash and saves the input for.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::VantuFuzz::Fail(__FILE__, __LINE__, #condition))

// Reads the input front to back. Past its end every read yields zeros, so a
// short input is a valid one.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  size_t Left() const { return size - offset; }
  bool AtEnd() const { return offset == size; }

  uint8_t U8() {
    if (offset == size) return 0;
    return data[offset++];
  }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
  }
  // Up to `count` bytes (fewer at the end of the input), in place.
  const uint8_t* Take(size_t count, size_t& taken) {
    taken = count < Left() ? count : Left();
    const uint8_t* p = data + offset;
    offset += taken;
    return p;
  }

 private:
  const uint8_t* const data;
  const size_t size;
  size_t offset = 0;
};

// Records live in blocks of new uint8_t[], as hosts allocate them and as the
// client releases them.
struct RecordDeleter {
  void operator()(Vantu::Stream* record) const { Vantu::DeleteRecord(record); }
};
using RecordPtr = std::unique_ptr<Vantu::Stream, RecordDeleter>;

// A heap block of exactly `size` bytes holding a copy of `bytes`, so that
// AddressSanitizer reports any access behind the record.
inline RecordPtr CopyRecord(const uint8_t* bytes, size_t size) {
  auto* block = new uint8_t[size];
  std::memcpy(block, bytes, size);
  return RecordPtr(reinterpret_cast<Vantu::Stream*>(block));
}

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final xor all ones) of `size` bytes appended to the bytes that `crc`
// covers, bit by bit: slow, and independent of the library's tables.
inline uint32_t Crc32cBitwise(uint32_t crc, const uint8_t* p, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// What the push gate must answer for an audio record, worked out from the
// record format and the watermark entry's definition (docs/watermark.md)
// without the library's walk or checker:
//   - no extension area to look at (magic not 'm', extSize below 6), or no
//     watermark entry: queued;
//   - an area whose walk breaks before `count` entries are done (a head
//     that does not fit, a length that runs past the area while entries
//     remain): refused, as the gate documents;
//   - a watermark entry: queued exactly when it is whole, 14 bytes long,
//     algorithm 1, reserved bytes 0 and its CRC-32C matches the record.
enum class WatermarkEntry { None, Broken, Found };

// Walks the extension area of the `recordSize`-byte record at `bytes`
// (whose sizes declare exactly that length). On Found, `entry` and `room`
// give the watermark entry and the bytes from it to the end of the area.
inline WatermarkEntry FindWatermarkEntry(const uint8_t* bytes, const uint8_t*& entry,
                                         uint64_t& room) {
  const uint32_t dataSize = LoadLe32(bytes + 82);
  const uint32_t extSize = LoadLe32(bytes + 86);
  if (bytes[0] != 0x6D || extSize < 6) return WatermarkEntry::None;
  const uint8_t* area = bytes + 109 + dataSize;
  const uint16_t count = LoadLe16(area);
  uint64_t at = 6;
  for (uint32_t i = 0; i < count; ++i) {
    if (extSize - at < 6) return WatermarkEntry::Broken;
    const uint16_t type = LoadLe16(area + at);
    const uint32_t length = LoadLe32(area + at + 2);
    if (type == 2) {
      entry = area + at;
      room = extSize - at;
      return WatermarkEntry::Found;
    }
    // A length below 6 is a short hop (0: the same entry again).
    if (length > extSize - at) {
      // Past the area: the walk ends, broken unless this was the last entry.
      return i + 1 == count ? WatermarkEntry::None : WatermarkEntry::Broken;
    }
    at += length;
  }
  return WatermarkEntry::None;
}

// 1 when the watermark entry at `entry` (with `room` bytes to the end of the
// area) is valid for the record at `bytes`.
inline bool IsWatermarkValid(const uint8_t* bytes, const uint8_t* entry, uint64_t room) {
  if (room < 14 || LoadLe32(entry + 2) != 14 || entry[6] != 1) return false;
  if (entry[7] != 0 || entry[8] != 0 || entry[9] != 0) return false;
  // Protected: offsets 0 to 4, 8 to 55, 57 to 85, then the payload.
  uint32_t crc = Crc32cBitwise(0, bytes, 5);
  crc = Crc32cBitwise(crc, bytes + 8, 48);
  crc = Crc32cBitwise(crc, bytes + 57, 29);
  crc = Crc32cBitwise(crc, bytes + 109, LoadLe32(bytes + 82));
  return LoadLe32(entry + 10) == crc;
}

}  // namespace VantuFuzz
