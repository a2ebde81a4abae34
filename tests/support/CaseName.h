// Names each case of a table-driven gtest suite after its row's `name`, so
// that a failure names the row: INSTANTIATE_TEST_SUITE_P(..., CaseName()).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vornix::test {

struct CaseName {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace vornix::test
