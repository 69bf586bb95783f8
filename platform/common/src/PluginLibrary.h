// The platform part of the plug-in loader: module files, and opening and
// closing modules. posix/PluginLibrary.cpp implements it with dlopen; a
// win32/ version with LoadLibraryExW sits beside it.
#pragma once

#include <Vantu/PluginModule.h>

#include <filesystem>
#include <string>

namespace Vantu::Detail {

// The path of the file system named by a wide string of the interfaces:
// UTF-8 here, UTF-16 on Windows.
std::filesystem::path ToFileSystemPath(const std::wstring& text);

// Nonzero when `fileName` (a name without folder) names a plug-in module:
// it ends in ".so" here (".dll" on Windows) and has something before it.
int IsModuleFileName(const std::filesystem::path& fileName);

// Opens the module at `path`, which must be absolute: no search path is ever
// consulted. Its symbols are bound now and kept local to it. Null on failure
// (also for a relative path). Release the handle with CloseModule.
void* OpenModule(const std::filesystem::path& path);

// The module's entry point VANTU_PLUGIN_ENTRY_NAME, or null.
VantuPluginEntryFn FindPluginEntry(void* module);

// Releases a handle of OpenModule; the module unloads with its last handle.
void CloseModule(void* module);

}  // namespace Vantu::Detail
