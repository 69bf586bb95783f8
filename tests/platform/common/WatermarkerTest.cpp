#include <Vantu/Watermarker.h>

#include <Vantu/Result.h>
#include <Vantu/Stream.h>

#include "Crc32c.h"
#include "support/CaseName.h"
#include "support/Rendezvous.h"
#include "support/TestRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::RecordBlock;

// The watermark entry as docs/watermark.md gives it, written out here rather
// than taken from the implementation so that a change of layout shows.
constexpr uint8_t AlgorithmCrc32c = 1;
constexpr uint32_t EntrySize = 14;

// Record offsets of the header fields.
constexpr size_t DataSizeOffset = 82;
constexpr size_t ExtSizeOffset = 86;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An audio record whose header and payload come from `seed`: every byte the
// host may set is set, the bytes left to hosts included. `ext` follows the
// payload and extSize is its length; `spare` bytes of room lie behind it, at
// the end of the block, so that AddressSanitizer reports any access past it.
RecordBlock MakeRecord(uint32_t dataSize, const std::vector<uint8_t>& ext, size_t spare = 0,
                       uint32_t seed = 1) {
  RecordBlock buffer(StreamHeaderSize + dataSize + ext.size() + spare);
  std::mt19937 random(seed);
  for (size_t i = 0; i < StreamHeaderSize + dataSize; ++i) {
    buffer.Bytes()[i] = static_cast<uint8_t>(random());
  }
  Stream* record = buffer.get();
  record->magic = StreamMagic;
  record->mediaType = MediaTypeAudio;
  record->encoded = 1;
  record->dataSize = dataSize;
  record->extSize = static_cast<uint32_t>(ext.size());
  std::copy(ext.begin(), ext.end(), StreamExtArea(buffer.get()));
  // The room behind the record holds garbage, as a reused block would.
  std::fill(StreamExtArea(buffer.get()) + ext.size(), buffer.Bytes() + buffer.Size(), 0xCD);
  return buffer;
}

// The CRC that a correct watermark holds, assembled from the documented
// ranges: header bytes 0..4, 8..55, 57..85, then the payload.
uint32_t ExpectedCrc(const Stream* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  std::vector<uint8_t> covered;
  covered.insert(covered.end(), bytes + 0, bytes + 5);
  covered.insert(covered.end(), bytes + 8, bytes + 56);
  covered.insert(covered.end(), bytes + 57, bytes + 86);
  covered.insert(covered.end(), StreamPayload(record), StreamPayload(record) + record->dataSize);
  return Crc32cExtendPortable(0, covered.data(), covered.size());
}

uint32_t ExpectedCrc(uint32_t dataSize, uint32_t seed = 1) {
  return ExpectedCrc(MakeRecord(dataSize, {}, 0, seed).get());
}

// One extension entry: its head as declared and the bytes that follow it.
struct Entry {
  uint16_t type;
  uint32_t length;
  std::vector<uint8_t> body;
};

// An entry of another kind with `bodySize` bytes of content.
Entry Other(uint16_t type, uint32_t bodySize) {
  std::vector<uint8_t> body(bodySize);
  for (uint32_t i = 0; i < bodySize; ++i) body[i] = static_cast<uint8_t>(0xA0 + i);
  return {type, StreamExtEntryHeadSize + bodySize, body};
}

// A watermark entry; the defaults make a correct one for `crc`.
Entry Watermark(uint32_t crc, uint32_t length = EntrySize, uint8_t algorithm = AlgorithmCrc32c,
                uint8_t reserved = 0) {
  std::vector<uint8_t> body = {algorithm, reserved, 0, 0};
  PutLe32(body, crc);
  return {StreamExtWatermark, length, body};
}

Entry WithLength(Entry entry, uint32_t length) {
  entry.length = length;
  return entry;
}

// An extension area: the head (`count`, by default the number of entries,
// and a zero reserved word) and the entries as given.
std::vector<uint8_t> Area(const std::vector<Entry>& entries, int count = -1) {
  std::vector<uint8_t> area;
  PutLe16(area, static_cast<uint16_t>(count < 0 ? entries.size() : count));
  PutLe32(area, 0);
  for (const Entry& entry : entries) {
    PutLe16(area, entry.type);
    PutLe32(area, entry.length);
    area.insert(area.end(), entry.body.begin(), entry.body.end());
  }
  return area;
}

std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0x5A);
  return bytes;
}

class WatermarkerTest : public ::testing::Test {
 protected:
  int IsDamaged(const RecordBlock& buffer) const { return watermarker_.IsDamaged(buffer.get()); }

  Watermarker watermarker_;
};

// --- Stamping ---------------------------------------------------------------

struct StampCase {
  const char* name;
  uint32_t dataSize;
  std::vector<uint8_t> ext;  // the area before stamping
  uint32_t extSizeAfter;
  uint16_t countAfter;
};

class StampTest : public WatermarkerTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampTest, StampWatermark_WritesDocumentedEntry_AndRecordPasses) {
  const StampCase& c = GetParam();
  const size_t entryOffset = c.ext.empty() ? StreamExtAreaHeadSize : c.ext.size();
  const size_t spare = c.extSizeAfter - c.ext.size();
  // The block ends exactly where the stamped record ends.
  RecordBlock buffer = MakeRecord(c.dataSize, c.ext, spare);
  const std::vector<uint8_t> before = buffer.Snapshot();

  ASSERT_EQ(StampWatermark(buffer.get(), buffer.Size()), ResultOk);

  EXPECT_EQ(uint32_t{buffer.get()->extSize}, c.extSizeAfter);
  const uint8_t* area = StreamExtArea(buffer.get());
  EXPECT_EQ(Le16(area), c.countAfter);
  const uint8_t* entry = area + entryOffset;
  EXPECT_EQ(Le16(entry), StreamExtWatermark);
  EXPECT_EQ(Le32(entry + 2), EntrySize);
  EXPECT_EQ(entry[6], AlgorithmCrc32c);
  EXPECT_EQ(entry[7] | entry[8] | entry[9], 0);
  EXPECT_EQ(Le32(entry + 10), ExpectedCrc(buffer.get()));
  // Header (but for extSize), payload and the entries already there are as
  // they were; a new area has a zero reserved word.
  const std::vector<uint8_t> after = buffer.Snapshot();
  for (size_t i = 0; i < StreamHeaderSize + c.dataSize + c.ext.size(); ++i) {
    if (i >= ExtSizeOffset && i < ExtSizeOffset + 4) continue;
    if (i >= StreamHeaderSize + c.dataSize && i < StreamHeaderSize + c.dataSize + 2) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  if (c.ext.empty()) {
    EXPECT_EQ(Le32(area + 2), 0u);
  }

  EXPECT_EQ(IsDamaged(buffer), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StampTest,
    ::testing::Values(
        StampCase{"EmptyPayload_NoArea", 0, {}, WatermarkExtSize, 1},
        StampCase{"OneBytePayload_NoArea", 1, {}, WatermarkExtSize, 1},
        StampCase{"LargePayload_NoArea", 5003, {}, WatermarkExtSize, 1},
        StampCase{"AreaWithoutEntries", 64, Area({}), 6 + EntrySize, 1},
        StampCase{"AreaWithOtherEntries", 64, Area({Other(1, 4), Other(9, 0), Other(0xFFFF, 3)}),
                  6 + 10 + 6 + 9 + EntrySize, 4},
        StampCase{"EmptyPayload_AreaWithOtherEntry", 0, Area({Other(1, 1)}), 6 + 7 + EntrySize, 2}),
    CaseName());

TEST_F(WatermarkerTest, StampWatermark_RestampsInPlace_WithoutSpareRoom) {
  RecordBlock buffer = MakeRecord(40, {}, WatermarkExtSize);
  ASSERT_EQ(StampWatermark(buffer.get(), buffer.Size()), ResultOk);
  StreamPayload(buffer.get())[17] ^= 0x40;
  buffer.get()->timestamp += 1;
  ASSERT_NE(IsDamaged(buffer), 0);

  // The block is now exactly the record: restamping needs no room.
  ASSERT_EQ(StampWatermark(buffer.get(), buffer.Size()), ResultOk);
  EXPECT_EQ(uint32_t{buffer.get()->extSize}, WatermarkExtSize);
  EXPECT_EQ(Le16(StreamExtArea(buffer.get())), 1);
  EXPECT_EQ(IsDamaged(buffer), 0);
}

TEST_F(WatermarkerTest, StampWatermark_RestampsFirstWatermark_AndLeavesTheRestAlone) {
  const uint32_t crc = ExpectedCrc(32);
  struct Case {
    const char* name;
    std::vector<uint8_t> ext;
    size_t firstWatermark;  // offset in the area
  };
  const std::vector<Case> cases = {
      {"stale crc", Area({Other(1, 2), Watermark(crc ^ 0x100), Watermark(0x1234)}), 6 + 8},
      {"unknown algorithm of the same size", Area({Watermark(crc, EntrySize, 7)}), 6},
      {"reserved bytes set", Area({Watermark(crc, EntrySize, AlgorithmCrc32c, 0xEE)}), 6},
      {"bytes behind the entries", Resized(Area({Watermark(0)}), 6 + EntrySize + 5), 6},
      {"an entry that the count leaves out behind the watermark",
       Area({Watermark(0), Other(3, 0)}, 1), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBlock buffer = MakeRecord(32, c.ext);
    const std::vector<uint8_t> before = buffer.Snapshot();
    ASSERT_EQ(StampWatermark(buffer.get(), buffer.Size()), ResultOk);

    const size_t entryStart = StreamHeaderSize + 32 + c.firstWatermark;
    const std::vector<uint8_t> after = buffer.Snapshot();
    for (size_t i = 0; i < after.size(); ++i) {
      if (i >= entryStart && i < entryStart + EntrySize) continue;
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    const uint8_t* entry = buffer.Bytes() + entryStart;
    EXPECT_EQ(entry[6], AlgorithmCrc32c);
    EXPECT_EQ(entry[7] | entry[8] | entry[9], 0);
    EXPECT_EQ(Le32(entry + 10), crc);
    EXPECT_EQ(IsDamaged(buffer), 0);
  }
}

struct RefusedCase {
  const char* name;
  uint8_t magic;
  std::vector<uint8_t> ext;
  size_t spare;
  int64_t bufferSizeDelta;  // added to the size of the block when passed
};

class StampRefusedTest : public WatermarkerTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StampRefusedTest, StampWatermark_ReturnsInvalidParam_AndChangesNothing) {
  const RefusedCase& c = GetParam();
  RecordBlock buffer = MakeRecord(24, c.ext, c.spare);
  buffer.get()->magic = c.magic;
  const std::vector<uint8_t> before = buffer.Snapshot();

  EXPECT_EQ(StampWatermark(buffer.get(), buffer.Size() + c.bufferSizeDelta), ResultInvalidParam);
  EXPECT_EQ(buffer.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    BadRecords, StampRefusedTest,
    ::testing::Values(
        RefusedCase{"MagicNotM", 'M', {}, 64, 0},
        // 108 bytes passed: one short of the header.
        RefusedCase{"BufferSmallerThanHeader", StreamMagic, {}, 0, -(24 + 1)},
        RefusedCase{"BufferSmallerThanRecord", StreamMagic, Area({Other(1, 0)}), 0, -1},
        RefusedCase{"NoRoomForNewArea", StreamMagic, {}, WatermarkExtSize - 1, 0},
        RefusedCase{"NoRoomToAppend", StreamMagic, Area({Other(1, 0)}), EntrySize - 1, 0},
        RefusedCase{"ExtSizeBelowAreaHead", StreamMagic, {0, 0, 0, 0, 0}, 64, 0},
        RefusedCase{"CountNamesMissingEntry", StreamMagic, Area({Other(1, 4)}, 2), 64, 0},
        RefusedCase{"EntryLengthZero", StreamMagic, Area({WithLength(Other(1, 4), 0)}), 64, 0},
        RefusedCase{"EntryLengthBelowHead", StreamMagic, Area({WithLength(Other(1, 4), 5)}), 64, 0},
        RefusedCase{"EntryPastArea", StreamMagic, Area({WithLength(Other(1, 4), 11)}), 64, 0},
        RefusedCase{"EntryHeadDoesNotFit", StreamMagic, Resized(Area({Other(1, 0)}, 2), 6 + 6 + 5),
                    64, 0},
        RefusedCase{"BytesBehindLastEntry", StreamMagic, Resized(Area({Other(1, 0)}), 6 + 6 + 3),
                    64, 0},
        RefusedCase{"WatermarkOfAnotherSize", StreamMagic,
                    Resized(Area({WithLength(Watermark(ExpectedCrc(24)), 20)}), 6 + 20), 64, 0},
        RefusedCase{"WatermarkShorterThanEntry", StreamMagic,
                    Area({WithLength(Watermark(ExpectedCrc(24)), 6), Other(1, 8)}, 1), 64, 0},
        RefusedCase{"MalformedBehindWatermark", StreamMagic,
                    Area({Watermark(ExpectedCrc(24)), WithLength(Other(1, 0), 0)}), 64, 0}),
    CaseName());

TEST_F(WatermarkerTest, NullRecord_IsRefusedAndDamaged) {
  EXPECT_EQ(StampWatermark(nullptr, 4096), ResultInvalidParam);
  EXPECT_NE(watermarker_.IsDamaged(nullptr), 0);
}

TEST_F(WatermarkerTest, StampWatermark_AppendsUpToTheLargestCount_AndNoFurther) {
  const std::vector<Entry> others(0xFFFE, Other(1, 0));
  RecordBlock full = MakeRecord(8, Area(others), EntrySize);
  ASSERT_EQ(StampWatermark(full.get(), full.Size()), ResultOk);
  EXPECT_EQ(Le16(StreamExtArea(full.get())), 0xFFFF);
  EXPECT_EQ(IsDamaged(full), 0);

  // The count cannot name one more entry. The same record with the watermark
  // not yet found: its 0xFFFF entries are all of another kind.
  std::vector<Entry> more = others;
  more.push_back(Other(1, 0));
  RecordBlock overfull = MakeRecord(8, Area(more), EntrySize);
  const std::vector<uint8_t> before = overfull.Snapshot();
  EXPECT_EQ(StampWatermark(overfull.get(), overfull.Size()), ResultInvalidParam);
  EXPECT_EQ(overfull.Snapshot(), before);
}

// --- Checking ---------------------------------------------------------------

// A stamped record whose bytes the tests flip one bit at a time.
struct FlipRecord {
  const char* name;
  std::vector<Entry> before;  // entries ahead of the watermark
};

class FlipTest : public WatermarkerTest, public ::testing::WithParamInterface<FlipRecord> {
 protected:
  // 0x5B has bits 0, 1, 3, 4 and 6 set: clearing one of them shrinks the
  // record, so the check still reads only inside the block.
  static constexpr uint32_t DataSize = 0x5B;

  void SetUp() override {
    std::vector<Entry> entries = GetParam().before;
    entries.push_back(Watermark(ExpectedCrc(DataSize)));
    buffer_ = std::make_unique<RecordBlock>(MakeRecord(DataSize, Area(entries)));
    ASSERT_EQ(IsDamaged(*buffer_), 0);
  }

  // Flips each bit of the bytes [begin, end) in turn, checks, and restores.
  // Returns the bits whose flip the check did not report, or did report.
  std::vector<std::string> Flips(size_t begin, size_t end, bool expectReported) {
    std::vector<std::string> wrong;
    for (size_t i = begin; i < end; ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        buffer_->Bytes()[i] ^= static_cast<uint8_t>(1 << bit);
        if ((IsDamaged(*buffer_) != 0) != expectReported) {
          wrong.push_back("byte " + std::to_string(i) + " bit " + std::to_string(bit));
        }
        buffer_->Bytes()[i] ^= static_cast<uint8_t>(1 << bit);
      }
    }
    EXPECT_EQ(IsDamaged(*buffer_), 0) << "restoring every bit restores the record";
    return wrong;
  }

  size_t AreaStart() const { return StreamHeaderSize + DataSize; }
  size_t WatermarkStart() const {
    size_t offset = AreaStart() + StreamExtAreaHeadSize;
    for (const Entry& entry : GetParam().before) offset += entry.length;
    return offset;
  }

  std::unique_ptr<RecordBlock> buffer_;
};

TEST_P(FlipTest, IsDamaged_ReportsEveryBitFlip_InProtectedHeaderAndPayload) {
  EXPECT_EQ(Flips(0, 5, true), std::vector<std::string>{}) << "magic..encoded";
  EXPECT_EQ(Flips(8, 56, true), std::vector<std::string>{}) << "desc";
  EXPECT_EQ(Flips(57, DataSizeOffset, true), std::vector<std::string>{}) << "streamId, timestamp";
  EXPECT_EQ(Flips(AreaStart() - DataSize, AreaStart(), true), std::vector<std::string>{})
      << "payload";

  // dataSize: only the flips that shrink the record.
  std::vector<std::string> missed;
  for (int bit = 0; bit < 32; ++bit) {
    if ((DataSize & (1u << bit)) == 0) continue;
    buffer_->get()->dataSize = DataSize & ~(1u << bit);
    if (IsDamaged(*buffer_) == 0) missed.push_back("dataSize bit " + std::to_string(bit));
    buffer_->get()->dataSize = DataSize;
  }
  EXPECT_EQ(missed, std::vector<std::string>{});
}

TEST_P(FlipTest, IsDamaged_ReportsEveryBitFlip_InTheWatermarkEntry) {
  EXPECT_EQ(Flips(WatermarkStart(), WatermarkStart() + EntrySize, true),
            std::vector<std::string>{});
}

TEST_P(FlipTest, IsDamaged_IgnoresFlips_InBytesLeftToHosts) {
  EXPECT_EQ(Flips(5, 8, false), std::vector<std::string>{}) << "reserved1";
  EXPECT_EQ(Flips(56, 57, false), std::vector<std::string>{}) << "reserved2";
  EXPECT_EQ(Flips(90, StreamHeaderSize, false), std::vector<std::string>{}) << "reserved3";
  EXPECT_EQ(Flips(AreaStart() + 2, AreaStart() + 6, false), std::vector<std::string>{})
      << "the area's reserved word";
  // The content of other entries is theirs: the watermark does not cover it.
  size_t offset = AreaStart() + StreamExtAreaHeadSize;
  for (const Entry& entry : GetParam().before) {
    EXPECT_EQ(Flips(offset + StreamExtEntryHeadSize, offset + entry.length, false),
              std::vector<std::string>{})
        << "body of the entry of type " << entry.type;
    offset += entry.length;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, FlipTest,
                         ::testing::Values(FlipRecord{"WatermarkAlone", {}},
                                           FlipRecord{"BehindOtherEntries",
                                                      {Other(1, 9), Other(0x300, 0)}}),
                         CaseName());

struct CheckCase {
  const char* name;
  // The extension area, given the correct CRC of the record.
  std::function<std::vector<uint8_t>(uint32_t crc)> ext;
  bool damaged;
  uint8_t magic = StreamMagic;
};

class CheckTest : public WatermarkerTest, public ::testing::WithParamInterface<CheckCase> {};

// Each record holds the correct CRC, so that only the shape of the area or of
// the entry decides; the passing rows show that the builder itself is sound.
TEST_P(CheckTest, IsDamaged_JudgesTheShapeOfTheAreaAndEntry) {
  const CheckCase& c = GetParam();
  constexpr uint32_t dataSize = 50;
  RecordBlock buffer = MakeRecord(dataSize, c.ext(ExpectedCrc(dataSize)));
  buffer.get()->magic = c.magic;
  EXPECT_EQ(IsDamaged(buffer) != 0, c.damaged);
}

using Ext = std::function<std::vector<uint8_t>(uint32_t)>;

INSTANTIATE_TEST_SUITE_P(
    Areas, CheckTest,
    ::testing::Values(
        // Passing.
        CheckCase{"WatermarkAlone", Ext([](uint32_t crc) { return Area({Watermark(crc)}); }),
                  false},
        CheckCase{"BehindOtherEntries", Ext([](uint32_t crc) {
                    return Area({Other(1, 4), Other(7, 0), Watermark(crc)});
                  }),
                  false},
        CheckCase{"FirstOfTwoWatermarksCorrect", Ext([](uint32_t crc) {
                    return Area({Watermark(crc), Watermark(~crc)});
                  }),
                  false},
        CheckCase{"BytesBehindTheEntries",
                  Ext([](uint32_t crc) { return Resized(Area({Watermark(crc)}), 6 + 14 + 5); }),
                  false},
        CheckCase{"CountNamesMoreThanThereAre_WatermarkFirst",
                  Ext([](uint32_t crc) { return Area({Watermark(crc)}, 5); }), false},
        // No watermark entry.
        CheckCase{"NoArea", Ext([](uint32_t) { return std::vector<uint8_t>{}; }), true},
        CheckCase{"ExtSizeBelowAreaHead",
                  Ext([](uint32_t crc) { return Resized(Area({Watermark(crc)}), 5); }), true},
        CheckCase{"CountZero", Ext([](uint32_t crc) { return Area({Watermark(crc)}, 0); }), true},
        CheckCase{"CountStopsBeforeWatermark", Ext([](uint32_t crc) {
                    return Area({Other(1, 2), Watermark(crc)}, 1);
                  }),
                  true},
        CheckCase{"OnlyOtherEntries", Ext([](uint32_t) { return Area({Other(1, 8)}); }), true},
        CheckCase{"MagicNotM", Ext([](uint32_t crc) { return Area({Watermark(crc)}); }), true, 'M'},
        // The walk cannot reach the watermark.
        CheckCase{"CountNamesMissingEntry", Ext([](uint32_t) { return Area({Other(1, 2)}, 2); }),
                  true},
        CheckCase{"EntryHeadDoesNotFit",
                  Ext([](uint32_t) { return Resized(Area({Other(1, 2)}, 2), 6 + 8 + 5); }), true},
        CheckCase{"EntryLengthZero", Ext([](uint32_t crc) {
                    return Area({WithLength(Other(1, 2), 0), Watermark(crc)});
                  }),
                  true},
        CheckCase{"EntryLengthBelowHead", Ext([](uint32_t crc) {
                    return Area({WithLength(Other(1, 2), 5), Watermark(crc)});
                  }),
                  true},
        CheckCase{"EntryPastArea", Ext([](uint32_t crc) {
                    return Area({WithLength(Other(1, 2), 1000), Watermark(crc)});
                  }),
                  true},
        // The watermark entry itself.
        CheckCase{"WatermarkLengthZero",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, 0)}); }), true},
        CheckCase{"WatermarkLengthOfHeadOnly",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, 6)}); }), true},
        CheckCase{"WatermarkLength13", Ext([](uint32_t crc) { return Area({Watermark(crc, 13)}); }),
                  true},
        CheckCase{"WatermarkLength15InsideArea",
                  Ext([](uint32_t crc) { return Resized(Area({Watermark(crc, 15)}), 6 + 15); }),
                  true},
        CheckCase{"WatermarkLengthPastArea",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, 100)}); }), true},
        CheckCase{"WatermarkCutShortByExtSize",
                  Ext([](uint32_t crc) { return Resized(Area({Watermark(crc)}), 6 + 13); }), true},
        CheckCase{"WatermarkHeadCutShortByExtSize",
                  Ext([](uint32_t crc) { return Resized(Area({Watermark(crc)}), 6 + 4); }), true},
        CheckCase{"AlgorithmZero",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, EntrySize, 0)}); }), true},
        CheckCase{"AlgorithmTwo",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, EntrySize, 2)}); }), true},
        CheckCase{"AlgorithmFF",
                  Ext([](uint32_t crc) { return Area({Watermark(crc, EntrySize, 0xFF)}); }), true},
        CheckCase{"ReservedByteSet", Ext([](uint32_t crc) {
                    return Area({Watermark(crc, EntrySize, AlgorithmCrc32c, 1)});
                  }),
                  true},
        CheckCase{"CrcOfAnotherRecord",
                  Ext([](uint32_t) { return Area({Watermark(ExpectedCrc(50, 2))}); }), true},
        CheckCase{"FirstOfTwoWatermarksWrong", Ext([](uint32_t crc) {
                    return Area({Watermark(~crc), Watermark(crc)});
                  }),
                  true}),
    CaseName());

TEST_F(WatermarkerTest, IsDamaged_Passes_WhenHostAppendsAnEntryAfterStamping) {
  RecordBlock stamped = MakeRecord(30, Area({Other(4, 2)}), EntrySize);
  ASSERT_EQ(StampWatermark(stamped.get(), stamped.Size()), ResultOk);

  // The same record with one more entry behind the watermark.
  const Entry extra = Other(5, 3);
  RecordBlock grown(stamped.Size() + extra.length);
  std::copy(stamped.Bytes(), stamped.Bytes() + stamped.Size(), grown.Bytes());
  std::vector<uint8_t> tail = Area({extra});
  std::copy(tail.begin() + StreamExtAreaHeadSize, tail.end(), grown.Bytes() + stamped.Size());
  grown.get()->extSize += extra.length;
  StreamExtArea(grown.get())[0] = 3;

  EXPECT_EQ(IsDamaged(grown), 0);
}

TEST_F(WatermarkerTest, IsDamaged_GivesTheSameAnswers_FromManyThreadsAtOnce) {
  // In its own process (one per test case) this is also the first use of the
  // CRC, whose path is chosen on first use.
  RecordBlock good = MakeRecord(300, {}, WatermarkExtSize);
  ASSERT_EQ(StampWatermark(good.get(), good.Size()), ResultOk);
  RecordBlock bad = MakeRecord(300, Area({Watermark(ExpectedCrc(300) ^ 1)}));

  constexpr int threadCount = 8;
  constexpr int rounds = 200;
  VantuTest::Rendezvous start(threadCount);
  std::vector<int> wrong(threadCount, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      RecordBlock own = MakeRecord(100 + t, {}, WatermarkExtSize, t);
      start.ArriveAndWait();
      if (StampWatermark(own.get(), own.Size()) != ResultOk) ++wrong[t];
      for (int i = 0; i < rounds; ++i) {
        if (IsDamaged(good) != 0) ++wrong[t];
        if (IsDamaged(bad) == 0) ++wrong[t];
        if (IsDamaged(own) != 0) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(threadCount, 0));
}

}  // namespace
}  // namespace Vantu
