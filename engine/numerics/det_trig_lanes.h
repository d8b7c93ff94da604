// det_sincos and det_atan2 of det_trig.h over the lane types of a build, operation for
// operation, so each lane gives the scalar routine's bits. Include from kernel sources only.
#pragma once

#include "numerics/det_trig.h"
#include "numerics/multi_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

namespace dett {
// The bodies of det_sincos and det_atan2 over a lane type V: Vd, or a VdN of several vectors
// stepped side by side (multi_lanes.h), whose every lane does these same operations.
template <class V>
[[gnu::always_inline]] inline void sincos_of(V x, V* s, V* c) {
  using namespace kr::trigc;
  const V n = (x * V(kTwoOverPi) + V(kShift)) - V(kShift);
  V q4 = (V(0.25) * n + V(kShift)) - V(kShift);
  q4 = select(V(0.25) * n < q4, q4 - V(1.0), q4);
  const V q = n - V(4.0) * q4;
  const V r = x - n * V(kPio2[0]) - n * V(kPio2[1]) - n * V(kPio2[2]) - n * V(kPio2[3]);
  const V z = r * r;
  const V ps = r + (r * z) * (V(kS[0]) + z * (V(kS[1]) + z * (V(kS[2]) + z * (V(kS[3]) + z * (V(kS[4]) + z * V(kS[5]))))));
  const V h = V(1.0) - V(0.5) * z;
  const V pc = (z * z * (V(kC[0]) + z * (V(kC[1]) + z * (V(kC[2]) + z * (V(kC[3]) + z * (V(kC[4]) + z * V(kC[5]))))))
                 + ((V(1.0) - h) - V(0.5) * z)) + h;
  const auto q0 = q == V(0.0), q1 = q == V(1.0), q2 = q == V(2.0);
  *s = select(q0, ps, select(q1, pc, select(q2, -ps, -pc)));
  *c = select(q0, pc, select(q1, -ps, select(q2, -pc, ps)));
}

template <class V>
[[gnu::always_inline]] inline V atan2_of(V y, V x) {
  using namespace kr::trigc;
  const V a = abs(y / x);
  const auto r0 = a < V(0.4375), r1 = a < V(0.6875), r2 = a < V(1.1875), r3 = a < V(2.4375);
  // The reduced argument and base of each lane's interval (a NaN takes the last one, as in the
  // scalar routine): each lane's numerator and denominator are chosen first, so one division
  // serves all intervals (a / 1 is a, to the bit).
  V num = V(-1.0), den = a, bh = V(kAtanHi[3]), bl = V(kAtanLo[3]);
  num = select(r3, a - V(1.5), num);
  den = select(r3, V(1.0) + V(1.5) * a, den);
  bh = select(r3, V(kAtanHi[2]), bh);
  bl = select(r3, V(kAtanLo[2]), bl);
  num = select(r2, a - V(1.0), num);
  den = select(r2, a + V(1.0), den);
  bh = select(r2, V(kAtanHi[1]), bh);
  bl = select(r2, V(kAtanLo[1]), bl);
  num = select(r1, V(2.0) * a - V(1.0), num);
  den = select(r1, V(2.0) + a, den);
  bh = select(r1, V(kAtanHi[0]), bh);
  bl = select(r1, V(kAtanLo[0]), bl);
  num = select(r0, a, num);
  den = select(r0, V(1.0), den);
  const V t = num / den;
  const V s = t * t, w = s * s;
  const V s1 = s * (V(kAt[0]) + w * (V(kAt[2]) + w * (V(kAt[4]) + w * (V(kAt[6]) + w * (V(kAt[8]) + w * V(kAt[10]))))));
  const V s2 = w * (V(kAt[1]) + w * (V(kAt[3]) + w * (V(kAt[5]) + w * (V(kAt[7]) + w * V(kAt[9])))));
  const V ts = t * (s1 + s2);
  const V z = select(r0, t - ts, bh - ((ts - bl) - t));
  const V r = select(x < V(0.0), V(kPi) - (z - V(kPiLo)), z);
  return copysign(r, y);
}

}  // namespace dett

inline void det_sincos(Vd x, Vd* s, Vd* c) { dett::sincos_of(x, s, c); }
inline Vd det_atan2(Vd y, Vd x) { return dett::atan2_of(y, x); }
template <int K>
[[gnu::always_inline]] inline void det_sincos(const VdN<K>& x, VdN<K>* s, VdN<K>* c) {
  dett::sincos_of(x, s, c);
}
template <int K>
[[gnu::always_inline]] inline VdN<K> det_atan2(const VdN<K>& y, const VdN<K>& x) {
  return dett::atan2_of(y, x);
}

}  // namespace kr::KR_NS
