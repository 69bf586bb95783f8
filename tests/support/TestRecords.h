// Records as hosts make them and the ids of their sources: for the tests of
// every layer that takes or makes records.
#pragma once

#include <Vantu/Stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace VantuTest {

// A StreamId from a Guid's Data1 and the last byte of Data4, and an index;
// the other bytes of the Guid are 0.
inline Vantu::StreamId MakeId(uint32_t data1, uint8_t index, uint8_t lastByte = 0) {
  Vantu::StreamId id{};
  id.guid.Data1 = data1;
  id.guid.Data4[7] = lastByte;
  id.index = index;
  return id;
}

using Vantu::DeleteRecord;

// Owns a record that the test keeps (refused, popped or decoded).
struct RecordDeleter {
  void operator()(Vantu::Stream* record) const { DeleteRecord(record); }
};
using RecordPtr = std::unique_ptr<Vantu::Stream, RecordDeleter>;

// One zeroed new uint8_t[] block that holds a record, and the size of the
// block. The test owns it until Release hands the record over, e.g. to a
// push that returned ResultOk.
class RecordBlock {
 public:
  explicit RecordBlock(size_t size) : blockSize(size), block(new uint8_t[size]()) {}
  RecordBlock(RecordBlock&&) = default;
  RecordBlock& operator=(RecordBlock&&) = default;
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  ~RecordBlock() = default;

  Vantu::Stream* get() const { return reinterpret_cast<Vantu::Stream*>(block.get()); }
  uint8_t* Bytes() const { return block.get(); }
  // The size of the block, whatever the record's own sizes now declare.
  size_t Size() const { return blockSize; }
  // Every byte of the block as it is now.
  std::vector<uint8_t> Snapshot() const { return {block.get(), block.get() + blockSize}; }
  // Whoever takes the record now owns the block; it is released with delete[].
  Vantu::Stream* Release() { return reinterpret_cast<Vantu::Stream*>(block.release()); }

 private:
  size_t blockSize;
  std::unique_ptr<uint8_t[]> block;
};

// What a record holds; the header fields not named here are 0.
struct RecordFields {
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

// `fields` in a block of exactly 109 + dataSize + extSize bytes, so that
// AddressSanitizer reports any read past the record's end. `room` bytes
// more lie behind the record for an extension that the test stamps in
// later; the stamped record then fills the block.
inline RecordBlock MakeRecordBlock(const RecordFields& fields, size_t room = 0) {
  RecordBlock block(Vantu::StreamHeaderSize + fields.payload.size() + fields.ext.size() + room);
  Vantu::Stream* record = block.get();
  record->magic = fields.magic;
  record->mediaType = fields.mediaType;
  record->flags = fields.flags;
  record->frameKind = fields.frameKind;
  record->encoded = fields.encoded;
  if (!fields.desc.empty()) {
    std::memcpy(record->desc.bytes, fields.desc.data(),
                std::min(fields.desc.size(), sizeof record->desc.bytes));
  }
  if (fields.videoFrameType != 0) record->desc.videoEnc.videoFrameType = fields.videoFrameType;
  record->streamId = fields.id;
  record->timestamp = fields.timestamp;
  record->dataSize = static_cast<uint32_t>(fields.payload.size());
  record->extSize = static_cast<uint32_t>(fields.ext.size());
  if (!fields.payload.empty()) {
    std::memcpy(Vantu::StreamPayload(record), fields.payload.data(), fields.payload.size());
  }
  if (!fields.ext.empty()) {
    std::memcpy(Vantu::StreamExtArea(record), fields.ext.data(), fields.ext.size());
  }
  return block;
}

// The same record, owned by the caller: DeleteRecord, a RecordPtr or a
// push that takes it releases it.
inline Vantu::Stream* MakeRecord(const RecordFields& fields, size_t room = 0) {
  return MakeRecordBlock(fields, room).Release();
}

}  // namespace VantuTest
