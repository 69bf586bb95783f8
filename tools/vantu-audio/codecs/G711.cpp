#include "codecs/G711.h"

namespace Vantu::Tool {

namespace {

// The segment of `value`: the first i whose end is not below it, or 8.
int Segment(int value, const int (&ends)[8]) {
  for (int i = 0; i < 8; ++i) {
    if (value <= ends[i]) return i;
  }
  return 8;
}

constexpr int MuLawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int ALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int MuLawBias = 0x84 >> 2;
constexpr int MuLawClip = 8159;

}  // namespace

uint8_t EncodeMuLaw(int16_t sample) {
  // Negative samples by their one's complement, as the ITU's reference
  // encoder does: -1 is negative zero, and the levels are symmetric.
  int value = sample >= 0 ? sample >> 2 : ~sample >> 2;
  const int mask = sample >= 0 ? 0xFF : 0x7F;
  if (value > MuLawClip) value = MuLawClip;
  value += MuLawBias;
  const int segment = Segment(value, MuLawSegmentEnds);
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int code = segment << 4 | ((value >> (segment + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

uint8_t EncodeALaw(int16_t sample) {
  int value = sample >> 3;
  int mask = 0xD5;
  if (value < 0) {
    value = -value - 1;
    mask = 0x55;
  }
  const int segment = Segment(value, ALawSegmentEnds);
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = segment << 4;
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

}  // namespace Vantu::Tool
