/*
 * Checks the scalar exponential, logarithm and normal distribution routines at chosen points, then
 * holds their other forms and lane versions to the same bits. The first test pins the limits:
 * overflow, underflow, signed zero, infinities and NaN. The later tests draw random arguments from
 * fixed seeds. In the last one a single argument vector goes through det_batch in every build and
 * is compared with the scalar function, skipping arguments outside the domain of the restricted
 * forms.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "numerics/det.h"
#include "numerics/det_batch.h"

using krtest::bits;

TEST(Det, StatedValues) {
  EXPECT_EQ(kr::det_exp(0.0), 1.0);
  EXPECT_EQ(kr::det_exp(1.0), 2.718281828459045);
  EXPECT_EQ(kr::det_exp(-745.0), 4.9406564584124654e-324);
  EXPECT_EQ(kr::det_exp(-745.1), 0.0);
  EXPECT_EQ(kr::det_exp(709.78), 1.7928227943945155e308);
  // Infinity starts between 709.78 and 709.79.
  EXPECT_EQ(kr::det_exp(709.79), HUGE_VAL);
  EXPECT_EQ(kr::det_exp(710.0), HUGE_VAL);
  EXPECT_EQ(kr::det_exp(HUGE_VAL), HUGE_VAL);
  EXPECT_EQ(kr::det_exp(-HUGE_VAL), 0.0);
  // A NaN with its sign bit set must still come out as the canonical one, or bit comparisons
  // between builds would break.
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_exp(-__builtin_nan(""))));
  // Unlike det_exp, this form saturates: even an infinite argument gives the finite value for
  // 709.78.
  EXPECT_EQ(kr::det_exp_poly(710.0), 1.7928227943945155e308);
  EXPECT_EQ(kr::det_exp_poly(HUGE_VAL), 1.7928227943945155e308);
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_exp_poly(__builtin_nan(""))));
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_exp_poly(-__builtin_nan(""))));
  EXPECT_EQ(kr::det_exp_poly(-745.2), 0.0);
  EXPECT_EQ(kr::det_exp_poly(-800.0), 0.0);
  EXPECT_EQ(kr::det_exp_poly(-745.0), 4.9406564584124654e-324);
  EXPECT_EQ(kr::det_log(1.0), 0.0);
  EXPECT_EQ(kr::det_log(2.0), 0.6931471805599453);
  EXPECT_EQ(kr::det_log(0.0), -HUGE_VAL);
  EXPECT_EQ(kr::det_log(-0.0), -HUGE_VAL);
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_log(-1.0)));
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_log(__builtin_nan(""))));
  EXPECT_EQ(kr::det_log(HUGE_VAL), HUGE_VAL);
  EXPECT_EQ(kr::det_log(5e-324), -744.4400719213812);
  EXPECT_EQ(kr::det_log(1e-320), -736.8272408909739);
  for (double x : {2.0, 0.5, 10.0, 1e-320}) EXPECT_EQ(kr::det_log_poly(x), kr::det_log(x)) << x;
  EXPECT_EQ(kr::det_norm_cdf(0.0), 0.5);
  EXPECT_EQ(kr::det_norm_cdf(1.0), 0.8413447460685429);
  EXPECT_EQ(kr::det_norm_cdf(-1.0), 0.15865525393145705);
  EXPECT_EQ(kr::det_norm_cdf(12.0), 1.0);
  EXPECT_EQ(kr::det_norm_cdf(40.0), 1.0);
  EXPECT_EQ(kr::det_norm_cdf(-12.0), 0.0);
  EXPECT_TRUE(krtest::is_canonical_nan(kr::det_norm_cdf(__builtin_nan(""))));
}

TEST(Det, LogFormsAgreeOnNormalArguments) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> ex(-1000.0, 1000.0);
  for (int i = 0; i < 20000; ++i) {
    // The top 53 bits scaled by 2^-53 give a mantissa from 1 to 2, and exponents within 1000 of
    // zero keep x a normal double.
    const double x = std::ldexp(1.0 + (rng() >> 11) * 0x1p-53, static_cast<int>(ex(rng)));
    ASSERT_EQ(bits(kr::det_log(x)), bits(kr::det_log_pricing(x))) << x;
    ASSERT_EQ(bits(kr::det_log(x)), bits(kr::det_log_frexp(x))) << x;
  }
  for (double x : {-700.0, -1.5, 0.0, 3.25, 700.0, 709.7}) EXPECT_EQ(bits(kr::det_exp(x)), bits(kr::det_exp_ldexp(x))) << x;
}

// The lane routines give the scalar routine's bits in every build.
TEST(Det, LanesMatchScalarBitForBit) {
  std::mt19937_64 rng(5);
  std::vector<double> x;
  for (double v : {0.0, -0.0, 1.0, -745.0, -745.1, -745.2, 709.78, 709.79, 710.0, 12.0, -12.0, 11.99, 5e-324, 1e-320,
                   2.2250738585072014e-308, HUGE_VAL, -HUGE_VAL, __builtin_nan(""), -__builtin_nan("")}) x.push_back(v);
  // The wide range runs past both limits of the exponential, and the narrow one crosses the points
  // near 12 and -12 where the normal distribution function saturates.
  std::uniform_real_distribution<double> wide(-760.0, 720.0), narrow(-13.0, 13.0);
  for (int i = 0; i < 4000; ++i) x.push_back(wide(rng));
  for (int i = 0; i < 4000; ++i) x.push_back(narrow(rng));
  // Exponents run from -1070 to 1029, so the set includes subnormals (below -1022) and infinities
  // (from 1024 up).
  for (int i = 0; i < 4000; ++i) x.push_back(std::ldexp(1.0 + (rng() >> 11) * 0x1p-53, static_cast<int>(rng() % 2100) - 1070));
  const size_t n = x.size();
  struct Fn {
    kr::DetFn f;
    double (*ref)(double);
    bool positive_normal_only;
  } fns[] = {{kr::DetFn::exp, kr::det_exp, false},          {kr::DetFn::exp_poly, kr::det_exp_poly, false},
             {kr::DetFn::log, kr::det_log, false},          {kr::DetFn::log_pricing, kr::det_log_pricing, true},
             {kr::DetFn::log_poly, kr::det_log_poly, true}, {kr::DetFn::norm_pdf, kr::det_norm_pdf, false},
             {kr::DetFn::norm_cdf, kr::det_norm_cdf, false}};
  krtest::for_each_build([&](const std::string& build) {
    for (const Fn& fn : fns) {
      std::vector<double> y(n);
      ASSERT_TRUE(kr::det_batch(build.c_str(), fn.f, x.data(), y.data(), static_cast<int64_t>(n)));
      for (size_t i = 0; i < n; ++i) {
        // Written as a negated range so that NaN, which fails both comparisons, is skipped along
        // with zeros, negatives, subnormals and infinity.
        if (fn.positive_normal_only && !(x[i] >= 2.2250738585072014e-308 && x[i] < HUGE_VAL)) continue;
        if (fn.f == kr::DetFn::log_poly && !(x[i] > 0 && x[i] < HUGE_VAL)) continue;
        ASSERT_EQ(bits(y[i]), bits(fn.ref(x[i]))) << build << " fn " << static_cast<int>(fn.f) << " x=" << x[i];
      }
    }
  });
}
