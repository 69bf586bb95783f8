// G.711 expansion: the 256-entry tables of mu-law and A-law and the loop that
// applies them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vantu {

// Decoded values of the 256 codes, as the bit patterns of 16-bit signed
// samples: the 14-bit (mu-law) and 13-bit (A-law) linear values of ITU-T
// G.711 scaled to the 16-bit range (mu-law by 4, A-law by 8), so that a
// full-scale code decodes to +-32124 (mu-law) or +-32256 (A-law). Built at
// compile time.
extern const std::array<uint16_t, 256> G711MuLawTable;
extern const std::array<uint16_t, 256> G711ALawTable;

// Expands `count` code bytes at `in` into `count` little-endian 16-bit
// samples at `out` (2 * count bytes) through `table`. `out` may have any
// alignment; `in` and `out` must not overlap. Allocates nothing. Any thread.
void ExpandG711(const std::array<uint16_t, 256>& table, const uint8_t* in, size_t count,
                uint8_t* out);

}  // namespace Vantu
