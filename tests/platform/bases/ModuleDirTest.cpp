#include <Vantu/ModuleDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// The folders the build wrote the executable and the library to, resolved
// as the code under test resolves them.
std::wstring Canonical(const char* dir) { return fs::canonical(fs::path(dir)).wstring(); }

const std::wstring ExecutableDir = Canonical(VANTU_TEST_EXECUTABLE_DIR);
const std::wstring LibraryDir = Canonical(VANTU_TEST_BASES_LIBRARY_DIR);

class ModuleDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test means something only where the two folders differ.
    ASSERT_NE(ExecutableDir, LibraryDir);
  }
};

TEST_F(ModuleDirTest, GetModuleDir_FromTheTestExecutable_GivesTheExecutablesFolder) {
  std::wstring dir = L"left over";
  Vantu::GetModuleDir(dir);
  EXPECT_EQ(dir, ExecutableDir);
  EXPECT_TRUE(fs::path(dir).is_absolute());
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), Vantu::PathSeparator);
}

TEST_F(ModuleDirTest, GetModuleDir_DoesNotDependOnTheWorkingFolder) {
  // The program's own file is found through the system, not through a
  // relative argv[0] that a change of folder would send elsewhere.
  const fs::path previous = fs::current_path();
  fs::current_path(fs::path(ExecutableDir).root_path());
  std::wstring dir;
  Vantu::GetModuleDir(dir);
  fs::current_path(previous);
  EXPECT_EQ(dir, ExecutableDir);
}

TEST_F(ModuleDirTest, GetModuleDirOf_AFunctionOfTheLibrary_GivesTheLibrarysFolder) {
  std::wstring dir;
  Vantu::GetModuleDirOf(reinterpret_cast<const void*>(&Vantu::WideToUtf8), dir);
  EXPECT_EQ(dir, LibraryDir);
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), Vantu::PathSeparator);
}

TEST_F(ModuleDirTest, GetModuleDirOf_AnAddressOutsideAnyModule_GivesAnEmptyFolder) {
  const auto heap = std::make_unique<int>(0);
  const void* const addresses[] = {nullptr, heap.get()};
  for (const void* address : addresses) {
    std::wstring dir = L"left over";
    Vantu::GetModuleDirOf(address, dir);
    EXPECT_TRUE(dir.empty()) << Vantu::WideToUtf8(dir);
  }
}

}  // namespace
