// The entry point of the avcodec plug-in module.
#include <Vantu/CodecPluginModule.h>
#include <Vantu/PluginModule.h>

#include "AvAudioDecoder.h"
#include "CodecPluginIds.h"

#include <new>

namespace {

// Returns null when memory for the decoder object runs out, instead of letting std::bad_alloc out
// to the caller.
Vantu::Plugin* CreateAvDecoder() { return new (std::nothrow) Vantu::AvAudioDecoder(); }

// DeclareCodecPlugin hands out this object's address, not a copy, so it needs static storage.
const VantuPluginInfo AvPluginInfo = {sizeof(VantuPluginInfo), Vantu::CodecPluginTypeId,
                                      Vantu::AvcodecPluginId, "avcodec", &CreateAvDecoder};

}  // namespace

VANTU_PLUGIN_EXPORT int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                         uint32_t* count) {
  return Vantu::DeclareCodecPlugin(loaderVersion, AvPluginInfo, infos, count);
}
