// The C interface's version query and result-code texts: the same answers
// as the C++ functions behind them.
#include <Vantu/vantu.h>

#include <Vantu/AudioMediaClientVersion.h>
#include <Vantu/ResultText.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// The macros are fixed when this test is compiled, so the calls must agree with the headers it was
// built against.
TEST(CApiLibraryTest, VersionIsTheOneOfTheHeaders) {
  EXPECT_EQ(vantu_version(), VANTU_AMC_VERSION);
  EXPECT_EQ(vantu_version(), Vantu::GetAudioMediaClientVersion());
  ASSERT_NE(vantu_version_string(), nullptr);
  EXPECT_STREQ(vantu_version_string(), VANTU_AMC_VERSION_STRING);
}

TEST(CApiLibraryTest, ResultTexts_AreThoseOfTheCxxFunctions_ForEveryCodeAndForNone) {
  // The list macro expands to one value per row, so a code added to it is tested here without an
  // edit.
  std::vector<int> values = {
#define VANTU_TEST_CODE_VALUE(name, value, meaning) value,
      VANTU_RESULT_CODES(VANTU_TEST_CODE_VALUE)
#undef VANTU_TEST_CODE_VALUE
  };
  values.insert(values.end(), {-1, 1, 1714, INT_MIN, INT_MAX});
  for (const int value : values) {
    SCOPED_TRACE(value);
    // EXPECT_STREQ takes two null pointers as equal, so null is ruled out first.
    ASSERT_NE(vantu_result_name(value), nullptr);
    ASSERT_NE(vantu_result_meaning(value), nullptr);
    EXPECT_STREQ(vantu_result_name(value), Vantu::ResultName(value));
    EXPECT_STREQ(vantu_result_meaning(value), Vantu::ResultMeaning(value));
  }
  // The loop would pass if both interfaces gave the same wrong name; these literals pin two names.
  EXPECT_STREQ(vantu_result_name(VANTU_RESULT_QUEUE_FULL), "ResultQueueFull");
  EXPECT_STREQ(vantu_result_name(VANTU_RESULT_OK), "ResultOk");
}

}  // namespace
