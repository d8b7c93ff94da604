/*
 * Evaluates elementary functions on one double by trying cheaper methods first. Special values and
 * arguments with a known answer return at once; most of the transcendental functions then run a
 * one-vector quick path, and next a double-double formula. A result from either is used only if
 * its rounding test accepts it. Otherwise the call is counted and recomputed with BigFloat, which
 * rounds once at the end. Absolute value, the rounding functions and square root need no such
 * stages, and angle conversion starts at the double-double stage.
 */
#include "ta/numerics/cr_math.h"

#include <bit>
#include <cmath>

#include "numerics/fp.h"
#include "ta/numerics/bigfloat.h"
#include "ta/numerics/cr_quick.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KRTA_NS {

namespace {

using ddc::fast_two_sum;
using ddc::two_sum;

// Below this bound x^2 < 2^-54, so the next series term is under half a unit in the last place:
// sin, tan, sinh, tanh, asin and atan round to x, and cos and cosh round to 1.
constexpr double kTiny = 0x1p-27;
constexpr double kHalfPi = 1.5707963267948966;  // bigfloat_to_double of pi/2
constexpr double kPi = 3.141592653589793;

inline double with_sign_of(double v, double x) { return std::copysign(v, x); }
// x converted to a signed 64-bit integer toward zero and back (|x| < 2^52).
inline double trunc52(double x) { return static_cast<double>(static_cast<int64_t>(x)); }
// One argument through a quick path (all lanes carry it); false where the rounding test refuses.
template <class Quick>
inline bool quick_one(Quick quick, double x, double* out) {
  // x is copied to every lane and only lane 0 is read. *out is written even when the test refuses,
  // so callers must look at the return value first.
  Pd<1> y;
  const Pm<1> ok = quick(Pd<1>(x), &y);
  *out = y.v[0].lane(0);
  return (bits(ok.m[0]) & 1u) != 0;
}
inline DoubleDouble neg(DoubleDouble x) { return {-x.hi, -x.lo}; }
inline DoubleDouble add_unit(DoubleDouble x, double unit) {
  // two_sum keeps the rounding error of x.hi + unit in s.lo, and the second step folds it into the
  // low word.
  const DoubleDouble s = two_sum(x.hi, unit);
  return fast_two_sum(s.hi, x.lo + s.lo);
}

double angle_slow(double x, const BigFloat& c) {
  count_fallback();
  return bigfloat_to_double(bigfloat_mul(bigfloat_from_double(x), c));
}

// x times the double-double constant c, for finite non-zero x.
double angle(double x, DoubleDouble c, const BigFloat& wide) {
  const double ax = std::fabs(x);
  // Inside this range the products neither overflow nor lose low bits to underflow, so the fused
  // multiply-add recovers the exact error of p. c and wide must stand for the same constant, since
  // either may produce the answer.
  if (ax > 0x1p-900 && ax < 0x1p1000) {
    const double p = x * c.hi;
    const double q = c.lo * x;
    const double e = std::fma(x, c.hi, -p);
    const DoubleDouble s = two_sum(p, q);
    const DoubleDouble r = fast_two_sum(s.hi, s.lo + e);
    double out;
    if (dd_round_check(&out, r)) return out;
  }
  return angle_slow(x, wide);
}

double sinh_slow(double x) {
  count_fallback();
  const BigFloat E = bigfloat_exp(bigfloat_from_double(std::fabs(x)));
  // Works on |x| and restores the sign afterwards. The subtraction cancels about 26 leading bits
  // at |x| = 2^-27, the smallest size cr_sinh passes on, which the 256-bit mantissa can spare.
  BigFloat S = bigfloat_scale(bigfloat_sub(E, bigfloat_recip(E)), -1);
  if (x < 0.0) S.sign = 1;
  return bigfloat_to_double(S);
}

double cosh_slow(double x) {
  count_fallback();
  const BigFloat E = bigfloat_exp(bigfloat_from_double(std::fabs(x)));
  return bigfloat_to_double(bigfloat_scale(bigfloat_add(E, bigfloat_recip(E)), -1));
}

double tanh_slow(double x) {
  count_fallback();
  const BigFloat E = bigfloat_exp(bigfloat_from_double(2.0 * std::fabs(x)));
  const BigFloat one = bigfloat_set(0, 1, 0);
  // tanh|x| = (E - 1)/(E + 1) with E = e^(2|x|), so one exponential is enough.
  BigFloat T = bigfloat_mul(bigfloat_sub(E, one), bigfloat_recip(bigfloat_add(E, one)));
  if (x < 0.0) T.sign = 1;
  return bigfloat_to_double(T);
}

}  // namespace

double cr_abs(double x) noexcept { return canonical(std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(UINT64_C(1) << 63))); }

double cr_ceil(double x) noexcept {
  // Written as a negation so that NaN also leaves here. From 2^52 upward each double is already an
  // integer, and the conversion in trunc52 relies on the smaller range.
  if (!(std::fabs(x) < 0x1p52)) return canonical(x);
  double t = trunc52(x);
  // Truncation already rounds negative values up, so only positive non-integers need the step.
  // -0.5 truncates to 0 and takes the sign of x, giving -0.0.
  if (x > t) t = t + 1.0;
  return with_sign_of(t, x);
}

double cr_floor(double x) noexcept {
  if (!(std::fabs(x) < 0x1p52)) return canonical(x);
  double t = trunc52(x);
  // The mirror case: only negative non-integers need the step, so -0.5 goes from 0 to -1.
  if (x < t) t = t - 1.0;
  return with_sign_of(t, x);
}

double cr_trunc(double x) noexcept {
  if (!(std::fabs(x) < 0x1p52)) return canonical(x);
  return with_sign_of(trunc52(x), x);
}

double cr_round(double x) noexcept {
  if (!(std::fabs(x) < 0x1p52)) return canonical(x);
  double t = with_sign_of(trunc52(x), x);
  const double d = x - t;  // exact
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Testing the exact remainder avoids
  // the error of adding 0.5 first, which would turn 0.49999999999999994 into 1.
  if (d >= 0.5) {
    t = t + 1.0;
  } else if (d <= -0.5) {
    t = t - 1.0;
  }
  return t == 0.0 ? with_sign_of(0.0, x) : t;
}

double cr_sqrt(double x) noexcept {
  // -0.0 is not below 0.0, so it passes through and its square root is -0.0.
  if (x != x || x < 0.0) return kNaN;
  return std::sqrt(x);
}

double cr_todeg(double x) noexcept {
  if (x != x) return kNaN;
  // Zeros and infinities are their own result, and angle requires a finite, non-zero argument.
  if (x == 0.0 || std::isinf(x)) return x;
  return angle(x, k180OverPiDd, bigfloat_180_over_pi());
}

double cr_torad(double x) noexcept {
  if (x != x) return kNaN;
  if (x == 0.0 || std::isinf(x)) return x;
  return angle(x, kPiOver180Dd, bigfloat_pi_over_180());
}

double cr_exp(double x) noexcept {
  if (x != x) return kNaN;
  if (x == HUGE_VAL) return HUGE_VAL;
  if (x == -HUGE_VAL) return 0.0;
  // The gap below 1 is 2^-53, so an argument smaller than half of it cannot move the result away
  // from 1.
  if (std::fabs(x) < 0x1p-54) return 1.0;
  // e^x exceeds the largest double from about 709.78 and rounds to zero below about -745.13, so
  // both cutoffs lie just outside. The strips between them and the fast range go to the wide path,
  // where bigfloat_to_double handles overflow and subnormal rounding.
  if (x > 710.0) return HUGE_VAL;
  if (x < -746.0) return 0.0;
  if (x > -700.0 && x < 709.0) {
    double out;
    if (quick_one(exp_quick<1>, x, &out)) return out;
    if (dd_round_check(&out, dd_exp(DoubleDouble{x, 0.0}))) return out;
  }
  count_fallback();
  return bigfloat_to_double(bigfloat_exp(bigfloat_from_double(x)));
}

double cr_ln(double x) noexcept {
  if (x != x || x < 0.0) return kNaN;
  if (x == 0.0) return -HUGE_VAL;
  if (x == HUGE_VAL) return HUGE_VAL;
  if (x == 1.0) return 0.0;
  // Smaller arguments, subnormals included, go straight to the wide path, where
  // bigfloat_from_double normalises them.
  if (x >= 0x1p-1000) {
    double out;
    if (quick_one(log_quick<1>, x, &out)) return out;
    if (dd_round_check(&out, dd_log(DoubleDouble{x, 0.0}))) return out;
  }
  count_fallback();
  return bigfloat_to_double(bigfloat_log(bigfloat_from_double(x)));
}

double cr_log10(double x) noexcept {
  if (x != x || x < 0.0) return kNaN;
  if (x == 0.0) return -HUGE_VAL;
  if (x == HUGE_VAL) return HUGE_VAL;
  if (x >= 0x1p-1000) {
    double out;
    if (quick_one(log10_quick<1>, x, &out)) return out;
    if (dd_round_check(&out, dd_div(dd_log(DoubleDouble{x, 0.0}), kLn10Dd))) return out;
  }
  count_fallback();
  // Uses its own wide function because exact powers of ten need the integer check made there.
  return bigfloat_log10(x);
}

double cr_sinh(double x) noexcept {
  if (x != x) return kNaN;
  const double ax = std::fabs(x);
  if (std::isinf(x) || ax < kTiny) return x;
  // sinh overflows from about 710.48. Between 709 and 711 only the wide path is used: e^710 does
  // not fit a double, but half of it does, and BigFloat halves before converting.
  if (ax > 711.0) return with_sign_of(HUGE_VAL, x);
  double out;
  if (ax < 709.0 && quick_one(hyperbolic_quick<1, Hyperbolic::kSinh>, x, &out)) return out;
  // For small |x|, E and 1/E are nearly equal and their difference would lose leading bits, so a
  // series replaces it.
  if (ax < 0.25) {
    if (dd_round_check(&out, dd_sinh_series(x))) return out;
  } else if (ax < 709.0) {
    const DoubleDouble E = dd_exp(DoubleDouble{ax, 0.0});
    DoubleDouble s = dd_mul_d(dd_sub(E, dd_quotient(1.0, E)), 0.5);
    if (x < 0.0) s = neg(s);
    if (dd_round_check(&out, s)) return out;
  }
  return sinh_slow(x);
}

double cr_cosh(double x) noexcept {
  if (x != x) return kNaN;
  const double ax = std::fabs(x);
  if (ax < kTiny) return 1.0;
  if (ax > 711.0) return HUGE_VAL;
  if (ax < 709.0) {
    double out;
    if (quick_one(hyperbolic_quick<1, Hyperbolic::kCosh>, x, &out)) return out;
    const DoubleDouble E = dd_exp(DoubleDouble{ax, 0.0});
    // The two terms are added, so nothing cancels near zero and no separate series is needed.
    if (dd_round_check(&out, dd_mul_d(dd_add(E, dd_quotient(1.0, E)), 0.5))) return out;
  }
  return cosh_slow(x);
}

double cr_tanh(double x) noexcept {
  if (x != x) return kNaN;
  const double ax = std::fabs(x);
  if (ax < kTiny) return x;
  // The gap to 1 is about 2e^(-2|x|), near 8.5e-18 at 20, which is below half the spacing under 1.
  // Infinities are answered here too.
  if (ax > 20.0) return with_sign_of(1.0, x);
  double out;
  if (quick_one(hyperbolic_quick<1, Hyperbolic::kTanh>, x, &out)) return out;
  DoubleDouble t;
  // Uses sinh/sqrt(1 + sinh^2) for small |x|, where E - 1 would cancel.
  if (ax < 0.25) {
    const DoubleDouble s = dd_sinh_series(x);
    const DoubleDouble w = add_unit(dd_mul(s, s), 1.0);
    t = dd_div(s, dd_sqrt(w));
  } else {
    const DoubleDouble E = dd_exp(dd_mul_d(DoubleDouble{ax, 0.0}, 2.0));
    t = dd_div(add_unit(E, -1.0), add_unit(E, 1.0));
    if (x < 0.0) t = neg(t);
  }
  if (dd_round_check(&out, t)) return out;
  return tanh_slow(x);
}

double cr_sin(double x) noexcept {
  if (!std::isfinite(x)) return kNaN;
  if (std::fabs(x) < kTiny) return x;
  double out;
  if (std::fabs(x) < 0x1p20 && quick_one(sincos_quick<1, false>, x, &out)) return out;
  SinCos sc;
  // The order matters: sc is tested only after sincos_reduced reports success. Arguments of 2^20
  // or more start here, without the quick path.
  if (sincos_reduced(x, &sc) && dd_round_check(&out, sc.s)) return out;
  count_fallback();
  BigFloat s, c;
  bigfloat_sincos(x, &s, &c);
  return bigfloat_to_double(s);
}

double cr_cos(double x) noexcept {
  if (!std::isfinite(x)) return kNaN;
  if (std::fabs(x) < kTiny) return 1.0;
  double out;
  if (std::fabs(x) < 0x1p20 && quick_one(sincos_quick<1, true>, x, &out)) return out;
  SinCos sc;
  if (sincos_reduced(x, &sc) && dd_round_check(&out, sc.c)) return out;
  count_fallback();
  BigFloat s, c;
  bigfloat_sincos(x, &s, &c);
  return bigfloat_to_double(c);
}

double cr_tan(double x) noexcept {
  if (!std::isfinite(x)) return kNaN;
  if (std::fabs(x) < kTiny) return x;
  double out;
  if (std::fabs(x) < 0x1p20 && quick_one(tan_quick<1>, x, &out)) return out;
  SinCos sc;
  if (sincos_reduced(x, &sc) && dd_round_check(&out, dd_div(sc.s, sc.c))) return out;
  count_fallback();
  BigFloat s, c;
  bigfloat_sincos(x, &s, &c);
  // No non-zero double is an exact multiple of pi/2, so the cosine is not zero and has a
  // reciprocal.
  return bigfloat_to_double(bigfloat_mul(s, bigfloat_recip(c)));
}

double cr_asin(double x) noexcept {
  if (x != x || x > 1.0 || x < -1.0) return kNaN;
  if (std::fabs(x) < kTiny) return x;
  if (x == 1.0) return kHalfPi;
  if (x == -1.0) return -kHalfPi;
  double out;
  if (quick_one(arc_quick<1, true>, x, &out)) return out;
  // asin x = atan(x / sqrt((1 - x)(1 + x))). Both factors are held exactly as double-doubles,
  // which keeps accuracy near 1 where a rounded x^2 would spoil 1 - x^2. The ends ±1 returned
  // earlier because the divisor would be zero.
  const DoubleDouble a = two_sum(1.0, -x);
  const DoubleDouble b = two_sum(1.0, x);
  const DoubleDouble t = dd_quotient(x, dd_sqrt(dd_mul(a, b)));
  if (dd_round_check(&out, dd_atan(t))) return out;
  count_fallback();
  const BigFloat X = bigfloat_from_double(x);
  const BigFloat one = bigfloat_set(0, 1, 0);
  const BigFloat Q = bigfloat_sqrt(bigfloat_mul(bigfloat_sub(one, X), bigfloat_add(one, X)));
  return bigfloat_to_double(bigfloat_atan(bigfloat_mul(X, bigfloat_recip(Q))));
}

double cr_acos(double x) noexcept {
  if (x != x || x > 1.0 || x < -1.0) return kNaN;
  if (x == 1.0) return 0.0;
  if (x == -1.0) return kPi;
  double out;
  if (quick_one(arc_quick<1, false>, x, &out)) return out;
  const DoubleDouble a = two_sum(1.0, -x);
  const DoubleDouble b = two_sum(1.0, x);
  // acos x = 2 atan(sqrt((1 - x)/(1 + x))). For x = 0.5 the ratio is 1/3, its root 0.577, the
  // arctangent pi/6 and the result pi/3. x = -1 returned earlier, as it would divide by zero.
  const DoubleDouble r = dd_atan(dd_sqrt(dd_div(a, b)));
  if (dd_round_check(&out, fast_two_sum(r.hi * 2.0, r.lo * 2.0))) return out;
  count_fallback();
  const BigFloat X = bigfloat_from_double(x);
  const BigFloat one = bigfloat_set(0, 1, 0);
  const BigFloat Q = bigfloat_mul(bigfloat_sub(one, X), bigfloat_recip(bigfloat_add(one, X)));
  // bigfloat_sqrt starts from 1/sqrt of its operand, so a zero has to bypass it.
  const BigFloat S = bigfloat_is_zero(Q) ? Q : bigfloat_sqrt(Q);
  return bigfloat_to_double(bigfloat_scale(bigfloat_atan(S), 1));
}

double cr_atan(double x) noexcept {
  if (x != x) return kNaN;
  if (std::fabs(x) < kTiny) return x;
  if (x == HUGE_VAL) return kHalfPi;
  if (x == -HUGE_VAL) return -kHalfPi;
  // Larger finite arguments go to bigfloat_atan, which inverts anything above 1. Infinities must
  // have returned by now because bigfloat_from_double expects a finite value.
  if (std::fabs(x) < 0x1p1000) {
    double out;
    if (quick_one(atan_quick<1>, x, &out)) return out;
    if (dd_round_check(&out, dd_atan(DoubleDouble{x, 0.0}))) return out;
  }
  count_fallback();
  return bigfloat_to_double(bigfloat_atan(bigfloat_from_double(x)));
}

}  // namespace kr::ta::KRTA_NS
