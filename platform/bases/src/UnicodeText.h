// Conversions between UTF-8 and the UTF-16 or UTF-32 of wide strings. The
// width of the code unit chooses the encoding, so one code serves a 4-byte
// wchar_t (UTF-32, here) and a 2-byte one (UTF-16, Windows), and the tests can
// run both through char16_t and char32_t on any platform.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace Vantu::Detail {

constexpr char32_t ReplacementCharacter = 0xFFFD;

// Decodes UTF-8 and calls `emit(char32_t)` for each code point. Each maximal
// part of an ill-formed sequence (a byte that cannot start a sequence, or the
// valid start of a sequence cut short) becomes one U+FFFD, as the Unicode
// standard recommends; overlong forms, surrogates and values above U+10FFFF
// are ill-formed.
template <typename Emit>
void DecodeUtf8(const std::string& text, Emit emit) {
  const std::string::size_type n = text.size();
  std::string::size_type i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
      emit(static_cast<char32_t>(lead));
      continue;
    }
    int trail = 0;
    char32_t cp = 0;
    // The range of the first trail byte; the others are always 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      emit(ReplacementCharacter);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < trail; ++k) {
      const auto byte = i < n ? static_cast<unsigned char>(text[i]) : 0;
      if (i >= n || byte < low || byte > high) {
        // The offending byte is not consumed: it may start the next sequence.
        complete = false;
        break;
      }
      cp = (cp << 6) | (byte & 0x3F);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    emit(complete ? cp : ReplacementCharacter);
  }
}

// Appends the UTF-8 form of a valid code point (not a surrogate, at most
// U+10FFFF).
inline void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-8 to UTF-16 (2-byte units) or UTF-32 (4-byte units).
template <typename Char>
std::basic_string<Char> Utf8ToUnits(const std::string& text) {
  static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32 code units");
  std::basic_string<Char> out;
  out.reserve(text.size());
  DecodeUtf8(text, [&out](char32_t cp) {
    if (sizeof(Char) == 2 && cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<Char>(0xD800 + (cp >> 10));
      out += static_cast<Char>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<Char>(cp);
    }
  });
  return out;
}

// UTF-16 or UTF-32 to UTF-8. A lone surrogate, and in UTF-32 a value above
// U+10FFFF (or a negative one, wchar_t being signed here), becomes U+FFFD.
template <typename Char>
std::string UnitsToUtf8(const std::basic_string<Char>& text) {
  static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32 code units");
  using Unit = std::make_unsigned_t<Char>;
  std::string out;
  out.reserve(text.size());
  const typename std::basic_string<Char>::size_type n = text.size();
  for (typename std::basic_string<Char>::size_type i = 0; i < n; ++i) {
    char32_t cp = static_cast<Unit>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool pair = sizeof(Char) == 2 && cp <= 0xDBFF && i + 1 < n &&
                        static_cast<Unit>(text[i + 1]) >= 0xDC00 &&
                        static_cast<Unit>(text[i + 1]) <= 0xDFFF;
      if (pair) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<Unit>(text[i + 1]) - 0xDC00);
        ++i;
      } else {
        cp = ReplacementCharacter;
      }
    } else if (cp > 0x10FFFF) {
      cp = ReplacementCharacter;
    }
    EncodeUtf8(cp, out);
  }
  return out;
}

}  // namespace Vantu::Detail
