// The steps of the RSI kernel's gain and loss averages (kernel sources only), over one slot (Vd)
// or the four slots of a tile (SlotPack).
#pragma once

#include "indicators/slot_pack.h"

namespace krind::KR_NS {

// One Wilder step of both averages for a bar's change d: with gain = d > 0 ? d : +0 and loss =
// d < 0 ? -d : +0, the bits of
//   g = kdd_add(kdd_mul_d(c1, gain), kdd_mul(c2, g)),  l = kdd_add(kdd_mul_d(c1, loss), kdd_mul(c2, l)).
// At most one input is nonzero. For the input +0, kdd_mul_d gives (+0, +0), and kdd_add((+0, +0), B)
// gives B itself for the product B = kdd_mul(c2, x): B is normalised, and neither B.hi nor B.lo
// is -0 (an exact zero sum is +0 unless both operands are -0, and the first error term
// fms(c2.hi, x.hi, p) is never -0), so both two_sums return their operand with error +0 and both
// renormalisations keep the pair. So each lane runs the full step once, on the average its
// change feeds (input |d|), and only the product on the other.
template <class P, class M>
inline void wilder_pair_step(const DoubleDoubleT<P>& c1, const DoubleDoubleT<P>& c2, P d, DoubleDoubleT<P>& g,
                             DoubleDoubleT<P>& l) {
  const P zero(0.0);
  const M up = d > zero;
  DoubleDoubleT<P> u{select(up, g.hi, l.hi), select(up, g.lo, l.lo)};
  DoubleDoubleT<P> v{select(up, l.hi, g.hi), select(up, l.lo, g.lo)};
  u = kdd_add(kdd_mul_d(c1, abs(d)), kdd_mul(c2, u));
  v = kdd_mul(c2, v);
  g = DoubleDoubleT<P>{select(up, u.hi, v.hi), select(up, u.lo, v.lo)};
  l = DoubleDoubleT<P>{select(up, v.hi, u.hi), select(up, v.lo, u.lo)};
}

// The same step as written above, both sums in full: the reference of the tests.
template <class P>
inline void wilder_pair_step_full(const DoubleDoubleT<P>& c1, const DoubleDoubleT<P>& c2, P d, DoubleDoubleT<P>& g,
                                  DoubleDoubleT<P>& l) {
  const P zero(0.0);
  const P gain = select(d > zero, d, zero);
  const P loss = select(d < zero, -d, zero);
  g = kdd_add(kdd_mul_d(c1, gain), kdd_mul(c2, g));
  l = kdd_add(kdd_mul_d(c1, loss), kdd_mul(c2, l));
}

}  // namespace krind::KR_NS
