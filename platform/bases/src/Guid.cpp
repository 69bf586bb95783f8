/*
 * Converts a Guid to and from its braced text form, printing upper-case hex and accepting either
 * case. Narrow and wide input share one parser, and the wide output is the narrow one widened.
 */
#include <Vantu/Guid.h>

#include <cstdio>

namespace Vantu {

namespace {

int HexValue(unsigned int c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters.
template <typename String>
int Parse(const String& text, Guid& out) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return 0;
  uint8_t nibbles[32];
  size_t n = 0;
  for (size_t i = 1; i < 37; ++i) {
    // A negative char becomes a huge unsigned value, which HexValue rejects.
    const auto c = static_cast<unsigned int>(text[i]);
    // Four of the 36 inner positions are hyphens, so the other 32 fill nibbles exactly.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return 0;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return 0;
    nibbles[n++] = static_cast<uint8_t>(v);
  }
  auto take = [&nibbles](size_t from, size_t digits) {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  Guid g;
  g.Data1 = static_cast<uint32_t>(take(0, 8));
  g.Data2 = static_cast<uint16_t>(take(8, 4));
  g.Data3 = static_cast<uint16_t>(take(12, 4));
  // Two digits per byte: i = 1 reads nibbles 18 and 19, so A and 5 give 0xA5.
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  // The failing returns all come earlier, so rejected text leaves out unchanged.
  out = g;
  return 1;
}

}  // namespace

int Guid::FromString(const std::string& text, Guid& out) { return Parse(text, out); }

int Guid::FromString(const std::wstring& text, Guid& out) { return Parse(text, out); }

std::string Guid::ToString() const {
  // 38 characters plus the terminating null.
  char buffer[39];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned int>(Data1), static_cast<unsigned int>(Data2),
                static_cast<unsigned int>(Data3), Data4[0], Data4[1], Data4[2], Data4[3], Data4[4],
                Data4[5], Data4[6], Data4[7]);
  return buffer;
}

std::wstring Guid::ToWString() const {
  const std::string narrow = ToString();
  // Braces, hyphens and hex digits widen one char at a time without decoding.
  return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace Vantu
