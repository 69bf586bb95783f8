#include "G711Tables.h"

#include <bit>
#include <cstring>

// The vector loops need GCC's or clang's x86 intrinsics, target attributes
// and __builtin_cpu_supports; any other compiler or processor gets the table
// loop alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTU_G711_X86 1
#include <immintrin.h>
// GCC for 64-bit Windows keeps the stack aligned to 16 bytes only and
// cannot realign it for 32-byte vectors, which it then spills with aligned
// moves (at -O0 every local is spilled): no AVX2 loop there.
#if defined(_WIN32) && !defined(__clang__)
#define VANTU_G711_AVX2 0
#else
#define VANTU_G711_AVX2 1
#endif
#else
#define VANTU_G711_X86 0
#define VANTU_G711_AVX2 0
#endif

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

namespace {

constexpr const std::array<uint16_t, 256>& TableOf(G711Law law) {
  return law == G711Law::MuLaw ? G711MuLawTable : G711ALawTable;
}

template <G711Law law>
void ExpandByTable(const uint8_t* in, size_t count, uint8_t* out) {
  ExpandG711(TableOf(law), in, count, out);
}

#if VANTU_G711_X86

// Both laws are a 3-bit segment and a 4-bit step, which the vector loops
// turn into a sample without a table of samples:
//
//   sample = sign * ((base[step] | high[segment]) * scale[segment] - bias)
//
// base and high fit a byte, scale is a power of two up to 128, and every
// product fits 15 bits, so 16-bit lanes hold it all. The three byte tables
// are 16-byte lanes for pshufb, indexed by the nibbles of the code as it is
// transmitted (the inversion of mu-law, the even-bit inversion of A-law are
// folded in). The scale is stored negated, as the low byte of a negative
// 16-bit number whose high byte is 0xFF: the product is then -(magnitude +
// bias), adding the bias leaves -magnitude, and psign turns that positive
// where bit 7 of the code is set, which in both laws (mu-law's code being
// inverted) marks a positive sample.
struct VectorLanes {
  std::array<uint8_t, 16> base;      // by step
  std::array<uint8_t, 16> high;      // by segment; all zero for mu-law
  std::array<uint8_t, 16> negScale;  // by segment: the low byte of -scale
  int16_t bias;
};

constexpr VectorLanes MuLawLanes() {
  VectorLanes lanes{};
  // Of the inverted code: step 15 - n, segment 7 - n; the magnitude plus
  // 132 is ((step << 3) + 132) << segment.
  for (unsigned n = 0; n < 16; ++n) lanes.base[n] = static_cast<uint8_t>(((15 - n) << 3) + 0x84);
  for (unsigned n = 0; n < 8; ++n) lanes.negScale[n] = static_cast<uint8_t>(-(1 << (7 - n)));
  lanes.bias = 0x84;
  return lanes;
}

constexpr VectorLanes ALawLanes() {
  VectorLanes lanes{};
  // Of the code with its even bits inverted: step n ^ 5, segment n ^ 5. The
  // magnitude is ((step << 3) + 4) << 1 in segment 0 and ((step << 3) + 4 +
  // 128) << segment above it.
  for (unsigned n = 0; n < 16; ++n) lanes.base[n] = static_cast<uint8_t>(((n ^ 5) << 3) + 4);
  for (unsigned n = 0; n < 8; ++n) {
    const unsigned segment = n ^ 5;
    lanes.high[n] = segment == 0 ? 0 : 0x80;
    lanes.negScale[n] = static_cast<uint8_t>(-(segment == 0 ? 2 : 1 << segment));
  }
  lanes.bias = 0;
  return lanes;
}

template <G711Law law>
constexpr VectorLanes LanesOf = law == G711Law::MuLaw ? MuLawLanes() : ALawLanes();

// The formula with these lanes for every code of both laws, held to the
// tables at compile time, with every intermediate within a 16-bit lane.
template <G711Law law>
constexpr bool LanesMatchTable() {
  const VectorLanes& lanes = LanesOf<law>;
  for (unsigned code = 0; code < 256; ++code) {
    const unsigned step = code & 0x0F;
    const unsigned segment = (code >> 4) & 0x07;
    const int negScale = static_cast<int8_t>(lanes.negScale[segment]);
    const int negative = (lanes.base[step] | lanes.high[segment]) * negScale + lanes.bias;
    if (negative > 0 || negative < -32767) return false;
    const int sample = (code & 0x80) != 0 ? -negative : negative;
    if (static_cast<uint16_t>(sample) != TableOf(law)[code]) return false;
  }
  return true;
}
static_assert(LanesMatchTable<G711Law::MuLaw>(), "mu-law lanes differ from the table");
static_assert(LanesMatchTable<G711Law::ALaw>(), "A-law lanes differ from the table");

#define VANTU_G711_TARGET_SSSE3 __attribute__((target("ssse3")))

VANTU_G711_TARGET_SSSE3 inline __m128i Lane16(const std::array<uint8_t, 16>& bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

// 16 codes at `in` to 16 samples at `out`.
template <G711Law law>
VANTU_G711_TARGET_SSSE3 inline void Expand16(const uint8_t* in, uint8_t* out) {
  const VectorLanes& lanes = LanesOf<law>;
  const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i step = _mm_and_si128(codes, _mm_set1_epi8(0x0F));
  const __m128i segment = _mm_and_si128(_mm_srli_epi16(codes, 4), _mm_set1_epi8(0x07));
  __m128i base = _mm_shuffle_epi8(Lane16(lanes.base), step);
  if constexpr (law == G711Law::ALaw) {
    base = _mm_or_si128(base, _mm_shuffle_epi8(Lane16(lanes.high), segment));
  }
  const __m128i negScale = _mm_shuffle_epi8(Lane16(lanes.negScale), segment);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  // The code in the high byte over a low byte of 1: never 0, negative
  // where bit 7 of the code is set.
  const __m128i one = _mm_set1_epi8(1);
  __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(base, zero), _mm_unpacklo_epi8(negScale, ones));
  __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(base, zero), _mm_unpackhi_epi8(negScale, ones));
  if constexpr (LanesOf<law>.bias != 0) {
    low = _mm_add_epi16(low, _mm_set1_epi16(LanesOf<law>.bias));
    high = _mm_add_epi16(high, _mm_set1_epi16(LanesOf<law>.bias));
  }
  low = _mm_sign_epi16(low, _mm_unpacklo_epi8(one, codes));
  high = _mm_sign_epi16(high, _mm_unpackhi_epi8(one, codes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
}

template <G711Law law>
VANTU_G711_TARGET_SSSE3 void ExpandSsse3(const uint8_t* in, size_t count, uint8_t* out) {
  if (count < 16) {
    ExpandG711(TableOf(law), in, count, out);
    return;
  }
  size_t i = 0;
  for (; i + 16 <= count; i += 16) Expand16<law>(in + i, out + 2 * i);
  // The rest as the last 16 codes: the samples written twice are the same.
  if (i < count) Expand16<law>(in + count - 16, out + 2 * (count - 16));
}

#if VANTU_G711_AVX2

#define VANTU_G711_TARGET_AVX2 __attribute__((target("avx2")))

VANTU_G711_TARGET_AVX2 inline __m256i Lane32(const std::array<uint8_t, 16>& bytes) {
  return _mm256_broadcastsi128_si256(Lane16(bytes));
}

// 32 codes at `in` to 32 samples at `out`: Expand16 on both 128-bit halves,
// whose unpacks work within each half. The codes' 8-byte quarters are
// reordered to 0, 2, 1, 3 first, so that the low unpacks hold codes 0 to 15
// and the high ones 16 to 31.
template <G711Law law>
VANTU_G711_TARGET_AVX2 inline void Expand32(const uint8_t* in, uint8_t* out) {
  const VectorLanes& lanes = LanesOf<law>;
  const __m256i codes =
      _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 0xD8);
  const __m256i step = _mm256_and_si256(codes, _mm256_set1_epi8(0x0F));
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi16(codes, 4), _mm256_set1_epi8(0x07));
  __m256i base = _mm256_shuffle_epi8(Lane32(lanes.base), step);
  if constexpr (law == G711Law::ALaw) {
    base = _mm256_or_si256(base, _mm256_shuffle_epi8(Lane32(lanes.high), segment));
  }
  const __m256i negScale = _mm256_shuffle_epi8(Lane32(lanes.negScale), segment);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(-1);
  const __m256i one = _mm256_set1_epi8(1);
  __m256i low =
      _mm256_mullo_epi16(_mm256_unpacklo_epi8(base, zero), _mm256_unpacklo_epi8(negScale, ones));
  __m256i high =
      _mm256_mullo_epi16(_mm256_unpackhi_epi8(base, zero), _mm256_unpackhi_epi8(negScale, ones));
  if constexpr (LanesOf<law>.bias != 0) {
    low = _mm256_add_epi16(low, _mm256_set1_epi16(LanesOf<law>.bias));
    high = _mm256_add_epi16(high, _mm256_set1_epi16(LanesOf<law>.bias));
  }
  low = _mm256_sign_epi16(low, _mm256_unpacklo_epi8(one, codes));
  high = _mm256_sign_epi16(high, _mm256_unpackhi_epi8(one, codes));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high);
}

template <G711Law law>
VANTU_G711_TARGET_AVX2 void ExpandAvx2(const uint8_t* in, size_t count, uint8_t* out) {
  if (count < 32) {
    ExpandSsse3<law>(in, count, out);
    return;
  }
  size_t i = 0;
  for (; i + 32 <= count; i += 32) Expand32<law>(in + i, out + 2 * i);
  // The rest as the last 32 codes: the samples written twice are the same.
  if (i < count) Expand32<law>(in + count - 32, out + 2 * (count - 32));
}

#endif  // VANTU_G711_AVX2
#endif  // VANTU_G711_X86

// Slowest first; each one's processor features include those of the ones
// before it.
constexpr G711Expansion AllExpansions[] = {
    {"table", &ExpandByTable<G711Law::MuLaw>, &ExpandByTable<G711Law::ALaw>},
#if VANTU_G711_X86
    {"ssse3", &ExpandSsse3<G711Law::MuLaw>, &ExpandSsse3<G711Law::ALaw>},
#if VANTU_G711_AVX2
    {"avx2", &ExpandAvx2<G711Law::MuLaw>, &ExpandAvx2<G711Law::ALaw>},
#endif
#endif
};

// How many of AllExpansions, from the first, this processor runs.
size_t RunnableExpansions() {
  size_t count = 1;
#if VANTU_G711_X86
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("ssse3")) return count;
  ++count;
#if VANTU_G711_AVX2
  if (!__builtin_cpu_supports("avx2")) return count;
  ++count;
#endif
#endif
  return count;
}

}  // namespace

std::span<const G711Expansion> G711Expansions() {
  static const size_t count = RunnableExpansions();
  return {AllExpansions, count};
}

const G711Expansion& FastestG711Expansion() { return G711Expansions().back(); }

}  // namespace Vantu
