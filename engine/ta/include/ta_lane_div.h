// Many lane DoubleDouble quotients over arrays of cells, in passes. One dd_div is a chain of
// some 40 dependent steps (three divisions among them); a loop of whole quotients keeps only two
// or three of them in flight, since the out-of-order window fills with their waiting steps. Cut
// into three passes over the cells (each storing what the next one reads), each pass's shorter
// chain lets three times as many cells overlap. Every lane still runs krind's dd_div operation
// for operation (q1, its remainder, q2, its remainder, q3, then the same sums), so the bits are
// dd_div's.
//
// Kernel sources only (it uses the build's lane type).
#pragma once

#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

// q = x / y for cells [0, n), n a multiple of kLanes; yl null means a zero trailing part. q may
// alias x; t1, t2 and t3 are scratch arrays of n doubles.
KR_DD_INLINE void lane_dd_div_cells(const double* xh, const double* xl, const double* yh, const double* yl, double* qh,
                                    double* ql, double* t1, double* t2, double* t3, int64_t n) {
  using V = kr::KR_NS::Vd;
  using VDd = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  auto y_at = [&](int64_t i) { return VDd{V::load(yh + i), yl != nullptr ? V::load(yl + i) : V(0.0)}; };
  // dd_div's repeated step: the partial quotient q = r.hi / y.hi and the remainder r - y q.
  auto step = [](VDd r, VDd y, double* q, double* rh, double* rl) {
    const V qi = r.hi / y.hi;
    const VDd rest = krind::KR_NS::dd_sub(r, krind::KR_NS::dd_mul_d(y, qi));
    qi.store(q);
    rest.hi.store(rh);
    rest.lo.store(rl);
  };
  for (int64_t i = 0; i < n; i += L) step(VDd{V::load(xh + i), V::load(xl + i)}, y_at(i), t1 + i, t2 + i, t3 + i);
  for (int64_t i = 0; i < n; i += L) step(VDd{V::load(t2 + i), V::load(t3 + i)}, y_at(i), qh + i, t2 + i, t3 + i);
  for (int64_t i = 0; i < n; i += L) {
    const V q3 = V::load(t2 + i) / V::load(yh + i);
    const VDd q = krind::KR_NS::fast_two_sum(V::load(t1 + i), V::load(qh + i));
    const VDd s = krind::KR_NS::dd_add_d(q, q3);
    s.hi.store(qh + i);
    s.lo.store(ql + i);
  }
}

// dd_div(x, y) in every lane, for x.hi and y.hi whole numbers (as doubles) below 2^200 in
// magnitude. Where every lane has x.lo = +-0, y.lo = +-0 and y.hi > 0, in fewer operations: for
// q = RN(a / b) the remainder a - b q is a double (the remainder of a correctly rounded quotient
// is representable when nothing underflows, and nothing does: whole a and b below 2^200 keep
// the quotients, the remainders and two_prod's residuals, where not 0, above 2^-700). dd_div
// forms that remainder as {a - b q, +0}: two_prod gives b q = ph + pl exactly and y.lo q adds
// nothing to pl; ph = RN(b q) is within a factor 2 of a, so a - ph is exact (Sterbenz) with a +0
// error, and the renormalisations add -pl to it exactly, leaving +0 below; a zero remainder is
// +0 there, as fma's exact zero is (x.hi = +-0 included: every step then gives +0 as well). So
// dd_div's r.hi values are fma(-q, b, r) here, its q1, q2, q3 the same three quotients, and its
// last two steps are taken as they are. Other vectors take dd_div itself.
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> lane_dd_div_whole(krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> x,
                                                                           krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> y) {
  using V = kr::KR_NS::Vd;
  using namespace krind::KR_NS;
  if (kr::KR_NS::all((x.lo == V(0.0)) & (y.lo == V(0.0)) & (y.hi > V(0.0)))) {
    const V d = y.hi;
    const V q1 = x.hi / d;
    const V r1 = fma(-q1, d, x.hi);
    const V q2 = r1 / d;
    const V r2 = fma(-q2, d, r1);
    const V q3 = r2 / d;
    return dd_add_d(fast_two_sum(q1, q2), q3);
  }
  return dd_div(x, y);
}

// lane_dd_div_whole over cells [0, n), n a multiple of kLanes (as lane_dd_div_cells, without
// scratch: the short form's chain is short enough for several cells to overlap).
KR_DD_INLINE void lane_dd_div_whole_cells(const double* xh, const double* xl, const double* yh, const double* yl,
                                          double* qh, double* ql, int64_t n) {
  using V = kr::KR_NS::Vd;
  for (int64_t i = 0; i < n; i += kr::KR_NS::kLanes) {
    const krind::KR_NS::DoubleDoubleT<V> q = lane_dd_div_whole({V::load(xh + i), V::load(xl + i)},
                                                               {V::load(yh + i), yl != nullptr ? V::load(yl + i) : V(0.0)});
    q.hi.store(qh + i);
    q.lo.store(ql + i);
  }
}

// q[j] = dd_div_d_short(x[j], d) (dd_div_d's bits, indicators/dd.h) for j < K, d finite and not 0,
// each step across all K quotients before the next, so that their chains of divisions overlap.
// T is double or the lane type.
template <int K, class T>
KR_DD_INLINE void dd_div_double_lanes(const krind::KR_NS::DoubleDoubleT<T>* x, T d, krind::KR_NS::DoubleDoubleT<T>* q) {
  namespace kd = krind::KR_NS;
  kd::DoubleDoubleT<T> r[K];
  T q1[K], q2[K];
  for (int j = 0; j < K; ++j) q1[j] = x[j].hi / d;
  for (int j = 0; j < K; ++j) r[j] = kd::dd_sub(x[j], kd::two_prod(d, q1[j]));
  for (int j = 0; j < K; ++j) q2[j] = r[j].hi / d;
  for (int j = 0; j < K; ++j) r[j] = kd::dd_sub(r[j], kd::two_prod(d, q2[j]));
  for (int j = 0; j < K; ++j) q[j] = kd::dd_add_d(kd::fast_two_sum(q1[j], q2[j]), r[j].hi / d);
}

// q[j] = dd_div(x[j], y[j]) for K independent quotients, each of dd_div's steps across all K
// before the next, so that their chains of divisions overlap: the same operations on the same
// terms. T is double or the lane type.
template <int K, class T>
KR_DD_INLINE void dd_div_side_by_side(const krind::KR_NS::DoubleDoubleT<T>* x, const krind::KR_NS::DoubleDoubleT<T>* y,
                                      krind::KR_NS::DoubleDoubleT<T>* q) {
  namespace kd = krind::KR_NS;
  kd::DoubleDoubleT<T> e[K];
  T q1[K], q2[K];
  for (int j = 0; j < K; ++j) q1[j] = x[j].hi / y[j].hi;
  for (int j = 0; j < K; ++j) e[j] = kd::dd_sub(x[j], kd::dd_mul_d(y[j], q1[j]));
  for (int j = 0; j < K; ++j) q2[j] = e[j].hi / y[j].hi;
  for (int j = 0; j < K; ++j) e[j] = kd::dd_sub(e[j], kd::dd_mul_d(y[j], q2[j]));
  for (int j = 0; j < K; ++j) q[j] = kd::dd_add_d(kd::fast_two_sum(q1[j], q2[j]), e[j].hi / y[j].hi);
}

}  // namespace kr::ta::KR_NS
