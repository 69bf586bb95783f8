#include <Vantu/ModuleDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnicodeText.h"

namespace {

using Vantu::Detail::UnitsToUtf8;
using Vantu::Detail::Utf8ToUnits;

// Hex bytes, to make failures readable.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
    out += ' ';
  }
  return out;
}

// The wide string of the platform, from its UTF-32 or UTF-16 spelling.
std::wstring Wide(const std::u32string& utf32, const std::u16string& utf16) {
  if (sizeof(wchar_t) == 4) return std::wstring(utf32.begin(), utf32.end());
  return std::wstring(utf16.begin(), utf16.end());
}

struct RoundTrip {
  std::string utf8;
  std::u32string utf32;
  std::u16string utf16;
};

TEST(UnicodeTextTest, ValidText_RoundTripsThroughUtf32AndUtf16) {
  const std::vector<RoundTrip> cases = {
      {"", U"", u""},
      {"Plugins/Codec", U"Plugins/Codec", u"Plugins/Codec"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x7F", U"\x7F", u"\x7F"},          // last 1-byte form
      {"\xC2\x80", U"\u0080", u"\u0080"},  // first 2-byte form
      {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9", u"\u00E9t\u00E9"},
      {"\xDF\xBF", U"\u07FF", u"\u07FF"},                    // last 2-byte form
      {"\xE0\xA0\x80", U"\u0800", u"\u0800"},                // first 3-byte form
      {"\xE2\x82\xAC", U"\u20AC", u"\u20AC"},                // euro sign
      {"\xED\x9F\xBF", U"\uD7FF", u"\uD7FF"},                // just below the surrogates
      {"\xEE\x80\x80", U"\uE000", u"\uE000"},                // just above them
      {"\xEF\xBF\xBD", U"\uFFFD", u"\uFFFD"},                // the replacement itself
      {"\xEF\xBF\xBF", U"\uFFFF", u"\uFFFF"},                // last 3-byte form
      {"\xF0\x90\x80\x80", U"\U00010000", u"\xD800\xDC00"},  // first 4-byte form
      {"\xF0\x9F\x98\x80", U"\U0001F600", u"\xD83D\xDE00"},
      {"x\xF0\x9D\x84\x9Ey", U"x\U0001D11Ey", u"x\xD834\xDD1Ey"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", u"\xDBFF\xDFFF"},  // last code point
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Utf8ToUnits<char32_t>(c.utf8), c.utf32);
    EXPECT_EQ(Utf8ToUnits<char16_t>(c.utf8), c.utf16);
    EXPECT_EQ(Hex(UnitsToUtf8(c.utf32)), Hex(c.utf8));
    EXPECT_EQ(Hex(UnitsToUtf8(c.utf16)), Hex(c.utf8));
    // The exported pair, with the platform's wchar_t.
    EXPECT_EQ(Vantu::Utf8ToWide(c.utf8), Wide(c.utf32, c.utf16));
    EXPECT_EQ(Hex(Vantu::WideToUtf8(Wide(c.utf32, c.utf16))), Hex(c.utf8));
  }
}

struct BadUtf8 {
  std::string utf8;
  std::u32string decoded;  // one U+FFFD per maximal ill-formed part
};

TEST(UnicodeTextTest, InvalidUtf8_BecomesOneReplacementPerMaximalIllFormedPart) {
  const std::vector<BadUtf8> cases = {
      {"\x80", U"\uFFFD"},  // lone trail byte
      {"a\xBF"
       "b",
       U"a\uFFFDb"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},  // overlong '/': C0 never leads
      {"\xC1\xBF", U"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong 3-byte form
      {"\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong 4-byte form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate D800
      {"\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},            // surrogate DFFF
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", U"\uFFFD\uFFFD"},                      // F5..FF never lead
      {"\xFF", U"\uFFFD"},
      {"\xC3", U"\uFFFD"},  // cut short at the end
      {"\xE2\x82", U"\uFFFD"},
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xE2\x82"
       "A",
       U"\uFFFDA"},                               // cut short before ASCII
      {"\xF0\x9F\x98\xC3\xA9", U"\uFFFD\u00E9"},  // ...before a valid sequence
      {"\xE2\xE2\x82\xAC", U"\uFFFD\u20AC"},
      {"\xC3\xA9\x80\xC3\xA9", U"\u00E9\uFFFD\u00E9"},  // one extra trail byte
  };
  for (const BadUtf8& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Utf8ToUnits<char32_t>(c.utf8), c.decoded);
    std::u16string asUtf16(c.decoded.begin(), c.decoded.end());  // all in the BMP
    EXPECT_EQ(Utf8ToUnits<char16_t>(c.utf8), asUtf16);
    EXPECT_EQ(Vantu::Utf8ToWide(c.utf8), Wide(c.decoded, asUtf16));
  }
}

const std::string Replacement = "\xEF\xBF\xBD";

TEST(UnicodeTextTest, InvalidUtf16_BecomesReplacement) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"\xD800", Replacement},  // high surrogate at the end
      {u"\xDC00", Replacement},  // lone low surrogate
      {u"\xD800"
       u"A",
       Replacement + "A"},                                        // high before a non-surrogate
      {u"\xD800\xD800\xDC00", Replacement + "\xF0\x90\x80\x80"},  // two highs, one pair
      {u"\xDC00\xD800", Replacement + Replacement},               // pair in the wrong order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(UnitsToUtf8(c.utf16)), Hex(c.utf8));
  }
}

TEST(UnicodeTextTest, InvalidUtf32_BecomesReplacement) {
  struct Case {
    std::u32string utf32;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {std::u32string(1, 0xD800), Replacement},  // surrogates are no code points
      {std::u32string(1, 0xDFFF), Replacement},
      {std::u32string{0xD83D, 0xDE00}, Replacement + Replacement},  // no pairs in UTF-32
      {std::u32string(1, 0x110000), Replacement},
      {std::u32string{0xFFFFFFFF, U'a'}, Replacement + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(UnitsToUtf8(c.utf32)), Hex(c.utf8));
  }
  if (sizeof(wchar_t) == 4) {
    // wchar_t is signed here: a negative unit is no code point either.
    EXPECT_EQ(Hex(Vantu::WideToUtf8(std::wstring{static_cast<wchar_t>(-1), L'a'})),
              Hex(Replacement + "a"));
  }
}

}  // namespace
