// The steps of the RSI kernel (kernel sources only): its gain and loss averages and its ratio,
// over one slot (Vd) or the four slots of a tile (SlotPack).
#pragma once

#include "indicators/slot_pack.h"

namespace krind::KR_NS {

// One Wilder step of both averages for a bar's change d: with gain = d > 0 ? d : +0 and loss =
// d < 0 ? -d : +0, the bits of
//   g = kdd_add(kdd_mul_d(c1, gain), kdd_mul(c2, g)),  l = kdd_add(kdd_mul_d(c1, loss), kdd_mul(c2, l)).
// At most one input is nonzero. For the input +0, kdd_mul_d gives (+0, +0), and kdd_add((+0, +0), B)
// gives (B.hi, +0 + B.lo) for the product B = kdd_mul(c2, x): B is normalised and B.hi is not -0
// (x.hi >= +0), so both two_sums return +0 + their operand with error +0 and both
// renormalisations keep the pair. B.lo can be -0 (an error term below the subnormal range
// rounds to a signed zero), hence the + 0. So each lane runs the full step once, on the average
// its change feeds (input |d|), and only the product on the other.
template <class P, class M>
inline void wilder_pair_step(const DoubleDoubleT<P>& c1, const DoubleDoubleT<P>& c2, P d, DoubleDoubleT<P>& g,
                             DoubleDoubleT<P>& l) {
  const P zero(0.0);
  const M up = d > zero;
  DoubleDoubleT<P> u{select(up, g.hi, l.hi), select(up, g.lo, l.lo)};
  DoubleDoubleT<P> v{select(up, l.hi, g.hi), select(up, l.lo, g.lo)};
  u = kdd_add(kdd_mul_d(c1, abs(d)), kdd_mul(c2, u));
  v = kdd_mul(c2, v);
  v.lo = v.lo + zero;
  g = DoubleDoubleT<P>{select(up, u.hi, v.hi), select(up, u.lo, v.lo)};
  l = DoubleDoubleT<P>{select(up, v.hi, u.hi), select(up, v.lo, u.lo)};
}

// 100 * G / (G + L), +0 where G + L is zero. A long flat stretch lets both averages decay towards
// the subnormal range, where 1 / (G + L).hi would overflow: scale_tiny_ratio rescales those lanes.
inline Vd rsi_of(const DD& G, const DD& L) {
  DD d = kdd_add(G, L);
  DD num = kdd_mul_d(G, Vd(100.0));
  const Md zero = d.hi == Vd(0.0);
  scale_tiny_ratio(num, d);
  return select(zero, Vd(0.0), kdd_div_recip(num, d));
}
// kdd_div_recip(num, d) for num = 100 G and d = G + L. Where every lane's first quotient q1 is
// normal or zero (or NaN: a zero divisor, whose lane is discarded), m = d * q1 agrees with num.hi
// to a few units in the last place (or both lie below 2^-1021), so num.hi - m.hi is exact and
// its two_diff is that difference with error +0. A subnormal q1 (G vanishing against L) takes
// the full step.
inline SlotPack rsi_quotient(const SlotDD& num, const SlotDD& d) {
  const SlotPack r = SlotPack(1.0) / d.hi;
  const SlotPack q1 = r * num.hi;
  Md sub = kr::KR_NS::mask_first(0);
  for (int k = 0; k < kSlots; ++k) sub = sub | ((q1.v[k] > Vd(0.0)) & (q1.v[k] < Vd(0x1p-1022)));
  if (kr::KR_NS::any(sub)) return kdd_div_recip(num, d);
  const SlotDD m = kdd_mul_d(d, q1);
  const SlotDD t = two_diff(num.lo, m.lo);
  const SlotDD s = fast_two_sum(num.hi - m.hi, SlotPack(0.0) + t.hi);
  const SlotPack rem = s.hi + (s.lo + t.lo);
  return (rem * r) + q1;
}
// The same for the four slots at once.
inline SlotPack rsi_of(const SlotDD& G, const SlotDD& L) {
  SlotDD d = kdd_add(G, L);
  SlotDD num = kdd_mul_d(G, SlotPack(100.0));
  SlotMask zero;
  Md tiny = kr::KR_NS::mask_first(0);
  for (int k = 0; k < kSlots; ++k) {
    zero.m[k] = d.hi.v[k] == Vd(0.0);
    tiny = tiny | (abs(d.hi.v[k]) < Vd(0x1p-960));
  }
  // Without a tiny divisor the rescaling multiplies every operand by 1, which changes no bit.
  if (kr::KR_NS::any(tiny)) {
    for (int k = 0; k < kSlots; ++k) {
      DD nk{num.hi.v[k], num.lo.v[k]}, dk{d.hi.v[k], d.lo.v[k]};
      scale_tiny_ratio(nk, dk);
      num.hi.v[k] = nk.hi, num.lo.v[k] = nk.lo, d.hi.v[k] = dk.hi, d.lo.v[k] = dk.lo;
    }
  }
  return select(zero, SlotPack(0.0), rsi_quotient(num, d));
}

}  // namespace krind::KR_NS
