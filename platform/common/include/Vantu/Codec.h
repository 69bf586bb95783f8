// A plug-in that handles a media format.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Guid.h>
#include <Vantu/Plugin.h>

#include <cstdint>

namespace Vantu {

// The type id of codec plug-ins: {E4069A28-BB6E-4776-AF24-163DC7802B7F}. The
// codec manager loads the plug-ins of this type from the codec folder.
constexpr Guid CodecPluginTypeId = {
    0xE4069A28, 0xBB6E, 0x4776, {0xAF, 0x24, 0x16, 0x3D, 0xC7, 0x80, 0x2B, 0x7F}};

// Role words passed to IsSupported and Open.
constexpr uint32_t VideoDecoderCaps = 0x20001;
constexpr uint32_t AudioDecoderCaps = 0x20002;

class VANTU_COMMON_API Codec : public Plugin {
 public:
  ~Codec() override;
  // A short name for diagnostics, such as "g711"; never null.
  virtual const char* GetName() const;
  // Nonzero when the codec accepts `format` for `role`. For audio, `format`
  // is the address of the record's 48-byte descriptor area (an AudioEncDesc
  // at its start); for video, a description whose first 16 bytes are the
  // format's Guid.
  virtual int IsSupported(const void* format, uint32_t& role) = 0;
  // Prepares the codec for `format` and `role`. The result is advisory.
  virtual int Open(const void* format, uint32_t& role) = 0;
};

}  // namespace Vantu
