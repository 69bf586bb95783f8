// The entry point of the Opus plug-in module.
#include <Vantu/CodecPluginModule.h>
#include <Vantu/PluginModule.h>

#include "CodecPluginIds.h"
#include "OpusAudioDecoder.h"

#include <new>

namespace {

// A failed allocation gives a null plug-in pointer instead of an exception.
Vantu::Plugin* CreateOpusDecoder() { return new (std::nothrow) Vantu::OpusAudioDecoder(); }

// The descriptor has static storage, so a pointer to it stays valid for as long as the module is
// loaded.
const VantuPluginInfo OpusPluginInfo = {sizeof(VantuPluginInfo), Vantu::CodecPluginTypeId,
                                        Vantu::OpusPluginId, "opus", &CreateOpusDecoder};

}  // namespace

VANTU_PLUGIN_EXPORT int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                         uint32_t* count) {
  return Vantu::DeclareCodecPlugin(loaderVersion, OpusPluginInfo, infos, count);
}
