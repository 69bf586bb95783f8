#include <Vantu/PluginLoader.h>

#include <Vantu/PluginModule.h>
#include <Vantu/Result.h>

#include "PluginLibrary.h"

#include <algorithm>
#include <filesystem>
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

// The regular files directly in `dir` whose names mark them as modules
// (symbolic links count as what they point to), sorted by file name so that
// indexes do not depend on the order in which the file system lists them.
// False when the folder cannot be read.
bool ListModuleFiles(const fs::path& dir, std::vector<fs::path>& files) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const fs::path& path = it->path();
    if (Detail::IsModuleFileName(path.filename())) files.push_back(path);
  }
  if (error) return false;
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return true;
}

// Opens the module at `path` and appends to `result` those of its plug-ins
// that are of `typeId`. The module stays open only when it declares one.
void LoadModule(const fs::path& path, const Guid& typeId, LoadResult& result) {
  ModuleHandle module(Detail::OpenModule(path));
  if (!module) return;
  const VantuPluginEntryFn entry = Detail::FindPluginEntry(module.get());
  if (entry == nullptr) return;
  const VantuPluginInfo* infos = nullptr;
  uint32_t count = 0;
  if (entry(VANTU_PLUGIN_LOADER_VERSION, &infos, &count) != 0) return;
  if (infos == nullptr || count == 0) return;
  // The array is read with this loader's idea of the element size: a module
  // built against another layout cannot be indexed at all.
  if (infos[0].structSize != sizeof(VantuPluginInfo)) return;

  const size_t before = result.plugins.size();
  for (uint32_t i = 0; i < count; ++i) {
    const VantuPluginInfo& info = infos[i];
    if (info.structSize != sizeof(VantuPluginInfo) || info.create == nullptr) continue;
    if (info.typeId != typeId) continue;
    result.plugins.push_back(LoadedPlugin{info.pluginId, info.create});
  }
  if (result.plugins.size() == before) return;
  result.modules.push_back(std::move(module));
}

}  // namespace

struct PluginLoader::State {
  // The folder as SetDir made it absolute; empty when that failed.
  fs::path dir;
  bool hasDir = false;
  bool reservedGiven = false;
  LoadResult loaded;
};

PluginLoader::PluginLoader() : state(std::make_unique<State>()) {}

// The plug-ins go before the modules (LoadResult's member order).
PluginLoader::~PluginLoader() = default;

void PluginLoader::SetDir(const std::wstring& dir, const std::wstring& reserved) {
  state->reservedGiven = !reserved.empty();
  state->dir.clear();
  state->hasDir = !dir.empty();
  if (!state->hasDir) return;
  // Resolved now, so that a later change of the current directory does not
  // move the folder, and so that every module is opened by an absolute path.
  // Should the current directory be gone, the folder stays empty and the
  // load reports it as unreadable.
  std::error_code error;
  fs::path absolute = fs::absolute(Detail::ToFileSystemPath(dir), error);
  if (!error) state->dir = std::move(absolute);
}

int PluginLoader::LoadFromTypeId(const Guid& typeId) {
  // Whatever the outcome, the result replaces the earlier load; the old
  // modules close when `result` goes, after the swap, so that a module that
  // both loads name stays mapped throughout.
  LoadResult result;
  int code = ResultOk;
  std::vector<fs::path> files;
  if (!state->hasDir || state->reservedGiven) {
    code = ResultInvalidParam;
  } else if (!ListModuleFiles(state->dir, files)) {
    code = ResultNotFound;
  } else {
    for (const fs::path& file : files) LoadModule(file, typeId, result);
  }
  std::swap(state->loaded, result);
  return code;
}

size_t PluginLoader::GetPluginCount() const { return state->loaded.plugins.size(); }

Plugin* PluginLoader::NewPlugin(const Guid& pluginId) {
  for (const LoadedPlugin& plugin : state->loaded.plugins) {
    if (plugin.pluginId == pluginId) return plugin.create();
  }
  return nullptr;
}

Plugin* PluginLoader::NewPlugin(size_t index) {
  if (index >= state->loaded.plugins.size()) return nullptr;
  return state->loaded.plugins[index].create();
}

}  // namespace Vantu
