#include "Crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Vantu {
namespace {

// Bit-at-a-time CRC-32C, the definition itself: the oracle for the two fast
// paths on data that no published vector covers.
uint32_t ReferenceCrc32c(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78 : 0);
  }
  return ~crc;
}

// `size` bytes at `offset` into a block that ends exactly where they end, so
// that AddressSanitizer reports a path that reads one byte too far.
class Chunk {
 public:
  Chunk(size_t offset, size_t size, std::mt19937& random)
      : offset_(offset), size_(size), block_(new uint8_t[offset + size]) {
    for (size_t i = 0; i < offset + size; ++i) block_[i] = static_cast<uint8_t>(random());
  }
  const uint8_t* data() const { return block_.get() + offset_; }
  size_t size() const { return size_; }

 private:
  size_t offset_;
  size_t size_;
  std::unique_ptr<uint8_t[]> block_;
};

struct Crc32cPath {
  const char* name;
  uint32_t (*extend)(uint32_t, const void*, size_t);
};

// The dispatching entry point and both paths. The hardware path is left out
// where this CPU cannot run it.
std::vector<Crc32cPath> AvailablePaths() {
  std::vector<Crc32cPath> paths = {{"dispatch", Crc32cExtend}, {"portable", Crc32cExtendPortable}};
  if (IsCrc32cHardwareAvailable()) paths.push_back({"hardware", Crc32cExtendHardware});
  return paths;
}

struct KnownVector {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t crc;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Ramp(bool ascending) {
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(ascending ? i : 31 - i);
  return bytes;
}

// The check value of the Castagnoli CRC and the iSCSI test vectors (RFC 3720,
// B.4), whose 48-byte PDU exercises several 8-byte steps and a tail.
const std::vector<KnownVector>& KnownVectors() {
  static const std::vector<KnownVector> vectors = {
      {"empty", {}, 0x00000000},
      {"a", Bytes("a"), 0xC1D04330},
      {"check value", Bytes("123456789"), 0xE3069283},
      {"32 zeros", std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
      {"32 ones", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
      {"32 ascending", Ramp(true), 0x46DD794E},
      {"32 descending", Ramp(false), 0x113FDB5C},
      {"iSCSI read PDU",
       {0x01, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
        0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18, 0x28, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       0xD9963A56},
  };
  return vectors;
}

TEST(Crc32cTest, EveryPath_MatchesPublishedVectors) {
  for (const Crc32cPath& path : AvailablePaths()) {
    for (const KnownVector& vector : KnownVectors()) {
      SCOPED_TRACE(std::string(path.name) + ": " + vector.name);
      // Copied into a block of its exact size: no path may read past it.
      std::unique_ptr<uint8_t[]> block(new uint8_t[vector.bytes.size()]);
      std::copy(vector.bytes.begin(), vector.bytes.end(), block.get());
      EXPECT_EQ(path.extend(0, block.get(), vector.bytes.size()), vector.crc);
      EXPECT_EQ(ReferenceCrc32c(block.get(), vector.bytes.size()), vector.crc);
    }
  }
}

TEST(Crc32cTest, EveryPath_MatchesReference_AtRandomLengthsAndAlignments) {
  std::mt19937 random(20240611);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);  // every tail and head length
  for (int i = 0; i < 200; ++i) lengths.push_back(random() % 5000);
  lengths.push_back(1 << 20);
  for (const Crc32cPath& path : AvailablePaths()) {
    for (size_t length : lengths) {
      const Chunk chunk(random() % 16, length, random);
      SCOPED_TRACE(std::string(path.name) + ": length " + std::to_string(length));
      EXPECT_EQ(path.extend(0, chunk.data(), chunk.size()),
                ReferenceCrc32c(chunk.data(), chunk.size()));
    }
  }
}

TEST(Crc32cTest, HardwareAndPortable_Agree_AtRandomLengthsAndAlignments) {
  if (!IsCrc32cHardwareAvailable()) GTEST_SKIP() << "this CPU has no SSE4.2";
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const size_t length = random() % 2048;
    const Chunk chunk(random() % 16, length, random);
    const uint32_t seed = random();  // a CRC of some earlier bytes
    SCOPED_TRACE("length " + std::to_string(length));
    EXPECT_EQ(Crc32cExtendHardware(seed, chunk.data(), chunk.size()),
              Crc32cExtendPortable(seed, chunk.data(), chunk.size()));
  }
}

TEST(Crc32cTest, Extend_OfTwoParts_EqualsCrcOfWhole_AtEverySplit) {
  std::mt19937 random(3);
  const Chunk whole(0, 100, random);
  const uint32_t expected = ReferenceCrc32c(whole.data(), whole.size());
  for (const Crc32cPath& path : AvailablePaths()) {
    for (size_t split = 0; split <= whole.size(); ++split) {
      SCOPED_TRACE(std::string(path.name) + ": split " + std::to_string(split));
      const uint32_t first = path.extend(0, whole.data(), split);
      EXPECT_EQ(path.extend(first, whole.data() + split, whole.size() - split), expected);
    }
  }
}

}  // namespace
}  // namespace Vantu
