// A 128-bit identifier laid out like the Windows GUID structure.
#pragma once

#include <Vantu/BasesExport.h>

#include <cstdint>
#include <string>

namespace Vantu {

#pragma pack(push, 1)
// 16 bytes of plain data, copied bytewise. Data1 to Data3 are stored
// little-endian, Data4 byte by byte, so that the registry text form
// "{E4069A28-BB6E-4776-AF24-163DC7802B7F}" is the bytes
// 28 9A 06 E4 6E BB 76 47 AF 24 16 3D C7 80 2B 7F. The all-zero value means
// "none". The struct is byte-packed (alignment 1) so that a Guid may sit at
// any offset of a wire record and still be used through a reference.
struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // 0 when equal, negative when this orders first, positive otherwise.
  // The order is that of the text form: Data1, Data2, Data3 as numbers, then
  // the bytes of Data4 as unsigned numbers.
  int Compare(const Guid& other) const {
    if (Data1 != other.Data1) return Data1 < other.Data1 ? -1 : 1;
    if (Data2 != other.Data2) return Data2 < other.Data2 ? -1 : 1;
    if (Data3 != other.Data3) return Data3 < other.Data3 ? -1 : 1;
    for (int i = 0; i < 8; ++i) {
      if (Data4[i] != other.Data4[i]) return Data4[i] < other.Data4[i] ? -1 : 1;
    }
    return 0;
  }
  bool operator<(const Guid& other) const { return Compare(other) < 0; }
  bool operator==(const Guid& other) const { return Compare(other) == 0; }
  bool operator!=(const Guid& other) const { return Compare(other) != 0; }

  // Nonzero when all 16 bytes are 0.
  int IsNull() const {
    if (Data1 != 0 || Data2 != 0 || Data3 != 0) return 0;
    for (int i = 0; i < 8; ++i) {
      if (Data4[i] != 0) return 0;
    }
    return 1;
  }

  // Parses the registry text form, braces included, hexadecimal digits in
  // either case ("{E4069A28-BB6E-4776-AF24-163DC7802B7F}"). Returns 1 and
  // stores the value in `out` on success; returns 0 and leaves `out` as it
  // was on any other text. Any thread.
  VANTU_BASES_API static int FromString(const std::string& text, Guid& out);
  VANTU_BASES_API static int FromString(const std::wstring& text, Guid& out);

  // The registry text form, braces included, upper-case digits. Any thread.
  VANTU_BASES_API std::string ToString() const;
  VANTU_BASES_API std::wstring ToWString() const;
};
#pragma pack(pop)

static_assert(sizeof(Guid) == 16, "Guid must be 16 bytes");
static_assert(alignof(Guid) == 1, "Guid must be byte-packed");

}  // namespace Vantu
