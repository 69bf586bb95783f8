// Records, ids and a counting allocator observer for the stream pipeline
// tests.
#pragma once

#include <Vantu/MallocObserver.h>
#include <Vantu/Stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace VantuTest {

// A record as hosts make it: one new uint8_t[] block of exactly
// 109 + dataSize + extSize bytes, so that AddressSanitizer reports any read
// past its end.
struct RecordSpec {
  uint8_t magic = Vantu::StreamMagic;
  uint8_t mediaType = Vantu::MediaTypeAudio;
  uint8_t flags = 0;
  uint8_t frameKind = 0;
  uint8_t encoded = 0;
  std::vector<uint8_t> desc;    // the first bytes of the descriptor area
  uint16_t videoFrameType = 0;  // when nonzero, written at record offset 52
  Vantu::StreamId id{};
  int64_t timestamp = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> ext;  // the whole extension area, verbatim
};

inline Vantu::Stream* MakeRecord(const RecordSpec& spec) {
  const size_t size = Vantu::StreamHeaderSize + spec.payload.size() + spec.ext.size();
  auto* bytes = new uint8_t[size]();
  auto* record = reinterpret_cast<Vantu::Stream*>(bytes);
  record->magic = spec.magic;
  record->mediaType = spec.mediaType;
  record->flags = spec.flags;
  record->frameKind = spec.frameKind;
  record->encoded = spec.encoded;
  if (!spec.desc.empty()) {
    std::memcpy(record->desc.bytes, spec.desc.data(),
                std::min(spec.desc.size(), sizeof record->desc.bytes));
  }
  if (spec.videoFrameType != 0) record->desc.videoEnc.videoFrameType = spec.videoFrameType;
  record->streamId = spec.id;
  record->timestamp = spec.timestamp;
  record->dataSize = static_cast<uint32_t>(spec.payload.size());
  record->extSize = static_cast<uint32_t>(spec.ext.size());
  if (!spec.payload.empty()) {
    std::memcpy(bytes + Vantu::StreamHeaderSize, spec.payload.data(), spec.payload.size());
  }
  if (!spec.ext.empty()) {
    std::memcpy(bytes + Vantu::StreamHeaderSize + spec.payload.size(), spec.ext.data(),
                spec.ext.size());
  }
  return record;
}

inline void DeleteRecord(Vantu::Stream* record) { delete[] reinterpret_cast<uint8_t*>(record); }

// Owns a record that the test keeps (refused, popped or decoded).
struct RecordDeleter {
  void operator()(Vantu::Stream* record) const { DeleteRecord(record); }
};
using RecordPtr = std::unique_ptr<Vantu::Stream, RecordDeleter>;

// A StreamId from a Guid's Data1 and the last byte of Data4, and an index.
inline Vantu::StreamId MakeId(uint32_t data1, uint8_t index, uint8_t lastByte = 0) {
  Vantu::StreamId id{};
  id.guid.Data1 = data1;
  id.guid.Data4[7] = lastByte;
  id.index = index;
  return id;
}

// Allocates with new uint8_t[] (filled with 0xCD, so that bytes a writer
// forgets to set show), frees with delete[], and remembers every call.
// `failMalloc` makes Malloc yield null.
class CountingMallocObserver : public Vantu::MallocObserver {
 public:
  CountingMallocObserver() = default;
  CountingMallocObserver(const CountingMallocObserver&) = delete;
  CountingMallocObserver& operator=(const CountingMallocObserver&) = delete;
  virtual ~CountingMallocObserver() = default;

  void* Malloc(const uint64_t& size) override {
    mallocSizes.push_back(size);
    if (failMalloc) {
      mallocs.push_back(nullptr);
      return nullptr;
    }
    auto* bytes = new uint8_t[size];
    std::memset(bytes, 0xCD, size);
    mallocs.push_back(bytes);
    return bytes;
  }

  void Free(void* stream) override {
    frees.push_back(stream);
    delete[] static_cast<uint8_t*>(stream);
  }

  void Forget() {
    mallocs.clear();
    mallocSizes.clear();
    frees.clear();
  }

  bool failMalloc = false;
  std::vector<void*> mallocs;
  std::vector<uint64_t> mallocSizes;
  // Pointers given back, in order. They are released on arrival: compare
  // them, never read through them.
  std::vector<void*> frees;
};

}  // namespace VantuTest
