// The wide-float primitives against MPFR at 256 bits, and the constants against independent
// high-precision values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "mpfr_oracle.h"
#include "ta/numerics/bigfloat.h"
#include "ta/numerics/bigfloat_constants.h"
#include "ta/numerics/dd_functions.h"

namespace {

using namespace kr::ta;

// The relative error of b as a power of two.
int rel_err_log2(const BigFloat& b, mpfr_srcptr want) {
  // 256 bits is the width of the four 64-bit limbs, so the conversion has no need to round and the
  // error measured is b's own.
  mpfr_t got;
  mpfr_init2(got, 256);
  krtest::to_mpfr(got, b);
  const long e = krtest::rel_err_exponent(got, want);
  mpfr_clear(got);
  return static_cast<int>(e);
}

// A random BigFloat with a full 256-bit mantissa and exponent in [lo, hi].
BigFloat random_big(std::mt19937_64& g, int lo, int hi, bool allow_negative) {
  // Setting bit 63 of the top limb keeps the mantissa normalised. Braced initialisers are
  // evaluated left to right, so a given seed fills the limbs in a fixed order.
  BigFloat b{0, 0, {g(), g(), g(), g() | (UINT64_C(1) << 63)}};
  b.exponent = std::uniform_int_distribution<int>(lo, hi)(g);
  // No draw is taken when negatives are not allowed, so changing that flag also shifts every later
  // value from g.
  b.sign = allow_negative ? static_cast<int32_t>(g() & 1) : 0;
  return b;
}

// Owns one mpfr_t from construction to the end of its scope. It must not be copied, since both
// copies would clear the same storage; pass v or a reference.
struct Wide {
  mpfr_t v;
  explicit Wide(mpfr_prec_t p = 256) { mpfr_init2(v, p); }
  ~Wide() { mpfr_clear(v); }
};

TEST(BigFloat, NamedValues) {
  // At 400 bits the rounding of the reference values is far below the 2^-250 allowed here.
  Wide w(400);
  mpfr_set_ui(w.v, 1, MPFR_RNDN);
  mpfr_div_ui(w.v, w.v, 3, MPFR_RNDN);
  EXPECT_LT(rel_err_log2(bigfloat_recip(bigfloat_set(0, 3, 0)), w.v), -250);
  mpfr_sqrt_ui(w.v, 2, MPFR_RNDN);
  EXPECT_LT(rel_err_log2(bigfloat_sqrt(bigfloat_set(0, 2, 0)), w.v), -250);

  const BigFloat e0 = bigfloat_exp(bigfloat_from_double(0.0));
  EXPECT_EQ(bigfloat_to_double(e0), 1.0);
  // The limbs are checked as well because the conversion to double would hide an error below the
  // 53rd bit.
  EXPECT_EQ(e0.limbs[3], UINT64_C(1) << 63);
  EXPECT_EQ(e0.limbs[0] | e0.limbs[1] | e0.limbs[2], 0u);
  EXPECT_TRUE(bigfloat_is_zero(bigfloat_log(bigfloat_set(0, 1, 0))));
  EXPECT_EQ(bigfloat_log10(1000.0), 3.0);
  // The bits are compared because == would also accept -0.0.
  EXPECT_EQ(std::bit_cast<uint64_t>(bigfloat_log10(1.0)), 0u);
  EXPECT_EQ(bigfloat_log10(1e-300), -300.0);
  EXPECT_EQ(bigfloat_log10(0.001), -3.0);

  // x + (-x) is zero; 1 + 2^-400 is exactly 1 (321 binades or more apart).
  const BigFloat x = bigfloat_from_double(1.2345);
  EXPECT_TRUE(bigfloat_is_zero(bigfloat_add(x, bigfloat_neg(x))));
  const BigFloat one = bigfloat_set(0, 1, 0);
  const BigFloat s = bigfloat_add(one, bigfloat_set(0, 1, -400));
  EXPECT_EQ(s.exponent, one.exponent);
  // A comparison as doubles would pass even if the tiny addend had disturbed the low limbs.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.limbs[i], one.limbs[i]);
}

TEST(BigFloat, RoundTripAndRounding) {
  std::mt19937_64 g(7);
  const double named[] = {5e-324, -5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308, 1.7976931348623157e308,
                          -1.7976931348623157e308, 1.0, -3.5, 0x1.fffffffffffffp-1023};
  for (double v : named) EXPECT_EQ(std::bit_cast<uint64_t>(bigfloat_to_double(bigfloat_from_double(v))), std::bit_cast<uint64_t>(v)) << v;
  for (int i = 0; i < 20000; ++i) {
    // Clearing the exponent field keeps the random sign and fraction. The remainder by 2047 then
    // gives 0 to 2046 and so leaves out 2047, the field of infinities and NaNs.
    uint64_t bits = g() & ~(UINT64_C(0x7ff) << 52);
    bits |= static_cast<uint64_t>(g() % 2047) << 52;  // every finite exponent field, subnormals included
    const double v = std::bit_cast<double>(bits);
    ASSERT_EQ(std::bit_cast<uint64_t>(bigfloat_to_double(bigfloat_from_double(v))), bits) << v;
  }
  // The sign of zero does not survive the trip: -0.0 comes back as +0.0.
  EXPECT_EQ(std::bit_cast<uint64_t>(bigfloat_to_double(bigfloat_from_double(-0.0))), 0u);

  // 1 + 2^-53, halfway to the odd 1 + 2^-52, rounds to 1; 1 + 3 2^-53, halfway between the odd
  // 1 + 2^-52 and 1 + 2^-51, rounds up; any sticky bit rounds up.
  BigFloat h{0, 1, {0, 0, 0, (UINT64_C(1) << 63) | (UINT64_C(1) << 10)}};
  // With exponent 1, bit 63 of the top limb is worth 2^0, so a double's 53 bits are bits 63 to 11
  // and bit 10 is worth 2^-53, half a last place.
  EXPECT_EQ(bigfloat_to_double(h), 1.0);
  h.limbs[3] |= UINT64_C(1) << 11;
  EXPECT_EQ(bigfloat_to_double(h), 1.0 + 0x1p-51);
  // The extra bit is the lowest of all 256, worth 2^-255, so the rounding has to look at every
  // limb to see that this is no longer a tie.
  BigFloat h2{0, 1, {1, 0, 0, (UINT64_C(1) << 63) | (UINT64_C(1) << 10)}};
  EXPECT_EQ(bigfloat_to_double(h2), 1.0 + 0x1p-52);

  // 2^-1075 is half the smallest subnormal, a tie that goes to the even neighbour, zero. Adding
  // 2^-1200, which still fits in the mantissa 125 bits lower, breaks the tie upwards.
  EXPECT_EQ(std::bit_cast<uint64_t>(bigfloat_to_double(bigfloat_set(0, 1, -1075))), 0u);
  EXPECT_EQ(bigfloat_to_double(bigfloat_add(bigfloat_set(0, 1, -1075), bigfloat_set(0, 1, -1200))), 0x1p-1074);
  BigFloat big = bigfloat_set(0, 1, 0);
  // A mantissa of one half with exponent 1025 is 2^1024, the first power of two beyond the largest
  // finite double.
  big.exponent = 1025;
  EXPECT_EQ(bigfloat_to_double(big), HUGE_VAL);
  EXPECT_EQ(bigfloat_to_double(bigfloat_neg(big)), -HUGE_VAL);
}

TEST(BigFloat, OperationsAgainstMpfr) {
  std::mt19937_64 g(11);
  // The product of two 256-bit mantissas needs at most 512 bits, so 600 hold it exactly; the sums
  // below fit as well.
  Wide X, Y, want(600);
  int worst_mul = -1000, worst_add = -1000, worst_recip = -1000, worst_sqrt = -1000, worst_exp = -1000,
      worst_log = -1000;
  // Errors are exponents of two, so the largest is the worst; -1000 lies far below any limit
  // checked at the end.
  auto track = [](int& worst, int e) { worst = std::max(worst, e); };
  for (int i = 0; i < 400; ++i) {
    const BigFloat a = random_big(g, -300, 300, true), b = random_big(g, -300, 300, true);
    krtest::to_mpfr(X.v, a);
    krtest::to_mpfr(Y.v, b);
    mpfr_mul(want.v, X.v, Y.v, MPFR_RNDN);
    track(worst_mul, rel_err_log2(bigfloat_mul(a, b), want.v));
    // The exponent is drawn around a's so that the operands overlap: 100 for a gives 30 to 102 for
    // c. Opposite signs can then cancel leading bits. An exact zero sum has no relative error and
    // is skipped.
    const BigFloat c = random_big(g, a.exponent - 70, a.exponent + 2, true);  // cancellation too
    krtest::to_mpfr(Y.v, c);
    mpfr_add(want.v, X.v, Y.v, MPFR_RNDN);
    if (!mpfr_zero_p(want.v)) track(worst_add, rel_err_log2(bigfloat_add(a, c), want.v));
    mpfr_ui_div(want.v, 1, X.v, MPFR_RNDN);
    track(worst_recip, rel_err_log2(bigfloat_recip(a), want.v));
    // The root and the logarithm need a positive argument. X is overwritten from here on, so the
    // checks that use the signed a must come before this.
    BigFloat pa = a;
    pa.sign = 0;
    krtest::to_mpfr(X.v, pa);
    mpfr_sqrt(want.v, X.v, MPFR_RNDN);
    track(worst_sqrt, rel_err_log2(bigfloat_sqrt(pa), want.v));
    mpfr_log(want.v, X.v, MPFR_RNDN);
    if (!mpfr_zero_p(want.v)) track(worst_log, rel_err_log2(bigfloat_log(pa), want.v));
    BigFloat ea = random_big(g, -40, 9, true);  // |x| < 512
    krtest::to_mpfr(X.v, ea);
    mpfr_exp(want.v, X.v, MPFR_RNDN);
    track(worst_exp, rel_err_log2(bigfloat_exp(ea), want.v));
  }
  // Measured against 256 bits, these limits let multiplication lose about 2 bits, addition,
  // reciprocal and root 6, the logarithm 16 and the exponential 20.
  EXPECT_LE(worst_mul, -254);
  EXPECT_LE(worst_add, -250);
  EXPECT_LE(worst_recip, -250);
  EXPECT_LE(worst_sqrt, -250);
  EXPECT_LE(worst_log, -240);
  EXPECT_LE(worst_exp, -236);  // twelve squarings of the Taylor sum
}

// The constants are the exact values truncated to 256 bits; the 2/pi words are the expansion's.
TEST(BigFloat, ConstantsAgainstMpfr) {
  // make computes the constant at the 2000 bits of w, and rounding toward zero into t cuts it to
  // 256. The comparison is for equality, so a stored constant that was rounded up in its last bit
  // fails.
  auto check = [](const BigFloat& b, auto&& make) {
    Wide w(2000), t(256);
    make(w.v);
    mpfr_set(t.v, w.v, MPFR_RNDZ);
    Wide got(256);
    krtest::to_mpfr(got.v, b);
    EXPECT_EQ(mpfr_cmp(got.v, t.v), 0);
  };
  check(bigfloat_ln2(), [](mpfr_ptr v) { mpfr_const_log2(v, MPFR_RNDN); });
  check(bigfloat_ln10(), [](mpfr_ptr v) { mpfr_set_ui(v, 10, MPFR_RNDN); mpfr_log(v, v, MPFR_RNDN); });
  check(bigfloat_pi_over_180(), [](mpfr_ptr v) { mpfr_const_pi(v, MPFR_RNDN); mpfr_div_ui(v, v, 180, MPFR_RNDN); });
  check(bigfloat_180_over_pi(), [](mpfr_ptr v) { mpfr_const_pi(v, MPFR_RNDN); mpfr_ui_div(v, 180, v, MPFR_RNDN); });
  check(bigfloat_pi_over_2(), [](mpfr_ptr v) { mpfr_const_pi(v, MPFR_RNDN); mpfr_div_2ui(v, v, 1, MPFR_RNDN); });
  check(bigfloat_pi(), [](mpfr_ptr v) { mpfr_const_pi(v, MPFR_RNDN); });

  // 2/pi: 1536 bits after the binary point.
  Wide w(2000);
  mpfr_const_pi(w.v, MPFR_RNDN);
  mpfr_ui_div(w.v, 2, w.v, MPFR_RNDN);
  // Scaling by a power of two is exact and moves the 1536 wanted bits into the integer part. The
  // 2000-bit precision leaves over 400 bits below them, so the final truncation gives the true
  // digits.
  mpfr_mul_2ui(w.v, w.v, 1536, MPFR_RNDN);
  mpz_t z, word;
  mpz_init(z);
  mpz_init(word);
  mpfr_get_z(z, w.v, MPFR_RNDZ);
  // Word 0 holds the most significant bits, so the words are peeled off from the last one: take
  // the low 64 bits of z, compare, then shift them out.
  for (int i = 23; i >= 0; --i) {
    mpz_fdiv_r_2exp(word, z, 64);
    EXPECT_EQ(mpz_get_ui(word), kTwoOverPiBits[i]) << i;
    mpz_fdiv_q_2exp(z, z, 64);
  }
  mpz_clear(z);
  mpz_clear(word);
  EXPECT_EQ(kTwoOverPiBits[0], UINT64_C(0xA2F9836E4E441529));
}

// The double constants of the fast paths are the wide constants' splits.
TEST(BigFloat, DoubleSplits) {
  BigFloat H = bigfloat_pi_over_2();
  double P[4];
  for (int i = 0; i < 4; ++i) {
    // Each part is the double nearest to what the earlier parts leave over, so a part can be
    // negative: P[2] is, because P[0] + P[1] slightly exceeds pi/2.
    P[i] = bigfloat_to_double(H);
    H = bigfloat_sub(H, bigfloat_from_double(P[i]));
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(P[0]), UINT64_C(0x3FF921FB54442D18));
  EXPECT_EQ(std::bit_cast<uint64_t>(P[1]), UINT64_C(0x3C91A62633145C07));
  EXPECT_EQ(std::bit_cast<uint64_t>(P[2]), UINT64_C(0xB91F1976B7ED8FBC));
  EXPECT_EQ(std::bit_cast<uint64_t>(P[3]), UINT64_C(0x35B4CF98E804177D));
  // The patterns above pin the derivation itself; these four tie the constants used by the code to
  // it, so an edit to either side shows up.
  EXPECT_EQ(P[0], kPio2P1);
  EXPECT_EQ(P[1], kPio2P2);
  EXPECT_EQ(P[2], kPio2P3);
  EXPECT_EQ(P[3], kPio2P4);

  const kr::DoubleDouble r = bigfloat_to_dd(bigfloat_pi_over_180());
  EXPECT_EQ(r.hi, 0.017453292519943295);
  EXPECT_EQ(r.lo, 2.9486522708701687e-19);
  const kr::DoubleDouble d = bigfloat_to_dd(bigfloat_180_over_pi());
  EXPECT_EQ(d.hi, 57.29577951308232);
  // The low part is negative because the high part was rounded up past 180/pi.
  EXPECT_EQ(d.lo, -1.9878495670576283e-15);
  const kr::DoubleDouble l10 = bigfloat_to_dd(bigfloat_ln10());
  EXPECT_EQ(l10.hi, kLn10Dd.hi);
  EXPECT_EQ(l10.lo, kLn10Dd.lo);
  BigFloat L = bigfloat_ln2();
  const double L1 = bigfloat_to_double(L);
  L = bigfloat_sub(L, bigfloat_from_double(L1));
  const double L2 = bigfloat_to_double(L);
  L = bigfloat_sub(L, bigfloat_from_double(L2));
  EXPECT_EQ(L1, kLn2L1);
  EXPECT_EQ(L2, kLn2L2);
  // The third part is the remainder after L1 and L2, rounded once to a double.
  EXPECT_EQ(bigfloat_to_double(L), kLn2L3);
  EXPECT_EQ(bigfloat_to_double(bigfloat_pi_over_2()), 1.5707963267948966);
  EXPECT_EQ(bigfloat_to_double(bigfloat_pi()), 3.141592653589793);
}

}  // namespace
