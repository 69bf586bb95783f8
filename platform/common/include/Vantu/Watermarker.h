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
// header fields that identify it (docs/watermark.md). `bufferSize` is the
// size of the block that holds the record; nothing is written past it. A
// record without an extension area gets one (extSize becomes
// WatermarkExtSize); a record with one gets the entry appended (count + 1,
// extSize + WatermarkEntrySize) or its first watermark entry restamped in
// place. The record stays the caller's. Returns ResultOk, or
// ResultInvalidParam, leaving the record unchanged, for a null record, a
// bufferSize smaller than the header or than the record, a record whose magic
// is not 'm', too little room behind the record for the entry, an extSize of
// 1 to 5, an extension area that cannot be walked to its end, an area whose
// entries do not end where it ends or whose count is full when the entry must
// be appended, or a first watermark entry whose length is not
// WatermarkEntrySize. Any thread, one call per record at a time.
VANTU_COMMON_API int StampWatermark(Stream* record, uint64_t bufferSize);

// Checks records against their watermark.
class VANTU_COMMON_API Watermarker {
 public:
  Watermarker();
  virtual ~Watermarker();
  Watermarker(const Watermarker&) = delete;
  Watermarker& operator=(const Watermarker&) = delete;

  // Nonzero when `record` fails the watermark check: its payload or a
  // protected header field changed after stamping, its extension area cannot
  // be walked to the watermark entry, that entry is not whole, not
  // WatermarkEntrySize long, of an unknown algorithm or with reserved bytes
  // set, or there is no watermark entry at all (a null record included).
  // 0 when it passes. Reads only inside the record as its two sizes declare
  // it. Any thread, also several at once.
  int IsDamaged(const Stream* record) const;
};

}  // namespace Vantu
