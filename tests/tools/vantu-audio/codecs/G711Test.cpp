#include "codecs/G711.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace Vantu::Tool {
namespace {

// The decoders of the recommendation, written out here from its segment
// tables: the encoder is checked against them, not against itself.
int DecodeMuLaw(uint8_t code) {
  const int u = ~code & 0xFF;
  const int segment = (u >> 4) & 7;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

int DecodeALaw(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  int magnitude = (a & 0x0F) << 4;
  magnitude += segment == 0 ? 8 : 0x108;
  if (segment > 1) magnitude <<= segment - 1;
  return (a & 0x80) ? magnitude : -magnitude;
}

// Half the distance between neighbouring levels in the segment of `value`,
// plus what the input truncation to 14 (µ-law) or 13 (A-law) bits loses.
int MuLawTolerance(int value) {
  const int magnitude = std::min(std::abs(value), 32124);
  int segment = 0;
  while (segment < 7 && magnitude + 0x84 >= (0x100 << segment)) ++segment;
  return (8 << segment) / 2 + 4;
}

int ALawTolerance(int value) {
  const int magnitude = std::min(std::abs(value), 32256);
  int segment = 0;
  // Segments 0 and 1 share the step of 16; from there it doubles.
  while (segment < 6 && magnitude >= (0x200 << segment)) ++segment;
  return (16 << segment) / 2 + 8;
}

TEST(G711Test, EveryCode_SurvivesDecodeThenEncode) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const auto c = static_cast<uint8_t>(code);
    // µ-law has two zeros; the encoder writes positive zero (0xFF).
    const uint8_t mu = c == 0x7F ? 0xFF : c;
    EXPECT_EQ(EncodeMuLaw(static_cast<int16_t>(DecodeMuLaw(c))), mu);
    EXPECT_EQ(EncodeALaw(static_cast<int16_t>(DecodeALaw(c))), c);
  }
}

TEST(G711Test, EverySample_EncodesToANearLevel_Monotonically) {
  int previousMu = -40000;
  int previousA = -40000;
  for (int x = -32768; x <= 32767; ++x) {
    const auto sample = static_cast<int16_t>(x);
    const int mu = DecodeMuLaw(EncodeMuLaw(sample));
    const int a = DecodeALaw(EncodeALaw(sample));
    // Beyond the largest level the value saturates at it.
    ASSERT_LE(std::abs(mu - std::clamp(x, -32124, 32124)), MuLawTolerance(x)) << x;
    ASSERT_LE(std::abs(a - std::clamp(x, -32256, 32256)), ALawTolerance(x)) << x;
    ASSERT_GE(mu, previousMu) << x;
    ASSERT_GE(a, previousA) << x;
    previousMu = mu;
    previousA = a;
  }
}

TEST(G711Test, KnownCodes) {
  struct Case {
    int16_t sample;
    uint8_t mu;
    uint8_t a;
  };
  const Case cases[] = {
      {0, 0xFF, 0xD5},      {-1, 0x7F, 0x55},   {32767, 0x80, 0xAA},
      {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(EncodeMuLaw(c.sample), c.mu);
    EXPECT_EQ(EncodeALaw(c.sample), c.a);
  }
}

}  // namespace
}  // namespace Vantu::Tool
