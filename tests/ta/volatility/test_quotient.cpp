// The two-division quotient of a double-double by a double: wherever it claims its double, that
// is the double of the three-division sequence (dd_to_double(dd_div_d)), and at constructed exact
// midpoints and near them it declines or agrees with the exact rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/bits.h"
#include "indicators/dd_quotient_nearest.h"

namespace {

using krind::DoubleDouble;
using i128 = __int128;
using krtest::bits;

double three_divisions(DoubleDouble x, double c) { return krind::dd_to_double(krind::dd_div_d(x, c)); }

// Random averages times 100 over closes of every size: the claimed doubles equal the sequence's,
// and the claim is made for nearly all of them (so the two-division road is the one exercised).
TEST(NatrQuotient, ClaimsOnlyTheThreeDivisionDouble) {
  std::mt19937_64 g(71);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  int64_t claimed = 0, total = 0;
  for (int i = 0; i < 400000; ++i) {
    const int e = static_cast<int>(g() % 80) - 20;
    const DoubleDouble atr = krind::fast_two_sum(std::ldexp(mant(g), e), std::ldexp(mant(g) - 1.5, e - 54));
    const DoubleDouble x = krind::dd_mul_d(atr, 100.0);
    const int64_t mag = int64_t{1} << (g() % 46);
    const int64_t tick = mag + static_cast<int64_t>(g() % static_cast<uint64_t>(mag));
    const double c = static_cast<double>(i % 2 == 0 ? tick : -tick);
    double s = 0.0;
    ++total;
    if (krind::dd_div_d_nearest(x, c, &s)) {
      ++claimed;
      ASSERT_EQ(bits(s), bits(three_divisions(x, c))) << i;
    }
  }
  EXPECT_GT(claimed, total - total / 1000);
  // A zero close, and quotients outside the safe range, are left to the sequence.
  double s = 0.0;
  EXPECT_FALSE(krind::dd_div_d_nearest(DoubleDouble{5.0, 0.0}, 0.0, &s));
  EXPECT_FALSE(krind::dd_div_d_nearest(DoubleDouble{0.0, 0.0}, 3.0, &s));
  EXPECT_FALSE(krind::dd_div_d_nearest(DoubleDouble{0x1p-950, 0.0}, 3.0, &s));
}

// x = m c exactly for a midpoint m = k + 1/2 between the doubles k and k + 1 (2^52 <= k < 2^53),
// then nudged by d / 2 for |d| < c: the exact quotient is m + d / (2 c), so the double nearest to
// it is known (ties to even at d = 0). The sequence gives it; the two-division road declines the
// exact midpoints and, where it claims a nudged one, gives it too.
TEST(NatrQuotient, MidpointsAndTheirNeighbours) {
  std::mt19937_64 g(73);
  for (int i = 0; i < 3000; ++i) {
    const int64_t k = (int64_t{1} << 52) + static_cast<int64_t>(g() % (uint64_t{1} << 52));
    const int64_t c = 1 + static_cast<int64_t>(g() % (uint64_t{1} << (1 + g() % 40)));
    for (const int64_t d : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{2}, int64_t{-3}, c - 1, 1 - c}) {
      if ((d < 0 ? -d : d) >= c) continue;  // the nudge stays within half a spacing
      const i128 x2 = (i128(2 * k + 1) * c) + d;  // twice x, below 2^95
      const double hi2 = static_cast<double>(x2);
      const DoubleDouble x{hi2 * 0.5, static_cast<double>(x2 - static_cast<i128>(hi2)) * 0.5};
      const int64_t nearest = d > 0 ? k + 1 : d < 0 ? k : (k % 2 == 0 ? k : k + 1);
      const double want = static_cast<double>(nearest);
      ASSERT_EQ(bits(three_divisions(x, static_cast<double>(c))), bits(want)) << k << " " << c << " " << d;
      double s = 0.0;
      const bool claim = krind::dd_div_d_nearest(x, static_cast<double>(c), &s);
      if (d == 0) EXPECT_FALSE(claim) << k << " " << c;
      if (claim) ASSERT_EQ(bits(s), bits(want)) << k << " " << c << " " << d;
    }
  }
}

}  // namespace
