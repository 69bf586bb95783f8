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
// that declare plug-ins of the wanted type id (PluginModule.h). Files that
// cannot be loaded or lack the entry point are skipped. Modules stay loaded
// until the loader is destroyed or loads again; delete every instance taken
// from a loader before the loader itself and before its next LoadFromTypeId.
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
  // non-empty one makes LoadFromTypeId fail with ResultInvalidParam).
  void SetDir(const std::wstring& dir, const std::wstring& reserved);

  // Loads the plug-ins of `typeId` from the folder, replacing those of an
  // earlier load, whose modules it closes: the instances taken from the
  // earlier load must have been deleted. Index order is module file name
  // order, then the order of each module's info array. Returns ResultOk
  // (also when the folder holds none), ResultNotFound when the folder cannot
  // be read, ResultInvalidParam when no folder was set or `reserved` was not
  // empty; after a failure no plug-in is loaded.
  int LoadFromTypeId(const Guid& typeId);

  // The number of plug-ins loaded.
  size_t GetPluginCount() const;

  // A new instance of the loaded plug-in with `pluginId` (the first, by
  // index, if two share it), or null. The caller owns it.
  Plugin* NewPlugin(const Guid& pluginId);
  // A new instance of the plug-in at `index` (0 to count - 1), or null.
  Plugin* NewPlugin(size_t index);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace Vantu
