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

}  // namespace kr::ta::KR_NS
