// IVRANK through its registered slots: the fixtures, the NaN rule, an exact-rational percentile
// reference and the agreement of batch, stream, peek, clone and the instruction-set builds.
#include <gtest/gtest.h>

#include <cmath>

#include "../quant/reference_quant.h"
#include "ta/common/slot_harness.h"

namespace {

using tatest::outputs_of;
using tatest::Series;

Series ivs(std::vector<double> v) {
  Series s;
  s.real0 = v;
  return s;
}

TEST(TaOptions, IvrankFixtures) {
  const tatest::Outputs o = outputs_of("IVRANK", {2}, 1, ivs({1, 3, 2}));
  EXPECT_TRUE(std::isnan(o[0][0]) && std::isnan(o[1][0]));
  EXPECT_EQ(o[0][1], 100.0);
  EXPECT_TRUE(std::isnan(o[1][1]));
  EXPECT_EQ(o[0][2], 0.0);
  EXPECT_EQ(o[1][2], 50.0);
  // A constant series: rank 0 and percentile 0 after the warm-up.
  const tatest::Outputs c = outputs_of("IVRANK", {3}, 1, ivs({0.2, 0.2, 0.2, 0.2, 0.2}));
  EXPECT_TRUE(c[0][2] == 0.0 && c[0][4] == 0.0 && c[1][3] == 0.0 && c[1][4] == 0.0);
}

// A NaN implied volatility has no place in its range: NaN rank and percentile on that bar (not
// 0, which would read as "at its low"); a NaN earlier in the window is passed over.
TEST(TaOptions, IvrankNaNValues) {
  const double nan = std::nan("");
  const tatest::Outputs o = outputs_of("IVRANK", {2}, 1, ivs({1, 3, nan, 2, 4}));
  EXPECT_TRUE(std::isnan(o[0][2]) && std::isnan(o[1][2]));
  EXPECT_EQ(o[0][3], 0.0);   // window {NaN, 2}
  EXPECT_EQ(o[1][3], 0.0);   // 2 is above none of 3 and NaN
  EXPECT_EQ(o[0][4], 100.0);
  EXPECT_EQ(o[1][4], 50.0);  // 4 is above 2 only
  tatest::check_outputs("IVRANK", {2}, 1, ivs({1, 3, nan, 2, 4, nan, nan, 5}));
}

TEST(TaOptions, IvrankAgainstReferenceAndAcrossBuilds) {
  using namespace reference_quant;
  const Series s = ivs(std::vector<double>(kIv, kIv + kBars));
  const tatest::Outputs o = tatest::check_outputs("IVRANK", {kOfiPeriod}, 1, s);
  for (int64_t i = 0; i < kBars; ++i) {
    if (std::isnan(kPercentile[i]))
      EXPECT_TRUE(std::isnan(o[1][i])) << i;
    else
      EXPECT_TRUE(tatest::same_bits(o[1][i], kPercentile[i])) << i;
  }
  tatest::check_outputs("IVRANK", {252}, 1, tatest::random_series(600, 2));
}

}  // namespace
