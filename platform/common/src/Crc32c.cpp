#include "Crc32c.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VANTU_CRC32C_X86 1
#include <nmmintrin.h>
#else
#define VANTU_CRC32C_X86 0
#endif

namespace Vantu {

namespace {

// The reflected Castagnoli polynomial.
constexpr uint32_t Polynomial = 0x82F63B78;

using Table = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the classic byte-at-a-time table; tables[k][b] is the CRC
// contribution of byte b followed by k zero bytes, which lets the portable
// path fold eight bytes per step with eight independent look-ups.
constexpr Table MakeTables() {
  Table tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? Polynomial : 0);
    tables[0][b] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t prev = tables[k - 1][b];
      tables[k][b] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr Table Tables = MakeTables();

// Little-endian load from any address and on any host; compilers turn it into
// one plain load on little-endian machines.
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

#if VANTU_CRC32C_X86
__attribute__((target("sse4.2"))) uint32_t ExtendSse42(uint32_t crc, const uint8_t* p,
                                                       size_t size) {
  uint32_t state = ~crc;
#if defined(__x86_64__)
  uint64_t wide = state;
  for (; size >= 8; size -= 8, p += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    wide = _mm_crc32_u64(wide, word);
  }
  state = static_cast<uint32_t>(wide);
#endif
  for (; size >= 4; size -= 4, p += 4) {
    uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    state = _mm_crc32_u32(state, word);
  }
  for (; size > 0; --size, ++p) state = _mm_crc32_u8(state, *p);
  return ~state;
}
#endif

using ExtendFunction = uint32_t (*)(uint32_t, const void*, size_t);

ExtendFunction ChooseExtend() {
  return IsCrc32cHardwareAvailable() ? Crc32cExtendHardware : Crc32cExtendPortable;
}

}  // namespace

uint32_t Crc32cExtendPortable(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t state = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t low = state ^ LoadLe32(p);
    const uint32_t high = LoadLe32(p + 4);
    state = Tables[7][low & 0xFF] ^ Tables[6][(low >> 8) & 0xFF] ^ Tables[5][(low >> 16) & 0xFF] ^
            Tables[4][low >> 24] ^ Tables[3][high & 0xFF] ^ Tables[2][(high >> 8) & 0xFF] ^
            Tables[1][(high >> 16) & 0xFF] ^ Tables[0][high >> 24];
  }
  for (; size > 0; --size, ++p) state = Tables[0][(state ^ *p) & 0xFF] ^ (state >> 8);
  return ~state;
}

int IsCrc32cHardwareAvailable() {
#if VANTU_CRC32C_X86
  // Needed when this runs before the constructors that fill in the CPU
  // model (a static initialiser of another library); harmless otherwise.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") ? 1 : 0;
#else
  return 0;
#endif
}

uint32_t Crc32cExtendHardware(uint32_t crc, const void* data, size_t size) {
#if VANTU_CRC32C_X86
  return ExtendSse42(crc, static_cast<const uint8_t*>(data), size);
#else
  return Crc32cExtendPortable(crc, data, size);
#endif
}

uint32_t Crc32cExtend(uint32_t crc, const void* data, size_t size) {
  // Chosen once, on first use; the initialisation of a local static is
  // thread-safe.
  static const ExtendFunction extend = ChooseExtend();
  return extend(crc, data, size);
}

}  // namespace Vantu
