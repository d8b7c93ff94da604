// Long test bodies run once per build (and per case), each as a test of its own, so that CTest
// runs them side by side. The CPU path is global to the process; CTest gives each test its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "common/builds.h"

namespace krtest {

class EachBuild : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(select_build(build())) << build(); }
  void TearDown() override { kr_set_cpu_path("auto"); }
  const std::string& build() const { return GetParam(); }
};

// The same with a case index beside the build.
class EachBuildCase : public ::testing::TestWithParam<std::tuple<std::string, int>> {
 protected:
  void SetUp() override { ASSERT_TRUE(select_build(build())) << build(); }
  void TearDown() override { kr_set_cpu_path("auto"); }
  const std::string& build() const { return std::get<0>(GetParam()); }
  int index() const { return std::get<1>(GetParam()); }
};

}  // namespace krtest

// Instantiates an EachBuild suite over the builds this machine has, named by build.
#define KR_EACH_BUILD(suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::ValuesIn(::krtest::available_builds()), \
                           [](const ::testing::TestParamInfo<std::string>& i) { return i.param; })

// Instantiates an EachBuildCase suite over the builds and the cases 0 .. n - 1.
#define KR_EACH_BUILD_CASE(suite, n)                                                                      \
  INSTANTIATE_TEST_SUITE_P(                                                                               \
      Builds, suite, ::testing::Combine(::testing::ValuesIn(::krtest::available_builds()), ::testing::Range(0, n)), \
      [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& i) {                               \
        return std::get<0>(i.param) + "_" + std::to_string(std::get<1>(i.param));                         \
      })
