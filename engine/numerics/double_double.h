// DoubleDouble arithmetic: a value carried as the unevaluated sum hi + lo of two doubles.
//
// Every operation is a fixed sequence of IEEE double operations and fused multiply-adds, written
// out in its exact order, so the scalar, AVX2 and AVX-512 builds give the same bits. The routines
// are forced inline: kernel sources of all three builds include this header, and an out-of-line
// copy compiled for one build must never be picked by the linker for another.
#pragma once

#include <cmath>
#include <cstdint>

#include "numerics/fp.h"

#define KR_DD_INLINE [[gnu::always_inline]] inline

namespace kr {

using i128 = __int128;
using u128 = unsigned __int128;

struct DoubleDouble {
  double hi;
  double lo;
};

namespace ddc {
// Error-free sum: s + e equals a + b exactly.
KR_DD_INLINE DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}
// Error-free sum for |a| >= |b| (or a zero).
KR_DD_INLINE DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  const double e = b - (s - a);
  return {s, e};
}
}  // namespace ddc

KR_DD_INLINE DoubleDouble dd_add(DoubleDouble x, DoubleDouble y) {
  DoubleDouble s = ddc::two_sum(x.hi, y.hi);
  const DoubleDouble t = ddc::two_sum(x.lo, y.lo);
  double e = s.lo + t.hi;
  s = ddc::fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return ddc::fast_two_sum(s.hi, e);
}

KR_DD_INLINE DoubleDouble dd_sub(DoubleDouble x, DoubleDouble y) { return dd_add(x, DoubleDouble{-y.hi, -y.lo}); }

KR_DD_INLINE DoubleDouble dd_mul_d(DoubleDouble x, double c) {
  const double p = x.hi * c;
  double e = std::fma(x.hi, c, -p);
  e = std::fma(c, x.lo, e);
  return ddc::fast_two_sum(p, e);
}

// The product of the two trailing parts is not formed.
KR_DD_INLINE DoubleDouble dd_mul(DoubleDouble x, DoubleDouble y) {
  const double p = y.hi * x.hi;
  double e = std::fma(y.hi, x.hi, -p);
  e = std::fma(y.lo, x.hi, e);
  e = std::fma(y.hi, x.lo, e);
  return ddc::fast_two_sum(p, e);
}

KR_DD_INLINE DoubleDouble dd_d_mul(double a, DoubleDouble y) { return dd_mul(DoubleDouble{a, 0.0}, y); }

// Three partial quotients with two exact residuals.
KR_DD_INLINE DoubleDouble dd_div(DoubleDouble x, DoubleDouble y) {
  const double q1 = x.hi / y.hi;
  double p = y.hi * q1;
  double e = std::fma(y.hi, q1, -p);
  e = std::fma(y.lo, q1, e);
  DoubleDouble r = dd_sub(x, ddc::fast_two_sum(p, e));
  const double q2 = r.hi / y.hi;
  p = y.hi * q2;
  e = std::fma(y.hi, q2, -p);
  e = std::fma(y.lo, q2, e);
  r = dd_sub(r, ddc::fast_two_sum(p, e));
  const double q3 = r.hi / y.hi;
  const DoubleDouble st = ddc::fast_two_sum(q1, q2);
  DoubleDouble uv = ddc::two_sum(st.hi, q3);
  const double v = st.lo + uv.lo;
  return ddc::fast_two_sum(uv.hi, v);
}

KR_DD_INLINE DoubleDouble dd_div_d(DoubleDouble x, double c) { return dd_div(x, DoubleDouble{c, 0.0}); }

// a / y, for reciprocals such as 1/scale and constants such as (w - 1)/(w + 1).
KR_DD_INLINE DoubleDouble dd_quotient(double a, DoubleDouble y) { return dd_div(DoubleDouble{a, 0.0}, y); }

// Square root; a zero of either sign gives (+0, 0), a negative or NaN argument (NaN, 0).
KR_DD_INLINE DoubleDouble dd_sqrt(DoubleDouble x) {
  if (x.hi == 0.0) return {0.0, 0.0};
  if (!(x.hi > 0.0)) return {kNaN, 0.0};
  const double c = std::sqrt(x.hi);
  const double cc = c * c;
  const double d = (((x.hi - cc) - std::fma(c, c, -cc)) + x.lo) / (c + c);
  const DoubleDouble ef = ddc::fast_two_sum(c, d);
  const double g = ef.hi * 2.0;
  const double h = std::fma(ef.lo, 2.0, std::fma(ef.hi, 2.0, -g));
  const DoubleDouble t = ddc::fast_two_sum(g, h);
  const DoubleDouble r = dd_sub(x, dd_mul(ef, ef));
  return dd_add(ef, dd_div(r, t));
}

// Magnitude of a signed 128-bit integer, 2^127 for the most negative one.
KR_DD_INLINE u128 abs_u128(i128 v) { return v < 0 ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v); }

// The DoubleDouble of a signed 128-bit integer: exact when |V| < 2^106, within a relative 2^-106
// otherwise. Three 43-bit-or-so pieces, each converted exactly.
KR_DD_INLINE DoubleDouble dd_from_int128(i128 v) {
  const u128 m = abs_u128(v);
  const double top = static_cast<double>(static_cast<uint64_t>(m >> 86)) * 0x1p86;
  const double mid = static_cast<double>(static_cast<uint64_t>((m >> 43) & ((u128(1) << 43) - 1))) * 0x1p43;
  const double low = static_cast<double>(static_cast<uint64_t>(m & ((u128(1) << 43) - 1)));
  const DoubleDouble s1 = ddc::two_sum(top, mid);
  const DoubleDouble s2 = ddc::two_sum(s1.hi, low);
  const DoubleDouble r = ddc::fast_two_sum(s2.hi, s1.lo + s2.lo);
  return v < 0 ? DoubleDouble{-r.hi, -r.lo} : r;
}

// num / den rounded to nearest, ties to even, for every num and den != 0 (NaN for den == 0; a
// zero num gives +0). Below 2^53 one division; otherwise the quotient in exact integers.
double exact_ratio_to_double_slow(i128 num, i128 den) noexcept;

KR_DD_INLINE double exact_ratio_to_double(i128 num, i128 den) {
  constexpr i128 kMax = (i128(1) << 53) - 1;
  const i128 n0 = num, d0 = den;  // the integer path takes the signs as given: -2^127 has no negation
  if (den < 0) {
    num = static_cast<i128>(u128(0) - static_cast<u128>(num));
    den = static_cast<i128>(u128(0) - static_cast<u128>(den));
  }
  if (num >= -kMax && num <= kMax && den > 0 && den <= kMax)
    return static_cast<double>(static_cast<int64_t>(num)) / static_cast<double>(static_cast<int64_t>(den));
  return exact_ratio_to_double_slow(n0, d0);
}

// True when the double nearest to x is certain (an error of |x| 2^-88 1.001 cannot carry it
// across a rounding midpoint); it is then written to *out. Refuses magnitudes below 2^-1020,
// from 2^1022 on, and NaN.
bool dd_round_check(double* out, DoubleDouble x) noexcept;

}  // namespace kr
