// The watermark of a record: stamping and checking.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Stream.h>

#include <cstdint>

namespace Vantu {

// Size of the watermark entry that StampWatermark writes, head included.
constexpr uint32_t WatermarkEntrySize = 14;
// The extension bytes that StampWatermark adds to a record without an
// extension area: the area head and the entry.
constexpr uint32_t WatermarkExtSize = StreamExtAreaHeadSize + WatermarkEntrySize;

// Stamps `record` with a watermark entry computed over its payload and the
// header fields that identify it. `bufferSize` is the size of the block that
// holds the record. A record without an extension area gets one (extSize
// becomes WatermarkExtSize); a record with one gets the entry appended (or
// its first watermark entry restamped in place). Returns ResultOk,
// ResultInvalidParam for a null record, a record whose magic is not 'm', a
// buffer too small for the entry, or an extension area that cannot be
// walked. Any thread, one call per record at a time.
VANTU_COMMON_API int StampWatermark(Stream* record, uint64_t bufferSize);

// Checks records against their watermark.
class VANTU_COMMON_API Watermarker {
 public:
  Watermarker();
  virtual ~Watermarker();
  Watermarker(const Watermarker&) = delete;
  Watermarker& operator=(const Watermarker&) = delete;

  // Nonzero when `record` fails the watermark check: its payload or a
  // protected header field changed after stamping, its watermark entry is
  // malformed or of an unknown algorithm, or it has no watermark entry at
  // all. 0 when it passes. Reads only inside the record as its two sizes
  // declare it. Any thread.
  int IsDamaged(const Stream* record) const;
};

}  // namespace Vantu
