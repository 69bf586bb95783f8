#include <Vantu/ModuleDir.h>

#include <windows.h>

namespace Vantu {

namespace {

// The longest path that Win32 knows (with the \\?\ prefix), in UTF-16 units.
constexpr DWORD LongestPath = 32768;

// The file of the module that contains `address`, as the system loaded it;
// empty when no module contains it.
std::wstring ModuleFileOf(const void* address) {
  if (address == nullptr) return {};
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT: nothing to release afterwards. The module cannot go
  // away meanwhile as long as the caller's code is in it; for another
  // address that is the caller's affair, as it is for the address itself.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) == 0) {
    return {};
  }
  // GetModuleFileNameW truncates silently to the room it is given, and says
  // so only by filling all of it; retry with more room up to the longest path.
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD room = static_cast<DWORD>(file.size());
    const DWORD length = GetModuleFileNameW(module, file.data(), room);
    if (length == 0) return {};
    if (length < room) {
      file.resize(length);
      return file;
    }
    if (room >= LongestPath) return {};
    file.resize(room * 2 < LongestPath ? room * 2 : LongestPath);
  }
}

}  // namespace

void GetModuleDirOf(const void* address, std::wstring& dir) {
  dir.clear();
  std::wstring path = ModuleFileOf(address);
  const std::wstring::size_type separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator == 0) return;
  // A module in the root folder of a drive keeps its separator: "C:" alone
  // would name the current folder of drive C ("\\?\C:\x.dll" likewise).
  const bool driveRoot = path[separator - 1] == L':';
  path.resize(driveRoot ? separator + 1 : separator);
  dir = std::move(path);
}

// Not inlined, so that the return address is that of the call into this
// function. One byte back from it is the call instruction itself, which is
// in the caller's module even when the call is the caller's last instruction.
__attribute__((noinline)) void GetModuleDir(std::wstring& dir) {
  const auto* returnAddress =
      static_cast<const char*>(__builtin_extract_return_addr(__builtin_return_address(0)));
  GetModuleDirOf(returnAddress - 1, dir);
}

}  // namespace Vantu
