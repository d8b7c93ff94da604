// Steps of the band entries' chains (the root of a whole number, DoubleDouble quotients) in
// fewer operations with dd_sqrt's and dd_div's bits. T is double or the lane type; each lane
// performs the double case's operations in the same order. band_div_cells is for kernel sources.
#pragma once

#include <cmath>
#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"

#ifdef KR_NS
#include "runtime/simd.h"
namespace kr::ta::KR_NS {
namespace band_dd = krind::KR_NS;
#else
namespace kr::ta {
namespace band_dd = krind;
#endif

// dd_sub(r, dd_mul_d(y, q)) for q = RN(r.hi / y.hi): finite values whose magnitudes (where not
// 0) stay above 2^-900, y normalised with y.hi nonzero. m = dd_mul_d(y, q) is y q within a
// relative 2^-100, so m.hi = r.hi (1 + d), |d| < 2^-50, and r.hi - m.hi is exact (Sterbenz; both
// 0 included): the first two_sum of dd_sub is (r.hi - m.hi, +0), its error +0 as that of every
// exact sum. The other steps are dd_add's as they are.
// With RLoZero, r.lo is a zero of either sign and the second two_sum, two_sum(r.lo, -m.lo), is
// (r.lo + -m.lo, +0): its sum is exact and every exact sum's error is +0 (see band_add_zero_lo).
// With YLoZero, y.hi > 0, y.lo = +0 and r.hi is never -0 (a band_remainder's hi never is: its
// last two sums each add a term that is not -0): then q is not -0, dd_mul_d's error term
// fma(+0, q, pl) is pl (+0 where pl is 0, an exact zero of an fma), and its closing fast_two_sum
// of (y.hi q rounded, pl) is that pair itself: the first is the rounded sum of the two (their sum
// is y.hi q), never -0 when it is 0, so the second is pl - 0.
template <class T, bool RLoZero = false, bool YLoZero = false>
KR_DD_INLINE band_dd::DoubleDoubleT<T> band_remainder(band_dd::DoubleDoubleT<T> r,
                                                                    band_dd::DoubleDoubleT<T> y, T q) {
  namespace kd = band_dd;
  const kd::DoubleDoubleT<T> p = kd::two_prod(y.hi, q);
  const kd::DoubleDoubleT<T> m = YLoZero ? kd::DoubleDoubleT<T>{p.hi, kd::dd_fma(y.lo, q, p.lo)} : kd::dd_mul_d(y, q);
  const kd::DoubleDoubleT<T> t = RLoZero ? kd::DoubleDoubleT<T>{r.lo + -m.lo, T(0.0)} : kd::two_sum(r.lo, -m.lo);
  const kd::DoubleDoubleT<T> s = kd::fast_two_sum(r.hi - m.hi, T(0.0) + t.hi);
  return kd::fast_two_sum(s.hi, s.lo + t.lo);
}

// dd_add(x, y) for x.lo a zero of either sign and finite y: its second two_sum(x.lo, y.lo) is
// (x.lo + y.lo, +0). For y.lo nonzero the sum is y.lo exactly, y.lo - x.lo = y.lo, and the error
// (x.lo - 0) + 0 is +0 whatever the sign of x.lo; for y.lo a zero every step gives a zero and the
// last, a sum of two zeros not both -0, is +0.
template <class T>
KR_DD_INLINE band_dd::DoubleDoubleT<T> band_add_zero_lo(band_dd::DoubleDoubleT<T> x, band_dd::DoubleDoubleT<T> y) {
  namespace kd = band_dd;
  const kd::DoubleDoubleT<T> s = kd::two_sum(x.hi, y.hi);
  const kd::DoubleDoubleT<T> u = kd::fast_two_sum(s.hi, s.lo + (x.lo + y.lo));
  return kd::fast_two_sum(u.hi, u.lo + T(0.0));
}

// dd_div(x, y) with band_remainder's remainders, for values it takes (x's and y's magnitudes,
// where not 0, above 2^-690 and below 2^1000 keep every remainder and partial quotient in range).
// XLoZero: x.lo a zero of either sign; YLoZero: band_remainder's, x.hi never -0.
template <class T, bool XLoZero = false, bool YLoZero = false>
KR_DD_INLINE band_dd::DoubleDoubleT<T> band_div(band_dd::DoubleDoubleT<T> x,
                                                              band_dd::DoubleDoubleT<T> y) {
  namespace kd = band_dd;
  const T q1 = x.hi / y.hi;
  const kd::DoubleDoubleT<T> r = band_remainder<T, XLoZero, YLoZero>(x, y, q1);
  const T q2 = r.hi / y.hi;
  const T q3 = band_remainder<T, false, YLoZero>(r, y, q2).hi / y.hi;
  return kd::dd_add_d(kd::fast_two_sum(q1, q2), q3);
}

// dd_sqrt's steps for {V, +0} up to its last quotient, for whole V from 1 to 2^53: the first
// root ef, the divisor t = 2 ef and the remainder r = V - ef^2 (the root is then
// dd_add(ef, dd_div(r, t))). For c = RN(sqrt V) the remainder V - c^2 is a double (that of a
// correctly rounded root is representable), so dd_sqrt's ((V - cc) - (c^2 - cc)) + 0, an exact
// difference (V - cc exact by Sterbenz) plus +0, is fma(-c, c, V) + 0, an exact zero +0 in both.
// In V - ef^2, m = ef^2 has m.hi = V (1 + d), |d| < 2^-50, so dd_sub's first two_sum is
// (V - m.hi, +0), its second two_sum(+0, -m.lo) is (0 + -m.lo, +0), never -0, which the sum's +0
// leaves as it is; the remaining steps are dd_add's.
template <class T>
struct BandRootStart {
  band_dd::DoubleDoubleT<T> ef, t, r;
};
template <class T>
KR_DD_INLINE BandRootStart<T> band_root_start(T V) {
  namespace kd = band_dd;
  using std::sqrt;
  const T zero(0.0);
  const T c = sqrt(V);
  const T d = (kd::dd_fma(-c, c, V) + zero) / (c + c);
  const kd::DoubleDoubleT<T> ef = kd::fast_two_sum(c, d);
  const T g = ef.hi * T(2.0);
  const T h = kd::dd_fma(ef.lo, T(2.0), kd::dd_fma(ef.hi, T(2.0), -g));
  const kd::DoubleDoubleT<T> m = kd::dd_mul(ef, ef);
  const kd::DoubleDoubleT<T> s = kd::fast_two_sum(V - m.hi, zero + -m.lo);
  return {ef, kd::fast_two_sum(g, h), kd::fast_two_sum(s.hi, s.lo + zero)};
}

#ifdef KR_NS
// dd_div(x, y) over lanes: band_div where every lane's x.hi and y.hi are 0 or of magnitude 2^-600
// to 2^600 (inside its range; a lane whose y is 0 gives what the caller discards either way),
// dd_div's own steps otherwise.
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> band_div_where_moderate(
    krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> x, krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> y) {
  using V = kr::KR_NS::Vd;
  const auto fits = [](V h) {
    const V a = abs(h);
    return (h == V(0.0)) | ((a >= V(0x1p-600)) & (a <= V(0x1p600)));
  };
  return all(fits(x.hi) & fits(y.hi)) ? band_div(x, y) : krind::KR_NS::dd_div(x, y);
}

// band_div over cells [0, n), n a multiple of kLanes, in three passes (lane_dd_div_cells'
// passes; yl null: a zero trailing part; XLoZero and YLoZero as band_div's, yl null with YLoZero; t1, t2, t3 scratch of n doubles): a loop of whole
// quotients keeps only two or three in flight. The last pass hands each vector's quotient to
// finish(i, q), so that what uses it runs there and no pass stores it; the second pass keeps of
// its remainder only the high part, all the third division reads.
template <bool XLoZero = false, bool YLoZero = false, class Finish>
KR_DD_INLINE void band_div_cells(const double* xh, const double* xl, const double* yh, const double* yl, double* t1,
                                 double* t2, double* t3, int64_t n, Finish&& finish) {
  using V = kr::KR_NS::Vd;
  using D = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  auto y_at = [&](int64_t i) { return D{V::load(yh + i), yl != nullptr ? V::load(yl + i) : V(0.0)}; };
  for (int64_t i = 0; i < n; i += L) {
    const D x{V::load(xh + i), V::load(xl + i)}, y = y_at(i);
    const V q1 = x.hi / y.hi;
    const D rest = band_remainder<V, XLoZero, YLoZero>(x, y, q1);
    q1.store(t1 + i);
    rest.hi.store(t2 + i);
    rest.lo.store(t3 + i);
  }
  for (int64_t i = 0; i < n; i += L) {
    const D r{V::load(t2 + i), V::load(t3 + i)}, y = y_at(i);
    const V q2 = r.hi / y.hi;
    band_remainder<V, false, YLoZero>(r, y, q2).hi.store(t2 + i);
    q2.store(t3 + i);
  }
  for (int64_t i = 0; i < n; i += L) {
    const V q3 = V::load(t2 + i) / V::load(yh + i);
    finish(i, krind::KR_NS::dd_add_d(krind::KR_NS::fast_two_sum(V::load(t1 + i), V::load(t3 + i)), q3));
  }
}
#endif

}  // namespace
