// What a codec plug-in module needs beside its decoder class and the type id
// of codec plug-ins (CodecPluginTypeId, Codec.h): the entry point that
// declares one plug-in. For the modules of this tree and for those built
// against the installed tree (docs/plugins.md).
#pragma once

#include <Vantu/Codec.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginModule.h>

#include <cstdint>

namespace Vantu {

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
