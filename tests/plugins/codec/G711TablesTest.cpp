// The G.711 tables against the standard's quantisation, the loop that
// applies them, and every expansion this processor runs against the tables.
#include "G711Tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vantu::G711ALawTable;
using Vantu::G711Expansion;
using Vantu::G711Law;
using Vantu::G711MuLawTable;

// G.711 describes each law by its segments: each segment is 16 equal
// quantisation intervals, and the decoder yields the midpoint of the
// interval that the code names. These are that description in the
// standard's own units, scaled to 16 bits.

// mu-law, all bits of the code inverted on the line. Segment s starts at
// 2^(s+5) - 33 with intervals of 2^(s+1) (the first interval of segment 0 is
// centred on 0); bit 7 of the inverted code set means negative. Scale 4.
int MuLawByIntervals(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int segment = (u >> 4) & 7;
  const int interval = u & 15;
  const int width = 2 << segment;
  const int start = (32 << segment) - 33;
  const int value = start + interval * width + width / 2;
  return 4 * ((u & 0x80) ? -value : value);
}

// A-law, the even bits inverted on the line. Segment 0 starts at 0 and
// segment s > 0 at 2^(s+4); segments 0 and 1 have intervals of 2, segment s
// > 1 of 2^s; bit 7 set means positive. Scale 8.
int ALawByIntervals(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  const int interval = a & 15;
  const int width = segment == 0 ? 2 : 1 << segment;
  const int start = segment == 0 ? 0 : 16 << segment;
  const int value = start + interval * width + width / 2;
  return 8 * ((a & 0x80) ? value : -value);
}

int16_t At(const std::array<uint16_t, 256>& table, int code) {
  return static_cast<int16_t>(table[static_cast<size_t>(code)]);
}

TEST(G711Tables, MuLaw_MatchesTheStandardsIntervals_ForAll256Codes) {
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(MuLawByIntervals(static_cast<uint8_t>(code)), At(G711MuLawTable, code))
        << "code 0x" << std::hex << code;
  }
}

TEST(G711Tables, ALaw_MatchesTheStandardsIntervals_ForAll256Codes) {
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(ALawByIntervals(static_cast<uint8_t>(code)), At(G711ALawTable, code))
        << "code 0x" << std::hex << code;
  }
}

// Values that the standard's tables print, independent of any formula:
// the ends of the range and the smallest steps around zero.
struct Anchor {
  const char* law;
  int code;
  int value;
};

TEST(G711Tables, Anchors_AreTheStandardsValues) {
  const Anchor anchors[] = {
      {"mu", 0xFF, 0},     {"mu", 0x7F, 0},      {"mu", 0xFE, 8},    {"mu", 0x7E, -8},
      {"mu", 0x80, 32124}, {"mu", 0x00, -32124}, {"mu", 0xEF, 132},  {"mu", 0xF0, 120},
      {"a", 0xD5, 8},      {"a", 0x55, -8},      {"a", 0xAA, 32256}, {"a", 0x2A, -32256},
      {"a", 0xC5, 264},    {"a", 0xDA, 248},     {"a", 0xE5, 1056},
  };
  for (const Anchor& a : anchors) {
    const auto& table = a.law[0] == 'm' ? G711MuLawTable : G711ALawTable;
    EXPECT_EQ(a.value, At(table, a.code)) << a.law << "-law code 0x" << std::hex << a.code;
  }
}

TEST(G711Tables, SignBit_MirrorsEveryMagnitude) {
  for (int code = 0; code < 128; ++code) {
    EXPECT_EQ(At(G711MuLawTable, code), -At(G711MuLawTable, code | 0x80)) << code;
    EXPECT_EQ(At(G711ALawTable, code), -At(G711ALawTable, code | 0x80)) << code;
  }
}

// The loop writes exactly 2 * count bytes, little-endian, at any alignment,
// whatever the remainder of the unrolled part.
TEST(G711Tables, Expand_WritesEachSampleAndNothingBeyond_AtOddOffsets) {
  constexpr uint8_t Guard = 0xA5;
  for (const auto* table : {&G711MuLawTable, &G711ALawTable}) {
    for (size_t count = 0; count <= 67; ++count) {
      std::vector<uint8_t> in(count);
      for (size_t i = 0; i < count; ++i) in[i] = static_cast<uint8_t>(i * 37 + count);
      std::vector<uint8_t> out(1 + 2 * count + 16, Guard);
      Vantu::ExpandG711(*table, in.data(), count, out.data() + 1);
      ASSERT_EQ(Guard, out[0]);
      for (size_t i = 0; i < count; ++i) {
        const uint16_t expected = (*table)[in[i]];
        const uint16_t got = static_cast<uint16_t>(out[1 + 2 * i] | (out[2 + 2 * i] << 8));
        ASSERT_EQ(expected, got) << "count " << count << " sample " << i;
      }
      for (size_t i = 1 + 2 * count; i < out.size(); ++i) {
        ASSERT_EQ(Guard, out[i]) << "count " << count << " wrote past the end";
      }
    }
  }
}

struct LawCase {
  const char* name;
  G711Law law;
  const std::array<uint16_t, 256>* table;
};

constexpr LawCase Laws[] = {{"mu", G711Law::MuLaw, &G711MuLawTable},
                            {"A", G711Law::ALaw, &G711ALawTable}};

uint16_t SampleAt(const std::vector<uint8_t>& out, size_t at) {
  return static_cast<uint16_t>(out[at] | (out[at + 1] << 8));
}

class G711ExpansionTest : public ::testing::TestWithParam<G711Expansion> {};

// Every code at every position of a 32-code block, so that each lane of
// each vector width sees all 256 codes: block k holds code (i + k) % 256 at
// position i, over 32 blocks of 256 codes.
TEST_P(G711ExpansionTest, EveryCodeInEveryLane_IsTheTablesValue) {
  std::vector<uint8_t> in(256 * 32);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + i / 256);
  for (const LawCase& law : Laws) {
    std::vector<uint8_t> out(2 * in.size());
    GetParam().For(law.law)(in.data(), in.size(), out.data());
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ((*law.table)[in[i]], SampleAt(out, 2 * i))
          << law.name << "-law code 0x" << std::hex << int{in[i]} << std::dec << " at " << i;
    }
  }
}

// Each count up to past four 32-code blocks and a few past powers of two,
// the codes and samples at every offset from a 32-byte boundary: exactly
// 2 * count bytes are written, each sample the table's.
TEST_P(G711ExpansionTest, AnyCountAndAlignment_WritesEachSampleAndNothingBeyond) {
  constexpr uint8_t Guard = 0xA5;
  constexpr size_t Margin = 64;
  std::vector<size_t> counts;
  for (size_t count = 0; count <= 130; ++count) counts.push_back(count);
  for (size_t count : {255, 256, 257, 511, 1000, 16001}) counts.push_back(count);
  for (const LawCase& law : Laws) {
    for (const size_t count : counts) {
      for (const size_t offset : {0, 1, 2, 3, 15, 16, 31}) {
        std::vector<uint8_t> in(count + offset);
        for (size_t i = 0; i < count; ++i) in[offset + i] = static_cast<uint8_t>(i * 37 + count);
        std::vector<uint8_t> out(offset + 2 * count + Margin, Guard);
        GetParam().For(law.law)(in.data() + offset, count, out.data() + offset);
        const std::string where = std::string(law.name) + "-law, count " + std::to_string(count) +
                                  ", offset " + std::to_string(offset);
        for (size_t i = 0; i < offset; ++i) ASSERT_EQ(Guard, out[i]) << where << ": before";
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ((*law.table)[in[offset + i]], SampleAt(out, offset + 2 * i))
              << where << ", sample " << i;
        }
        for (size_t i = offset + 2 * count; i < out.size(); ++i) {
          ASSERT_EQ(Guard, out[i]) << where << ": wrote past the end";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runnable, G711ExpansionTest,
                         ::testing::ValuesIn(Vantu::G711Expansions().begin(),
                                             Vantu::G711Expansions().end()),
                         [](const ::testing::TestParamInfo<G711Expansion>& param) {
                           return std::string(param.param.name);
                         });

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The decoder takes the fastest expansion: on a processor with SSSE3 it must
// not be left with the table loop by a failed look at the processor.
TEST(G711Expansions, WithSsse3_TheFastestIsAVectorLoop) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "the processor has no SSSE3";
  EXPECT_STRNE("table", Vantu::FastestG711Expansion().name);
}
#endif

}  // namespace
