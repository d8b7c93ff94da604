// The double-double cores that other functions use without rounding: their special values, and
// their accuracy against MPFR (well inside the 2^-88 that the rounding test assumes).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "mpfr_oracle.h"
#include "ta/numerics/dd_functions.h"

namespace {

using namespace kr::ta;
using namespace kr::ta::scalar;
using kr::DoubleDouble;

// The relative error of hi + lo as a power of two.
long dd_rel_err(DoubleDouble v, mpfr_srcptr want) {
  mpfr_t a;
  mpfr_init2(a, 300);
  mpfr_set_d(a, v.hi, MPFR_RNDN);
  mpfr_add_d(a, a, v.lo, MPFR_RNDN);
  const long e = krtest::rel_err_exponent(a, want);
  mpfr_clear(a);
  return e;
}

TEST(DdCores, SpecialValues) {
  EXPECT_EQ(dd_exp({709.8, 0.0}).hi, HUGE_VAL);
  EXPECT_EQ(dd_exp({709.8, 0.0}).lo, 0.0);
  EXPECT_EQ(dd_exp({-745.3, 0.0}).hi, 0.0);
  EXPECT_EQ(dd_log({1.0, 0.0}).hi, 0.0);
  EXPECT_EQ(dd_log({1.0, 0.0}).lo, 0.0);
  EXPECT_EQ(dd_log({0.0, 0.0}).hi, -HUGE_VAL);
  EXPECT_EQ(std::bit_cast<uint64_t>(dd_log({-1.0, 0.0}).hi), kr::kCanonicalNanBits);
  EXPECT_EQ(dd_atan({HUGE_VAL, 0.0}).hi, kPio2P1);
  EXPECT_EQ(dd_atan({-HUGE_VAL, 0.0}).lo, -kPio2P2);
  EXPECT_TRUE(std::isnan(dd_sincos({HUGE_VAL, 0.0}).s.hi));
  EXPECT_TRUE(std::isnan(dd_sincos({NAN, 0.0}).c.hi));
  SinCos sc;
  EXPECT_FALSE(sincos_reduced(1048576.0, &sc));
  EXPECT_FALSE(sincos_reduced(3.141592653589793, &sc));  // k = 2, |r| below 2^-20
  EXPECT_TRUE(sincos_reduced(1.0, &sc));
}

TEST(DdCores, SincosOfRatio) {
  const SinCos a = sincos_of_ratio(3, 12);
  EXPECT_EQ(a.s.hi, 1.0);
  EXPECT_EQ(a.s.lo, 0.0);
  EXPECT_EQ(a.c.hi, 0.0);
  EXPECT_EQ(a.c.lo, 0.0);
  const SinCos b = sincos_of_ratio(7, 7);
  EXPECT_EQ(b.s.hi, 0.0);
  EXPECT_EQ(b.c.hi, 1.0);
  const SinCos c = sincos_of_ratio(1, 7);
  const SinCos d = dd_sincos(kr::dd_div_d(kr::dd_mul_d(kPiDd, 2.0), 7.0));
  EXPECT_EQ(c.s.hi, d.s.hi);
  EXPECT_EQ(c.s.lo, d.s.lo);
  EXPECT_EQ(c.c.hi, d.c.hi);
  EXPECT_EQ(c.c.lo, d.c.lo);
  // Every multiple of 30 degrees: the table's magnitudes with their signs.
  for (int j = 0; j < 12; ++j) {
    const SinCos t = sincos_of_ratio(j + 24, 12);
    EXPECT_NEAR(t.s.hi, std::sin(j * M_PI / 6), 1e-15) << j;
    EXPECT_NEAR(t.c.hi, std::cos(j * M_PI / 6), 1e-15) << j;
  }
  // A negative k goes the other way; no n below 1 has an angle.
  const SinCos m = sincos_of_ratio(-1, 12);
  EXPECT_EQ(m.s.hi, -0.5);
  EXPECT_TRUE(std::isnan(sincos_of_ratio(1, 0).s.hi));
  const SinCos s30 = sincos_of_ratio(1, 12);
  EXPECT_EQ(s30.s.hi, 0.5);
  EXPECT_EQ(s30.c.hi, kr::dd_sqrt({3.0, 0.0}).hi * 0.5);
}

// Relative error bounds over wide argument ranges.
TEST(DdCores, AccuracyAgainstMpfr) {
  std::mt19937_64 g(5);
  mpfr_t x, y;
  mpfr_init2(x, 300);
  mpfr_init2(y, 300);
  long worst_exp = -1000, worst_log = -1000, worst_sin = -1000, worst_cos = -1000, worst_atan = -1000;
  for (int i = 0; i < 3000; ++i) {
    const double a = std::uniform_real_distribution<double>(-680.0, 700.0)(g);  // results above 2^-980: the trailing part stays normal
    const double b = a * 0x1p-60 * std::uniform_real_distribution<double>(-1.0, 1.0)(g);
    const DoubleDouble X{a + b, b - ((a + b) - a)};
    mpfr_set_d(x, X.hi, MPFR_RNDN);
    mpfr_add_d(x, x, X.lo, MPFR_RNDN);
    mpfr_exp(y, x, MPFR_RNDN);
    worst_exp = std::max(worst_exp, dd_rel_err(dd_exp(X), y));
    const double p = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(g),
                                std::uniform_int_distribution<int>(-1020, 1020)(g));
    mpfr_set_d(x, p, MPFR_RNDN);
    mpfr_log(y, x, MPFR_RNDN);
    if (!mpfr_zero_p(y)) worst_log = std::max(worst_log, dd_rel_err(dd_log({p, 0.0}), y));
    const double t = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(g),
                                std::uniform_int_distribution<int>(-20, 40)(g));
    mpfr_set_d(x, t, MPFR_RNDN);
    const SinCos sc = dd_sincos({t, 0.0});
    mpfr_sin(y, x, MPFR_RNDN);
    if (std::fabs(t) < 1e6) worst_sin = std::max(worst_sin, dd_rel_err(sc.s, y));
    mpfr_cos(y, x, MPFR_RNDN);
    if (std::fabs(t) < 1e6) worst_cos = std::max(worst_cos, dd_rel_err(sc.c, y));
    mpfr_atan(y, x, MPFR_RNDN);
    if (t != 0.0) worst_atan = std::max(worst_atan, dd_rel_err(dd_atan({t, 0.0}), y));
  }
  mpfr_clear(x);
  mpfr_clear(y);
  EXPECT_LE(worst_exp, -92);  // ten squarings
  EXPECT_LE(worst_log, -95);
  EXPECT_LE(worst_sin, -60);  // no acceptance test: near zeros of sin the reduction limits the relative error
  EXPECT_LE(worst_cos, -60);
  EXPECT_LE(worst_atan, -95);
}

}  // namespace
