// Plug-in modules on Windows: DLLs loaded with LoadLibraryExW.
#include "PluginLibrary.h"

#include <windows.h>

#include <cstring>

namespace Vantu::Detail {

namespace {

constexpr wchar_t ModuleSuffix[] = L".dll";
constexpr size_t ModuleSuffixSize = sizeof ModuleSuffix / sizeof ModuleSuffix[0] - 1;

// ASCII letters only: the suffix has no others, and a locale must not
// change what counts as a module.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

}  // namespace

std::filesystem::path ToFileSystemPath(const std::wstring& text) {
  // The native form of paths here is the UTF-16 of the interfaces.
  return std::filesystem::path(text);
}

int IsModuleFileName(const std::filesystem::path& fileName) {
  // File names are compared as the file system compares them: "X.DLL" is a
  // module too. The whole name is checked, not only what a "*.dll" pattern
  // of FindFirstFileW would match, which also takes the short 8.3 name of a
  // file such as "x.dllx".
  const std::wstring& name = fileName.native();
  if (name.size() <= ModuleSuffixSize) return 0;
  const size_t start = name.size() - ModuleSuffixSize;
  for (size_t i = 0; i < ModuleSuffixSize; ++i) {
    if (AsciiLower(name[start + i]) != ModuleSuffix[i]) return 0;
  }
  return 1;
}

void* OpenModule(const std::filesystem::path& path) {
  // A full path, and no search through the current folder or PATH: the
  // module's own folder (for the DLLs that it depends on), then the
  // application's folder, System32 and the folders added with
  // AddDllDirectory. A dependency already loaded in the process under the
  // same name (Vantu-Platform-Common.dll) is used as it is.
  if (!path.is_absolute()) return nullptr;
  // A file that is no DLL, or one whose dependency is missing, must fail the
  // load quietly, not stop the host with an error dialog. The mode is the
  // calling thread's alone and is restored at once.
  DWORD previousMode = 0;
  const BOOL modeSet =
      SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previousMode);
  HMODULE module = LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (modeSet != 0) SetThreadErrorMode(previousMode, nullptr);
  return module;
}

VantuPluginEntryFn FindPluginEntry(void* module) {
  const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), VANTU_PLUGIN_ENTRY_NAME);
  if (symbol == nullptr) return nullptr;
  // FARPROC is GetProcAddress's generic function pointer; copy the bits into
  // the entry's type rather than cast between unrelated function types.
  VantuPluginEntryFn entry = nullptr;
  static_assert(sizeof entry == sizeof symbol, "function pointers differ in size");
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace Vantu::Detail
