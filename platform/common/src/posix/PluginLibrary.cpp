// Plug-in modules on POSIX systems: shared objects opened with dlopen.
#include "PluginLibrary.h"

#include <Vantu/ModuleDir.h>

#include <dlfcn.h>

#include <cstring>

namespace Vantu::Detail {

namespace {
constexpr char ModuleSuffix[] = ".so";
constexpr size_t ModuleSuffixSize = sizeof ModuleSuffix - 1;
}  // namespace

std::filesystem::path ToFileSystemPath(const std::wstring& text) {
  return std::filesystem::path(WideToUtf8(text));
}

int IsModuleFileName(const std::filesystem::path& fileName) {
  // File names are bytes here, compared exactly: "x.SO" is no module.
  const std::string& name = fileName.native();
  return name.size() > ModuleSuffixSize &&
                 name.compare(name.size() - ModuleSuffixSize, ModuleSuffixSize, ModuleSuffix) == 0
             ? 1
             : 0;
}

void* OpenModule(const std::filesystem::path& path) {
  // dlopen searches LD_LIBRARY_PATH, the run paths and the system folders
  // only for a name without a slash; an absolute path is opened as it is.
  if (!path.is_absolute()) return nullptr;
  // RTLD_NOW: a module with unresolved symbols fails here, not at a later
  // call. RTLD_LOCAL: its symbols never bind those of another module.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

VantuPluginEntryFn FindPluginEntry(void* module) {
  void* symbol = dlsym(module, VANTU_PLUGIN_ENTRY_NAME);
  if (symbol == nullptr) return nullptr;
  // POSIX guarantees that a data pointer from dlsym converts to a function
  // pointer; copy the bits rather than cast between the two kinds.
  VantuPluginEntryFn entry = nullptr;
  static_assert(sizeof entry == sizeof symbol, "function and data pointers differ in size");
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

void CloseModule(void* module) { dlclose(module); }

}  // namespace Vantu::Detail
