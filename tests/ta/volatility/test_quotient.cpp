// The two-division and one-division quotients of a double-double by a double: wherever they
// claim their double, that is the double of the three-division sequence (dd_to_double(dd_div_d)),
// and at constructed exact midpoints and near them they decline or agree with the exact rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/bits.h"
#include "indicators/dd_quotient_nearest.h"
#include "indicators/series/dd_quotient_one_division.h"

namespace {

using krind::DoubleDouble;
using i128 = __int128;
using krtest::bits;

double three_divisions(DoubleDouble x, double c) { return krind::dd_to_double(krind::dd_div_d(x, c)); }

using Quotient = bool (*)(DoubleDouble, double, double*);
const struct {
  const char* name;
  Quotient fn;
} kQuotients[] = {
    {"two divisions", &krind::dd_div_d_nearest<double>},
    {"one division", &krind::dd_div_d_nearest_one_division<double>},
};

// Random averages times 100 over closes of every size: the claimed doubles equal the sequence's,
// and the claim is made for nearly all of them (so the two-division road is the one exercised).
TEST(NatrQuotient, ClaimsOnlyTheThreeDivisionDouble) {
  for (const auto& f : kQuotients) {
    SCOPED_TRACE(f.name);
    std::mt19937_64 g(71);
    std::uniform_real_distribution<double> mant(1.0, 2.0);
    int64_t claimed = 0, total = 0;
    for (int i = 0; i < 400000; ++i) {
      const int e = static_cast<int>(g() % 80) - 20;
      const DoubleDouble atr = krind::fast_two_sum(std::ldexp(mant(g), e), std::ldexp(mant(g) - 1.5, e - 54));
      const DoubleDouble x = krind::dd_mul_d(atr, 100.0);
      // Closes of every size up to the largest the test admits, 2^60.
      const int64_t mag = int64_t{1} << (i % 8 == 0 ? 46 + g() % 14 : g() % 46);
      const int64_t tick = mag + static_cast<int64_t>(g() % static_cast<uint64_t>(mag));
      const double c = static_cast<double>(i % 2 == 0 ? tick : -tick);
      double s = 0.0;
      ++total;
      if (f.fn(x, c, &s)) {
        ++claimed;
        ASSERT_EQ(bits(s), bits(three_divisions(x, c))) << i;
      }
    }
    EXPECT_GT(claimed, total - total / 1000);
    // A zero close, and quotients outside the safe range, are left to the sequence.
    double s = 0.0;
    EXPECT_FALSE(f.fn(DoubleDouble{5.0, 0.0}, 0.0, &s));
    EXPECT_FALSE(f.fn(DoubleDouble{0.0, 0.0}, 3.0, &s));
    EXPECT_FALSE(f.fn(DoubleDouble{0x1p-950, 0.0}, 3.0, &s));
    EXPECT_FALSE(f.fn(DoubleDouble{1.0, 0.0}, 0x1p61, &s));
  }
}

// x = m c exactly for a midpoint m = k + 1/2 between the doubles k and k + 1 (2^52 <= k < 2^53),
// then nudged by d / 2 for |d| < c: the exact quotient is m + d / (2 c), so the double nearest to
// it is known (ties to even at d = 0). The sequence gives it; the two-division road declines the
// exact midpoints and, where it claims a nudged one, gives it too.
TEST(NatrQuotient, MidpointsAndTheirNeighbours) {
  for (const auto& f : kQuotients) {
    SCOPED_TRACE(f.name);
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
        const bool claim = f.fn(x, static_cast<double>(c), &s);
        if (d == 0) { EXPECT_FALSE(claim) << k << " " << c; }
        if (claim) { ASSERT_EQ(bits(s), bits(want)) << k << " " << c << " " << d; }
      }
    }
  }
}

// Closes of 2^50 to 2^60 put the nudged quotients within a few u^2 of the midpoint, inside the
// room the tests ask for: a claim there must still be the exact nearest double, and the sequence's.
TEST(NatrQuotient, NudgesInsideTheRoom) {
  for (const auto& f : kQuotients) {
    SCOPED_TRACE(f.name);
    std::mt19937_64 g(79);
    int64_t declined = 0;
    for (int i = 0; i < 20000; ++i) {
      const int64_t k = (int64_t{1} << 52) + static_cast<int64_t>(g() % (uint64_t{1} << 52));
      // A close of 2^50 to 2^60 that is a double.
      const int64_t c = static_cast<int64_t>(
          static_cast<double>((int64_t{1} << (50 + g() % 10)) + static_cast<int64_t>(g() % (uint64_t{1} << 49))));
      const int64_t d = static_cast<int64_t>(g() % 65) - 32;
      const i128 want2 = (i128(2 * k + 1) * c) + d;  // twice x before it is rounded to a double-double
      const double hi2 = static_cast<double>(want2);
      const double lo2 = static_cast<double>(want2 - static_cast<i128>(hi2));
      const DoubleDouble x{hi2 * 0.5, lo2 * 0.5};
      // The exact nearest integer to x / c = X2 / (2 c), X2 = hi2 + lo2 (both whole numbers).
      const i128 x2 = static_cast<i128>(hi2) + static_cast<i128>(lo2);
      const i128 q = x2 / (2 * i128(c)), r = x2 - q * 2 * i128(c);
      const i128 nearest = 2 * r > 2 * i128(c) || (2 * r == 2 * i128(c) && q % 2 != 0) ? q + 1 : q;
      double s = 0.0;
      if (!f.fn(x, static_cast<double>(c), &s)) {
        ++declined;
        continue;
      }
      ASSERT_EQ(bits(s), bits(static_cast<double>(nearest))) << k << " " << c << " " << d;
      ASSERT_EQ(bits(s), bits(three_divisions(x, static_cast<double>(c)))) << k << " " << c << " " << d;
    }
    EXPECT_GT(declined, 0);  // the room is reached
  }
}

}  // namespace
