// The deterministic elementary functions of det.h over the lane types of a build, operation for
// operation, so each lane gives the same bits as the scalar routine. Include from kernel sources
// only (compiled with kr_add_kernels).
#pragma once

#include "numerics/det.h"
#include "numerics/multi_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

// det_exp: +0 below -745, +infinity from about 709.7827, NaN for NaN.
//
// The same bits as det.h with fewer steps: a NaN lane is clamped like any other (its result is
// replaced at the end), and for |t| <= 745 * 64/ln 2 the nearest integer of t by the 1.5 * 2^52
// shift equals det.h's copysign form (n = +-0 alike give r = c up to its sign, hence p = 1), with
// the integer read from the same sum.
namespace detl {
// The body of det_exp over a lane type V: Vd, or a VdN of several vectors stepped side by side
// (multi_lanes.h), whose every lane does these same operations.
template <class V>
[[gnu::always_inline]] inline V exp_of(V x) {
  using namespace kr::detc;
  using I = decltype(as_int(x));
  const V c = min(max(x, V(-745.0)), V(709.79));
  const V ts = c * V(k64OverLn2) + V(kShift);
  const V n = ts - V(kShift);
  const I ni = as_int(ts) - I(std::bit_cast<int64_t>(kShift));
  const V r = (c - n * V(kLn2Over64Hi)) - n * V(kLn2Over64Lo);
  const V p = ((((((r * V(kE6) + V(kE5)) * r + V(kE4)) * r + V(kE3)) * r + V(0.5)) * r + V(1.0)) * r + V(1.0));
  const I j = ni & I(63);
  const I k = sar<6>(ni);
  const I h = sar<1>(k + shr<63>(k));  // k / 2 truncated toward zero
  V y = p * gather(kr::det_exp2_table, j);
  y = y * pow2i(h);
  y = y * pow2i(k - h);
  y = select(x < V(-745.0), V(0.0), y);
  return select(isnan(x), V(canonical_nan()), y);
}
}  // namespace detl

inline Vd det_exp(Vd x) { return detl::exp_of(x); }
template <int K>
[[gnu::always_inline]] inline VdN<K> det_exp(const VdN<K>& x) {
  return detl::exp_of(x);
}

// det_exp_poly: NaN for NaN, otherwise finite; +0 at or below -745.2.
inline Vd det_exp_poly(Vd x) {
  using namespace kr::detc;
  Vd c = select(x < Vd(709.78), x, Vd(709.78));
  c = select(c > Vd(-745.2), c, Vd(-745.2));
  const Vd a = fma(c, Vd(kInvLn2), Vd(kShift)) - Vd(kShift);
  const Vd r = fma(a, Vd(-kLn2Lo), fma(a, Vd(-kLn2Hi), c));
  Vd p = Vd(kInvFact[13]);
  for (int k = 12; k >= 0; --k) p = fma(r, p, Vd(kInvFact[k]));
  const Vd hd = floor(Vd(0.5) * a);
  const Vi h = to_int_round(hd);
  const Vi ai = to_int_round(a);
  return select(isnan(x), canonical_nan(), p * pow2i(h) * pow2i(ai - h));
}

namespace detl {
template <class V>
[[gnu::always_inline]] inline V log_core(V m, V e) {
  using namespace kr::detc;
  const auto lo = m < V(kSqrtHalf);
  m = select(lo, m + m, m);
  e = select(lo, e - V(1.0), e);
  const V u = m - V(1.0);
  const V s = u / (u + V(2.0));
  const V z = s * s;
  const V s2 = s + s;
  V P = V(kInvOdd[10]);
  for (int i = 9; i >= 0; --i) P = P * z + V(kInvOdd[i]);
  P = P * z;
  return ((P * s2 + s2) + e * V(kLn2Lo)) + e * V(kLn2Hi);
}
template <class V>
[[gnu::always_inline]] inline V split_m(V x, V* e) {
  using I = decltype(as_int(x));
  const I b = as_int(x);
  const I E = shr<52>(b) & I(0x7ff);
  *e = to_double(E - I(1022));
  return as_double((b & I(INT64_C(0x800fffffffffffff))) | I(INT64_C(0x3fe) << 52));
}
template <class V>
[[gnu::always_inline]] inline V log_pricing_of(V x) {
  V e;
  const V m = split_m(x, &e);
  return log_core(m, e);
}
// The body of det_log over a lane type V (see exp_of).
template <class V>
[[gnu::always_inline]] inline V log_of(V x) {
  using namespace kr::detc;
  const auto sub = x < V(kMinNormal);
  const V xs = select(sub, x * V(kTwo54), x);
  V y = log_pricing_of(xs);
  y = select(sub, y - V(k54Ln2), y);
  y = select(x == V(0.0), V(-HUGE_VAL), y);
  y = select((x - x) != V(0.0), V(HUGE_VAL), y);  // +infinity (NaN is replaced below)
  return select(isnan(x) | (x < V(0.0)), V(canonical_nan()), y);
}
}  // namespace detl

// det_log, pricing form: positive normal lanes only.
inline Vd det_log_pricing(Vd x) { return detl::log_pricing_of(x); }

// det_log, full form.
inline Vd det_log(Vd x) { return detl::log_of(x); }
template <int K>
[[gnu::always_inline]] inline VdN<K> det_log(const VdN<K>& x) {
  return detl::log_of(x);
}

// det_log_poly: positive finite lanes only.
inline Vd det_log_poly(Vd x) {
  using namespace kr::detc;
  const Md sub = x < Vd(kMinNormal);
  const Vd y = select(sub, x * Vd(kTwo54), x);
  const Vi b = as_int(y);
  const Vd f = as_double((b & Vi(INT64_C(0x800fffffffffffff))) | Vi(INT64_C(0x3ff) << 52));
  Vd e = as_double(Vi(INT64_C(0x4330000000000000)) | (shr<52>(b) & Vi(0x7ff))) - Vd(kTwo52 + 1023.0);
  e = e - select(sub, Vd(54.0), Vd(0.0));
  const Md big = f > Vd(kSqrt2);
  const Vd g = select(big, Vd(0.5) * f - Vd(1.0), f - Vd(1.0));
  e = select(big, e + Vd(1.0), e);
  const Vd s = g / (Vd(2.0) + g);
  const Vd z = s * s;
  const Vd R = fma(z, fma(z, fma(z, fma(z, fma(z, fma(z, Vd(kLg7), Vd(kLg6)), Vd(kLg5)), Vd(kLg4)), Vd(kLg3)), Vd(kLg2)), Vd(kLg1));
  const Vd hf = (Vd(0.5) * g) * g;
  return fma(e, Vd(kLn2Hi), -((hf - fma(s, z * R + hf, Vd(kLn2Lo) * e)) - g));
}

inline Vd det_norm_pdf(Vd x) { return det_exp((x * x) * Vd(-0.5) - Vd(kr::detc::kLnSqrt2Pi)); }

// Upper tail for a = |x| (not NaN) given phi(a).
inline Vd det_norm_tail(Vd a, Vd phi) {
  const Vd nd = fmin(trunc(Vd(2.0) * a), Vd(23.0));
  const Vi n = to_int_round(nd);
  const Vd c = Vd(0.5) * nd + Vd(0.25);
  const Vd u = Vd(4.0) * (a - c);
  const double* A = &kr::det_mills_table[0][0];
  const Vi row = shl<3>(n) + shl<2>(n) + n;  // 13 n
  Vd R = gather(A + 12, row);
  for (int k = 11; k >= 0; --k) R = R * u + gather(A + k, row);
  return select(a >= Vd(12.0), Vd(0.0), R * phi);
}

inline Vd det_norm_cdf(Vd x) {
  const Vd phi = det_norm_pdf(x);
  const Vd ax = abs(x);
  const Vd a = select(isnan(x), Vd(0.0), ax);
  const Vd Q = det_norm_tail(a, phi);
  const Vd y = select(x < Vd(0.0), Q, Vd(1.0) - Q);
  return select(isnan(x), canonical_nan(), y);
}

}  // namespace kr::KR_NS
