// Plug-in modules on POSIX systems: ELF shared objects opened with dlopen.
#include "PluginLibrary.h"

#include <Vantu/ModuleDir.h>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace Vantu::Detail {

namespace {

constexpr char ModuleSuffix[] = ".so";
constexpr size_t ModuleSuffixSize = sizeof ModuleSuffix - 1;

// The ELF class, byte order and machine of this build: a module must have
// all three.
#if __ELF_NATIVE_CLASS == 64
constexpr unsigned char ThisClass = ELFCLASS64;
#else
constexpr unsigned char ThisClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char ThisByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char ThisByteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr uint16_t ThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t ThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t ThisMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t ThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t ThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t ThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t ThisMachine = EM_S390;
#else
#error "Name the ELF machine (e_machine) of this build here."
#endif

// File names are bytes here, compared exactly: "x.SO" is no module.
bool IsModuleName(std::string_view name) {
  return name.size() > ModuleSuffixSize &&
         name.compare(name.size() - ModuleSuffixSize, ModuleSuffixSize, ModuleSuffix) == 0;
}

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

// An open file, closed when it goes.
class File {
 public:
  explicit File(int descriptor) : fd(descriptor) {}
  ~File() {
    if (fd >= 0) close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int Get() const { return fd; }

 private:
  const int fd;
};

// Whether [offset, offset + length) lies inside a file of `size` bytes,
// without overflow.
bool IsInsideFile(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads exactly `length` bytes at `offset` of a file of `size` bytes.
bool ReadAt(int fd, uint64_t size, uint64_t offset, void* out, size_t length) {
  if (!IsInsideFile(offset, length, size)) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank since its size was taken ends early.
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool IsElfHeaderOfThisMachine(const ElfW(Ehdr) & header) {
  const unsigned char* ident = header.e_ident;
  return std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ThisClass &&
         ident[EI_DATA] == ThisByteOrder && ident[EI_VERSION] == EV_CURRENT &&
         header.e_type == ET_DYN && header.e_machine == ThisMachine &&
         header.e_version == EV_CURRENT;
}

// The program header table and every segment that has file bytes lie inside
// the file; there is a loadable segment, and none holds more file bytes than
// it maps.
bool AreSegmentsInside(int fd, uint64_t size, const ElfW(Ehdr) & header) {
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM) {
    return false;
  }
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (!IsInsideFile(header.e_phoff, tableSize, size)) return false;
  bool loadable = false;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    if (!ReadAt(fd, size, header.e_phoff + i * sizeof segment, &segment, sizeof segment)) {
      return false;
    }
    if (segment.p_filesz != 0 && !IsInsideFile(segment.p_offset, segment.p_filesz, size)) {
      return false;
    }
    if (segment.p_type == PT_LOAD) {
      if (segment.p_filesz > segment.p_memsz) return false;
      loadable = true;
    }
  }
  return loadable;
}

// The section header table, when there is one, lies inside the file. Its
// count is e_shnum, or the first entry's sh_size when e_shnum is 0.
bool IsSectionTableInside(int fd, uint64_t size, const ElfW(Ehdr) & header) {
  if (header.e_shoff == 0) return true;
  if (header.e_shentsize != sizeof(ElfW(Shdr))) return false;
  uint64_t count = header.e_shnum;
  if (count == 0) {
    ElfW(Shdr) first;
    if (!ReadAt(fd, size, header.e_shoff, &first, sizeof first)) return false;
    count = first.sh_size;
  }
  return count <= size / sizeof(ElfW(Shdr)) &&
         IsInsideFile(header.e_shoff, count * sizeof(ElfW(Shdr)), size);
}

// The program headers of a loaded object, found by dl_iterate_phdr.
struct PhdrSearch {
  const link_map* map;
  const ElfW(Phdr) * phdr;
  size_t phnum;
};

int FindPhdrOf(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<PhdrSearch*>(data);
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const char* wanted = search->map->l_name != nullptr ? search->map->l_name : "";
  if (info->dlpi_addr != search->map->l_addr || std::strcmp(name, wanted) != 0) return 0;
  search->phdr = info->dlpi_phdr;
  search->phnum = info->dlpi_phnum;
  return 1;
}

// Whether [begin, begin + size) lies inside one loadable segment of `image`
// with all of `flags`.
bool IsInSegment(const ModuleImage& image, uintptr_t begin, size_t size, ElfW(Word) flags) {
  const auto* phdr = static_cast<const ElfW(Phdr)*>(image.parts);
  for (size_t i = 0; i < image.partCount; ++i) {
    const ElfW(Phdr)& segment = phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & flags) != flags) continue;
    const uintptr_t start = image.base + segment.p_vaddr;
    if (begin >= start && begin - start <= segment.p_memsz &&
        size <= segment.p_memsz - (begin - start)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::filesystem::path ToFileSystemPath(const std::wstring& text) {
  return std::filesystem::path(WideToUtf8(text));
}

int IsModuleFileName(const std::filesystem::path& fileName) {
  return IsModuleName(fileName.native()) ? 1 : 0;
}

bool ListModuleFiles(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files) {
  const std::unique_ptr<DIR, FolderCloser> folder(opendir(dir.c_str()));
  if (!folder) return false;
  const int folderFd = dirfd(folder.get());
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder.get());
    if (entry == nullptr) return errno == 0;
    if (!IsModuleName(entry->d_name)) continue;
    // Follows a symbolic link; a folder, a device or a dangling link is no
    // module file.
    struct stat status;
    if (fstatat(folderFd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
    files.push_back(dir / entry->d_name);
  }
}

int IsLoadableModuleFile(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in place of the file must not block the open.
  const File file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) return 0;
  struct stat status;
  if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  ElfW(Ehdr) header;
  if (!ReadAt(file.Get(), size, 0, &header, sizeof header)) return 0;
  return IsElfHeaderOfThisMachine(header) && AreSegmentsInside(file.Get(), size, header) &&
                 IsSectionTableInside(file.Get(), size, header)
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

bool FindModuleImage(void* module, ModuleImage& image) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  // The program headers of the object loaded for this handle: they stay
  // valid while the handle is open.
  PhdrSearch search{map, nullptr, 0};
  if (dl_iterate_phdr(FindPhdrOf, &search) == 0 || search.phdr == nullptr) return false;
  image.base = map->l_addr;
  image.parts = search.phdr;
  image.partCount = search.phnum;
  return true;
}

int IsImageData(const ModuleImage& image, const void* data, size_t size) {
  return IsInSegment(image, reinterpret_cast<uintptr_t>(data), size, PF_R) ? 1 : 0;
}

int IsImageCode(const ModuleImage& image, uintptr_t code) {
  return IsInSegment(image, code, 1, PF_X) ? 1 : 0;
}

void CloseModule(void* module) { dlclose(module); }

}  // namespace Vantu::Detail
