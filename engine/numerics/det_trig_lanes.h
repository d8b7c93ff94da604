// det_sincos and det_atan2 of det_trig.h over the lane types of a build, operation for
// operation, so each lane gives the scalar routine's bits. Include from kernel sources only.
#pragma once

#include "numerics/det_trig.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

inline void det_sincos(Vd x, Vd* s, Vd* c) {
  using namespace kr::trigc;
  const Vd n = (x * Vd(kTwoOverPi) + Vd(kShift)) - Vd(kShift);
  Vd q4 = (Vd(0.25) * n + Vd(kShift)) - Vd(kShift);
  q4 = select(Vd(0.25) * n < q4, q4 - Vd(1.0), q4);
  const Vd q = n - Vd(4.0) * q4;
  const Vd r = x - n * Vd(kPio2[0]) - n * Vd(kPio2[1]) - n * Vd(kPio2[2]) - n * Vd(kPio2[3]);
  const Vd z = r * r;
  const Vd ps = r + (r * z) * (Vd(kS[0]) + z * (Vd(kS[1]) + z * (Vd(kS[2]) + z * (Vd(kS[3]) + z * (Vd(kS[4]) + z * Vd(kS[5]))))));
  const Vd h = Vd(1.0) - Vd(0.5) * z;
  const Vd pc = (z * z * (Vd(kC[0]) + z * (Vd(kC[1]) + z * (Vd(kC[2]) + z * (Vd(kC[3]) + z * (Vd(kC[4]) + z * Vd(kC[5]))))))
                 + ((Vd(1.0) - h) - Vd(0.5) * z)) + h;
  const Md q0 = q == Vd(0.0), q1 = q == Vd(1.0), q2 = q == Vd(2.0);
  *s = select(q0, ps, select(q1, pc, select(q2, -ps, -pc)));
  *c = select(q0, pc, select(q1, -ps, select(q2, -pc, ps)));
}

inline Vd det_atan2(Vd y, Vd x) {
  using namespace kr::trigc;
  const Vd a = abs(y / x);
  const Md r0 = a < Vd(0.4375), r1 = a < Vd(0.6875), r2 = a < Vd(1.1875), r3 = a < Vd(2.4375);
  // The reduced argument and base of each lane's interval (a NaN takes the last one, as in the
  // scalar routine): each lane's numerator and denominator are chosen first, so one division
  // serves all intervals (a / 1 is a, to the bit).
  Vd num = Vd(-1.0), den = a, bh = Vd(kAtanHi[3]), bl = Vd(kAtanLo[3]);
  num = select(r3, a - Vd(1.5), num);
  den = select(r3, Vd(1.0) + Vd(1.5) * a, den);
  bh = select(r3, Vd(kAtanHi[2]), bh);
  bl = select(r3, Vd(kAtanLo[2]), bl);
  num = select(r2, a - Vd(1.0), num);
  den = select(r2, a + Vd(1.0), den);
  bh = select(r2, Vd(kAtanHi[1]), bh);
  bl = select(r2, Vd(kAtanLo[1]), bl);
  num = select(r1, Vd(2.0) * a - Vd(1.0), num);
  den = select(r1, Vd(2.0) + a, den);
  bh = select(r1, Vd(kAtanHi[0]), bh);
  bl = select(r1, Vd(kAtanLo[0]), bl);
  num = select(r0, a, num);
  den = select(r0, Vd(1.0), den);
  const Vd t = num / den;
  const Vd s = t * t, w = s * s;
  const Vd s1 = s * (Vd(kAt[0]) + w * (Vd(kAt[2]) + w * (Vd(kAt[4]) + w * (Vd(kAt[6]) + w * (Vd(kAt[8]) + w * Vd(kAt[10]))))));
  const Vd s2 = w * (Vd(kAt[1]) + w * (Vd(kAt[3]) + w * (Vd(kAt[5]) + w * (Vd(kAt[7]) + w * Vd(kAt[9])))));
  const Vd ts = t * (s1 + s2);
  const Vd z = select(r0, t - ts, bh - ((ts - bl) - t));
  const Vd r = select(x < Vd(0.0), Vd(kPi) - (z - Vd(kPiLo)), z);
  return copysign(r, y);
}

}  // namespace kr::KR_NS
