#include "AvFraming.h"

namespace Vantu {

namespace {

// Bit rates in kbit/s by bit-rate index 1 to 14 (0 is free format, 15 is
// invalid): MPEG-1 layer II, MPEG-1 layer III, MPEG-2/2.5 layers II and III.
constexpr uint16_t Mpeg1Layer2Kbps[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                          128, 160, 192, 224, 256, 320, 384};
constexpr uint16_t Mpeg1Layer3Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                          112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t Mpeg2Layer23Kbps[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                           64, 80, 96, 112, 128, 144, 160};
// Sample rates by sample-rate index 0 to 2, for MPEG-1; MPEG-2 halves them
// and MPEG-2.5 quarters them.
constexpr uint32_t Mpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

uint32_t AdtsFrameSize(const uint8_t* data, uint32_t size) {
  if (size < 7) return 0;
  // syncword 0xFFF, then ID, layer (must be 0), protection_absent.
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const uint32_t headerSize = (data[1] & 0x01) ? 7 : 9;
  const unsigned rateIndex = (data[2] >> 2) & 0x0F;
  if (rateIndex > 12) return 0;
  const uint32_t frameSize =
      (uint32_t{data[3] & 0x03u} << 11) | (uint32_t{data[4]} << 3) | (uint32_t{data[5]} >> 5);
  if (frameSize <= headerSize || frameSize > size) return 0;
  return frameSize;
}

uint32_t MpegAudioFrameSize(int layer, const uint8_t* data, uint32_t size, uint32_t& sampleRate) {
  if (size < 4) return 0;
  if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return 0;
  // Version: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved. Layer: 3 is layer
  // I, 2 layer II, 1 layer III, 0 reserved.
  const unsigned version = (data[1] >> 3) & 0x03;
  const unsigned layerBits = (data[1] >> 1) & 0x03;
  if (version == 1 || layerBits == 0 || static_cast<int>(4 - layerBits) != layer) return 0;
  const unsigned bitrateIndex = data[2] >> 4;
  const unsigned rateIndex = (data[2] >> 2) & 0x03;
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  const bool mpeg1 = version == 3;
  const uint32_t rate = Mpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint32_t kbps = mpeg1 ? (layer == 2 ? Mpeg1Layer2Kbps : Mpeg1Layer3Kbps)[bitrateIndex]
                              : Mpeg2Layer23Kbps[bitrateIndex];
  const uint32_t padding = (data[2] >> 1) & 0x01;
  // 1152 samples per frame, but 576 for layer III outside MPEG-1.
  const uint32_t samplesPerFrame = layer == 3 && !mpeg1 ? 576 : 1152;
  const uint32_t frameSize = samplesPerFrame / 8 * kbps * 1000 / rate + padding;
  if (frameSize <= 4 || frameSize > size) return 0;
  sampleRate = rate;
  return frameSize;
}

bool SplitFrames(AvFraming framing, uint32_t blockSize, const uint8_t* data, uint32_t size,
                 std::vector<AvFrameSpan>& frames) {
  frames.clear();
  if (size == 0) return false;
  if (framing == AvFraming::Whole) {
    if (blockSize == 0 || size % blockSize != 0) return false;
    frames.push_back({0, size, 0});
    return true;
  }
  uint32_t offset = 0;
  while (offset < size) {
    const uint8_t* frame = data + offset;
    const uint32_t left = size - offset;
    uint32_t rate = 0;
    const uint32_t frameSize = framing == AvFraming::Adts ? AdtsFrameSize(frame, left)
                               : framing == AvFraming::MpegLayer2
                                   ? MpegAudioFrameSize(2, frame, left, rate)
                                   : MpegAudioFrameSize(3, frame, left, rate);
    if (frameSize == 0) return false;
    frames.push_back({offset, frameSize, rate});
    offset += frameSize;
  }
  return true;
}

}  // namespace Vantu
