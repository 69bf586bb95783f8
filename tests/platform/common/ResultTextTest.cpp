#include <Vantu/ResultText.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Vantu {
namespace {

struct CodeRow {
  int value;
  const char* spelling;
};

// Every code of Result.h, from the list that defines the constants: a code
// added there is a row here.
const std::vector<CodeRow> AllCodes = {
#define VANTU_TEST_CODE_ROW(name, value, meaning) {name, #name},
    VANTU_RESULT_CODES(VANTU_TEST_CODE_ROW)
#undef VANTU_TEST_CODE_ROW
};

// The codes that hosts already rely on, written out: their values and names
// never change.
const std::vector<CodeRow> KnownCodes = {
    {0, "ResultOk"},
    {102, "ResultNoMemory"},
    {104, "ResultInvalidParam"},
    {105, "ResultFailed"},
    {122, "ResultNotCreated"},
    {124, "ResultNotStarted"},
    {126, "ResultNotSupported"},
    {127, "ResultNoCodec"},
    {128, "ResultNotFound"},
    {132, "ResultBadStream"},
    {1703, "ResultMediaTypeMismatch"},
    {1704, "ResultDecoderFailed"},
    {1709, "ResultStreamDamaged"},
    {1710, "ResultFrameDamaged"},
    {1711, "ResultDecoderFault"},
    {1712, "ResultTimedOut"},
    {1713, "ResultQueueFull"},
};

const char* const UnknownName = "UnknownResult";
const char* const UnknownMeaning = "Not a result code of this library.";

TEST(ResultTextTest, EveryCodeIsNamedAsItsConstant_WithAMeaningOfItsOwn) {
  std::set<std::string> names;
  std::set<std::string> meanings;
  for (const CodeRow& code : AllCodes) {
    SCOPED_TRACE(code.spelling);
    const char* name = ResultName(code.value);
    const char* meaning = ResultMeaning(code.value);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(meaning, nullptr);
    EXPECT_STREQ(name, code.spelling);
    EXPECT_STRNE(name, UnknownName);
    EXPECT_STRNE(meaning, UnknownMeaning);
    EXPECT_TRUE(names.insert(name).second) << "name shared with another code";
    EXPECT_TRUE(meanings.insert(meaning).second) << "meaning shared with another code";
    // One short sentence: a capital, a full stop, one line.
    const size_t length = std::strlen(meaning);
    ASSERT_GT(length, 1u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(meaning[0]))) << meaning;
    EXPECT_EQ(meaning[length - 1], '.') << meaning;
    EXPECT_EQ(std::strchr(meaning, '\n'), nullptr) << meaning;
    EXPECT_LE(length, 80u) << meaning;
  }
}

TEST(ResultTextTest, TheCodesHostsRelyOnKeepTheirValuesAndNames) {
  for (const CodeRow& code : KnownCodes) {
    EXPECT_STREQ(ResultName(code.value), code.spelling) << code.value;
  }
}

TEST(ResultTextTest, ValuesThatAreNoCode_GetTheFixedUnknownAnswer) {
  // Next to the codes, either end of the int range, and 1, a decoder's own
  // failure value as DecodeStream may hand it on.
  for (const int value : {-1, 1, 101, 103, 106, 1702, 1705, 1714, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(value);
    EXPECT_STREQ(ResultName(value), UnknownName);
    EXPECT_STREQ(ResultMeaning(value), UnknownMeaning);
  }
}

}  // namespace
}  // namespace Vantu
