// The double-double square root over the lane type: each lane computes exactly what the shared
// dd_sqrt computes (the same steps; its two early answers chosen per lane afterwards). Where
// dd_sqrt's steps make a NaN (an infinite argument) the lane's NaN may carry the other sign:
// its callers write the canonical NaN.
#pragma once

#if !defined(KR_NS)
#error "dd_sqrt_lanes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

KR_DD_INLINE krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> lane_dd_sqrt(krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> x) {
  using V = kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  const V c = sqrt(x.hi);
  const V cc = c * c;
  const V d = (((x.hi - cc) - kr::KR_NS::fma(c, c, -cc)) + x.lo) / (c + c);
  const kd::DoubleDoubleT<V> ef = kd::fast_two_sum(c, d);
  const V g = ef.hi * V(2.0);
  const V h = kr::KR_NS::fma(ef.lo, V(2.0), kr::KR_NS::fma(ef.hi, V(2.0), -g));
  const kd::DoubleDoubleT<V> t = kd::fast_two_sum(g, h);
  const kd::DoubleDoubleT<V> r = kd::dd_sub(x, kd::dd_mul(ef, ef));
  const kd::DoubleDoubleT<V> s = kd::dd_add(ef, kd::dd_div(r, t));
  const kr::KR_NS::Md zero = x.hi == V(0.0), positive = x.hi > V(0.0);
  return {kr::KR_NS::select(zero, V(0.0), kr::KR_NS::select(positive, s.hi, V(kNaN))),
          kr::KR_NS::select(zero | ~positive, V(0.0), s.lo)};
}

}  // namespace kr::ta::KR_NS
