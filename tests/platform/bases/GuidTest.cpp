#include <Vantu/Guid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vantu::Guid;

using Bytes = std::array<uint8_t, 16>;

Guid FromBytes(const Bytes& bytes) {
  Guid g;
  std::memcpy(&g, bytes.data(), sizeof g);
  return g;
}

Bytes ToBytes(const Guid& g) {
  Bytes bytes;
  std::memcpy(bytes.data(), &g, sizeof g);
  return bytes;
}

// A value that no successful parse in these tests produces, to see that a
// failed parse leaves its output alone.
const Guid Untouched = FromBytes({0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                  0xA5, 0xA5, 0xA5, 0xA5, 0xA5});

TEST(GuidTest, FromString_StoresDataFieldsLittleEndian_AndData4ByteByByte) {
  Guid g = Untouched;
  ASSERT_EQ(Guid::FromString(std::string("{E4069A28-BB6E-4776-AF24-163DC7802B7F}"), g), 1);
  const Bytes expected = {0x28, 0x9A, 0x06, 0xE4, 0x6E, 0xBB, 0x76, 0x47,
                          0xAF, 0x24, 0x16, 0x3D, 0xC7, 0x80, 0x2B, 0x7F};
  EXPECT_EQ(ToBytes(g), expected);
  EXPECT_EQ(g.Data1, 0xE4069A28u);
  EXPECT_EQ(g.Data2, 0xBB6Eu);
  EXPECT_EQ(g.Data3, 0x4776u);
}

struct TextCase {
  const char* text;       // accepted input
  const char* canonical;  // what ToString gives back
};

TEST(GuidTest, TextRoundTrips_InBothCharacterWidths) {
  const std::vector<TextCase> cases = {
      {"{E4069A28-BB6E-4776-AF24-163DC7802B7F}", "{E4069A28-BB6E-4776-AF24-163DC7802B7F}"},
      {"{e4069a28-bb6e-4776-af24-163dc7802b7f}", "{E4069A28-BB6E-4776-AF24-163DC7802B7F}"},
      {"{e4069A28-Bb6E-4776-aF24-163Dc7802B7f}", "{E4069A28-BB6E-4776-AF24-163DC7802B7F}"},
      {"{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000000}"},
      {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {"{00000001-0002-0003-0405-060708090A0B}", "{00000001-0002-0003-0405-060708090A0B}"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const std::wstring wide(text.begin(), text.end());
    Guid narrowParsed = Untouched;
    Guid wideParsed = Untouched;
    ASSERT_EQ(Guid::FromString(text, narrowParsed), 1);
    ASSERT_EQ(Guid::FromString(wide, wideParsed), 1);
    EXPECT_EQ(ToBytes(narrowParsed), ToBytes(wideParsed));
    EXPECT_EQ(narrowParsed.ToString(), c.canonical);
    const std::string canonical = c.canonical;
    EXPECT_EQ(narrowParsed.ToWString(), std::wstring(canonical.begin(), canonical.end()));

    Guid again = Untouched;
    ASSERT_EQ(Guid::FromString(narrowParsed.ToString(), again), 1);
    EXPECT_EQ(ToBytes(again), ToBytes(narrowParsed));
  }
}

TEST(GuidTest, FromString_RejectsMalformedText_AndLeavesOutputAsItWas) {
  const std::vector<std::string> malformed = {
      "",
      "{}",
      "E4069A28-BB6E-4776-AF24-163DC7802B7F",                      // no braces
      "(E4069A28-BB6E-4776-AF24-163DC7802B7F)",                    // other brackets
      "{E4069A28-BB6E-4776-AF24-163DC7802B7F",                     // no closing brace
      "E4069A28-BB6E-4776-AF24-163DC7802B7F}",                     // no opening brace
      "{E4069A28-BB6E-4776-AF24-163DC7802B7F}x",                   // trailing text
      " {E4069A28-BB6E-4776-AF24-163DC7802B7F}",                   // leading space
      "{E4069A28-BB6E-4776-AF24-163DC7802B7}",                     // one digit short
      "{E4069A28-BB6E-4776-AF24-163DC7802B7FF}",                   // one digit more
      "{E4069A28BB6E-4776-AF24-163DC7802B7F0}",                    // dash moved
      "{E4069A2-8BB6E-4776-AF24-163DC7802B7F}",                    // dash moved
      "{E4069A28-BB6E-4776-AF24163DC7802B7F0}",                    // missing last dash
      "{E4069A28_BB6E-4776-AF24-163DC7802B7F}",                    // other separator
      "{G4069A28-BB6E-4776-AF24-163DC7802B7F}",                    // not a hex digit
      "{E4069A28-BB6E-4776-AF24-163DC7802B7g}",                    // not a hex digit, last
      "{E4069A28-BB6E-4776-AF24-163DC7802B 7}",                    // space inside
      "{+4069A28-BB6E-4776-AF24-163DC7802B7F}",                    // sign
      "{0x069A28-BB6E-4776-AF24-163DC7802B7F}",                    // prefix
      std::string("{E4069A28-BB6E-4776-AF24-163DC780\0B7F}", 38),  // NUL inside
  };
  for (const std::string& text : malformed) {
    SCOPED_TRACE(text);
    Guid g = Untouched;
    EXPECT_EQ(Guid::FromString(text, g), 0);
    EXPECT_EQ(ToBytes(g), ToBytes(Untouched));
    const std::wstring wide(text.begin(), text.end());
    EXPECT_EQ(Guid::FromString(wide, g), 0);
    EXPECT_EQ(ToBytes(g), ToBytes(Untouched));
  }
}

TEST(GuidTest, FromWideString_RejectsCharactersBeyondAsciiWhoseLowByteIsADigit) {
  // U+0141 and U+FF21 end in 0x41 ('A'), U+0130 in 0x30 ('0'), U+017B in
  // 0x7B ('{'): a parse that narrows each character first would take them.
  const std::vector<std::wstring> texts = {
      L"{\u01414069A28-BB6E-4776-AF24-163DC7802B7F}",
      L"{E4069A28-BB6E-4776-AF24-163DC7802B7\uFF21}",
      L"{E4069A28-BB6E-4776-AF24-163DC7802B7\u0130}",
      L"\u017BE4069A28-BB6E-4776-AF24-163DC7802B7F}",
      L"{E4069A28\u012DBB6E-4776-AF24-163DC7802B7F}",  // U+012D ends in '-'
  };
  for (const std::wstring& text : texts) {
    Guid g = Untouched;
    EXPECT_EQ(Guid::FromString(text, g), 0);
    EXPECT_EQ(ToBytes(g), ToBytes(Untouched));
  }
}

// Values in strictly ascending order. Neighbours differ in a way that a
// bytewise comparison of the little-endian fields or a signed comparison of
// the Data4 bytes would order the other way round.
std::vector<Guid> AscendingGuids() {
  const std::vector<const char*> texts = {
      "{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000001}",
      "{00000000-0000-0000-0000-00000000007F}",
      "{00000000-0000-0000-0000-000000000080}",  // 0x80 after 0x7F: unsigned bytes
      "{00000000-0000-0000-0000-0000000001FF}",  // earlier byte weighs more
      "{00000000-0000-0000-FF00-000000000000}", "{00000000-0000-00FF-0000-000000000000}",
      "{00000000-0000-0100-0000-000000000000}",  // Data3 0x0100 > 0x00FF
      "{00000000-00FF-FFFF-FFFF-FFFFFFFFFFFF}",
      "{00000000-0100-0000-0000-000000000000}",  // Data2 0x0100 > 0x00FF
      "{000000FF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
      "{00000100-0000-0000-0000-000000000000}",  // Data1 0x100 > 0xFF
      "{7FFFFFFF-0000-0000-0000-000000000000}",
      "{80000000-0000-0000-0000-000000000000}",  // Data1 unsigned
      "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
  };
  std::vector<Guid> guids;
  for (const char* text : texts) {
    Guid g;
    EXPECT_EQ(Guid::FromString(std::string(text), g), 1) << text;
    guids.push_back(g);
  }
  return guids;
}

TEST(GuidTest, CompareAndOperators_AgreeWithOneStrictTotalOrder) {
  const std::vector<Guid> guids = AscendingGuids();
  for (size_t i = 0; i < guids.size(); ++i) {
    for (size_t j = 0; j < guids.size(); ++j) {
      SCOPED_TRACE(guids[i].ToString() + " vs " + guids[j].ToString());
      const int c = guids[i].Compare(guids[j]);
      if (i < j) {
        EXPECT_LT(c, 0);
      } else if (i > j) {
        EXPECT_GT(c, 0);
      } else {
        EXPECT_EQ(c, 0);
      }
      EXPECT_EQ(guids[i] < guids[j], i < j);
      EXPECT_EQ(guids[i] == guids[j], i == j);
      EXPECT_EQ(guids[i] != guids[j], i != j);
    }
  }
}

TEST(GuidTest, IsNull_OnlyForAllZeroBytes) {
  EXPECT_EQ(FromBytes({}).IsNull(), 1);
  for (size_t i = 0; i < 16; ++i) {
    Bytes bytes = {};
    bytes[i] = 1;
    EXPECT_EQ(FromBytes(bytes).IsNull(), 0) << "byte " << i;
  }
}

}  // namespace
