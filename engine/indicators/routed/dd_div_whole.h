// dd_div_d by a whole double in fewer operations, bit for bit (kernel sources only).
#pragma once

#include "indicators/tile.h"

namespace krind::KR_NS {

// dd_div_d(x, d) for a finite double d (its pair {d, +0}) and finite quotients: in each
// correction dd_mul_d({d, +0}, q) is {p, e} = {d q, fms(d, q, p)} itself. Its fma(+0, q, e)
// returns e, which is never -0 (an exact zero sum is +0 unless d q and -p are both -0, but a zero
// p = RN(d q) has the sign of d q), and the closing fast_two_sum(p, e) is exact with
// p = RN(p + e), so it returns {p, e} unchanged.
template <class T>
inline DoubleDoubleT<T> dd_div_whole(DoubleDoubleT<T> x, T d) {
  const T q1 = x.hi / d, p1 = d * q1;
  DoubleDoubleT<T> r = dd_sub(x, DoubleDoubleT<T>{p1, dd_fms(d, q1, p1)});
  const T q2 = r.hi / d, p2 = d * q2;
  r = dd_sub(r, DoubleDoubleT<T>{p2, dd_fms(d, q2, p2)});
  const T q3 = r.hi / d;
  return dd_add_d(fast_two_sum(q1, q2), q3);
}

}  // namespace krind::KR_NS
