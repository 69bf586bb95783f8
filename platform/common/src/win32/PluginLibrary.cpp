// Plug-in modules on Windows: PE DLLs loaded with LoadLibraryExW.
#include "PluginLibrary.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace Vantu::Detail {

namespace {

constexpr wchar_t ModuleSuffix[] = L".dll";
constexpr size_t ModuleSuffixSize = sizeof ModuleSuffix / sizeof ModuleSuffix[0] - 1;

// The machine and optional header of this build: a module must have both.
#if defined(__x86_64__) || defined(_M_X64)
constexpr WORD ThisMachine = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr WORD ThisMachine = IMAGE_FILE_MACHINE_ARM64;
#elif defined(__i386__) || defined(_M_IX86)
constexpr WORD ThisMachine = IMAGE_FILE_MACHINE_I386;
#else
#error "Name the PE machine of this build here."
#endif
// PE32+ for a 64-bit build, PE32 for a 32-bit one.
constexpr WORD ThisOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR_MAGIC;
using OptionalHeader = IMAGE_OPTIONAL_HEADER;

// ASCII letters only: the suffix has no others, and a locale must not
// change what counts as a module.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// File names are compared as the file system compares them: "X.DLL" is a
// module too. The whole name is checked, not only what a "*.dll" pattern
// of FindFirstFileW would match, which also takes the short 8.3 name of a
// file such as "x.dllx".
bool IsModuleName(std::wstring_view name) {
  if (name.size() <= ModuleSuffixSize) return false;
  const size_t start = name.size() - ModuleSuffixSize;
  for (size_t i = 0; i < ModuleSuffixSize; ++i) {
    if (AsciiLower(name[start + i]) != ModuleSuffix[i]) return false;
  }
  return true;
}

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

// An open file, closed when it goes.
class File {
 public:
  explicit File(HANDLE handle) : file(handle) {}
  ~File() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  HANDLE Get() const { return file; }

 private:
  const HANDLE file;
};

// Whether [offset, offset + length) lies inside a file of `size` bytes,
// without overflow.
bool IsInsideFile(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads exactly `length` bytes at `offset` of a file of `size` bytes.
bool ReadAt(HANDLE file, uint64_t size, uint64_t offset, void* out, size_t length) {
  if (!IsInsideFile(offset, length, size)) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  while (length > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD got = 0;
    // A file that shrank since its size was taken ends early.
    if (ReadFile(file, bytes, wanted, &got, &at) == 0 || got == 0) return false;
    bytes += got;
    offset += got;
    length -= got;
  }
  return true;
}

// The headers of a PE DLL of this machine, and that every header table and
// every section's raw data lie inside the file.
bool IsWholeImageOfThisMachine(HANDLE file, uint64_t size) {
  IMAGE_DOS_HEADER dos;
  if (!ReadAt(file, size, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      dos.e_lfanew <= 0) {
    return false;
  }
  const uint64_t ntOffset = static_cast<uint64_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!ReadAt(file, size, ntOffset, &signature, sizeof signature) ||
      signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(file, size, ntOffset + sizeof signature, &header, sizeof header)) {
    return false;
  }
  const WORD kind = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL;
  if (header.Machine != ThisMachine || (header.Characteristics & kind) != kind) return false;

  // The optional header, as long as the file declares it (the data
  // directories at its end may be fewer than the structure has room for).
  const uint64_t optionalOffset = ntOffset + sizeof signature + sizeof header;
  if (header.SizeOfOptionalHeader < offsetof(OptionalHeader, DataDirectory) ||
      !IsInsideFile(optionalOffset, header.SizeOfOptionalHeader, size)) {
    return false;
  }
  OptionalHeader optional{};
  const size_t optionalRead =
      header.SizeOfOptionalHeader < sizeof optional ? header.SizeOfOptionalHeader : sizeof optional;
  if (!ReadAt(file, size, optionalOffset, &optional, optionalRead) ||
      optional.Magic != ThisOptionalHeaderMagic || optional.SizeOfHeaders > size) {
    return false;
  }

  const uint64_t sectionsOffset = optionalOffset + header.SizeOfOptionalHeader;
  const uint64_t tableSize = uint64_t{header.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  if (header.NumberOfSections == 0 || !IsInsideFile(sectionsOffset, tableSize, size)) {
    return false;
  }
  for (uint64_t i = 0; i < header.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!ReadAt(file, size, sectionsOffset + i * sizeof section, &section, sizeof section)) {
      return false;
    }
    if (section.SizeOfRawData != 0 &&
        !IsInsideFile(section.PointerToRawData, section.SizeOfRawData, size)) {
      return false;
    }
  }
  return true;
}

// The sections of a loaded image, from its headers in memory.
const IMAGE_SECTION_HEADER* SectionsOf(const ModuleImage& image) {
  return static_cast<const IMAGE_SECTION_HEADER*>(image.parts);
}

// Whether [begin, begin + size) lies inside one section of `image` with all
// of `characteristics`.
bool IsInSection(const ModuleImage& image, uintptr_t begin, size_t size, DWORD characteristics) {
  const IMAGE_SECTION_HEADER* sections = SectionsOf(image);
  for (size_t i = 0; i < image.partCount; ++i) {
    const IMAGE_SECTION_HEADER& section = sections[i];
    if ((section.Characteristics & characteristics) != characteristics) continue;
    const uintptr_t start = image.base + section.VirtualAddress;
    const uintptr_t extent =
        section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
    if (begin >= start && begin - start <= extent && size <= extent - (begin - start)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::filesystem::path ToFileSystemPath(const std::wstring& text) {
  // The native form of paths here is the UTF-16 of the interfaces.
  return std::filesystem::path(text);
}

int IsModuleFileName(const std::filesystem::path& fileName) {
  return IsModuleName(fileName.native()) ? 1 : 0;
}

bool ListModuleFiles(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files) {
  std::wstring pattern = dir.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // Only a folder without any entry, not even "." (the root of an empty
    // drive), answers "no file" for a folder that exists.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  const std::unique_ptr<void, FindCloser> closer(find);
  do {
    // A folder, or a link to one, is no module file; a link to a file is
    // taken as the file (a dangling one then fails to load).
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!IsModuleName(found.cFileName)) continue;
    files.push_back(dir / found.cFileName);
  } while (FindNextFileW(find, &found) != 0);
  return GetLastError() == ERROR_NO_MORE_FILES;
}

int IsLoadableModuleFile(const std::filesystem::path& path) {
  // Shared with any writer: a module being replaced is read as it is now.
  const File file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE || GetFileType(file.Get()) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.Get(), &size) == 0 || size.QuadPart < 0) return 0;
  return IsWholeImageOfThisMachine(file.Get(), static_cast<uint64_t>(size.QuadPart)) ? 1 : 0;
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

bool FindModuleImage(void* module, ModuleImage& image) {
  // The handle is the image's base, where the system mapped its headers;
  // it checked them when it loaded the image.
  const auto* base = static_cast<const unsigned char*>(module);
  if (base == nullptr) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  image.base = reinterpret_cast<uintptr_t>(base);
  image.parts = IMAGE_FIRST_SECTION(nt);
  image.partCount = nt->FileHeader.NumberOfSections;
  return true;
}

int IsImageData(const ModuleImage& image, const void* data, size_t size) {
  return IsInSection(image, reinterpret_cast<uintptr_t>(data), size, IMAGE_SCN_MEM_READ) ? 1 : 0;
}

int IsImageCode(const ModuleImage& image, uintptr_t code) {
  return IsInSection(image, code, 1, IMAGE_SCN_MEM_EXECUTE) ? 1 : 0;
}

void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace Vantu::Detail
