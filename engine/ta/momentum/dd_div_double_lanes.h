// DoubleDouble quotients over lanes by a divisor with a zero low part, in fewer operations than
// dd_div and with its bits: dd_mul_d({d, +0}, q) is two_prod(d, q) for a finite d, since
// fma(+0, q, e) is e (two_prod's exact error is never -0) and fast_two_sum gives a two_prod's
// own pair back unchanged; the rest is dd_div's, step for step. Kernel sources only.
#pragma once

#include "indicators/dd.h"
#include "runtime/simd.h"

#ifndef KR_NS
#error "dd_div_double_lanes.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

// q[j] = dd_div(x[j], {d, +0}) for j < K, d finite and not 0, each step across all K quotients
// before the next, so that their chains of divisions overlap.
template <int K>
KR_DD_INLINE void dd_div_double_lanes(const krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>* x, kr::KR_NS::Vd d,
                                      krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>* q) {
  namespace kd = krind::KR_NS;
  using V = kr::KR_NS::Vd;
  kd::DoubleDoubleT<V> r[K];
  V q1[K], q2[K];
  for (int j = 0; j < K; ++j) q1[j] = x[j].hi / d;
  for (int j = 0; j < K; ++j) r[j] = kd::dd_sub(x[j], kd::two_prod(d, q1[j]));
  for (int j = 0; j < K; ++j) q2[j] = r[j].hi / d;
  for (int j = 0; j < K; ++j) r[j] = kd::dd_sub(r[j], kd::two_prod(d, q2[j]));
  for (int j = 0; j < K; ++j) q[j] = kd::dd_add_d(kd::fast_two_sum(q1[j], q2[j]), r[j].hi / d);
}

}  // namespace kr::ta::KR_NS
