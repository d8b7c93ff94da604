// Every Math Transform element function against MPFR: random arguments over every binade of the
// function's domain and the named hard cases; not one misrounded result is allowed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mpfr_oracle.h"
#include "oracle_domains.h"
#include "ta/math/transform.h"
#include "ta/include/ta.h"
#include "ta/numerics/cr_math.h"

namespace {

using namespace kr::ta;

// The id is mixed into the seed so that functions draw different streams, while the same seed and
// id repeat the same arguments: seed 2 and id 5 start the generator at 267.
std::vector<double> random_args(int id, int n, uint64_t seed) {
  std::mt19937_64 g(seed * 131 + static_cast<uint64_t>(id));
  std::vector<double> v;
  v.reserve(n);
  while (static_cast<int>(v.size()) < n) v.push_back(krtest::random_arg(id, g));
  return v;
}

uint64_t run_seed() {
  // The variable is read as decimal; text that does not start with a number gives seed 0. Without
  // it the seed is fixed, so plain runs are repeatable.
  const char* s = std::getenv("KR_ORACLE_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 20261227;
}

// Misrounded arguments of function id among xs (first few printed).
int count_misrounded(int id, const std::vector<double>& xs) {
  const TransformFn f = transform_fns(kr::ta::kTaBuildScalar)[id];
  int bad = 0;
  for (double x : xs) {
    const double got = f(x), want = krtest::oracle(id, x);
    if (!krtest::same_double(got, want)) {
      // Every mismatch is counted but only the first eight are printed. The %a form shows the
      // exact bits, so a failing argument can be copied into hard_args.
      if (++bad <= 8)
        std::printf("%s(%a = %.17g): got %.17g (%a), want %.17g (%a)\n", kTransformNames[id], x, x, got, got, want, want);
    }
  }
  return bad;
}

// The parameter is a function id, so each function passes or fails as a test of its own.
class OracleRandom : public ::testing::TestWithParam<int> {};

TEST_P(OracleRandom, HundredThousandArgumentsOverEveryBinade) {
  const int id = GetParam();
  EXPECT_EQ(count_misrounded(id, random_args(id, 100000, run_seed())), 0) << kTransformNames[id];
}

// Range excludes its upper end, giving ids 0 to kTransformCount - 1. The names become test names,
// which GoogleTest requires to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(All, OracleRandom, ::testing::Range(0, kTransformCount),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kTransformNames[i.param]); });

// Arguments near k pi/2 (the doubles nearest and a few neighbours), near the overflow limits, the
// powers of ten, subnormals, zeros and the special values.
std::vector<double> hard_args() {
  std::vector<double> v = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, -5e-324, 2.2250738585072009e-308,
                           2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308, 1.0, -1.0,
                           0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                           4503599627370497.0, 1e-310, 1e300, 1048576.0, 1.5707963267948966, 3.141592653589793,
                           709.78, 709.782712893384, 709.7827128933841, 710.475, 710.4758600739439,
                           710.475860073944, -745.0, -745.1332191019411, -745.1332191019412, -746.5, 709.7, 709.8,
                           711.0, 1e-9, 20.5, 0.1, 1e302, -1e302, 0x1p-27, 0x1p-54, 0x1p1000, 0x1p-1000, 0x1p-900,
                           0x1p20, 0.7853981633974483, 3.1e306, 1e307};
  mpfr_t p, t;
  // 2000 bits keep the error of k pi/2 negligible beside a double's last place, even for k near
  // 1e300.
  mpfr_init2(p, 2000);
  mpfr_init2(t, 2000);
  mpfr_const_pi(p, MPFR_RNDN);
  mpfr_div_2ui(p, p, 1, MPFR_RNDN);
  // Steps three doubles below the nearest one and then walks up seven, adding both signs: 14
  // arguments for each k.
  auto near_multiple = [&](double k) {
    mpfr_mul_d(t, p, k, MPFR_RNDN);
    double x = mpfr_get_d(t, MPFR_RNDN);
    for (int j = 0; j < 3; ++j) x = std::nextafter(x, -HUGE_VAL);
    for (int j = 0; j < 7; ++j) {
      v.push_back(x);
      v.push_back(-x);
      x = std::nextafter(x, HUGE_VAL);
    }
  };
  for (int k = 1; k <= 600; ++k) near_multiple(k);
  // Growing k by a factor of 7.3 reaches 1e300 in about 345 steps. Arguments this large need many
  // bits of pi in their reduction.
  for (double k = 1e3; k < 1e300; k *= 7.3) near_multiple(k);
  mpfr_clear(p);
  mpfr_clear(t);
  // These are the powers of ten that are neither zero nor infinite as doubles. Parsing the text
  // gives the double nearest to each, which repeated multiplication by ten would not guarantee.
  for (int k = -323; k <= 308; ++k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "1e%d", k);
    const double x = std::strtod(buf, nullptr);
    v.push_back(x);
    v.push_back(std::nextafter(x, 0.0));
    v.push_back(std::nextafter(x, HUGE_VAL));
  }
  // One and a half times each power of two up to the first normal binade. At e = -1074 the product
  // is a tie and rounds to the even 2^-1073; from -1073 on it is exact.
  for (int e = -1074; e <= -1022; ++e) v.push_back(std::ldexp(1.0, e) * 1.5);
  return v;
}

// Every function gets the whole list, including arguments outside its domain, such as -1 for the
// square root, so those results are compared with the oracle too.
TEST(Oracle, HardArguments) {
  const std::vector<double> xs = hard_args();
  for (int id = 0; id < kTransformCount; ++id) EXPECT_EQ(count_misrounded(id, xs), 0) << kTransformNames[id];
}

// Values the reference names, to the bit.
TEST(Oracle, NamedValues) {
  using namespace kr::ta::scalar;
  // Used where the sign of a zero matters, since EXPECT_EQ on doubles takes 0.0 and -0.0 as equal.
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  EXPECT_EQ(cr_exp(-745.0), 5e-324);
  // Results below 2^-1075, which is e^-745.13, round to zero: -745 is just above that point and
  // -746.5 below it.
  EXPECT_EQ(bits(cr_exp(-746.5)), 0u);
  EXPECT_EQ(cr_exp(1.0), 2.718281828459045);
  EXPECT_EQ(cr_exp(709.8), HUGE_VAL);
  EXPECT_TRUE(std::isfinite(cr_exp(709.7)));
  EXPECT_EQ(cr_ln(5e-324), -744.4400719213812);
  EXPECT_EQ(cr_ln(2.0), 0.6931471805599453);
  EXPECT_EQ(bits(cr_ln(1.0)), 0u);
  EXPECT_EQ(cr_ln(-0.0), -HUGE_VAL);
  EXPECT_EQ(cr_log10(1000.0), 3.0);
  EXPECT_EQ(bits(cr_log10(1.0)), 0u);
  EXPECT_EQ(cr_log10(0.001), -3.0);
  EXPECT_EQ(cr_log10(2.0), 0.3010299956639812);
  EXPECT_EQ(cr_log10(1e-300), -300.0);
  // sinh is about e^x / 2, so it stays finite up to about 710.476, although e^710 itself
  // overflows.
  EXPECT_TRUE(std::isfinite(cr_sinh(710.0)));
  EXPECT_NEAR(cr_sinh(710.0), 1.117e308, 1e305);
  EXPECT_EQ(cr_sinh(712.0), HUGE_VAL);
  EXPECT_EQ(cr_sinh(-HUGE_VAL), -HUGE_VAL);
  // The next term of the series, x^3/6, is about 1.7e-19 of x, too small to change the last bit.
  EXPECT_EQ(cr_sinh(1e-9), 1e-9);
  EXPECT_EQ(cr_cosh(0.0), 1.0);
  EXPECT_EQ(cr_cosh(-HUGE_VAL), HUGE_VAL);
  // 1 - tanh(20.5) is about 3e-18, well under half the gap to the double below 1.
  EXPECT_EQ(cr_tanh(20.5), 1.0);
  EXPECT_EQ(cr_tanh(-HUGE_VAL), -1.0);
  EXPECT_EQ(cr_tanh(0.1), 0.09966799462495582);
  // The argument is the double just below pi/2, short by about 6.1e-17, so the tangent is large
  // but finite.
  EXPECT_EQ(cr_tan(1.5707963267948966), 16331239353195370.0);
  EXPECT_EQ(cr_sin(3.141592653589793), 1.2246467991473532e-16);
  EXPECT_EQ(cr_cos(1.5707963267948966), 6.123233995736766e-17);
  EXPECT_EQ(bits(cr_sin(-0.0)), bits(-0.0));
  EXPECT_EQ(bits(cr_tan(0.0)), 0u);
  EXPECT_EQ(cr_cos(1e-9), 1.0);
  EXPECT_EQ(cr_todeg(1e-310), 5.729577951308214e-309);
  EXPECT_EQ(cr_todeg(3.141592653589793), 180.0);
  EXPECT_EQ(cr_todeg(1e307), HUGE_VAL);
  EXPECT_EQ(cr_torad(180.0), 3.141592653589793);
  EXPECT_EQ(cr_torad(90.0), 1.5707963267948966);
  EXPECT_EQ(bits(cr_ceil(-0.5)), bits(-0.0));
  // Adding 0.5 to this argument in double arithmetic gives 1.0, so rounding by floor(x + 0.5)
  // would return 1.
  EXPECT_EQ(bits(cr_round(0.49999999999999994)), 0u);
  EXPECT_EQ(cr_round(2.5), 3.0);
  EXPECT_EQ(cr_round(-2.5), -3.0);
  EXPECT_EQ(bits(cr_round(-0.3)), bits(-0.0));
  EXPECT_EQ(cr_floor(-0.5), -1.0);
  EXPECT_EQ(bits(cr_floor(0.5)), 0u);
  // 2^52 + 1: from 2^52 up every double is an integer and must come back unchanged.
  EXPECT_EQ(cr_floor(4503599627370497.0), 4503599627370497.0);
  EXPECT_EQ(cr_ceil(-1.5), -1.0);
  EXPECT_EQ(bits(cr_trunc(-0.5)), bits(-0.0));
  EXPECT_EQ(cr_trunc(-2.7), -2.0);
  EXPECT_EQ(bits(cr_abs(-0.0)), 0u);
  EXPECT_EQ(bits(cr_sqrt(-0.0)), bits(-0.0));
  EXPECT_EQ(cr_atan(HUGE_VAL), 1.5707963267948966);
  EXPECT_EQ(cr_atan(-1e302), -1.5707963267948966);
  EXPECT_EQ(cr_atan(1.0), 0.7853981633974483);
  EXPECT_EQ(cr_asin(1.0), 1.5707963267948966);
  EXPECT_EQ(cr_asin(-1.0), -1.5707963267948966);
  EXPECT_EQ(bits(cr_asin(-0.0)), bits(-0.0));
  EXPECT_EQ(bits(cr_acos(1.0)), 0u);
  EXPECT_EQ(cr_acos(-1.0), 3.141592653589793);
  EXPECT_EQ(cr_acos(0.0), 1.5707963267948966);
}

// Every NaN result is the canonical pattern, for NaN arguments of any payload or sign and for
// arguments outside the domain.
TEST(Oracle, CanonicalNan) {
  // Quiet and signalling patterns, each with the sign bit clear and set.
  const double nans[] = {std::bit_cast<double>(UINT64_C(0x7ff8000000000001)), std::bit_cast<double>(UINT64_C(0xfff8000000000000)),
                         std::bit_cast<double>(UINT64_C(0x7ff0000000000001)), std::bit_cast<double>(UINT64_C(0xfff4000000000abc))};
  for (int b = 0; b < 3; ++b) {
    // Builds 1 and 2 are skipped on a processor without AVX2 or AVX-512F, where calling them could
    // stop the test with an illegal instruction.
    if (b > 0 && !(b == 1 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("avx512f"))) continue;
    const TransformFn* fns = transform_fns(b);
    for (int id = 0; id < kTransformCount; ++id) {
      for (double x : nans) EXPECT_EQ(std::bit_cast<uint64_t>(fns[id](x)), kr::kCanonicalNanBits) << kTransformNames[id];
    }
    // Negative zero is not in this list: its square root is -0.0 and its logarithm is minus
    // infinity.
    for (double x : {-1.0, -1e-300}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfSqrt](x)), kr::kCanonicalNanBits);
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfLn](x)), kr::kCanonicalNanBits);
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfLog10](x)), kr::kCanonicalNanBits);
    }
    for (double x : {HUGE_VAL, -HUGE_VAL}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfSin](x)), kr::kCanonicalNanBits);
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfCos](x)), kr::kCanonicalNanBits);
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfTan](x)), kr::kCanonicalNanBits);
    }
    // The first value is 1 + 2^-52, the closest double outside the domain.
    for (double x : {1.0000000000000002, -2.0, HUGE_VAL}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfAsin](x)), kr::kCanonicalNanBits);
      EXPECT_EQ(std::bit_cast<uint64_t>(fns[kTfAcos](x)), kr::kCanonicalNanBits);
    }
  }
}

}  // namespace
