// The double-double functions over the lanes of the lane type: in each lane the operations the
// per-value function performs (for log and exp, in the range where it does not rescale), in its
// order, both sides of each branch formed and the lane's one kept, so every build gives the
// scalar bits. The indicator engine's lane double-double steps are the same sequences as
// DoubleDouble's (dd_div's last sum adds the same two terms, which for finite values is the same
// sum). Kernel sources only.
#pragma once

#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_functions.h"

#ifndef KR_NS
#error "dd_function_lanes.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

using LaneDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;

// Lanes whose argument dd_log_lanes takes: exponent fields 22 to 2022, which dd_log scales into
// [0.5, 1) without a first multiplication by 2^1000 or 2^-1000 (the others, non-positive and NaN
// ones among them, go to dd_log).
KR_DD_INLINE kr::KR_NS::Md dd_log_lanes_take(kr::KR_NS::Vd hi) {
  return (hi >= kr::KR_NS::Vd(0x1p-1001)) & (hi < kr::KR_NS::Vd(0x1p1000));
}

// ln x[j] into r[j] for K vectors whose lanes all have dd_log_lanes_take: each vector takes
// dd_log's operations, the K chains side by side, since one vector's series is a chain of
// dependent steps far longer than the core can look ahead.
template <int K>
KR_DD_INLINE void dd_log_lanes_k(const LaneDd* x, LaneDd* r, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  namespace dd = krind::KR_NS;
  LaneDd z[K], t[K], S[K];
  Vd kd[K];
  for (int j = 0; j < K; ++j) {
    const Vi c = kr::KR_NS::shr<52>(kr::KR_NS::as_int(x[j].hi)) & Vi(int64_t{0x7ff});
    // 2^(1022 - c) from its bits, and c as a double (2^52 + c less 2^52).
    const Vd pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(Vi(int64_t{2045}) - c));
    const Vd cd = kr::KR_NS::as_double(c | Vi(int64_t{0x4330000000000000})) - Vd(0x1p52);
    const Vd g0 = pj * x[j].hi, b0 = x[j].lo * pj;
    const kr::KR_NS::Md low = g0 < Vd(0.7071067811865476);
    const LaneDd t2 = dd::dd_mul_d(LaneDd{g0, b0}, Vd(2.0));
    const Vd g = kr::KR_NS::select(low, t2.hi, g0), b = kr::KR_NS::select(low, t2.lo, b0);
    kd[j] = kr::KR_NS::select(low, cd - Vd(1023.0), cd - Vd(1022.0));
    const LaneDd h = dd::two_sum(g, Vd(-1.0));
    const LaneDd N = dd::fast_two_sum(h.hi, b + h.lo);
    const LaneDd m = dd::two_sum(Vd(1.0), g);
    const LaneDd D = dd::fast_two_sum(m.hi, m.lo + b);
    z[j] = dd::dd_div(N, D);
    t[j] = dd::dd_mul(z[j], z[j]);
    S[j] = LaneDd{Vd(0.02127659574468085), Vd(5.167261417803255e-19)};  // 1/47, as dd_log starts
  }
  for (int n = 22; n >= 0; --n) {
    const LaneDd c{Vd(cf.inv_odd[n].hi), Vd(cf.inv_odd[n].lo)};
    for (int j = 0; j < K; ++j) S[j] = dd::dd_add(dd::dd_mul(S[j], t[j]), c);
  }
  for (int j = 0; j < K; ++j) {
    const LaneDd R = dd::dd_mul_d(dd::dd_mul(z[j], S[j]), Vd(2.0));
    // ln 2 times k: the exact products of its first two parts summed, the third rounded in.
    const Vd p1 = Vd(kLn2L1) * kd[j], p2 = Vd(kLn2L2) * kd[j];
    const LaneDd F =
        dd::dd_add(LaneDd{p1, kr::KR_NS::fma(Vd(kLn2L1), kd[j], -p1)}, LaneDd{p2, kr::KR_NS::fma(Vd(kLn2L2), kd[j], -p2)});
    const Vd l3 = Vd(kLn2L3) * kd[j];
    const LaneDd s = dd::two_sum(F.hi, l3);
    const LaneDd K2 = dd::fast_two_sum(s.hi, F.lo + s.lo);
    const LaneDd v = dd::dd_add(K2, R);
    const kr::KR_NS::Md zero = kd[j] == Vd(0.0);
    r[j] = LaneDd{kr::KR_NS::select(zero, R.hi, v.hi), kr::KR_NS::select(zero, R.lo, v.lo)};
  }
}

// ln x for lanes with dd_log_lanes_take.
KR_DD_INLINE LaneDd dd_log_lanes(LaneDd x, const SeriesCoefficients& cf) {
  LaneDd r;
  dd_log_lanes_k<1>(&x, &r, cf);
  return r;
}

// dd_log(hi[i] + lo[i]) into out_hi[i], out_lo[i] for i < n: a lane of values at a time, each
// value dd_log_lanes does not take by dd_log.
inline void dd_logs(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) noexcept {
  constexpr int L = kr::KR_NS::kLanes;
  using V = kr::KR_NS::Vd;
  const SeriesCoefficients& cf = series_coefficients();
  for (int64_t i = 0; i < n; i += L) {
    const int m = n - i < L ? static_cast<int>(n - i) : L;
    alignas(64) double xh[L], xl[L], rh[L], rl[L], mid[L];
    for (int q = 0; q < L; ++q) xh[q] = q < m ? hi[i + q] : 1.0, xl[q] = q < m ? lo[i + q] : 0.0;
    const LaneDd x{V::load(xh), V::load(xl)};
    const kr::KR_NS::Md take = dd_log_lanes_take(x.hi);
    kr::KR_NS::select(take, V(1.0), V(0.0)).store(mid);
    // The lanes not taken compute ln 1, whose result is not used.
    const LaneDd r = dd_log_lanes(LaneDd{kr::KR_NS::select(take, x.hi, V(1.0)), kr::KR_NS::select(take, x.lo, V(0.0))}, cf);
    r.hi.store(rh), r.lo.store(rl);
    for (int q = 0; q < m; ++q) {
      if (mid[q] != 0.0) {
        out_hi[i + q] = rh[q], out_lo[i + q] = rl[q];
      } else {
        const DoubleDouble v = dd_log(DoubleDouble{hi[i + q], lo[i + q]});
        out_hi[i + q] = v.hi, out_lo[i + q] = v.lo;
      }
    }
  }
}

// Lanes whose argument dd_exp_lanes takes: |x.hi| at most 690, so the power of two stays within
// [-1000, 1000] (the others go to dd_exp).
KR_DD_INLINE kr::KR_NS::Md dd_exp_lanes_take(kr::KR_NS::Vd hi) {
  return (hi >= kr::KR_NS::Vd(-690.0)) & (hi <= kr::KR_NS::Vd(690.0));
}

// e^x for lanes with dd_exp_lanes_take.
KR_DD_INLINE LaneDd dd_exp_lanes(LaneDd x, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  namespace dd = krind::KR_NS;
  const Vd c = x.hi / Vd(kLn2L1);
  // Half away from zero (|c| < 1100: the truncation is the integer conversion's).
  const Vd k = kr::KR_NS::select(c >= Vd(0.0), kr::KR_NS::trunc(c + Vd(0.5)), -kr::KR_NS::trunc(Vd(0.5) - c));
  const Vd p1 = Vd(kLn2L1) * k, p2 = Vd(kLn2L2) * k;
  LaneDd r = dd::dd_sub(x, LaneDd{p1, kr::KR_NS::fma(Vd(kLn2L1), k, -p1)});
  r = dd::dd_sub(r, LaneDd{p2, kr::KR_NS::fma(Vd(kLn2L2), k, -p2)});
  const Vd l = Vd(kLn2L3) * k;
  const LaneDd s = dd::two_sum(r.hi, -l);
  r = dd::fast_two_sum(s.hi, r.lo + s.lo);
  r = dd::dd_mul_d(r, Vd(0x1p-10));
  LaneDd P{Vd(cf.inv_fact[11].hi), Vd(cf.inv_fact[11].lo)};
  for (int n = 10; n >= 1; --n) P = dd::dd_add(dd::dd_mul(P, r), LaneDd{Vd(cf.inv_fact[n].hi), Vd(cf.inv_fact[n].lo)});
  P = dd::dd_mul(P, r);
  const LaneDd u = dd::two_sum(P.hi, Vd(1.0));
  LaneDd E = dd::fast_two_sum(u.hi, P.lo + u.lo);
  for (int i = 0; i < 10; ++i) E = dd::dd_mul(E, E);
  // 2^k from its bits: k + 1023 sits in the low bits of 2^52 + k + 1023.
  const Vi e = kr::KR_NS::as_int(k + Vd(0x1p52 + 1023.0)) & Vi(int64_t{0x7ff});
  const Vd pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(e));
  return LaneDd{pj * E.hi, pj * E.lo};
}

// sqrt(x) as dd_sqrt computes it, lane by lane: its two early answers (0 for a zero, NaN for a
// negative or NaN argument) chosen per lane afterwards. Where dd_sqrt's steps make a NaN (an
// infinite argument) the lane's NaN may carry the other sign: callers write the canonical NaN.
KR_DD_INLINE LaneDd dd_sqrt_lanes(LaneDd x) {
  using V = kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  const V c = sqrt(x.hi);
  const V cc = c * c;
  const V d = (((x.hi - cc) - kr::KR_NS::fma(c, c, -cc)) + x.lo) / (c + c);
  const kd::DoubleDoubleT<V> ef = kd::fast_two_sum(c, d);
  const V g = ef.hi * V(2.0);
  const V h = kr::KR_NS::fma(ef.lo, V(2.0), kr::KR_NS::fma(ef.hi, V(2.0), -g));
  const kd::DoubleDoubleT<V> t = kd::fast_two_sum(g, h);
  const kd::DoubleDoubleT<V> r = kd::dd_sub(x, kd::dd_mul(ef, ef));
  const kd::DoubleDoubleT<V> s = kd::dd_add(ef, kd::dd_div(r, t));
  const kr::KR_NS::Md zero = x.hi == V(0.0), positive = x.hi > V(0.0);
  return {kr::KR_NS::select(zero, V(0.0), kr::KR_NS::select(positive, s.hi, V(kNaN))),
          kr::KR_NS::select(zero | ~positive, V(0.0), s.lo)};
}

// dd_atan(x) lane by lane, for finite x.hi in every lane (its halvings while y > 0.1 end lane by
// lane, as the scalar loop ends).
KR_DD_INLINE LaneDd dd_atan_lanes(LaneDd x) {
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
    const D w = add_unit(dd_sqrt_lanes(add_unit(kd::dd_mul(y, y))));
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

// out[at[i]] for the m listed arguments (xh[i], xl[i]): lane(x) a lane of entries at a time where
// take(x.hi) holds in every lane, one(x) for the other entries.
template <class Take, class Lane, class One>
KR_DD_INLINE void dd_lanes_over_list(const double* xh, const double* xl, const int64_t* at, int64_t m, double* out,
                                     Take take, Lane lane, One one) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  int64_t i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    const LaneDd x{Vd::load(xh + i), Vd::load(xl + i)};
    if (kr::KR_NS::all(take(x.hi))) {
      double w[kLanes];
      lane(x).store(w);
      for (int k = 0; k < kLanes; ++k) out[at[i + k]] = w[k];
    } else {
      for (int k = 0; k < kLanes; ++k) out[at[i + k]] = one(DoubleDouble{xh[i + k], xl[i + k]});
    }
  }
  for (; i < m; ++i) out[at[i]] = one(DoubleDouble{xh[i], xl[i]});
}

}  // namespace kr::ta::KR_NS
