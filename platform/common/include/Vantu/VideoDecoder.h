// The decoder interface of a video codec plug-in.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Stream.h>

#include <cstdint>

namespace Vantu {

// A video decoder plug-in is at once a Codec and a VideoDecoder.
class VANTU_COMMON_API VideoDecoder {
 public:
  virtual ~VideoDecoder();
  // Decodes one frame, as AudioDecoder::Decode does for audio.
  virtual int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                     UnalignedUInt32* outSize, VideoRawDesc* outDesc) = 0;
};

}  // namespace Vantu
