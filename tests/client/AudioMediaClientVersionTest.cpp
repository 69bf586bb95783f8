/*
 * Checks that the version the library returns at run time matches the header this test compiles
 * against, that the header's string, parts and packed number agree with one another and with the
 * build's project version, and that packed numbers compare as versions do.
 */
#include <Vantu/AudioMediaClientVersion.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {
namespace {

TEST(AudioMediaClientVersionTest, TheLibraryAnswersTheVersionOfTheHeadersItWasBuiltWith) {
  EXPECT_EQ(GetAudioMediaClientVersion(), VANTU_AMC_VERSION);
  ASSERT_NE(GetAudioMediaClientVersionString(), nullptr);
  EXPECT_STREQ(GetAudioMediaClientVersionString(), VANTU_AMC_VERSION_STRING);
}

TEST(AudioMediaClientVersionTest, TheHeaderHoldsTheProjectVersion) {
  // VANTU_TEST_PROJECT_VERSION: the build's project version, as CMake has it.
  EXPECT_STREQ(VANTU_AMC_VERSION_STRING, VANTU_TEST_PROJECT_VERSION);
  // The right side is a std::string, so this compares text, not pointers.
  EXPECT_EQ(VANTU_AMC_VERSION_STRING, std::to_string(VANTU_AMC_VERSION_MAJOR) + "." +
                                          std::to_string(VANTU_AMC_VERSION_MINOR) + "." +
                                          std::to_string(VANTU_AMC_VERSION_PATCH));
  EXPECT_EQ(VANTU_AMC_VERSION,
            VANTU_AMC_MAKE_VERSION(VANTU_AMC_VERSION_MAJOR, VANTU_AMC_VERSION_MINOR,
                                   VANTU_AMC_VERSION_PATCH));
}

TEST(AudioMediaClientVersionTest, VersionNumbersOrderAsTheVersions) {
  // Ascending: each part outweighs every later one at its largest.
  const std::vector<uint32_t> ascending = {
      VANTU_AMC_MAKE_VERSION(0, 0, 0),     VANTU_AMC_MAKE_VERSION(0, 0, 255),
      VANTU_AMC_MAKE_VERSION(0, 1, 0),     VANTU_AMC_MAKE_VERSION(0, 1, 1),
      VANTU_AMC_MAKE_VERSION(0, 255, 255), VANTU_AMC_MAKE_VERSION(1, 0, 0),
      VANTU_AMC_MAKE_VERSION(1, 2, 3),     VANTU_AMC_MAKE_VERSION(255, 255, 255)};
  // Strictly less, so two versions that pack to one number fail too: 0.0.255 must stay below
  // 0.1.0.
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(ascending[i - 1], ascending[i]) << i;
  }
  // Pins the layout, one byte for each part, which the ordering above would not.
  EXPECT_EQ(VANTU_AMC_MAKE_VERSION(1, 2, 3), 0x010203u);
}

}  // namespace
}  // namespace Vantu
