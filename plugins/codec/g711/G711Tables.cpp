#include "G711Tables.h"

#include <bit>
#include <cstring>

namespace Vantu {

static_assert(std::endian::native == std::endian::little,
              "samples are stored in the host's byte order, which must be little-endian");

namespace {

// mu-law: the code is transmitted with all bits inverted. Of the inverted
// code, bit 7 is the sign (set: negative), bits 4 to 6 the segment, bits 0 to
// 3 the step within it. The magnitude plus the bias 33 (132 at 16-bit scale)
// doubles from segment to segment.
constexpr uint16_t ExpandMuLaw(uint8_t code) {
  const unsigned u = static_cast<uint8_t>(~code);
  const unsigned segment = (u >> 4) & 0x07;
  const int step = static_cast<int>(u & 0x0F);
  const int magnitude = (((step << 3) + 0x84) << segment) - 0x84;
  return static_cast<uint16_t>((u & 0x80) ? -magnitude : magnitude);
}

// A-law: the even bits are transmitted inverted. Bit 7 is the sign (set:
// positive), bits 4 to 6 the segment, bits 0 to 3 the step. Segments 0 and 1
// share one step size; from segment 2 on the step doubles.
constexpr uint16_t ExpandALaw(uint8_t code) {
  const unsigned a = code ^ 0x55u;
  const unsigned segment = (a >> 4) & 0x07;
  const int step = static_cast<int>(a & 0x0F);
  const int magnitude = segment == 0 ? (step << 4) + 8 : ((step << 4) + 0x108) << (segment - 1);
  return static_cast<uint16_t>((a & 0x80) ? magnitude : -magnitude);
}

constexpr std::array<uint16_t, 256> MakeTable(uint16_t (*expand)(uint8_t)) {
  std::array<uint16_t, 256> table{};
  for (unsigned code = 0; code < 256; ++code) table[code] = expand(static_cast<uint8_t>(code));
  return table;
}

}  // namespace

constexpr std::array<uint16_t, 256> G711MuLawTable = MakeTable(ExpandMuLaw);
constexpr std::array<uint16_t, 256> G711ALawTable = MakeTable(ExpandALaw);

void ExpandG711(const std::array<uint16_t, 256>& table, const uint8_t* in, size_t count,
                uint8_t* out) {
  const uint16_t* t = table.data();
  size_t i = 0;
  // Four samples per 8-byte store; the compiler makes the memcpy one
  // unaligned store.
  for (; i + 4 <= count; i += 4) {
    const uint64_t four = uint64_t{t[in[i]]} | uint64_t{t[in[i + 1]]} << 16 |
                          uint64_t{t[in[i + 2]]} << 32 | uint64_t{t[in[i + 3]]} << 48;
    std::memcpy(out + 2 * i, &four, sizeof four);
  }
  for (; i < count; ++i) std::memcpy(out + 2 * i, &t[in[i]], sizeof(uint16_t));
}

}  // namespace Vantu
