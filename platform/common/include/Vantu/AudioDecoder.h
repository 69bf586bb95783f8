// The decoder interface of an audio codec plug-in.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Stream.h>

#include <cstdint>

namespace Vantu {

// An audio decoder plug-in is at once a Codec and an AudioDecoder.
class VANTU_COMMON_API AudioDecoder {
 public:
  virtual ~AudioDecoder();
  // Decodes `inSize` bytes at `in` into the `outRoom` bytes at `out`, stores
  // the number of bytes produced in `outSize->value` (never more than
  // `outRoom`) and may overwrite `outDesc`, which arrives preset to
  // DecodedAudioDesc (AudioFormat.h). Returns 0 on
  // success, any other value on failure. `outSize` and `outDesc` point into
  // a packed record and may be unaligned; their packed types handle that.
  virtual int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                     UnalignedUInt32* outSize, AudioRawDesc* outDesc) = 0;
};

}  // namespace Vantu
