// The platform part of the plug-in loader: module files, their headers, and
// opening and closing modules. posix/PluginLibrary.cpp implements it with
// dlopen and ELF; win32/PluginLibrary.cpp with LoadLibraryExW and PE.
#pragma once

#include <Vantu/PluginModule.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantu::Detail {

// The path of the file system named by a wide string of the interfaces:
// UTF-8 here, UTF-16 on Windows.
std::filesystem::path ToFileSystemPath(const std::wstring& text);

// Nonzero when `fileName` (a name without folder) names a plug-in module:
// it ends in ".so" here (".dll" on Windows) and has something before it.
int IsModuleFileName(const std::filesystem::path& fileName);

// Appends to `files` the path of every regular file directly in `dir`
// (symbolic links count as what they point to) whose name is a module name,
// in the order that the folder lists them. False when the folder cannot be
// read. Throws std::bad_alloc, and nothing else.
bool ListModuleFiles(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files);

// Nonzero when the file at `path` is a whole module for this machine, read
// with plain file reads (never mapped): its headers name this build's
// machine and kind of module, and every header table and every part that
// the system maps lies inside the file. Opening a file that fails this (a
// half-copied module) could fault inside the system's loader.
int IsLoadableModuleFile(const std::filesystem::path& path);

// Opens the module at `path`, which must be absolute: no search path is ever
// consulted. Its symbols are bound now and kept local to it. Null on failure
// (also for a relative path). Release the handle with CloseModule.
void* OpenModule(const std::filesystem::path& path);

// The module's entry point VANTU_PLUGIN_ENTRY_NAME, or null.
VantuPluginEntryFn FindPluginEntry(void* module);

// Where an open module lies in memory: its loaded parts (segments here,
// sections on Windows), as the platform file reads them. Valid while the
// module stays open.
struct ModuleImage {
  uintptr_t base = 0;
  const void* parts = nullptr;
  size_t partCount = 0;
};

// The image of `module`. False when it cannot be found.
bool FindModuleImage(void* module, ModuleImage& image);

// Nonzero when the `size` bytes at `data` lie inside one readable loaded
// part of `image`.
int IsImageData(const ModuleImage& image, const void* data, size_t size);

// Nonzero when `code` lies inside an executable loaded part of `image`.
int IsImageCode(const ModuleImage& image, uintptr_t code);

// Releases a handle of OpenModule; the module unloads with its last handle.
void CloseModule(void* module);

}  // namespace Vantu::Detail
