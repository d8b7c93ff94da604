// The directional index's two-division quotient of double-doubles: wherever it claims its double,
// that is the rounded three-division quotient (RN(hi + lo) of dd_div), and beside constructed
// midpoints between doubles it declines or gives the exact nearest double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "common/bits.h"
#include "ta/momentum/dx_quotient.h"

namespace {

using krind::DoubleDouble;
using i128 = __int128;
using krtest::bits;

double three_divisions(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble q = krind::dd_div(x, y);
  return q.hi + q.lo;
}

DoubleDouble dd_at(std::mt19937_64& g, int e) {
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  return krind::fast_two_sum(std::ldexp(mant(g), e), std::ldexp(mant(g) - 1.5, e - 54));
}

// Sums S+ and S- of every size from 2^-10 to 2^62 (the divisor's range edges 1 and 2^60 among
// them), numerators 100 |S- - S+|: the claimed doubles are the sequence's and the claim is made
// for nearly all of them. Quotients of 0, divisors below 1 or above 2^60 and a zero divisor are
// left to the sequence.
TEST(DxQuotient, ClaimsOnlyTheThreeDivisionDouble) {
  std::mt19937_64 g(83);
  int64_t claimed = 0, total = 0, inside = 0;
  for (int i = 0; i < 400000; ++i) {
    const int e = static_cast<int>(g() % 73) - 10;
    const DoubleDouble plus = dd_at(g, e), minus = dd_at(g, e - static_cast<int>(g() % 30));
    DoubleDouble sum = krind::dd_add(plus, minus), diff = krind::dd_sub(minus, plus);
    if (diff.hi < 0) diff = DoubleDouble{-diff.hi, -diff.lo};
    const DoubleDouble num = krind::dd_mul_d(diff, 100.0);
    double s = 0.0;
    ++total;
    const bool in_range = std::fabs(sum.hi) >= 1.0 && std::fabs(sum.hi) <= 0x1p60;
    inside += in_range;
    if (krind::dd_div_nearest(num, sum, &s)) {
      ++claimed;
      ASSERT_TRUE(in_range) << i;
      ASSERT_EQ(bits(s), bits(three_divisions(num, sum))) << i;
    }
  }
  EXPECT_GT(claimed, inside - inside / 1000);
  EXPECT_LT(inside, total);
  double s = 0.0;
  EXPECT_FALSE(krind::dd_div_nearest(DoubleDouble{0.0, 0.0}, DoubleDouble{3.0, 0.0}, &s));
  EXPECT_FALSE(krind::dd_div_nearest(DoubleDouble{5.0, 0.0}, DoubleDouble{0.0, 0.0}, &s));
  EXPECT_FALSE(krind::dd_div_nearest(DoubleDouble{0.5, 0.0}, DoubleDouble{0x1.fffffffffffffp-1, 0.0}, &s));
  EXPECT_FALSE(krind::dd_div_nearest(DoubleDouble{0x1p61, 0.0}, DoubleDouble{0x1p61, 0.0}, &s));
  EXPECT_TRUE(krind::dd_div_nearest(DoubleDouble{0x1p60, 0.0}, DoubleDouble{0x1p60, 0.0}, &s));
  EXPECT_EQ(s, 1.0);
}

// x = (2k + 1) c / 2 + d / 2 for a midpoint between the doubles k and k + 1 (2^52 <= k < 2^53),
// c a whole double of 1 to 2^60 and a small nudge d, rounded to a double-double: the nearest
// double to x / c is known exactly. A claim gives it, and so does the sequence; the exact
// midpoints are declined, and near ones (c from 2^50, inside the room the claim asks for) are.
TEST(DxQuotient, MidpointsAndTheirNeighbours) {
  std::mt19937_64 g(89);
  int64_t declined_near = 0;
  for (int i = 0; i < 40000; ++i) {
    const int64_t k = (int64_t{1} << 52) + static_cast<int64_t>(g() % (uint64_t{1} << 52));
    const int bits_c = i % 2 == 0 ? 1 + static_cast<int>(g() % 40) : 50 + static_cast<int>(g() % 10);
    const int64_t c = static_cast<int64_t>(static_cast<double>(
        (int64_t{1} << (bits_c - 1)) + static_cast<int64_t>(g() % (uint64_t{1} << (bits_c - 1)))));
    const int64_t d = i % 5 == 0 ? 0 : static_cast<int64_t>(g() % 65) - 32;
    if ((d < 0 ? -d : d) >= c) continue;
    const i128 want2 = i128(2 * k + 1) * c + d;
    const double hi2 = static_cast<double>(want2);
    const double lo2 = static_cast<double>(want2 - static_cast<i128>(hi2));
    const DoubleDouble x{hi2 * 0.5, lo2 * 0.5}, y{static_cast<double>(c), 0.0};
    const i128 x2 = static_cast<i128>(hi2) + static_cast<i128>(lo2);
    const i128 q = x2 / (2 * i128(c)), r = x2 - q * 2 * i128(c);
    const bool tie = 2 * r == 2 * i128(c);
    const i128 nearest = 2 * r > 2 * i128(c) || (tie && q % 2 != 0) ? q + 1 : q;
    double s = 0.0;
    const bool claim = krind::dd_div_nearest(x, y, &s);
    if (tie) { EXPECT_FALSE(claim) << k << " " << c; }
    if (!claim) {
      declined_near += bits_c >= 50;
      continue;
    }
    ASSERT_EQ(bits(s), bits(static_cast<double>(nearest))) << k << " " << c << " " << d;
    ASSERT_EQ(bits(s), bits(three_divisions(x, y))) << k << " " << c << " " << d;
  }
  EXPECT_GT(declined_near, 0);
}

// Divisors with a low part (S+ + S- beyond 2^53) and quotients set just beside a midpoint: the
// numerator is the double-double product of the divisor and a midpoint nudged by a few u^2, so
// the quotients lie inside the claim's room; a claim there is still the sequence's double.
TEST(DxQuotient, NearMidpointsWithLowParts) {
  std::mt19937_64 g(97);
  int64_t declined = 0;
  for (int i = 0; i < 100000; ++i) {
    const DoubleDouble y = dd_at(g, 53 + static_cast<int>(g() % 7));
    const double k = std::ldexp(1.0 + static_cast<double>(g() % (uint64_t{1} << 52)) * 0x1p-52, static_cast<int>(g() % 7));
    const double half = std::ldexp(std::ldexp(1.0, std::ilogb(k)), -53);
    const double nudge = half * (static_cast<double>(static_cast<int64_t>(g() % 129) - 64) * 0x1p-53);
    const DoubleDouble m = krind::fast_two_sum(k, half + nudge);
    const DoubleDouble x = krind::dd_mul(m, y);
    double s = 0.0;
    if (!krind::dd_div_nearest(x, y, &s)) {
      ++declined;
      continue;
    }
    ASSERT_EQ(bits(s), bits(three_divisions(x, y))) << i;
  }
  EXPECT_GT(declined, 0);
}

}  // namespace
