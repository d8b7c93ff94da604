// The sum of the EMA kernels' smoothing step, alpha x + (1 - alpha) value, with the bits of
// kdd_add and one fast_two_sum in place of a two_sum where the operands' order allows it.
#pragma once

#include "indicators/dd.h"

KRIND_LOCAL_BEGIN

// kdd_add(a, b) for a pack P of lane vectors (member v[]), a the weighted input and b the
// weighted previous average of a smoothing step. The short sum is taken when every lane of the
// pack has 0 < a.hi <= b.hi (positive prices and an average that moves slowly: nearly every bar);
// NaN, zero, negative or out-of-order lanes take kdd_add. Both leading parts are then positive,
// so dd_add_ordered gives kdd_add's bits.
template <class P>
inline DoubleDoubleT<P> kdd_add_pack_ordered(const DoubleDoubleT<P>& a, const DoubleDoubleT<P>& b) {
  constexpr int n = static_cast<int>(sizeof(a.hi.v) / sizeof(a.hi.v[0]));
  using V = decltype(a.hi.v[0] + a.hi.v[0]);
  auto ok = (a.hi.v[0] > V(0.0)) & (a.hi.v[0] <= b.hi.v[0]);
  for (int i = 1; i < n; ++i) ok = ok & (a.hi.v[i] > V(0.0)) & (a.hi.v[i] <= b.hi.v[i]);
  if (all(ok)) return dd_add_ordered(b.hi, a.hi, a, b);
  return kdd_add(a, b);
}

KRIND_LOCAL_END
