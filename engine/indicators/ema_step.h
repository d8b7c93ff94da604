// The sum of the EMA kernels' smoothing step, alpha x + (1 - alpha) value, with the bits of
// kdd_add and one fast_two_sum in place of a two_sum where the operands' order allows it.
#pragma once

#include "indicators/dd.h"

KRIND_LOCAL_BEGIN

// kdd_add(a, b) for 0 < a.hi <= b.hi: its first two_sum(a.hi, b.hi) as fast_two_sum(b.hi, a.hi).
// The sums are one addition either way (addition commutes, zero signs included). Both errors are
// exact (fast_two_sum since |b.hi| >= |a.hi|), so they agree whenever nonzero; an exact sum gives
// two_sum (b - b) + (a - a) = +0 and fast_two_sum a - a = +0, a and b being nonzero.
template <class T>
inline DoubleDoubleT<T> kdd_add_smaller_first(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  DoubleDoubleT<T> s = fast_two_sum(b.hi, a.hi);
  DoubleDoubleT<T> t = two_sum(a.lo, b.lo);
  T e = s.lo + t.hi;
  s = fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return fast_two_sum(s.hi, e);
}

// kdd_add(a, b) for a pack P of lane vectors (member v[]), a the weighted input and b the
// weighted previous average of a smoothing step. The short sum is taken when every lane of the
// pack has 0 < a.hi <= b.hi (positive prices and an average that moves slowly: nearly every bar);
// NaN, zero, negative or out-of-order lanes take kdd_add.
template <class P>
inline DoubleDoubleT<P> kdd_add_pack_ordered(const DoubleDoubleT<P>& a, const DoubleDoubleT<P>& b) {
  constexpr int n = static_cast<int>(sizeof(a.hi.v) / sizeof(a.hi.v[0]));
  using V = decltype(a.hi.v[0] + a.hi.v[0]);
  auto ok = (a.hi.v[0] > V(0.0)) & (a.hi.v[0] <= b.hi.v[0]);
  for (int i = 1; i < n; ++i) ok = ok & (a.hi.v[i] > V(0.0)) & (a.hi.v[i] <= b.hi.v[i]);
  if (all(ok)) return kdd_add_smaller_first(a, b);
  return kdd_add(a, b);
}

KRIND_LOCAL_END
