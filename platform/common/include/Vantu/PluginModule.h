// What a plug-in module exports so that PluginLoader can find its plug-ins.
#pragma once

#include <Vantu/Guid.h>
#include <Vantu/Plugin.h>

#include <cstdint>

// A plug-in module is a shared library (".so" here, ".dll" on Windows) that
// exports one C function named VANTU_PLUGIN_ENTRY_NAME with the signature
// VantuPluginEntryFn. The loader calls it once after loading the module:
//
//   int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
//                        uint32_t* count);
//
// The module stores in `*infos` an array of `*count` descriptions that stay
// valid while the module is loaded, and returns 0. A nonzero result, or a
// `loaderVersion` the module does not know, makes the loader skip the
// module. `create` makes a new, independent instance (null on failure) and
// must not throw.

#define VANTU_PLUGIN_ENTRY_NAME "VantuPluginEntry"

// The version of this interface; the loader passes it as `loaderVersion`.
#define VANTU_PLUGIN_LOADER_VERSION 1u

extern "C" {

struct VantuPluginInfo {
  uint32_t structSize;     // sizeof(VantuPluginInfo)
  Vantu::Guid typeId;      // the kind of plug-in, e.g. CodecPluginTypeId
  Vantu::Guid pluginId;    // this plug-in, unique among all plug-ins
  const char* name;        // for diagnostics; not null
  Vantu::Plugin* (*create)();
};

typedef int (*VantuPluginEntryFn)(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                  uint32_t* count);
}

#if defined(_WIN32)
#define VANTU_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define VANTU_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
