// The regression family, BETA and CORREL, the order statistics and KURTOSIS through their slots.
#include <gtest/gtest.h>

#include "ta/common/slot_harness.h"

namespace {
using tatest::check_entry;
using tatest::make_params;
using tatest::Series;
using tatest::x0_series;
using tatest::pair_series;


struct Stated {
  const char* name;
  std::vector<tatest::Frac> params;
  int64_t scale;
  std::vector<int64_t> ticks;
  double value;  // at the last bar
};

TEST(TaStatistic, StatedValues) {
  const Stated cases[] = {
      {"LINEARREG_SLOPE", {{4}}, 1, {10, 20, 30, 40}, 10.0},
      {"LINEARREG_INTERCEPT", {{4}}, 1, {10, 20, 30, 40}, 10.0},
      {"LINEARREG", {{4}}, 1, {10, 20, 30, 40}, 40.0},
      {"TSF", {{4}}, 1, {10, 20, 30, 40}, 50.0},
      {"LINEARREG_SLOPE", {{3}}, 100, {1000, 1100, 1200}, 1.0},
      {"LINEARREG_ANGLE", {{4}}, 1, {10, 20, 30, 40}, 84.28940686250036},
      {"LINEARREG_ANGLE", {{3}}, 100, {1000, 1100, 1200}, 45.0},
      {"LINEARREG_ANGLE", {{3}}, 1, {4, 4, 4}, 0.0},
      {"LINEARREG_ANGLE", {{2}}, 1, {9, 5}, -75.96375653207352},
      {"LINEARREG", {{2}}, 1, {5, 9}, 9.0},
      {"LINEARREG_INTERCEPT", {{2}}, 1, {5, 9}, 5.0},
      {"TSF", {{2}}, 1, {5, 9}, 13.0},
      {"LINEARREG_SLOPE", {{3}}, 1, {4, 4, 4}, 0.0},
      {"TSF", {{3}}, 4, {6, 6, 6}, 1.5},
      {"PERCENTRANK", {{3}}, 1, {1, 5, 9, 5}, 33.333333333333336},
      {"PERCENTRANK", {{3}}, 1, {1, 2, 3, 4}, 100.0},
      {"PERCENTRANK", {{3}}, 1, {3, 3, 3, 3}, 0.0},
      {"MEDIAN", {{4}}, 1, {1, 4, 2, 3}, 2.5},
      {"MEDIAN", {{3}}, 1, {5, 1, 3}, 3.0},
      {"MEDIAN", {{2}}, 3, {1, 2}, 0.5},
      {"MEDIAN", {{2}}, 1, {1, 2}, 1.5},
      {"MEDIAN", {{1}}, 3, {4, 1}, 1.0 / 3},
      {"PERCENTILE", {{4}, {50}}, 1, {4, 1, 3, 2}, 2.0},
      {"PERCENTILE", {{4}, {501, 10}}, 1, {4, 1, 3, 2}, 3.0},
      {"PERCENTILE", {{4}, {0}}, 1, {4, 1, 3, 2}, 1.0},
      {"PERCENTILE", {{4}, {100}}, 1, {4, 1, 3, 2}, 4.0},
      {"PERCENTILE", {{10}, {25}}, 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3.0},
      {"KURTOSIS", {{4}}, 1, {1, 2, 3, 4}, -1.2},
      {"KURTOSIS", {{5}}, 1, {1, 2, 3, 4, 100}, 4.986865957200654},
  };
  for (const Stated& c : cases) {
    const std::vector<double> v = check_entry(c.name, make_params(c.params), c.scale, x0_series(c.ticks));
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back(), c.value) << c.name;
  }
  EXPECT_TRUE(std::isnan(check_entry("KURTOSIS", make_params({{4}}), 1, x0_series({5, 5, 5, 5})).back()));
}

TEST(TaStatistic, CorrelAndBeta) {
  const std::vector<int64_t> x = tatest::walk(400, 100000, 300, 3);
  std::vector<int64_t> twice(x.size()), neg(x.size()), flat(x.size(), 77);
  for (size_t i = 0; i < x.size(); ++i) twice[i] = 2 * x[i] + 12345, neg[i] = -x[i];
  const auto p = make_params({{30}});
  const std::vector<double> up = check_entry("CORREL", p, 1, pair_series(x, twice));
  const std::vector<double> down = check_entry("CORREL", p, 1, pair_series(x, neg));
  const std::vector<double> zero = check_entry("CORREL", p, 1, pair_series(x, flat));
  for (size_t i = 29; i < x.size(); ++i) {
    EXPECT_EQ(up[i], 1.0) << i;
    EXPECT_EQ(down[i], -1.0) << i;
    EXPECT_EQ(zero[i], 0.0) << i;
  }
  for (double v : check_entry("CORREL", make_params({{1}}), 1, pair_series(x, twice))) EXPECT_EQ(v, 0.0);
  const std::vector<double> beta = check_entry("BETA", make_params({{5}}), 1, pair_series(x, x));
  for (size_t i = 5; i < x.size(); ++i) EXPECT_EQ(beta[i], 1.0) << i;
  for (double v : check_entry("BETA", make_params({{5}}), 1, pair_series(x, flat))) {
    if (!std::isnan(v)) {
      EXPECT_EQ(v, 0.0);
    }
  }
  const std::vector<double> one = check_entry("BETA", make_params({{1}}), 1, pair_series(x, twice));
  for (size_t i = 1; i < x.size(); ++i) EXPECT_EQ(one[i], 0.0);
  // A tick of 0 in x0 gives a return of 0 after it, never an infinity.
  const std::vector<double> through_zero = check_entry("BETA", make_params({{2}}), 1, pair_series({3, 0, 4, 6, 7}, {1, 2, 3, 5, 6}));
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(std::isfinite(through_zero[i])) << i;
}

// A constant added to every tick changes no bit of CORREL, KURTOSIS or the slope.
TEST(TaStatistic, ShiftInvariance) {
  const std::vector<int64_t> x = tatest::walk(600, 0, 5000, 11), y = tatest::walk(600, 0, 700, 12);
  for (int64_t c : {INT64_C(1) << 44, -(INT64_C(1) << 45) + 100000}) {
    std::vector<int64_t> xs = x, ys = y;
    for (auto& v : xs) v += c;
    for (auto& v : ys) v -= c / 3;
    tatest::expect_same_bits(check_entry("CORREL", make_params({{40}}), 1, pair_series(x, y)),
                             check_entry("CORREL", make_params({{40}}), 1, pair_series(xs, ys)), 39, "CORREL");
    tatest::expect_same_bits(check_entry("KURTOSIS", make_params({{40}}), 7, x0_series(x)),
                             check_entry("KURTOSIS", make_params({{40}}), 3, x0_series(xs)), 39, "KURTOSIS");
    tatest::expect_same_bits(check_entry("LINEARREG_SLOPE", make_params({{40}}), 7, x0_series(x)),
                             check_entry("LINEARREG_SLOPE", make_params({{40}}), 7, x0_series(xs)), 39, "LINEARREG_SLOPE");
  }
}

// Order statistics against a sort of each window, with many duplicates sliding through.
TEST(TaStatistic, OrderAgainstSortedWindows) {
  std::vector<int64_t> x = tatest::walk(700, 0, 3, 5);
  for (int32_t n : {1, 2, 7, 64}) {
    const std::vector<double> med = check_entry("MEDIAN", make_params({{n}}), 1, x0_series(x));
    const std::vector<double> pr = check_entry("PERCENTRANK", make_params({{n}}), 1, x0_series(x));
    for (size_t i = n; i < x.size(); ++i) {
      std::vector<int64_t> w(x.begin() + (i + 1 - n), x.begin() + i + 1);
      std::sort(w.begin(), w.end());
      const double m = n % 2 ? double(w[n / 2]) : (double(w[n / 2 - 1]) + double(w[n / 2])) / 2;
      ASSERT_EQ(med[i], m) << n << " " << i;
      int below = 0;
      for (size_t j = i - n; j < i; ++j) below += x[j] < x[i];
      ASSERT_EQ(pr[i], 100.0 * below / n) << n << " " << i;
    }
  }
}
}  // namespace
