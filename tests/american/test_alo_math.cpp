// The exponential, logarithm and normal functions of the American kernels.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "american/alo_math.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "numerics/tables.h"

using namespace kr;

TEST(AloMath, ExponentialEdges) {
  EXPECT_EQ(alo_exp_raw(0.0), 1.0);
  // The result is the smallest subnormal double. Arguments below -745 are held there, so the raw
  // function never returns zero, and the guarded versions below supply it.
  EXPECT_EQ(alo_exp_raw(-745.0), 4.9406564584124654e-324);
  EXPECT_BITEQ(alo_exp_raw(-746.0), alo_exp_raw(-745.0));
  EXPECT_BITEQ(alo_exp_raw(NAN), alo_exp_raw(-745.0));  // fmax drops the NaN
  EXPECT_EQ(alo_exp(-746.0), 0.0);                      // the density guard
  EXPECT_EQ(alo_disc(746.0), 0.0);                      // the discount guard
  // Both arguments lie beyond ln(DBL_MAX), about 709.783, and must give the same result. 709.78 is
  // still just inside.
  EXPECT_EQ(alo_exp_raw(709.79), alo_exp_raw(800.0));
  EXPECT_TRUE(std::isfinite(alo_exp_raw(709.78)));
}

TEST(AloMath, ExponentialAgainstPlatform) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-740.0, 709.0);
  for (int i = 0; i < 20000; ++i) {
    // Half the samples span the full range and half lie within about -7.4 to 7.1, where a uniform
    // draw would seldom land.
    const double x = i < 10000 ? u(g) : u(g) / 100.0;
    const double e = std::exp(x);
    const double a = alo_exp_raw(x);
    // Subnormal results carry fewer significant bits, so the bound of 2 ulp applies to normal ones
    // only.
    if (e >= DBL_MIN) {
      EXPECT_LE(krtest::ulp_distance(a, e), 2u) << x;
    }
  }
}

TEST(AloMath, Logarithm) {
  EXPECT_EQ(alo_log(1.0), 0.0);
  // The sum is ln 2 split into a high and a low part. Exact equality shows that a power of two
  // gets no contribution from the fraction.
  EXPECT_EQ(alo_log(2.0), 0.6931471803691238 + 1.9082149292705877e-10);
  EXPECT_EQ(alo_log(0.5), -(0.6931471803691238 + 1.9082149292705877e-10));
  // Zero is not special: its exponent field reads as 2^-1023, and 1023 * ln 2 = 709.09. The result
  // is finite, not minus infinity.
  EXPECT_NEAR(alo_log(0.0), -709.09, 0.01);
  EXPECT_EQ(alo_log(-3.0), alo_log(3.0));  // the sign bit is not examined
  std::mt19937_64 g(9);
  std::uniform_real_distribution<double> u(-30.0, 30.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::exp(u(g));
    EXPECT_LE(krtest::ulp_distance(alo_log(x), std::log(x)), 2u) << x;
  }
}

TEST(AloMath, NormalFunctions) {
  EXPECT_NEAR(alo_cdf(0.0), 0.5, 1.2e-16);
  EXPECT_EQ(alo_cdf(12.0), 1.0);
  EXPECT_EQ(alo_cdf(-12.0), 0.0);
  EXPECT_EQ(alo_pdf(40.0), 0.0);
  EXPECT_TRUE(std::isnan(alo_cdf(NAN)));
  EXPECT_TRUE(std::isnan(alo_cdf_neg(NAN)));
  // Row 23 serves [11.5, 12): 11.99 reads it; its mills value is the table's polynomial there.
  const double* M = det_mills_table[23];
  double R = M[12];
  // The row is centred on 11.75 and 0.25 wide on each side, so t runs from -1 to 1 and is 0.96
  // here. The loop is Horner's rule from the highest coefficient down, and the exact comparison
  // needs the same order of fused operations as the kernel.
  const double t = 4.0 * (11.99 - 11.75);
  for (int k = 11; k >= 0; --k) R = std::fma(t, R, M[k]);
  EXPECT_EQ(alo_mills(11.99), R);
  // Against the platform's erfc, relative to the smaller tail.
  for (double x = -11.9; x < 11.9; x += 0.0137) {
    const double ref = krtest::norm_cdf(x);
    const double got = alo_cdf(x);
    const double tail = std::min(ref, 1.0 - ref);
    // The first term scales with the smaller tail, so far out a small probability is held to a
    // tight bound. The second allows for rounding near 1.
    EXPECT_NEAR(got, ref, 4e-15 * std::max(tail, 1e-300) + 2e-16) << x;
    EXPECT_NEAR(alo_pdf(x), krtest::norm_pdf(x), 3e-16 * (1 + alo_pdf(x)));
  }
  // For a positive argument the result is the tail itself. For a negative one it is the
  // complement, taken from the tail at the same distance from zero.
  EXPECT_EQ(alo_cdf_neg(1.5), alo_tail(1.5, alo_pdf(1.5)));
  EXPECT_EQ(alo_cdf_neg(-1.5), 1.0 - alo_tail(-1.5, alo_pdf(-1.5)));
}
