// The name generator of the parameterised tests whose cases carry a name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace VantuTest {

// Names each case after its `name` field: the last argument of
// INSTANTIATE_TEST_SUITE_P, so that a case is listed and reported as what
// it covers.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace VantuTest
