#include <Vantu/ModuleDir.h>

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace Vantu {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The file of the module that contains `address`, resolved to an absolute
// path without symbolic links; empty when no module contains it.
std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (address == nullptr ||
      dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  // The main program's link map has an empty name, and dladdr reports it by
  // argv[0], which is relative to a working folder that may have changed
  // since, or a bare name found on PATH. The kernel knows the real file.
  const bool mainProgram = map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0');
  const char* file = mainProgram ? "/proc/self/exe" : info.dli_fname;
  if (file == nullptr || file[0] == '\0') return {};
  const std::unique_ptr<char, FreeDeleter> resolved(realpath(file, nullptr));
  if (!resolved) return {};
  return resolved.get();
}

}  // namespace

void GetModuleDirOf(const void* address, std::wstring& dir) {
  dir.clear();
  std::string path = ModuleFileOf(address);
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return;
  // A module in the root folder keeps its "/": an empty folder means failure.
  path.resize(slash == 0 ? 1 : slash);
  dir = Utf8ToWide(path);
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
