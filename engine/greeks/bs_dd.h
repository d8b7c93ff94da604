// Double-double arithmetic over the lanes of the closed-form Greek kernels (the mixed-precision
// sets). Every product's error term comes from a fused multiply-add with a single rounding, so
// the pairs are exact only with a correctly rounded fma, which every build provides.
#pragma once

#include "greeks/bs_lanes.h"

namespace kr::KR_NS::bs {

// The unevaluated sum hi + lo; also a product (p, e) before renormalisation.
struct DD {
  V hi, lo;
};

inline DD two_sum(V a, V b) {
  const V s = a + b;
  const V t = s - a;
  return {s, (a - (s - t)) + (b - t)};
}
// Renormalisation; a is the larger term by construction.
inline DD fast_two_sum(V a, V b) {
  const V s = a + b;
  return {s, b - (s - a)};
}
inline DD two_prod(V a, V b) {
  const V p = a * b;
  return {p, fms(a, b, p)};
}
// x times a double, before renormalisation.
inline DD mul(DD x, V b) {
  const V p = x.hi * b;
  V e = fms(x.hi, b, p);
  e = fma(x.lo, b, e);
  return {p, e};
}
// x times y, before renormalisation; x.lo * y.lo is dropped.
inline DD mul(DD x, DD y) {
  const V p = x.hi * y.hi;
  V e = fms(x.hi, y.hi, p);
  e = fma(x.hi, y.lo, e);
  e = fma(x.lo, y.hi, e);
  return {p, e};
}
inline DD renorm(DD t) { return fast_two_sum(t.hi, t.lo); }
// x - y.
inline DD sub(DD x, DD y) {
  const DD s = two_sum(x.hi, -y.hi);
  return fast_two_sum(s.hi, s.lo + (x.lo - y.lo));
}
// Scaling by a power of two (or a sign), exact on both parts.
inline DD scale(DD x, V c) { return {x.hi * c, x.lo * c}; }
inline DD neg(DD x) { return {-x.hi, -x.lo}; }
inline DD dd(V x) { return {x, V(0.0)}; }

// A sum of terms in a fixed order: the high parts chained by TwoSum, the errors and low parts
// gathered in one plain sum, one renormalisation at the end.
struct DDSum {
  V s, err;
  explicit DDSum(DD t) : s(t.hi), err(t.lo) {}
  DDSum& add(DD t) {
    const DD q = two_sum(s, t.hi);
    s = q.hi;
    err = (err + t.lo) + q.lo;
    return *this;
  }
  DD done() const { return fast_two_sum(s, err); }
};

namespace ddc {
inline constexpr double k64OverLn2 = 92.33248261689366;
inline constexpr double kLn2Over64_1 = 0.01083042469326756;     // upper 32 bits: k times it is exact
inline constexpr double kLn2Over64_2 = 2.9815858269852933e-12;
inline constexpr double kLn2Over64_3 = 1.8144105045878957e-28;
inline constexpr double kInvSqrt2PiHi = 0.3989422804014327;
inline constexpr double kInvSqrt2PiLo = -2.49232720227773e-17;
inline constexpr double kSixthHi = 0.16666666666666666;
inline constexpr double kSixthLo = 9.25185853854297e-18;
inline constexpr double kF3 = 0.16666666666666666, kF4 = 0.041666666666666664, kF5 = 0.008333333333333333,
                        kF6 = 0.001388888888888889, kF7 = 0.0001984126984126984, kF8 = 2.48015873015873e-05;
}  // namespace ddc

// The standard normal density e^(-x^2/2) / sqrt(2 pi) as a double-double, from the exact square
// p + e = x^2. Exactly 0 when -x^2/2 < -745 or is NaN.
inline DD norm_pdf_dd(V p, V e) {
  using namespace ddc;
  const DD y = fast_two_sum(V(-0.5) * p, V(-0.5) * e);
  // The index is taken from a clamped argument so that no lane converts a NaN or a huge value;
  // the lanes that the clamp changes are set to 0 below.
  const V yc = select(y.hi >= V(-746.0), y.hi, V(-746.0));
  const V kd = nearest_int(yc * V(k64OverLn2));
  V th, tl, s1, s2;
  exp2_parts(kd, &th, &tl, &s1, &s2);
  const V t = y.hi - kd * V(kLn2Over64_1);
  const V c = kd * V(kLn2Over64_2);
  const V c_err = fms(kd, V(kLn2Over64_2), c);
  const DD s = two_sum(t, -c);
  const DD rho = fast_two_sum(s.hi, ((s.lo - c_err) - kd * V(kLn2Over64_3)) + y.lo);
  const V r = rho.hi;
  const V c3 = fma(r, fma(r, fma(r, fma(r, fma(r, V(kF8), V(kF7)), V(kF6)), V(kF5)), V(kF4)), V(kF3));
  const V r2 = r * r;
  const V r2_err = fma(r + r, rho.lo, fms(r, r, r2));
  const DD u = two_sum(r, V(0.5) * r2);
  const V tail = ((V(0.5) * r2_err + rho.lo) + (r2 * r) * c3) + u.lo;
  const DD E1 = fast_two_sum(u.hi, tail);
  const V m = E1.hi * th;
  V m_err = fms(E1.hi, th, m);
  m_err = fma(E1.lo, th, m_err);
  m_err = fma(E1.hi, tl, m_err);
  const DD Mm = fast_two_sum(m, m_err);
  const DD z = two_sum(Mm.hi, th);
  const DD Z = fast_two_sum(z.hi, (tl + Mm.lo) + z.lo);
  const DD d = renorm(mul(Z, DD{V(kInvSqrt2PiHi), V(kInvSqrt2PiLo)}));
  const M ok = y.hi >= V(-745.0);
  return {select(ok, (d.hi * s1) * s2, V(0.0)), select(ok, (d.lo * s1) * s2, V(0.0))};
}

}  // namespace kr::KR_NS::bs
