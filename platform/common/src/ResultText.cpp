#include <Vantu/ResultText.h>

namespace Vantu {

// One case per code: two codes of the same value would not compile.
const char* ResultName(int result) noexcept {
  switch (result) {
#define VANTU_RESULT_NAME_CASE(name, value, meaning) \
  case value:                                        \
    return #name;
    VANTU_RESULT_CODES(VANTU_RESULT_NAME_CASE)
#undef VANTU_RESULT_NAME_CASE
  }
  return "UnknownResult";
}

const char* ResultMeaning(int result) noexcept {
  switch (result) {
#define VANTU_RESULT_MEANING_CASE(name, value, meaning) \
  case value:                                           \
    return meaning;
    VANTU_RESULT_CODES(VANTU_RESULT_MEANING_CASE)
#undef VANTU_RESULT_MEANING_CASE
  }
  return "Not a result code of this library.";
}

}  // namespace Vantu
