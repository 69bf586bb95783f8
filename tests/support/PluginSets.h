// The plug-in sets that tests/plugins builds, and the fixture of the tests
// that load them. For targets that link VantuTestPluginSets.
#pragma once

#include <Vantu/ModuleDir.h>

#include "plugins/TestPluginProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace VantuTest {

// The folder that holds one folder per plug-in set (see
// tests/plugins/CMakeLists.txt).
inline std::filesystem::path PluginSetsDir() { return VANTU_TEST_PLUGIN_SETS_DIR; }

// `path` as the loaders take folder names: wide, from its UTF-8 spelling.
inline std::wstring WidePath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return Vantu::Utf8ToWide(std::string(text.begin(), text.end()));
}

// The folder of the plug-in set `set` (or a path inside the sets folder),
// as the loaders take it.
inline std::wstring PluginSetDir(const std::string& set) { return WidePath(PluginSetsDir() / set); }

// The probe's "create" call of the latest instance made: its plug-in and
// its instance number. A call of no plug-in and instance 0 when none was.
inline PluginCall LastCreate() {
  const std::vector<PluginCall> calls = TestPluginProbe::Calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->call == "create") return *it;
  }
  return PluginCall{};
}

// Each test starts with a fresh probe, and ends with no plug-in instance
// alive once ReleaseUnderTest has dropped the object under test.
class PluginSetTest : public ::testing::Test {
 protected:
  void SetUp() override { TestPluginProbe::Reset(); }
  void TearDown() override {
    ReleaseUnderTest();
    EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);
  }

  // Drops the loader or manager under test, and with it every instance that
  // it holds.
  virtual void ReleaseUnderTest() = 0;
};

}  // namespace VantuTest
