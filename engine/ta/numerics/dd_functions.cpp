/*
 * Evaluates exponential, logarithm, hyperbolic sine, sine, cosine and arctangent on values held as
 * an unevaluated sum hi + lo of two doubles. The main pattern is to reduce the argument, run a
 * fixed-length series on the small remainder, then undo the reduction. Multiples of ln 2 or pi/2
 * are taken off in several constants, largest first, so that the leading cancellation does not eat
 * the low part. The exponential, logarithm, sine, cosine and arctangent series share one
 * coefficient table, built on first use and only read afterwards.
 */
#include "ta/numerics/dd_functions.h"

#include <bit>
#include <cmath>

namespace kr::ta::KRTA_NS {

namespace {

using ddc::fast_two_sum;
using ddc::two_sum;

// 2^j for -1022 <= j <= 1023, built from its bits.
inline double pow2(int64_t j) { return std::bit_cast<double>(static_cast<uint64_t>(j + 1023) << 52); }

// The exact product a * b as an unnormalised pair.
inline DoubleDouble exact_product(double a, double b) {
  const double p = a * b;
  // The fused step returns the rounding error of p; computing a * b - p with a separately rounded
  // product would give zero.
  return {p, std::fma(a, b, -p)};
}

// 1 + x (or -1 + x): two-sum of x.hi and the unit, its error plus x.lo, fast two-sum.
inline DoubleDouble add_unit(DoubleDouble x, double unit) {
  const DoubleDouble s = two_sum(x.hi, unit);
  return fast_two_sum(s.hi, x.lo + s.lo);
}

double nearest_factorial(int n) {
  // The table asks for at most 29!, and 128 bits hold up to 34!, so the product is exact until the
  // final conversion.
  unsigned __int128 f = 1;
  for (int i = 2; i <= n; ++i) f *= static_cast<unsigned>(i);
  return static_cast<double>(f);  // correctly rounded conversion
}

}  // namespace

const SeriesCoefficients& series_coefficients() noexcept {
  // A function-local static is initialised once even when threads race to the first call, and the
  // returned reference stays valid.
  static const SeriesCoefficients c = [] {
    SeriesCoefficients t{};
    for (int n = 0; n <= 11; ++n) t.inv_fact[n] = dd_quotient(1.0, DoubleDouble{nearest_factorial(n), 0.0});
    for (int n = 0; n < 24; ++n) t.inv_odd[n] = dd_quotient(1.0, DoubleDouble{static_cast<double>(2 * n + 1), 0.0});
    for (int i = 0; i < 15; ++i) {
      const double sgn = (i & 1) ? -1.0 : 1.0;
      t.sin_coef[i] = dd_quotient(sgn, DoubleDouble{nearest_factorial(2 * i + 1), 0.0});
      t.cos_coef[i] = dd_quotient(sgn, DoubleDouble{nearest_factorial(2 * i), 0.0});
    }
    return t;
  }();
  return c;
}

namespace {

inline DoubleDouble neg(DoubleDouble x) { return {-x.hi, -x.lo}; }

// Quadrant rule: the sine and cosine of r + q pi/2.
inline SinCos rotate(SinCos sc, int64_t q) {
  // Masking also handles negative q: -1 & 3 is 3, giving sin(r - pi/2) = -cos r and cos(r - pi/2)
  // = sin r.
  switch (q & 3) {
    case 0: return sc;
    case 1: return {sc.c, neg(sc.s)};
    case 2: return {neg(sc.s), neg(sc.c)};
    default: return {neg(sc.c), sc.s};
  }
}

}  // namespace

DoubleDouble dd_exp(DoubleDouble x) noexcept {
  const double a = x.hi;
  if (a != a) return x;
  // These cut-offs keep k between -1075 and 1024, the span the scaling below is built for.
  if (a > 709.79) return {HUGE_VAL, 0.0};
  if (a < -745.2) return {0.0, 0.0};
  const SeriesCoefficients& cf = series_coefficients();
  const double c = a / kLn2L1;
  // Half away from zero; |c| < 1100, so the integer conversion truncates exactly.
  const double k = c >= 0.0 ? static_cast<double>(static_cast<int64_t>(c + 0.5))
                            : -static_cast<double>(static_cast<int64_t>(0.5 - c));
  // With x = k ln 2 + r, e^x = 2^k e^r and |r| is at most about 0.35.
  DoubleDouble r = dd_sub(x, exact_product(kLn2L1, k));
  r = dd_sub(r, exact_product(kLn2L2, k));
  const double l = kLn2L3 * k;
  const DoubleDouble s = two_sum(r.hi, -l);
  r = fast_two_sum(s.hi, r.lo + s.lo);
  // Dividing by 1024 lets eleven terms suffice; the ten squarings below raise the result back to
  // the 1024th power.
  r = dd_mul_d(r, 0x1p-10);
  // P gathers e^r - 1 without its leading 1, which is added last so the small terms keep their low
  // bits.
  DoubleDouble P = cf.inv_fact[11];
  for (int n = 10; n >= 1; --n) P = dd_add(dd_mul(P, r), cf.inv_fact[n]);
  P = dd_mul(P, r);
  DoubleDouble E = add_unit(P, 1.0);
  for (int i = 0; i < 10; ++i) E = dd_mul(E, E);
  const int64_t ki = static_cast<int64_t>(k);
  // The result may be subnormal here. E.hi * pj is kept normal, so the high part rounds only in
  // the last factor 2^-54. For k = -1060 the factors are 2^-1000, 2^-6 and 2^-54.
  if (ki < -1020) {
    int64_t j;
    if (ki < -1054) {
      E = dd_mul_d(E, 0x1p-1000);
      j = ki + 1054;
    } else {
      j = ki + 54;
    }
    const double pj = pow2(j);
    return {(E.hi * pj) * 0x1p-54, (E.lo * pj) * 0x1p-54};
  }
  int64_t j = ki;
  // pow2 stops at 2^1023 but k can reach 1024, which is split as 2^1000 * 2^24.
  if (ki > 1000) {
    E = dd_mul_d(E, 0x1p1000);
    j = ki - 1000;
  } else if (ki < -1000) {
    E = dd_mul_d(E, 0x1p-1000);
    j = ki + 1000;
  }
  const double pj = pow2(j);
  return {pj * E.hi, pj * E.lo};
}

DoubleDouble dd_log(DoubleDouble x) noexcept {
  double a = x.hi, b = x.lo;
  // The negated test sends NaN down this branch along with zero and negatives.
  if (!(a > 0.0)) {
    if (a == 0.0) return {-HUGE_VAL, 0.0};
    return {kNaN, 0.0};
  }
  if (a == HUGE_VAL) return {HUGE_VAL, b};
  const SeriesCoefficients& cf = series_coefficients();
  const int64_t c = static_cast<int64_t>((std::bit_cast<uint64_t>(a) >> 52) & 0x7ff);
  int64_t j;
  if (c < 22) {
    x = dd_mul_d(x, 0x1p1000);
    j = 22 - c;
  } else {
    j = 1022 - c;
    // The scale 2^(1022 - c) would leave pow2's range for the largest exponents (c = 2046 needs
    // 2^-1024), so part of it is applied first.
    if (c > 2022) {
      x = dd_mul_d(x, 0x1p-1000);
      j = 2022 - c;
    }
  }
  const double pj = pow2(j);
  double g = pj * x.hi;
  b = x.lo * pj;
  int64_t k;
  // Doubling below sqrt(1/2) puts g between about 0.707 and 1.414, centred on 1. For x = 8, c is
  // 1026, g goes from 0.5 to 1 and k is 3, so the result is 3 ln 2.
  if (g < 0.7071067811865476) {
    const DoubleDouble t = dd_mul_d(DoubleDouble{g, b}, 2.0);
    g = t.hi;
    b = t.lo;
    k = c - 1023;
  } else {
    k = c - 1022;
  }
  // ln g = 2 atanh(z) with z = (g - 1) / (g + 1); |z| stays below about 0.172, so the series can
  // stop at z^47.
  const DoubleDouble h = two_sum(g, -1.0);
  const DoubleDouble N = fast_two_sum(h.hi, b + h.lo);
  const DoubleDouble m = two_sum(1.0, g);
  const DoubleDouble D = fast_two_sum(m.hi, m.lo + b);
  const DoubleDouble z = dd_div(N, D);
  const DoubleDouble t = dd_mul(z, z);
  DoubleDouble S{0.02127659574468085, 5.167261417803255e-19};  // 1/47
  for (int n = 22; n >= 0; --n) S = dd_add(dd_mul(S, t), cf.inv_odd[n]);
  const DoubleDouble R = dd_mul_d(dd_mul(z, S), 2.0);
  if (k == 0) return R;
  const double kd = static_cast<double>(k);
  const DoubleDouble F = dd_add(exact_product(kLn2L1, kd), exact_product(kLn2L2, kd));
  const double l3 = kLn2L3 * kd;
  const DoubleDouble s = two_sum(F.hi, l3);
  const DoubleDouble K = fast_two_sum(s.hi, F.lo + s.lo);
  return dd_add(K, R);
}

DoubleDouble dd_sinh_series(double x) noexcept {
  const DoubleDouble p = exact_product(x, x);
  const DoubleDouble X2 = fast_two_sum(p.hi, p.lo);
  DoubleDouble term{x, 0.0}, sum{x, 0.0};
  for (int i = 1; i <= 15; ++i) {
    // Each term comes from the previous one: i = 1 divides by 2 * 3 and i = 15 by 30 * 31, ending
    // at x^31/31!.
    term = dd_div_d(dd_mul(term, X2), static_cast<double>(2 * i * (2 * i + 1)));
    sum = dd_add(sum, term);
  }
  return sum;
}

SinCos dd_sincos_series(DoubleDouble r) noexcept {
  const SeriesCoefficients& cf = series_coefficients();
  const DoubleDouble y = dd_mul(r, r);
  DoubleDouble U{0.0, 0.0}, V{0.0, 0.0};
  // Horner's rule in r^2 for both series at once; the sine's missing factor r is multiplied in at
  // the end.
  for (int i = 14; i >= 0; --i) {
    U = dd_add(cf.sin_coef[i], dd_mul(y, U));
    V = dd_add(cf.cos_coef[i], dd_mul(y, V));
  }
  return {dd_mul(r, U), V};
}

bool sincos_reduced(double x, SinCos* out) noexcept {
  // Written as a negation so that NaN is refused too; a false return leaves *out untouched.
  if (!(std::fabs(x) < 0x1p20)) return false;
  // Nearest integer, ties to even (|x / P1| < 2^20, far inside the shift's range).
  const double v = x / kPio2P1;
  // Adding 1.5 * 2^52 pushes the fraction bits out, so the sum rounds to an integer. The two
  // operations must not be reassociated, or they cancel.
  const double k = (v + 0x1.8p52) - 0x1.8p52;
  DoubleDouble r = dd_sub(DoubleDouble{x, 0.0}, exact_product(kPio2P1, k));
  r = dd_sub(r, exact_product(kPio2P2, k));
  r = dd_sub(r, exact_product(kPio2P3, k));
  const double l = k * kPio2P4;
  const DoubleDouble s = two_sum(r.hi, -l);
  r = fast_two_sum(s.hi, r.lo + s.lo);
  // Heavy cancellation leaves too few good bits in r. With k = 0 nothing was subtracted, so a tiny
  // x is accepted.
  if (std::fabs(r.hi) < 0x1p-20 && k != 0.0) return false;
  *out = rotate(dd_sincos_series(r), static_cast<int64_t>(k));
  return true;
}

SinCos dd_sincos(DoubleDouble x) noexcept {
  if (!std::isfinite(x.hi)) return {{kNaN, 0.0}, {kNaN, 0.0}};
  const double v = x.hi / kPio2P1;
  // Doubles from 2^52 up are already integers.
  const double k = std::fabs(v) >= 0x1p52 ? v : std::round(v);
  DoubleDouble r = dd_sub(x, exact_product(kPio2P1, k));
  r = dd_sub(r, exact_product(kPio2P2, k));
  const double l = k * kPio2P3;
  const DoubleDouble s = two_sum(r.hi, -l);
  r = fast_two_sum(s.hi, r.lo + s.lo);
  // k mod 4: beyond 2^63 every such double is a multiple of 4.
  const int64_t q = std::fabs(k) < 0x1p63 ? static_cast<int64_t>(k) : 0;
  return rotate(dd_sincos_series(r), q);
}

SinCos sincos_of_ratio(int32_t k, int32_t n) noexcept {
  if (n < 1) return {{kNaN, 0.0}, {kNaN, 0.0}};
  int64_t c = static_cast<int64_t>(k) % n;
  if (c < 0) c += n;  // a negative k turns the other way round the circle
  // An angle is a multiple of 30 degrees exactly when n divides 12c; the 64-bit c keeps that
  // product from overflowing.
  if ((12 * c) % n != 0) {
    const DoubleDouble angle = dd_div_d(dd_mul_d(kPiDd, static_cast<double>(2 * c)), static_cast<double>(n));
    return dd_sincos(angle);
  }
  const DoubleDouble root = dd_sqrt(DoubleDouble{3.0, 0.0});
  const DoubleDouble M[4] = {{0.0, 0.0}, {0.5, 0.0}, {root.hi * 0.5, root.lo * 0.5}, {1.0, 0.0}};
  // Magnitude index and sign of the sine for j = 0..11; the cosine is the sine three steps on.
  static constexpr int kMag[12] = {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1};
  // Entry 6 is unsigned so that the sine of 180 degrees is +0. For k = 1, n = 3, j is 4 and jc is
  // 7, giving sqrt(3)/2 and -0.5.
  static constexpr int kNeg[12] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  const int j = static_cast<int>(12 * c / n);
  const int jc = (j + 3) % 12;
  const DoubleDouble s = kNeg[j] ? neg(M[kMag[j]]) : M[kMag[j]];
  const DoubleDouble co = kNeg[jc] ? neg(M[kMag[jc]]) : M[kMag[jc]];
  return {s, co};
}

DoubleDouble dd_atan(DoubleDouble x) noexcept {
  if (x.hi != x.hi) return x;
  if (x.hi == HUGE_VAL) return {kPio2P1, kPio2P2};
  if (x.hi == -HUGE_VAL) return {-kPio2P1, -kPio2P2};
  const SeriesCoefficients& cf = series_coefficients();
  const bool negative = x.hi < 0.0;
  const DoubleDouble ax = negative ? neg(x) : x;
  // For arguments above 1, atan(x) = pi/2 - atan(1/x), so the series sees only y up to 1.
  const bool above_one = ax.hi > 1.0 || (ax.hi == 1.0 && ax.lo > 0.0);
  DoubleDouble y = above_one ? dd_quotient(1.0, ax) : ax;
  double e = 1.0;
  for (int i = 0; i < 4 && y.hi > 0.1; ++i) {
    // y / (1 + sqrt(1 + y^2)) is the tangent of half the angle, and e counts the doublings owed.
    // From y = 1 it runs 0.414, 0.199, 0.098, leaving e = 8.
    const DoubleDouble w = add_unit(dd_sqrt(add_unit(dd_mul(y, y), 1.0)), 1.0);
    y = dd_div(y, w);
    e *= 2.0;
  }
  const DoubleDouble z = dd_mul(y, y);
  DoubleDouble p = cf.inv_odd[17];  // 1/35
  for (int n = 16; n >= 0; --n) p = dd_sub(cf.inv_odd[n], dd_mul(z, p));
  const DoubleDouble a = dd_mul(y, p);
  DoubleDouble r;
  if (above_one) {
    // Multiplying by e, a power of two, is exact; the third part of pi/2 is added afterwards to
    // keep the low bits.
    r = dd_sub(DoubleDouble{kPio2P1, kPio2P2}, DoubleDouble{e * a.hi, e * a.lo});
    const DoubleDouble s = two_sum(r.hi, kPio2P3);
    r = fast_two_sum(s.hi, r.lo + s.lo);
  } else {
    r = {e * a.hi, e * a.lo};
  }
  return negative ? neg(r) : r;
}

}  // namespace kr::ta::KRTA_NS
