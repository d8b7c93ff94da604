// The double-double arctangent over the lane type: each lane runs dd_atan's steps for a finite
// argument (its halvings while y > 0.1 end lane by lane, as the scalar loop ends).
#pragma once

#if !defined(KR_NS)
#error "dd_atan_lanes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_sqrt_lanes.h"

namespace kr::ta::KR_NS {

// dd_atan(x) lane by lane, for finite x.hi in every lane.
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> lane_dd_atan(krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> x) {
  using V = kr::KR_NS::Vd;
  using M = kr::KR_NS::Md;
  using D = krind::KR_NS::DoubleDoubleT<V>;
  namespace kd = krind::KR_NS;
  using kr::KR_NS::select;
  const SeriesCoefficients& cf = series_coefficients();
  const auto sel = [](M m, D a, D b) { return D{select(m, a.hi, b.hi), select(m, a.lo, b.lo)}; };
  const auto add_unit = [](D a) {  // 1 + a as dd_atan adds it
    const D s = kd::two_sum(a.hi, V(1.0));
    return kd::fast_two_sum(s.hi, a.lo + s.lo);
  };
  const M negative = x.hi < V(0.0);
  const D ax = sel(negative, kd::dd_neg(x), x);
  const M above_one = (ax.hi > V(1.0)) | ((ax.hi == V(1.0)) & (ax.lo > V(0.0)));
  D y = sel(above_one, kd::dd_div(D{V(1.0), V(0.0)}, ax), ax);
  V e(1.0);
  M active = y.hi > V(0.1);
  for (int i = 0; i < 4 && kr::KR_NS::any(active); ++i) {
    const D w = add_unit(lane_dd_sqrt(add_unit(kd::dd_mul(y, y))));
    y = sel(active, kd::dd_div(y, w), y);
    e = select(active, e * V(2.0), e);
    active = active & (y.hi > V(0.1));
  }
  const D z = kd::dd_mul(y, y);
  D p{V(cf.inv_odd[17].hi), V(cf.inv_odd[17].lo)};  // 1/35
  for (int n = 16; n >= 0; --n) p = kd::dd_sub(D{V(cf.inv_odd[n].hi), V(cf.inv_odd[n].lo)}, kd::dd_mul(z, p));
  const D a = kd::dd_mul(y, p);
  const D ea{e * a.hi, e * a.lo};
  D far = kd::dd_sub(D{V(kPio2P1), V(kPio2P2)}, ea);
  const D s = kd::two_sum(far.hi, V(kPio2P3));
  far = kd::fast_two_sum(s.hi, far.lo + s.lo);
  const D r = sel(above_one, far, ea);
  return sel(negative, kd::dd_neg(r), r);
}

}  // namespace kr::ta::KR_NS
