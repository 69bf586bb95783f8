/*
 * Checks how SplitRtpPayload cuts one RTP payload into frames, and which error it returns when it
 * cannot. The AAC tests build payloads with AacPayload, split them under the spec from Aac(), and
 * compare sizes, fill bytes and sample offsets; the refusal cases are such payloads damaged by
 * hand, or raw bytes. The Opus test shows that the codec kind alone decides whether leading bytes
 * are read as AU headers.
 */
#include "RtpDepacketizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace Vantu::Tool {
namespace {

CodecSpec Aac() {
  CodecSpec s;
  s.kind = CodecKind::Aac;
  s.sampleRate = 16000;
  return s;
}

// An AAC-hbr payload: the AU-headers-length, one 16-bit header per size
// (13-bit size, 3-bit index 0), then the units, filled with their number.
std::vector<uint8_t> AacPayload(const std::vector<uint16_t>& sizes) {
  std::vector<uint8_t> p;
  const auto bits = static_cast<uint16_t>(16 * sizes.size());
  p.push_back(static_cast<uint8_t>(bits >> 8));
  p.push_back(static_cast<uint8_t>(bits));
  for (uint16_t size : sizes) {
    // The size sits above the 3 index bits, so 300 becomes 0x09 0x60, and 0x0960 >> 3 gives 300
    // back. Sizes above 8191 would lose their top bits.
    p.push_back(static_cast<uint8_t>(size >> 5));
    p.push_back(static_cast<uint8_t>(size << 3));
  }
  for (size_t i = 0; i < sizes.size(); ++i)
    p.insert(p.end(), sizes[i], static_cast<uint8_t>(i + 1));
  return p;
}

TEST(RtpDepacketizerTest, Aac_SplitsAccessUnits_1024SamplesApart) {
  const std::vector<uint8_t> payload = AacPayload({3, 300, 1});
  std::vector<PayloadFrame> frames;
  ASSERT_EQ(SplitRtpPayload(Aac(), payload, frames), PayloadError::None);
  ASSERT_EQ(frames.size(), 3u);
  const size_t sizes[] = {3, 300, 1};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].sampleOffset, static_cast<int64_t>(1024 * i));
    ASSERT_EQ(frames[i].data.size(), sizes[i]);
    for (uint8_t b : frames[i].data) ASSERT_EQ(b, i + 1);
  }
}

TEST(RtpDepacketizerTest, Aac_RefusesBrokenHeaderSections) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    PayloadError expected;
  };
  // The headers promise 4 + 4 bytes, but only 7 follow.
  std::vector<uint8_t> sizesTooLarge = AacPayload({4, 4});
  sizesTooLarge.pop_back();
  std::vector<uint8_t> oddBits = AacPayload({4});
  oddBits[1] = 12;
  std::vector<uint8_t> zeroSize = AacPayload({4, 4});
  // Bytes 4 and 5 are the second unit's header, after the length field and the first header.
  zeroSize[4] = 0;
  zeroSize[5] = 0;
  const Case cases[] = {
      {"one byte", {0x00}, PayloadError::BadAuHeaders},
      {"no headers", {0x00, 0x00, 1, 2, 3}, PayloadError::BadAuHeaders},
      {"header bits not a whole header", oddBits, PayloadError::BadAuHeaders},
      {"headers past the end", {0x00, 0x40, 0x00, 0x20}, PayloadError::BadAuHeaders},
      {"units that do not add up", sizesTooLarge, PayloadError::BadAuHeaders},
      {"a unit of size 0", zeroSize, PayloadError::BadAuHeaders},
      {"one unit longer than the packet",
       {0x00, 0x10, 0x01, 0x00, 1, 2, 3},
       PayloadError::FragmentedAu},
      {"empty", {}, PayloadError::Empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PayloadFrame> frames;
    EXPECT_EQ(SplitRtpPayload(Aac(), c.payload, frames), c.expected);
    EXPECT_TRUE(frames.empty());
  }
}

TEST(RtpDepacketizerTest, OtherFormats_AreOneFramePerPacket) {
  CodecSpec opus;
  opus.kind = CodecKind::Opus;
  const std::vector<uint8_t> payload = {0x00, 0x10, 0x01};  // would be AU headers for AAC
  std::vector<PayloadFrame> frames;
  ASSERT_EQ(SplitRtpPayload(opus, payload, frames), PayloadError::None);
  ASSERT_EQ(frames.size(), 1u);
  // Equal pointers mean the frame refers to the payload's own bytes, so the payload must outlive
  // its frames.
  EXPECT_EQ(frames[0].data.data(), payload.data());
  EXPECT_EQ(frames[0].data.size(), payload.size());
  EXPECT_EQ(SplitRtpPayload(opus, {}, frames), PayloadError::Empty);
}

}  // namespace
}  // namespace Vantu::Tool
