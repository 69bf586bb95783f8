// CRC-32C (Castagnoli polynomial 0x1EDC6F41, reflected, initial value and
// final xor 0xFFFFFFFF): the checksum of the watermark entry.
//
// Written here rather than taken from a library: this platform library must
// also cross-build for 64-bit Windows with mingw, and Debian ships no CRC-32C
// library for that target. A portable table-driven path (slicing-by-8) works
// everywhere; on x86 the SSE4.2 crc32 instruction is used when the running CPU
// has it, detected at run time, so the build needs no special compiler flags.
//
// All functions are pure and may be called from any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantu {

// Returns the CRC-32C of the bytes that `crc` covers followed by the `size`
// bytes at `data`. `crc` is a finished CRC (0 for no bytes yet), so
//   Crc32cExtend(Crc32cExtend(0, a, n), b, m)
// equals the CRC of the n + m bytes a..., b.... `data` needs no alignment and
// may be null when `size` is 0. Uses the fastest path that this CPU offers.
uint32_t Crc32cExtend(uint32_t crc, const void* data, size_t size);

// The portable path: slicing-by-8 over tables computed at compile time.
uint32_t Crc32cExtendPortable(uint32_t crc, const void* data, size_t size);

// Nonzero when this build and the running CPU can use Crc32cExtendHardware.
int IsCrc32cHardwareAvailable();

// The SSE4.2 path. Call only when IsCrc32cHardwareAvailable() is nonzero: on a CPU
// without SSE4.2 it faults. In builds for other architectures it is the
// portable path.
uint32_t Crc32cExtendHardware(uint32_t crc, const void* data, size_t size);

}  // namespace Vantu
