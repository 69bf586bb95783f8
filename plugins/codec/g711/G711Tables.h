// G.711 expansion: the 256-entry tables of mu-law and A-law, the loop that
// applies them, and the vector loops that compute the same values on x86-64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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
// The portable way, and the reference of the expanders below.
void ExpandG711(const std::array<uint16_t, 256>& table, const uint8_t* in, size_t count,
                uint8_t* out);

enum class G711Law { MuLaw, ALaw };

// Expands the codes of one law exactly as ExpandG711 does with that law's
// table, with the same contract.
using G711Expander = void (*)(const uint8_t* in, size_t count, uint8_t* out);

// One way of expanding both laws.
struct G711Expansion {
  const char* name;
  G711Expander muLaw;
  G711Expander aLaw;

  G711Expander For(G711Law law) const { return law == G711Law::MuLaw ? muLaw : aLaw; }
};

// Every expansion of this build that the processor runs, from the slowest
// (the table loop, always present) to the fastest; the processor is asked
// once per process. Any thread.
std::span<const G711Expansion> G711Expansions();

// The last of G711Expansions. Any thread.
const G711Expansion& FastestG711Expansion();

}  // namespace Vantu
