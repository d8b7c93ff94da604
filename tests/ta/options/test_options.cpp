// IVRANK through its registered slots: the fixtures, the NaN rule, an exact-rational percentile
// reference and the agreement of batch, stream, peek, clone and the instruction-set builds.
#include <gtest/gtest.h>

#include <cmath>

#include "../quant/reference_quant.h"
#include "numerics/double_double.h"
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

// Rank and percentile of bars t >= n - 1 of v against a single scan of each window, newest to
// oldest (the sign of a zero rank is kept).
void expect_scan_of_each_window(const std::vector<double>& v, int n) {
  const tatest::Outputs o = tatest::check_outputs("IVRANK", {static_cast<double>(n)}, 1, ivs(v));
  for (size_t t = n - 1; t < v.size(); ++t) {
    const double x = v[t];
    double rank = kr::kNaN, pct = kr::kNaN;
    if (x == x) {
      double hi = x, lo = x;
      for (int k = 1; k < n; ++k) {
        if (v[t - k] > hi) hi = v[t - k];
        if (v[t - k] < lo) lo = v[t - k];
      }
      if (hi > lo) {
        const kr::DoubleDouble q = kr::dd_div(kr::dd_mul_d(kr::ddc::two_sum(x, -lo), 100.0), kr::ddc::two_sum(hi, -lo));
        rank = q.hi + q.lo;
      } else {
        rank = 0.0;
      }
      if (t >= static_cast<size_t>(n)) {
        int below = 0;
        for (int k = 1; k <= n; ++k) below += v[t - k] < x ? 1 : 0;
        pct = 100.0 * below / n;
      }
    }
    EXPECT_TRUE(tatest::same_bits(o[0][t], rank) || (std::isnan(rank) && std::isnan(o[0][t]))) << n << " " << t;
    EXPECT_TRUE(tatest::same_bits(o[1][t], pct) || (std::isnan(pct) && std::isnan(o[1][t]))) << n << " " << t;
  }
}

// Values drawn from a pool with NaNs, ties and zeros of both signs, and (with `spread`) a share
// of distinct values, so that ranks and counts meet every kind of tie.
std::vector<double> pooled(int count, bool spread) {
  const double pool[] = {-1.0, -0.0, 0.0, 0.5, 2.0, 0.0, -0.0, std::nan("")};
  std::vector<double> v;
  uint64_t r = 12345;
  for (int i = 0; i < count; ++i) {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t k = (r >> 33) % 16;
    v.push_back(spread && k >= 8 ? static_cast<double>((r >> 40) % 1000) / 64 - 7 : pool[k % 8]);
  }
  return v;
}

// At every ring position of short windows.
TEST(TaOptions, IvrankAgainstAScanOfEachWindow) {
  const std::vector<double> v = pooled(400, false);
  for (int n : {2, 3, 4, 5, 7, 9, 13}) expect_scan_of_each_window(v, n);
}

// Long windows, on both sides of the length where the batch's percentile turns from a count of
// the window to ranks, and far beyond it.
TEST(TaOptions, IvrankLongWindowsAgainstAScan) {
  const std::vector<double> v = pooled(2700, true);
  for (int n : {2047, 2048, 2049, 2500}) expect_scan_of_each_window(v, n);
  expect_scan_of_each_window(pooled(20300, true), 20000);
}

}  // namespace
