// The band entries' shorter steps against the sequences they stand for, bit for bit (signs of
// zeros included): band_div against dd_div, band_add_zero_lo against dd_add, band_root_start's
// root against dd_sqrt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "common/bits.h"
#include "ta/volatility/band_steps.h"

namespace {

using krind::DoubleDouble;
using krtest::bits;

void expect_same(DoubleDouble a, DoubleDouble b, const char* what, int64_t i) {
  ASSERT_EQ(bits(a.hi), bits(b.hi)) << what << " " << i;
  ASSERT_EQ(bits(a.lo), bits(b.lo)) << what << " " << i;
}

// A normalised pair of either sign near 2^e, its low part 0 now and then.
DoubleDouble pair_near(std::mt19937_64& g, int e) {
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  const double hi = std::ldexp(mant(g), e) * (g() % 2 == 0 ? 1.0 : -1.0);
  if (g() % 5 == 0) return {hi, 0.0};
  return krind::fast_two_sum(hi, std::ldexp(mant(g) - 1.5, e - 53));
}

// Random quotients over the magnitudes the band entries reach and beyond (2^-300 to 2^300), whole
// dividends and divisors (the middle's S / n, W), zero dividends of either sign, dividends that
// are exact multiples of the divisor (zero remainders) and divisors with and without low parts.
TEST(BandSteps, QuotientIsDdDiv) {
  std::mt19937_64 g(101);
  for (int64_t i = 0; i < 400000; ++i) {
    DoubleDouble x = pair_near(g, static_cast<int>(g() % 600) - 300), y = pair_near(g, static_cast<int>(g() % 600) - 300);
    switch (i % 6) {
      case 0: x = {static_cast<double>(static_cast<int64_t>(g() >> 11)) * (i % 12 == 0 ? -1.0 : 1.0), 0.0}; break;
      case 1: y = {static_cast<double>(1 + g() % 100000), 0.0}; break;
      case 2: x = {i % 4 == 0 ? -0.0 : 0.0, i % 8 == 0 ? -0.0 : 0.0}; break;
      case 3: x = krind::dd_mul(y, DoubleDouble{static_cast<double>(1 + g() % 1000), 0.0}); break;
      default: break;
    }
    expect_same(kr::ta::band_div(x, y), krind::dd_div(x, y), "quotient", i);
  }
}

// Sums and quotients of a whole number with a zero low part of either sign: band_add_zero_lo
// against dd_add (addends of every size and sign, zero low parts, zeros of both signs, exact
// cancellations) and band_div's shorter first remainder against dd_div.
TEST(BandSteps, WholeLeftOperandIsDdAddAndDdDiv) {
  std::mt19937_64 g(103);
  for (int64_t i = 0; i < 400000; ++i) {
    const double w = static_cast<double>(static_cast<int64_t>(g() >> (11 + g() % 53))) * (i % 3 == 0 ? -1.0 : 1.0);
    const DoubleDouble x{w, (i / 2) % 2 == 0 ? 0.0 : -0.0};
    DoubleDouble y = pair_near(g, static_cast<int>(g() % 120) - 60);
    if (i % 7 == 0) y = {-w, 0.0};
    if (i % 11 == 0) y = {g() % 2 == 0 ? 0.0 : -0.0, g() % 2 == 0 ? 0.0 : -0.0};
    if (i % 13 == 0) y = krind::two_sum(-w, y.lo);  // normalised, near -w
    expect_same(kr::ta::band_add_zero_lo(x, y), krind::dd_add(x, y), "sum", i);
    if (y.hi != 0.0) expect_same(kr::ta::band_div<double, true>(x, y), krind::dd_div(x, y), "whole quotient", i);
  }
}

// Quotients by a whole positive divisor with a +0 low part (band_div's YLoZero) against dd_div:
// dividends of either sign and every size, roots' sizes, (+0, +0), whole dividends, and exact
// quotients (zero remainders).
TEST(BandSteps, WholeDivisorIsDdDiv) {
  std::mt19937_64 g(104);
  for (int64_t i = 0; i < 400000; ++i) {
    const double n = static_cast<double>(1 + g() % (i % 2 == 0 ? 100000 : 7));
    DoubleDouble x = pair_near(g, static_cast<int>(g() % 600) - 300);
    if (i % 5 == 0) x = pair_near(g, static_cast<int>(g() % 28));
    if (i % 17 == 0) x = {0.0, 0.0};
    if (i % 19 == 0) x = {n * static_cast<double>(g() % 1000000), 0.0};
    if (i % 23 == 0) x = krind::dd_mul(DoubleDouble{n, 0.0}, pair_near(g, static_cast<int>(g() % 40)));
    expect_same(kr::ta::band_div<double, false, true>(x, DoubleDouble{n, 0.0}), krind::dd_div(x, DoubleDouble{n, 0.0}),
                "whole divisor", i);
  }
}

// Roots of whole numbers from 1 to 2^53: squares and their neighbours, powers of two and their
// neighbours, the ends, and random ones of every size; the root is dd_sqrt's.
TEST(BandSteps, RootIsDdSqrt) {
  auto check = [](double v, int64_t i) {
    const kr::ta::BandRootStart<double> a = kr::ta::band_root_start(v);
    const DoubleDouble r = krind::dd_add(a.ef, krind::dd_div(a.r, a.t));
    const kr::DoubleDouble want = kr::dd_sqrt(kr::DoubleDouble{v, 0.0});
    expect_same(r, DoubleDouble{want.hi, want.lo}, "root", i);
  };
  for (int64_t k = 1; k < 3000; ++k)
    for (int64_t d = -2; d <= 2; ++d)
      if (k * k + d >= 1) check(static_cast<double>(k * k + d), k);
  for (int e = 0; e <= 53; ++e)
    for (int64_t d = -3; d <= 3; ++d) {
      const int64_t v = (int64_t{1} << e) + d;
      if (v >= 1 && v <= (int64_t{1} << 53)) check(static_cast<double>(v), e);
    }
  const int64_t big = int64_t{94906265};  // big^2 is just below 2^53
  for (int64_t d = -2; d <= 2; ++d) check(static_cast<double>((big + d) * (big + d)), d);
  std::mt19937_64 g(102);
  for (int64_t i = 0; i < 400000; ++i) {
    const int64_t v = 1 + static_cast<int64_t>(g() >> (11 + g() % 52));
    check(static_cast<double>(v), i);
  }
}

}  // namespace
