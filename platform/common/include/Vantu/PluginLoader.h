// Loads plug-in modules from a folder and makes plug-in instances.
#pragma once

#include <Vantu/CommonExport.h>
#include <Vantu/Guid.h>
#include <Vantu/Plugin.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Vantu {

// The loader opens every shared-library module directly in its folder (the
// platform's suffix, sorted by file name so that indexes are deterministic),
// each by its absolute path, never through a search path, and keeps those
// that declare plug-ins of the wanted type id (PluginModule.h). It skips,
// and closes again, every file that fails one of the checks of
// PluginModule.h: a file whose headers are not those of a whole module for
// this machine (never opened), one that cannot be loaded or lacks the entry
// point, an entry point that fails or throws, and a declaration that reaches
// outside the module. Modules stay loaded until the loader is destroyed or
// loads again; delete every instance taken from a loader before the loader
// itself and before its next LoadFromTypeId.
//
// Threads: one thread at a time per loader; separate loaders are independent.
class VANTU_COMMON_API PluginLoader {
 public:
  PluginLoader();
  virtual ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // `dir` is the folder to search; a relative folder is made absolute
  // against the current directory now. `reserved` must be empty (a
  // non-empty one makes LoadFromTypeId fail with ResultInvalidParam). When
  // the folder's path cannot be allocated, LoadFromTypeId fails with
  // ResultNoMemory.
  void SetDir(const std::wstring& dir, const std::wstring& reserved);

  // Loads the plug-ins of `typeId` from the folder, replacing those of an
  // earlier load, whose modules it closes: the instances taken from the
  // earlier load must have been deleted. Index order is module file name
  // order, then the order of each module's info array. Returns ResultOk
  // (also when the folder holds none), ResultNotFound when the folder cannot
  // be read, ResultInvalidParam when no folder was set or `reserved` was not
  // empty, ResultNoMemory when an allocation failed; after a failure no
  // plug-in is loaded and no module of this load stays open. Throws nothing.
  int LoadFromTypeId(const Guid& typeId);

  // The number of plug-ins loaded.
  size_t GetPluginCount() const;

  // A new instance of the loaded plug-in with `pluginId` (the first, by
  // index, if two share it), or null: also when its `create` yields null or
  // throws. The caller owns it. Throws nothing.
  Plugin* NewPlugin(const Guid& pluginId);
  // A new instance of the plug-in at `index` (0 to count - 1), or null, as
  // above.
  Plugin* NewPlugin(size_t index);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace Vantu
