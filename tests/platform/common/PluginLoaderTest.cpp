#include <Vantu/PluginLoader.h>

#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/PluginModule.h>
#include <Vantu/Result.h>
#include <Vantu/VideoDecoder.h>

#include "plugins/ModuleFiles.h"
#include "plugins/TestPluginProbe.h"
#include "support/CaseName.h"
#include "support/PluginSets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Vantu {
namespace {

using VantuTest::CaseName;
using VantuTest::LastCreate;
using VantuTest::ModuleDamage;
using VantuTest::PluginSetsDir;
using VantuTest::TestPluginProbe;
using VantuTest::ThrowKind;
using VantuTest::WidePath;

namespace fs = std::filesystem;

const std::string Suffix = VANTU_TEST_MODULE_SUFFIX;

// The loader's type ids and some plug-in ids, as the sets declare them.
constexpr Guid CodecType = {
    0xE4069A28, 0xBB6E, 0x4776, {0xAF, 0x24, 0x16, 0x3D, 0xC7, 0x80, 0x2B, 0x7F}};
constexpr Guid OtherType = {
    0x2586AA6C, 0xFC55, 0x44D7, {0x97, 0x7B, 0x1D, 0x09, 0xDF, 0xA7, 0x8B, 0x75}};
// order.audio, and order.dup behind it.
constexpr Guid OrderAudioId = {
    0x77092496, 0xAF41, 0x4F5B, {0x9C, 0x13, 0x5B, 0x50, 0x02, 0xC5, 0x0F, 0xA8}};
constexpr Guid OrderPairCodecId = {
    0x38E3EFB8, 0x8510, 0x412D, {0x86, 0xD1, 0x05, 0xA0, 0xF6, 0xE9, 0x87, 0xE7}};
// order.other: loaded under OtherType only.
constexpr Guid OrderOtherId = {
    0x853FC12A, 0x955A, 0x4740, {0x91, 0xEA, 0xCD, 0x91, 0x02, 0xCF, 0x60, 0x5D}};
// junk.nullcreate: declared without a create function.
constexpr Guid JunkNullCreateId = {
    0x0A73AEC1, 0x9DE4, 0x47C6, {0x81, 0x66, 0x99, 0x1E, 0x49, 0x4F, 0x59, 0x75}};

// The plug-in names at indexes 0 to count - 1, each instance made and
// deleted again.
std::vector<std::string> NamesByIndex(PluginLoader& loader) {
  std::vector<std::string> names;
  for (size_t i = 0; i < loader.GetPluginCount(); ++i) {
    std::unique_ptr<Plugin> plugin(loader.NewPlugin(i));
    names.push_back(plugin ? LastCreate().plugin : "<null>");
  }
  return names;
}

// Whether the module at `path` is mapped in the process, without loading it.
bool IsResident(const fs::path& path) {
#if defined(_WIN32)
  // By its full path, as the loader opened it: a module of the same file
  // name elsewhere does not count.
  return GetModuleHandleW(fs::absolute(path).c_str()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

class PluginLoaderTest : public VantuTest::PluginSetTest {
 protected:
  void ReleaseUnderTest() override { loader.reset(); }

  int Load(const fs::path& dir, const Guid& type = CodecType) {
    loader->SetDir(WidePath(dir), std::wstring());
    return loader->LoadFromTypeId(type);
  }

  std::unique_ptr<PluginLoader> loader = std::make_unique<PluginLoader>();
};

TEST_F(PluginLoaderTest, IndexesFollowFileNamesThenArrayOrder_OfTheLoadedTypeOnly) {
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader),
            (std::vector<std::string>{"order.audio", "order.pair.video", "order.pair.codec",
                                      "order.plain", "order.dup"}));

  // The same folder under another type id: the new load replaces the first.
  ASSERT_EQ(loader->LoadFromTypeId(OtherType), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"order.other"}));
}

TEST_F(PluginLoaderTest, LoadsFolderAndModuleNamesThatAreNotAscii) {
  ASSERT_EQ(Load(PluginSetsDir() / fs::path(u8"loader-\u00FC\u20AC\U0001F3B5")), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"unicode.audio"}));
}

TEST_F(PluginLoaderTest, SkipsFilesThatAreNoPluginModules_AndClosesThem) {
  const fs::path dir = PluginSetsDir() / "loader-junk";
  // The junk is there to be skipped.
  ASSERT_TRUE(fs::is_regular_file(dir / ("x" + Suffix)));
  ASSERT_TRUE(fs::is_directory(dir / ("j_dir" + Suffix)));
  ASSERT_TRUE(fs::is_regular_file(dir / "i_good.txt"));
  ASSERT_EQ(Load(dir), ResultOk);
  // Skipped: x.so (text), b_noentry (no entry point), c_fails (entry returns
  // nonzero), d_othertype (no plug-in of the type), e_badsize (another info
  // layout), junk.nullcreate (no create function), h_good.so.1 and
  // i_good.txt (not module names), j_dir.so (a folder).
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"junk.second", "junk.good"}));
  EXPECT_EQ(loader->NewPlugin(JunkNullCreateId), nullptr);

  for (const char* skipped : {"b_noentry", "c_fails", "d_othertype", "e_badsize"}) {
    EXPECT_FALSE(IsResident(dir / (skipped + Suffix))) << skipped << " was left open";
  }
  EXPECT_FALSE(IsResident(dir / ("h_good" + Suffix + ".1")));
  EXPECT_TRUE(IsResident(dir / ("f_nullcreate" + Suffix)));
  EXPECT_TRUE(IsResident(dir / ("g_good" + Suffix)));

  loader.reset();
  EXPECT_FALSE(IsResident(dir / ("f_nullcreate" + Suffix)));
  EXPECT_FALSE(IsResident(dir / ("g_good" + Suffix)));
}

// A module under a versioned name and an unversioned link to it, as a
// library's files are installed: the link is loaded, the versioned name is
// not, so the module's plug-ins are there once. (The Windows build's plug-in
// sets have no symbolic links.)
#if !defined(_WIN32)
TEST_F(PluginLoaderTest, ModuleWithAVersionedNameAndALinkToIt_LoadsOnce) {
  const fs::path dir = PluginSetsDir() / "loader-link";
  ASSERT_TRUE(fs::is_symlink(dir / ("l_module" + Suffix)));
  ASSERT_TRUE(fs::is_regular_file(dir / ("l_module" + Suffix + ".1")));
  ASSERT_EQ(Load(dir), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"link.module"}));
}
#endif

TEST_F(PluginLoaderTest, NewLoadClosesTheModulesOfTheEarlierOne) {
  const fs::path good = PluginSetsDir() / "loader-junk" / ("g_good" + Suffix);
  ASSERT_EQ(Load(PluginSetsDir() / "loader-junk"), ResultOk);
  ASSERT_TRUE(IsResident(good));

  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  EXPECT_FALSE(IsResident(good));
  EXPECT_EQ(loader->GetPluginCount(), 5u);
}

struct LoadFailureCase {
  const char* name;
  // Relative to the sets folder; null: SetDir is not called; "": an empty folder string.
  const char* dir;
  const wchar_t* reserved;
  int expected;
};

// gtest names a failing row by its name.
void PrintTo(const LoadFailureCase& row, std::ostream* os) { *os << row.name; }

class PluginLoaderNothingLoadedTest : public PluginLoaderTest,
                                      public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(PluginLoaderNothingLoadedTest, ReportsTheResultAndHoldsNoPlugin) {
  const LoadFailureCase& c = GetParam();
  // A successful load first: whatever follows replaces it.
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  ASSERT_EQ(loader->GetPluginCount(), 5u);

  if (c.dir == nullptr) {
    loader = std::make_unique<PluginLoader>();
  } else {
    const std::wstring dir = *c.dir == '\0' ? std::wstring() : WidePath(PluginSetsDir() / c.dir);
    loader->SetDir(dir, c.reserved);
  }
  EXPECT_EQ(loader->LoadFromTypeId(CodecType), c.expected);
  EXPECT_EQ(loader->GetPluginCount(), 0u);
  EXPECT_EQ(loader->NewPlugin(size_t{0}), nullptr);
  EXPECT_EQ(loader->NewPlugin(OrderAudioId), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PluginLoaderNothingLoadedTest,
    ::testing::Values(LoadFailureCase{"NoFolderSet", nullptr, L"", ResultInvalidParam},
                      LoadFailureCase{"EmptyFolderString", "", L"", ResultInvalidParam},
                      LoadFailureCase{"ReservedNotEmpty", "loader-order", L"x", ResultInvalidParam},
                      LoadFailureCase{"MissingFolder", "does-not-exist", L"", ResultNotFound},
                      LoadFailureCase{"FileInsteadOfFolder", "loader-junk/i_good.txt", L"",
                                      ResultNotFound},
                      LoadFailureCase{"EmptyFolder", "empty", L"", ResultOk}),
    CaseName());

TEST_F(PluginLoaderTest, RelativeFolderIsResolvedWhenSet) {
  const fs::path original = fs::current_path();
  fs::current_path(PluginSetsDir());
  loader->SetDir(L"loader-order", std::wstring());
  // From elsewhere, the same relative name would find nothing.
  fs::current_path(PluginSetsDir() / "empty");
  const int result = loader->LoadFromTypeId(CodecType);
  fs::current_path(original);

  ASSERT_EQ(result, ResultOk);
  EXPECT_EQ(loader->GetPluginCount(), 5u);
  EXPECT_EQ(NamesByIndex(*loader).front(), "order.audio");
}

struct ByIdCase {
  const char* name;
  Guid id;
  const char* expected;  // null: no instance
};

// gtest names a failing row by its name.
void PrintTo(const ByIdCase& row, std::ostream* os) { *os << row.name; }

class PluginLoaderByIdTest : public PluginLoaderTest,
                             public ::testing::WithParamInterface<ByIdCase> {};

TEST_P(PluginLoaderByIdTest, MakesTheFirstPluginOfTheIdByIndex) {
  const ByIdCase& c = GetParam();
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  std::unique_ptr<Plugin> plugin(loader->NewPlugin(c.id));
  if (c.expected == nullptr) {
    EXPECT_EQ(plugin, nullptr);
    EXPECT_TRUE(TestPluginProbe::Calls().empty());
  } else {
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(LastCreate().plugin, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, PluginLoaderByIdTest,
    ::testing::Values(ByIdCase{"SharedIdGivesTheLowerIndex", OrderAudioId, "order.audio"},
                      ByIdCase{"SecondOfAModulesArray", OrderPairCodecId, "order.pair.codec"},
                      ByIdCase{"IdOfAnotherTypeIsNotLoaded", OrderOtherId, nullptr},
                      ByIdCase{
                          "UnknownId", {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}}, nullptr},
                      ByIdCase{"NullId", Guid{}, nullptr}),
    CaseName());

TEST_F(PluginLoaderTest, NewPlugin_ReturnsNull_ForIndexOutOfRangeOrBeforeALoad) {
  EXPECT_EQ(loader->NewPlugin(size_t{0}), nullptr);
  EXPECT_EQ(loader->NewPlugin(OrderAudioId), nullptr);

  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  const size_t count = loader->GetPluginCount();
  for (const size_t index : {count, count + 1, SIZE_MAX}) {
    EXPECT_EQ(loader->NewPlugin(index), nullptr) << index;
  }
  EXPECT_TRUE(TestPluginProbe::Calls().empty());
}

TEST_F(PluginLoaderTest, EachNewPluginIsANewInstance) {
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  std::unique_ptr<Plugin> first(loader->NewPlugin(size_t{0}));
  std::unique_ptr<Plugin> second(loader->NewPlugin(OrderAudioId));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 2);
}

struct KindCase {
  const char* name;
  size_t index;  // in loader-order
  const char* plugin;
  bool codec;
  bool audio;
  bool video;
};

// gtest names a failing row by its name.
void PrintTo(const KindCase& row, std::ostream* os) { *os << row.name; }

class PluginLoaderKindTest : public PluginLoaderTest,
                             public ::testing::WithParamInterface<KindCase> {};

// The plug-in classes' type information lives in Vantu-Platform-Common
// alone, so conversions hold for objects made inside a module.
TEST_P(PluginLoaderKindTest, DynamicCastsSeeTheClassesOfAModulesObject) {
  const KindCase& c = GetParam();
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  std::unique_ptr<Plugin> plugin(loader->NewPlugin(c.index));
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(LastCreate().plugin, c.plugin);

  Codec* const codec = dynamic_cast<Codec*>(plugin.get());
  EXPECT_EQ(codec != nullptr, c.codec);
  EXPECT_EQ(dynamic_cast<AudioDecoder*>(plugin.get()) != nullptr, c.audio);
  EXPECT_EQ(dynamic_cast<VideoDecoder*>(plugin.get()) != nullptr, c.video);
  if (codec != nullptr) {
    EXPECT_STREQ(codec->GetName(), c.plugin);
    EXPECT_EQ(dynamic_cast<AudioDecoder*>(codec) != nullptr, c.audio);
    EXPECT_EQ(dynamic_cast<VideoDecoder*>(codec) != nullptr, c.video);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PluginLoaderKindTest,
    ::testing::Values(KindCase{"AudioDecoder", 0, "order.audio", true, true, false},
                      KindCase{"VideoDecoder", 1, "order.pair.video", true, false, true},
                      KindCase{"CodecOnly", 2, "order.pair.codec", true, false, false},
                      KindCase{"PlainPlugin", 3, "order.plain", false, false, false}),
    CaseName());

struct ThrowCase {
  const char* name;
  ThrowKind kind;
};

// gtest names a failing row by its name.
void PrintTo(const ThrowCase& row, std::ostream* os) { *os << row.name; }

const auto ThrowKinds = ::testing::Values(ThrowCase{"ModuleType", ThrowKind::ModuleType},
                                          ThrowCase{"BadAlloc", ThrowKind::BadAlloc});

class PluginLoaderThrowTest : public PluginLoaderTest,
                              public ::testing::WithParamInterface<ThrowCase> {};

// loader-hostile holds, by file name: hostile.thrower, three modules whose
// declarations reach outside themselves, hostile.good, and a module whose
// array is not aligned.
TEST_P(PluginLoaderThrowTest, EntryPointThatThrows_SkipsItsModuleAlone) {
  const fs::path dir = PluginSetsDir() / "loader-hostile";
  TestPluginProbe::SetThrow("hostile.thrower", "entry", GetParam().kind);
  ASSERT_EQ(Load(dir), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), std::vector<std::string>{"hostile.good"});
  EXPECT_FALSE(IsResident(dir / ("k1_thrower" + Suffix)));

  // The same folder without the throw: the module is fine otherwise.
  TestPluginProbe::SetThrow("hostile.thrower", "entry", ThrowKind::None);
  ASSERT_EQ(loader->LoadFromTypeId(CodecType), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"hostile.thrower", "hostile.good"}));
}

TEST_P(PluginLoaderThrowTest, CreateThatThrows_GivesNull_AndTheNextCallWorks) {
  ASSERT_EQ(Load(PluginSetsDir() / "loader-order"), ResultOk);
  TestPluginProbe::SetThrow("order.audio", "create", GetParam().kind);
  EXPECT_EQ(loader->NewPlugin(size_t{0}), nullptr);
  EXPECT_EQ(loader->NewPlugin(OrderAudioId), nullptr);
  EXPECT_EQ(TestPluginProbe::CallsOf("order.audio"), (std::vector<std::string>{"throw", "throw"}));
  EXPECT_EQ(TestPluginProbe::LiveInstances(), 0);

  // Only those calls failed: the loader and the plug-in still serve.
  std::unique_ptr<Plugin> other(loader->NewPlugin(size_t{1}));
  EXPECT_NE(other, nullptr);
  TestPluginProbe::SetThrow("order.audio", "create", ThrowKind::None);
  std::unique_ptr<Plugin> audio(loader->NewPlugin(size_t{0}));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(LastCreate().plugin, "order.audio");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginLoaderThrowTest, ThrowKinds, CaseName());

// A count that reaches past the module's data (at the limit, and one over
// it), a create function that points at data and an array off its
// alignment would be read past the array, called into data or read
// misaligned: each module is skipped and closed again.
TEST_F(PluginLoaderTest, SkipsModulesWhoseDeclarationReachesOutsideThem) {
  static_assert(VANTU_PLUGIN_MAX_COUNT == 1024, "the lying modules declare 1024 and 1025");
  const fs::path dir = PluginSetsDir() / "loader-hostile";
  ASSERT_EQ(Load(dir), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), (std::vector<std::string>{"hostile.thrower", "hostile.good"}));
  for (const char* skipped : {"k2_count", "k3_overlimit", "k4_datacreate", "k6_misaligned"}) {
    EXPECT_FALSE(IsResident(dir / (skipped + Suffix))) << skipped << " was left open";
  }
}

struct DamageCase {
  const char* name;
  ModuleDamage damage;
};

// gtest names a failing row by its name.
void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }

class PluginLoaderDamagedFileTest : public PluginLoaderTest,
                                    public ::testing::WithParamInterface<DamageCase> {
 protected:
  // Goes after the loader (TearDown), which holds modules from it.
  VantuTest::TempFolder folder;
};

// A module file damaged as a half-copied upgrade leaves it, or one built
// for another machine, sits before a whole copy of a good module: the
// damaged file is never loaded, and the good one is.
TEST_P(PluginLoaderDamagedFileTest, SkipsTheDamagedFile_LoadsTheWholeOne) {
  const fs::path good = PluginSetsDir() / "loader-hostile" / ("k5_good" + Suffix);
  const std::vector<uint8_t> module = VantuTest::ReadFileBytes(good);
  ASSERT_GT(module.size(), 3000u);
  const fs::path damaged = folder.Path() / ("a_damaged" + Suffix);
  VantuTest::WriteFileBytes(damaged, VantuTest::Damaged(module, GetParam().damage));
  VantuTest::WriteFileBytes(folder.Path() / ("b_whole" + Suffix), module);

  ASSERT_EQ(Load(folder.Path()), ResultOk);
  EXPECT_EQ(NamesByIndex(*loader), std::vector<std::string>{"hostile.good"});
  EXPECT_FALSE(IsResident(damaged));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PluginLoaderDamagedFileTest,
    ::testing::Values(DamageCase{"CutInsideTheFileHeader", ModuleDamage::InsideTheFileHeader},
                      DamageCase{"CutInsideTheHeaderTables", ModuleDamage::InsideTheHeaderTables},
                      DamageCase{"First3000Bytes", ModuleDamage::At3000Bytes},
                      DamageCase{"CutInsideTheSectionTable", ModuleDamage::InsideTheSectionTable},
                      DamageCase{"CutInsideTheLastLoadedPart", ModuleDamage::InsideTheLastPart},
                      DamageCase{"ForeignMachine", ModuleDamage::ForeignMachine}),
    CaseName());

}  // namespace
}  // namespace Vantu
