// The entry point of the G.711 plug-in module.
#include <Vantu/CodecPluginModule.h>
#include <Vantu/PluginModule.h>

#include "CodecPluginIds.h"
#include "G711Decoder.h"

#include <new>

namespace {

// The constructor is noexcept and the new is nothrow, so a failed allocation gives null and no
// exception leaves here.
Vantu::Plugin* CreateG711Decoder() { return new (std::nothrow) Vantu::G711Decoder(); }

const VantuPluginInfo G711PluginInfo = {sizeof(VantuPluginInfo), Vantu::CodecPluginTypeId,
                                        Vantu::G711PluginId, "g711", &CreateG711Decoder};

}  // namespace

VANTU_PLUGIN_EXPORT int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                         uint32_t* count) {
  // The caller gets a pointer to G711PluginInfo itself, which must therefore stay alive after this
  // returns.
  return Vantu::DeclareCodecPlugin(loaderVersion, G711PluginInfo, infos, count);
}
