// The folder of the module (shared library or executable) that holds the code.
#pragma once

#include <Vantu/BasesExport.h>

#include <string>

namespace Vantu {

// The platform's path separator: L'/' here, L'\\' on Windows.
#if defined(_WIN32)
constexpr wchar_t PathSeparator = L'\\';
#else
constexpr wchar_t PathSeparator = L'/';
#endif

// Stores in `dir` the folder of the module that contains the code which
// calls GetModuleDir (not of the executable, unless the caller is in it),
// without a trailing separator. On failure `dir` becomes empty. Any thread.
VANTU_BASES_API void GetModuleDir(std::wstring& dir);

// The folder of the module that contains `address`, as GetModuleDir.
VANTU_BASES_API void GetModuleDirOf(const void* address, std::wstring& dir);

// Conversions between the wide strings of the interfaces and the UTF-8 of the
// file system: UTF-32 wchar_t here, UTF-16 on Windows. Invalid sequences
// become U+FFFD.
VANTU_BASES_API std::string WideToUtf8(const std::wstring& text);
VANTU_BASES_API std::wstring Utf8ToWide(const std::string& text);

}  // namespace Vantu
