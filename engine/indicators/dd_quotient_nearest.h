// The rounded double-double quotient of a double-double by a double, by two divisions instead of
// three where that is certain to give the same double. Over the lane type like dd.h: double in
// plain code, kr::KR_NS::Vd in kernel sources.
#pragma once

#include <bit>
#include <cstdint>

#include "indicators/dd.h"

KRIND_LOCAL_BEGIN

inline double dq_abs(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & 0x7fffffffffffffffULL); }
// 2^E for 2^E <= |v| < 2^(E + 1), v normal.
inline double dq_binade(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & 0x7ff0000000000000ULL); }
inline double dq_select(bool m, double a, double b) { return m ? a : b; }
inline bool dq_all(bool m) { return m; }
template <class V>
inline V dq_abs(V v) {
  return as_double(as_int(v) & decltype(as_int(v))(int64_t{0x7fffffffffffffff}));
}
template <class V>
inline V dq_binade(V v) {
  return as_double(as_int(v) & decltype(as_int(v))(int64_t{0x7ff0000000000000}));
}
template <class M, class V>
inline V dq_select(M m, V a, V b) {
  return select(m, a, b);
}
template <class M>
inline bool dq_all(M m) {
  return all(m);
}

// The claim of a quotient V = q1 + d of x by c, d the correction of the leading quotient q1:
// *s = RN(V), true where it is certain to be dd_to_double(dd_div_d(x, c)) as argued at each caller
// (V's distance from every midpoint against p 2^-100, and the ranges below).
template <class T>
inline bool dq_claim(T q1, T d, T c, T* s) {
  const T v = q1 + d;
  const T err = d - (v - q1);
  const T p = dq_binade(v), aq = dq_abs(q1), ac = dq_abs(c);
  const T half = dq_select(dq_abs(v) == p, p * T(0x1p-54), p * T(0x1p-53));
  const auto ok = (dq_abs(err) + p * T(0x1p-100) < half) & (aq >= T(0x1p-900)) & (aq <= T(0x1p900)) &
                  (ac >= T(1.0)) & (ac <= T(0x1p60));
  *s = v;
  return dq_all(static_cast<decltype(aq < aq)>(ok));
}

// True when *s (every lane) is the double dd_to_double(dd_div_d(x, c)) gives, for a normalised x
// (|x.lo| <= ulp(x.hi) / 2); false sends the caller to that
// sequence. Why it is the same double: q1 = x.hi / c rounded leaves the exact remainder
// x.hi - c q1 (one fma), and d = (remainder + x.lo) / c puts V = q1 + d within 4.1 u^2 |Q| of
// Q = x / c (u = 2^-53: |x - c q1| <= 2.01 u |c q1|, and d carries two roundings). The three-
// division sequence ends within 2.1 u^2 |Q| of Q (its two remainders are accurate double-double
// sums, error 3 u^2 each, leaving u^3 terms; the last double-double-plus-double sum errs by at
// most 2 u^2), and dd_to_double rounds that value once. Both therefore round to s = RN(V)
// whenever V lies farther than 6.3 u^2 |Q| from every midpoint between doubles. The exact error
// err = V - s (fast two-sum) is tested against half the spacing of the doubles at s (the smaller
// one below a power of two) less |s| 2^-101 = 16 u^2 |s|, with |q1| kept in [2^-900, 2^900] and |c|
// in [1, 2^60] so no step underflows or overflows (a zero c fails).
template <class T>
inline bool dd_div_d_nearest(DoubleDoubleT<T> x, T c, T* s) {
  const T q1 = x.hi / c;
  return dq_claim(q1, (dd_fma(-q1, c, x.hi) + x.lo) / c, c, s);
}

KRIND_LOCAL_END
