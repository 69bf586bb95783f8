// Damaged copies of a module file, made at run time, for the tests of the
// loader's file checks: the module cut at a point of its own layout (a
// half-copied upgrade), or whole with the machine of another platform.
// Header-only; for the tests that load modules from a folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <elf.h>
#endif

namespace VantuTest {

// How a copy of a module is damaged.
enum class ModuleDamage {
  InsideTheFileHeader,    // cut inside the ELF header, or the DOS header
  InsideTheHeaderTables,  // cut inside the program headers, or the PE headers
  At3000Bytes,            // the first 3,000 bytes
  InsideTheSectionTable,  // cut inside the section headers (ELF) or section table (PE)
  InsideTheLastPart,      // cut one byte short of the end of the last loaded segment or section
  ForeignMachine,         // whole, but for another machine
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

template <class T>
T ReadAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  EXPECT_LE(offset + sizeof value, bytes.size()) << "the module is smaller than its headers say";
  if (offset + sizeof value <= bytes.size())
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// `module` damaged as `damage` says. Each cut point is read from the
// module's own headers, and lies where the loader's checks must see it.
inline std::vector<uint8_t> Damaged(std::vector<uint8_t> module, ModuleDamage damage) {
  size_t cut = module.size();
#if defined(_WIN32)
  const auto dos = ReadAt<IMAGE_DOS_HEADER>(module, 0);
  const size_t nt = static_cast<size_t>(dos.e_lfanew);
  const auto file = ReadAt<IMAGE_FILE_HEADER>(module, nt + 4);
  const size_t sections = nt + 4 + sizeof file + file.SizeOfOptionalHeader;
  size_t lastEnd = 0;
  for (size_t i = 0; i < file.NumberOfSections; ++i) {
    const auto section =
        ReadAt<IMAGE_SECTION_HEADER>(module, sections + i * sizeof(IMAGE_SECTION_HEADER));
    const size_t end = size_t{section.PointerToRawData} + section.SizeOfRawData;
    if (section.SizeOfRawData != 0 && end > lastEnd) lastEnd = end;
  }
  switch (damage) {
    case ModuleDamage::InsideTheFileHeader:
      cut = sizeof dos / 2;
      break;
    case ModuleDamage::InsideTheHeaderTables:
      cut = sections - 1;  // inside the optional header
      break;
    case ModuleDamage::At3000Bytes:
      cut = 3000;
      break;
    case ModuleDamage::InsideTheSectionTable:
      cut = sections + file.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) - 1;
      break;
    case ModuleDamage::InsideTheLastPart:
      cut = lastEnd - 1;
      break;
    case ModuleDamage::ForeignMachine: {
      const WORD other = file.Machine == IMAGE_FILE_MACHINE_AMD64 ? IMAGE_FILE_MACHINE_ARM64
                                                                  : IMAGE_FILE_MACHINE_AMD64;
      std::memcpy(module.data() + nt + 4 + offsetof(IMAGE_FILE_HEADER, Machine), &other,
                  sizeof other);
      return module;
    }
  }
#else
  const auto header = ReadAt<Elf64_Ehdr>(module, 0);
  size_t lastEnd = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = ReadAt<Elf64_Phdr>(module, header.e_phoff + i * sizeof(Elf64_Phdr));
    const size_t end = segment.p_offset + segment.p_filesz;
    if (segment.p_type == PT_LOAD && end > lastEnd) lastEnd = end;
  }
  switch (damage) {
    case ModuleDamage::InsideTheFileHeader:
      cut = sizeof header / 2;
      break;
    case ModuleDamage::InsideTheHeaderTables:
      cut = header.e_phoff + size_t{header.e_phnum} * sizeof(Elf64_Phdr) - 1;
      break;
    case ModuleDamage::At3000Bytes:
      cut = 3000;
      break;
    case ModuleDamage::InsideTheSectionTable:
      cut = header.e_shoff + size_t{header.e_shnum} * sizeof(Elf64_Shdr) - 1;
      break;
    case ModuleDamage::InsideTheLastPart:
      cut = lastEnd - 1;
      break;
    case ModuleDamage::ForeignMachine: {
      const uint16_t other = header.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
      std::memcpy(module.data() + offsetof(Elf64_Ehdr, e_machine), &other, sizeof other);
      return module;
    }
  }
#endif
  EXPECT_LT(cut, module.size()) << "the cut point lies behind the module";
  if (cut < module.size()) module.resize(cut);
  return module;
}

// A new, empty folder of its own under the system's temporary folder,
// removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / ("vantu-modules-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) folder = candidate;
    }
    EXPECT_FALSE(folder.empty()) << "no temporary folder could be made";
  }
  ~TempFolder() {
    std::error_code error;
    if (!folder.empty()) std::filesystem::remove_all(folder, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return folder; }

 private:
  std::filesystem::path folder;
};

}  // namespace VantuTest
