// What the platform's codec plug-in modules share: their plug-in ids and the
// entry point that declares one plug-in, of type CodecPluginTypeId (Codec.h).
#pragma once

#include <Vantu/Codec.h>
#include <Vantu/Guid.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginModule.h>

#include <cstdint>

namespace Vantu {

// {6D68846A-92D0-442A-9086-A846F7B2FD24}: G.711 mu-law and A-law.
constexpr Guid G711PluginId = {
    0x6D68846A, 0x92D0, 0x442A, {0x90, 0x86, 0xA8, 0x46, 0xF7, 0xB2, 0xFD, 0x24}};
// {5EBE0840-7CB5-4B39-9DFF-6470D43BD52D}: Opus.
constexpr Guid OpusPluginId = {
    0x5EBE0840, 0x7CB5, 0x4B39, {0x9D, 0xFF, 0x64, 0x70, 0xD4, 0x3B, 0xD5, 0x2D}};
// {F4E8FE8F-CFCF-4599-80C4-5EB137BCD7D2}: AAC, G.726, G.722, MP2, MP3, L16
// and G.711 at other rates than 8000 Hz mono.
constexpr Guid AvcodecPluginId = {
    0xF4E8FE8F, 0xCFCF, 0x4599, {0x80, 0xC4, 0x5E, 0xB1, 0x37, 0xBC, 0xD7, 0xD2}};

// The body of a module's entry point (PluginModule.h) for a module that
// declares the one codec plug-in `info`: checks the loader's version and
// hands out `info`. 0 on success, 1 for a loader version this module does not
// know or null out-arguments.
inline int DeclareCodecPlugin(uint32_t loaderVersion, const VantuPluginInfo& info,
                              const VantuPluginInfo** infos, uint32_t* count) {
  if (loaderVersion != VANTU_PLUGIN_LOADER_VERSION || infos == nullptr || count == nullptr) {
    return 1;
  }
  *infos = &info;
  *count = 1;
  return 0;
}

}  // namespace Vantu
