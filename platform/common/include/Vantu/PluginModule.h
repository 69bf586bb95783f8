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
// module. `create` makes a new, independent instance (null on failure).
//
// What the loader checks, skipping the module when a check fails:
// - before it opens the file: the file's own headers against its size (ELF
//   here, PE on Windows: the machine of this build, and every table and
//   loaded part inside the file), so that a half-copied module is never
//   mapped;
// - after the entry point: `*count` is at most VANTU_PLUGIN_MAX_COUNT, the
//   array is aligned and wholly [*infos, *infos + *count) in one loaded part
//   of the module itself, and every `create` points into the module's code.
//
// Neither the entry point nor any operation of a plug-in may throw. One that
// does fails that call alone (PluginCall.h): the entry point as a nonzero
// result (the module is skipped), `create` as null, IsSupported as "no",
// Open and Start as a failed request (the instance is stopped and deleted),
// Decode as ResultDecoderFault; Stop is ignored and the instance deleted.
// Destructors and the module's static initialisers are beyond that: a
// throw out of either ends the process.

// The most plug-ins that one module may declare; a larger `*count` makes
// the loader skip the module.
#define VANTU_PLUGIN_MAX_COUNT 1024u

#define VANTU_PLUGIN_ENTRY_NAME "VantuPluginEntry"

// The version of this interface; the loader passes it as `loaderVersion`.
#define VANTU_PLUGIN_LOADER_VERSION 1u

extern "C" {

struct VantuPluginInfo {
  uint32_t structSize;   // sizeof(VantuPluginInfo)
  Vantu::Guid typeId;    // the kind of plug-in, e.g. CodecPluginTypeId
  Vantu::Guid pluginId;  // this plug-in, unique among all plug-ins
  const char* name;      // for diagnostics; not null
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
