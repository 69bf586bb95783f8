#include <Vantu/PluginLoader.h>

#include <Vantu/PluginCall.h>
#include <Vantu/PluginModule.h>
#include <Vantu/Result.h>

#include "PluginLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace Vantu {

namespace fs = std::filesystem;

namespace {

struct ModuleCloser {
  void operator()(void* module) const { Detail::CloseModule(module); }
};
// An open module handle, closed when the pointer goes.
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// A loaded plug-in: what its module's info declared of it. `create` points
// into a module that the same load keeps open.
struct LoadedPlugin {
  Guid pluginId;
  Plugin* (*create)();
};

// The modules of one folder, the plug-ins that they declare of one type id,
// in index order.
struct LoadResult {
  // Declared first: the plug-ins, which point into the modules, go first.
  std::vector<ModuleHandle> modules;
  std::vector<LoadedPlugin> plugins;
};

// The module files directly in `dir` (PluginLibrary.h), sorted by file name
// so that indexes do not depend on the order in which the file system lists
// them. False when the folder cannot be read.
bool ListModuleFiles(const fs::path& dir, std::vector<fs::path>& files) {
  if (!Detail::ListModuleFiles(dir, files)) return false;
  // Every path is `dir` followed by a file name: comparing the whole paths
  // compares the names, without making a path per comparison.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return true;
}

// The bits of a function pointer as an address.
uintptr_t CodeAddress(Plugin* (*function)()) {
  uintptr_t address = 0;
  static_assert(sizeof address == sizeof function, "function pointers and addresses differ");
  std::memcpy(&address, &function, sizeof address);
  return address;
}

// Whether what the entry point declared may be read: a count within the
// limit, an aligned array wholly inside the module's own loaded image, and
// every create function inside its code. A module whose count lies would
// otherwise be read past its end.
bool IsDeclarationInsideModule(void* module, const VantuPluginInfo* infos, uint32_t count) {
  if (count > VANTU_PLUGIN_MAX_COUNT) return false;
  if (reinterpret_cast<uintptr_t>(infos) % alignof(VantuPluginInfo) != 0) return false;
  Detail::ModuleImage image;
  if (!Detail::FindModuleImage(module, image) ||
      !Detail::IsImageData(image, infos, size_t{count} * sizeof(VantuPluginInfo))) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (infos[i].create != nullptr && !Detail::IsImageCode(image, CodeAddress(infos[i].create))) {
      return false;
    }
  }
  return true;
}

// Opens the module at `path` and appends to `result` those of its plug-ins
// that are of `typeId`. The module stays open only when it declares one.
// Throws std::bad_alloc, and nothing else: a plug-in that throws is
// contained.
void LoadModule(const fs::path& path, const Guid& typeId, LoadResult& result) {
  // Checked before the system maps the file: a truncated module can fault
  // inside the system's loader, beyond any recovery.
  if (!Detail::IsLoadableModuleFile(path)) return;
  ModuleHandle module(Detail::OpenModule(path));
  if (!module) return;
  const VantuPluginEntryFn entry = Detail::FindPluginEntry(module.get());
  if (entry == nullptr) return;
  const VantuPluginInfo* infos = nullptr;
  uint32_t count = 0;
  int entryResult = -1;
  if (!CallPlugin([&] { entryResult = entry(VANTU_PLUGIN_LOADER_VERSION, &infos, &count); })) {
    return;
  }
  if (entryResult != 0 || infos == nullptr || count == 0) return;
  if (!IsDeclarationInsideModule(module.get(), infos, count)) return;
  // The array is read with this loader's idea of the element size: a module
  // built against another layout cannot be indexed at all.
  if (infos[0].structSize != sizeof(VantuPluginInfo)) return;

  // The module first, so that no plug-in is ever held without it.
  std::vector<LoadedPlugin> plugins;
  for (uint32_t i = 0; i < count; ++i) {
    const VantuPluginInfo& info = infos[i];
    if (info.structSize != sizeof(VantuPluginInfo) || info.create == nullptr) continue;
    if (info.typeId != typeId) continue;
    plugins.push_back(LoadedPlugin{info.pluginId, info.create});
  }
  if (plugins.empty()) return;
  result.plugins.reserve(result.plugins.size() + plugins.size());
  result.modules.push_back(std::move(module));
  result.plugins.insert(result.plugins.end(), plugins.begin(), plugins.end());
}

// A new instance from `create`, or null; a throw out of it counts as null.
Plugin* Create(Plugin* (*create)()) {
  Plugin* plugin = nullptr;
  if (!CallPlugin([&] { plugin = create(); })) return nullptr;
  return plugin;
}

}  // namespace

struct PluginLoader::State {
  // The folder as SetDir made it absolute; empty when that failed.
  fs::path dir;
  bool hasDir = false;
  bool reservedGiven = false;
  // SetDir could not allocate the folder's path.
  bool dirNoMemory = false;
  LoadResult loaded;
};

PluginLoader::PluginLoader() : state(std::make_unique<State>()) {}

// The plug-ins go before the modules (LoadResult's member order).
PluginLoader::~PluginLoader() = default;

void PluginLoader::SetDir(const std::wstring& dir, const std::wstring& reserved) {
  state->reservedGiven = !reserved.empty();
  state->dir.clear();
  state->dirNoMemory = false;
  state->hasDir = !dir.empty();
  if (!state->hasDir) return;
  // Resolved now, so that a later change of the current directory does not
  // move the folder, and so that every module is opened by an absolute path.
  // Should the current directory be gone, the folder stays empty and the
  // load reports it as unreadable.
  try {
    std::error_code error;
    fs::path absolute = fs::absolute(Detail::ToFileSystemPath(dir), error);
    if (!error) state->dir = std::move(absolute);
  } catch (const std::bad_alloc&) {
    state->dir.clear();
    state->dirNoMemory = true;
  }
}

int PluginLoader::LoadFromTypeId(const Guid& typeId) {
  // Whatever the outcome, the result replaces the earlier load; the old
  // modules close when `result` goes, after the swap, so that a module that
  // both loads name stays mapped throughout.
  LoadResult result;
  int code = ResultOk;
  if (!state->hasDir || state->reservedGiven) {
    code = ResultInvalidParam;
  } else if (state->dirNoMemory) {
    code = ResultNoMemory;
  } else {
    try {
      std::vector<fs::path> files;
      if (!ListModuleFiles(state->dir, files)) {
        code = ResultNotFound;
      } else {
        for (const fs::path& file : files) LoadModule(file, typeId, result);
      }
    } catch (const std::bad_alloc&) {
      code = ResultNoMemory;
    }
  }
  // After a failure nothing is loaded; what this load opened closes with
  // `result`.
  if (code != ResultOk) result = LoadResult();
  std::swap(state->loaded, result);
  return code;
}

size_t PluginLoader::GetPluginCount() const { return state->loaded.plugins.size(); }

Plugin* PluginLoader::NewPlugin(const Guid& pluginId) {
  for (const LoadedPlugin& plugin : state->loaded.plugins) {
    if (plugin.pluginId == pluginId) return Create(plugin.create);
  }
  return nullptr;
}

Plugin* PluginLoader::NewPlugin(size_t index) {
  if (index >= state->loaded.plugins.size()) return nullptr;
  return Create(state->loaded.plugins[index].create);
}

}  // namespace Vantu
