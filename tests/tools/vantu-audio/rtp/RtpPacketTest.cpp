#include "rtp/RtpPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace Vantu::Tool {
namespace {

// The parts of a packet to build; the builder writes them as RFC 3550 lays
// them out, so that a test can break exactly one thing.
struct PacketParts {
  uint8_t version = 2;
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0x1234;
  uint32_t timestamp = 0x89ABCDEF;
  uint32_t ssrc = 0xDEADBEEF;
  std::vector<uint32_t> csrc;
  bool extension = false;
  uint16_t extensionProfile = 0xBEDE;
  std::vector<uint8_t> extensionData;  // a multiple of 4 bytes
  std::vector<uint8_t> payload;
  uint8_t padding = 0;  // bytes of padding, the count byte included; 0: none
};

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

std::vector<uint8_t> Build(const PacketParts& p) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(p.version << 6 | (p.padding ? 0x20 : 0) |
                                     (p.extension ? 0x10 : 0) | (p.csrc.size() & 0x0F)));
  out.push_back(static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.payloadType & 0x7F)));
  PutBe16(out, p.sequence);
  PutBe32(out, p.timestamp);
  PutBe32(out, p.ssrc);
  for (uint32_t c : p.csrc) PutBe32(out, c);
  if (p.extension) {
    PutBe16(out, p.extensionProfile);
    PutBe16(out, static_cast<uint16_t>(p.extensionData.size() / 4));
    out.insert(out.end(), p.extensionData.begin(), p.extensionData.end());
  }
  out.insert(out.end(), p.payload.begin(), p.payload.end());
  if (p.padding) {
    for (int i = 0; i + 1 < p.padding; ++i) out.push_back(0);
    out.push_back(p.padding);
  }
  return out;
}

TEST(RtpPacketTest, Parse_ReadsEveryField_OfValidPackets) {
  struct Case {
    const char* name;
    PacketParts parts;
  };
  PacketParts plain;
  plain.payload = {1, 2, 3, 4};
  PacketParts marked = plain;
  marked.marker = true;
  marked.payloadType = 96;
  PacketParts withCsrc = plain;
  withCsrc.csrc = {0x11111111, 0x22222222};
  PacketParts fullCsrc = plain;
  for (uint32_t i = 0; i < 15; ++i) fullCsrc.csrc.push_back(0x01010101u * (i + 1));
  PacketParts withExtension = plain;
  withExtension.extension = true;
  withExtension.extensionData = {9, 8, 7, 6, 5, 4, 3, 2};
  PacketParts emptyExtension = plain;
  emptyExtension.extension = true;
  PacketParts padded = plain;
  padded.padding = 3;
  PacketParts everything = plain;
  everything.marker = true;
  everything.payloadType = 127;
  everything.csrc = {0xCAFEF00D};
  everything.extension = true;
  everything.extensionData = {1, 2, 3, 4};
  everything.padding = 4;
  PacketParts onlyPadding;
  onlyPadding.padding = 5;  // legal: the whole payload is padding

  const Case cases[] = {{"plain", plain},
                        {"marker and dynamic type", marked},
                        {"two CSRCs", withCsrc},
                        {"fifteen CSRCs", fullCsrc},
                        {"extension", withExtension},
                        {"empty extension", emptyExtension},
                        {"padding", padded},
                        {"everything", everything},
                        {"payload all padding", onlyPadding}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Build(c.parts);
    RtpPacket packet;
    ASSERT_EQ(ParseRtpPacket(bytes, packet), RtpError::None);
    EXPECT_EQ(packet.marker, c.parts.marker);
    EXPECT_EQ(packet.payloadType, c.parts.payloadType);
    EXPECT_EQ(packet.sequence, c.parts.sequence);
    EXPECT_EQ(packet.timestamp, c.parts.timestamp);
    EXPECT_EQ(packet.ssrc, c.parts.ssrc);
    ASSERT_EQ(packet.csrcCount, c.parts.csrc.size());
    for (size_t i = 0; i < c.parts.csrc.size(); ++i) EXPECT_EQ(packet.csrc[i], c.parts.csrc[i]);
    EXPECT_EQ(packet.hasExtension, c.parts.extension);
    if (c.parts.extension) {
      EXPECT_EQ(packet.extensionProfile, c.parts.extensionProfile);
      EXPECT_EQ(std::vector<uint8_t>(packet.extension.begin(), packet.extension.end()),
                c.parts.extensionData);
    }
    EXPECT_EQ(packet.padding, c.parts.padding != 0);
    EXPECT_EQ(std::vector<uint8_t>(packet.payload.begin(), packet.payload.end()), c.parts.payload);
  }
}

// Every prefix of a packet with two CSRCs, an 8-byte extension and a
// 10-byte payload: the error names the first part that does not fit, and
// prefixes that cut only the payload are valid packets with less payload.
TEST(RtpPacketTest, Parse_NamesWhatIsCut_ForEveryTruncation) {
  PacketParts parts;
  parts.csrc = {1, 2};
  parts.extension = true;
  parts.extensionData = {1, 2, 3, 4, 5, 6, 7, 8};
  parts.payload = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> full = Build(parts);
  ASSERT_EQ(full.size(), 12u + 8 + 4 + 8 + 10);
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
    RtpPacket packet;
    const RtpError error = ParseRtpPacket(cut, packet);
    if (length < 12) {
      EXPECT_EQ(error, RtpError::TooShort);
    } else if (length < 20) {
      EXPECT_EQ(error, RtpError::CsrcPastEnd);
    } else if (length < 32) {
      EXPECT_EQ(error, RtpError::ExtensionPastEnd);
    } else {
      ASSERT_EQ(error, RtpError::None);
      EXPECT_EQ(packet.payload.size(), length - 32);
    }
  }
}

TEST(RtpPacketTest, Parse_RefusesMalformedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    RtpError expected;
  };
  PacketParts base;
  base.payload = {1, 2, 3, 4};
  std::vector<Case> cases;
  for (uint8_t version : {0, 1, 3}) {
    PacketParts p = base;
    p.version = version;
    cases.push_back({"wrong version", Build(p), RtpError::BadVersion});
  }
  {
    // The count says 3 CSRCs; the packet holds 2 and no payload.
    PacketParts p;
    p.csrc = {1, 2};
    std::vector<uint8_t> bytes = Build(p);
    bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | 3);
    cases.push_back({"CSRC count past the end", bytes, RtpError::CsrcPastEnd});
  }
  {
    // The extension bit is set but the packet ends after the header.
    PacketParts p;
    std::vector<uint8_t> bytes = Build(p);
    bytes[0] |= 0x10;
    cases.push_back({"extension head missing", bytes, RtpError::ExtensionPastEnd});
  }
  {
    // The extension length claims 3 words; 2 follow.
    PacketParts p;
    p.extension = true;
    p.extensionData = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> bytes = Build(p);
    bytes[15] = 3;
    cases.push_back({"extension length past the end", bytes, RtpError::ExtensionPastEnd});
  }
  {
    PacketParts p = base;
    p.padding = 1;
    std::vector<uint8_t> bytes = Build(p);
    bytes.back() = 0;
    cases.push_back({"padding count 0", bytes, RtpError::BadPadding});
  }
  {
    // 4 payload bytes plus the count byte: 5 may go, 6 would eat the header.
    PacketParts p = base;
    p.padding = 1;
    std::vector<uint8_t> bytes = Build(p);
    bytes.back() = 6;
    cases.push_back({"padding longer than the payload", bytes, RtpError::BadPadding});
  }
  {
    // Padding bit set on a packet that ends right after its extension.
    PacketParts p;
    p.extension = true;
    p.extensionData = {0, 0, 0, 1};
    std::vector<uint8_t> bytes = Build(p);
    bytes[0] |= 0x20;
    cases.push_back({"padding bit without room for padding", bytes, RtpError::BadPadding});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPacket packet;
    EXPECT_EQ(ParseRtpPacket(c.bytes, packet), c.expected);
  }
}

// Random datagrams, half of them with the version bits made right so that
// the parser goes past the first check: whatever the bytes, it either
// refuses the datagram or returns views that lie inside it and add up to it.
// Run under AddressSanitizer, a read past the end also fails the test.
TEST(RtpPacketTest, Parse_StaysInsideRandomDatagrams) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> lengthOf(0, 96);
  std::uniform_int_distribution<int> byteOf(0, 255);
  size_t valid = 0;
  for (int i = 0; i < 20000; ++i) {
    // A heap block of the exact size, so that any overread is out of bounds.
    const auto length = static_cast<size_t>(lengthOf(random));
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length == 0 ? 1 : length]);
    for (size_t j = 0; j < length; ++j) bytes[j] = static_cast<uint8_t>(byteOf(random));
    if (length > 0 && i % 2 == 0) bytes[0] = static_cast<uint8_t>((bytes[0] & 0x3F) | 0x80);
    const std::span<const uint8_t> datagram(bytes.get(), length);
    RtpPacket packet;
    if (ParseRtpPacket(datagram, packet) != RtpError::None) continue;
    ++valid;
    const uint8_t* begin = datagram.data();
    const uint8_t* end = begin + length;
    ASSERT_GE(packet.payload.data(), begin + 12 + 4 * size_t{packet.csrcCount});
    ASSERT_LE(packet.payload.data() + packet.payload.size(), end);
    size_t header = 12 + 4 * size_t{packet.csrcCount};
    if (packet.hasExtension) {
      ASSERT_EQ(packet.extension.data(), begin + header + 4);
      header += 4 + packet.extension.size();
    }
    const size_t padding = packet.padding ? end[-1] : 0;
    ASSERT_EQ(header + packet.payload.size() + padding, length);
  }
  // The seed gives a good share of packets that parse; a parser that
  // refused everything would pass the checks above vacuously.
  EXPECT_GT(valid, 1000u);
}

}  // namespace
}  // namespace Vantu::Tool
