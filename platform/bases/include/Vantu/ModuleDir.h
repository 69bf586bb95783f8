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
// as an absolute path without a trailing separator (a module in the root
// folder gets "/" alone, "C:\\" on Windows). Here symbolic links are resolved;
// on Windows the path is the one the system loaded the module from. On
// failure `dir` becomes empty. Any thread.
//
// The caller is found by its return address. A compiler may turn a call that
// is the last act of a function into a jump, and then the return address is
// that of the caller's caller, which may be in another module. Code that must
// not depend on how it was compiled passes an address of its own to
// GetModuleDirOf instead.
VANTU_BASES_API void GetModuleDir(std::wstring& dir);

// The folder of the module that contains `address`, as GetModuleDir; empty
// for an address that no loaded module contains (null, the heap, a stack).
// Any thread.
VANTU_BASES_API void GetModuleDirOf(const void* address, std::wstring& dir);

// Conversions between the wide strings of the interfaces and the UTF-8 of the
// file system: UTF-32 wchar_t here, UTF-16 on Windows. Invalid input becomes
// U+FFFD: in UTF-8 one for each maximal ill-formed part of a sequence
// (overlong forms, surrogates and values above U+10FFFF are ill-formed); in
// wide text one for each lone surrogate or value above U+10FFFF. Any thread.
VANTU_BASES_API std::string WideToUtf8(const std::wstring& text);
VANTU_BASES_API std::wstring Utf8ToWide(const std::string& text);

}  // namespace Vantu
