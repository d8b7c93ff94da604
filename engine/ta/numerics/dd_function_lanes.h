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

// ln x for K vectors of lanes with dd_log_lanes_take, into r[0 .. K - 1]: each vector's steps
// are dd_log_lanes' own, the K serial chains side by side so that one's latency hides another's.
template <int K>
KR_DD_INLINE void dd_log_lanes_k(const LaneDd* x, LaneDd* r, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  namespace dd = krind::KR_NS;
  LaneDd z[K], t[K], S[K];
  Vd kd[K];
  for (int k = 0; k < K; ++k) {
    const Vi c = kr::KR_NS::shr<52>(kr::KR_NS::as_int(x[k].hi)) & Vi(int64_t{0x7ff});
    // 2^(1022 - c) from its bits, and c as a double (2^52 + c less 2^52).
    const Vd pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(Vi(int64_t{2045}) - c));
    const Vd cd = kr::KR_NS::as_double(c | Vi(int64_t{0x4330000000000000})) - Vd(0x1p52);
    const Vd g0 = pj * x[k].hi, b0 = x[k].lo * pj;
    const kr::KR_NS::Md low = g0 < Vd(0.7071067811865476);
    const LaneDd t2 = dd::dd_mul_d(LaneDd{g0, b0}, Vd(2.0));
    const Vd g = kr::KR_NS::select(low, t2.hi, g0), b = kr::KR_NS::select(low, t2.lo, b0);
    kd[k] = kr::KR_NS::select(low, cd - Vd(1023.0), cd - Vd(1022.0));
    const LaneDd h = dd::two_sum(g, Vd(-1.0));
    const LaneDd N = dd::fast_two_sum(h.hi, b + h.lo);
    const LaneDd m = dd::two_sum(Vd(1.0), g);
    const LaneDd D = dd::fast_two_sum(m.hi, m.lo + b);
    z[k] = dd::dd_div(N, D);
    t[k] = dd::dd_mul(z[k], z[k]);
    S[k] = LaneDd{Vd(0.02127659574468085), Vd(5.167261417803255e-19)};  // 1/47, as dd_log starts
  }
  // S t is below 0.031 / (2n + 3) < 1/(2n + 1) = c (|z| <= 0.1716, so t <= 0.0295, and S stays
  // below 1.031 / (2n + 3)), and S t's high part is never -0 (S > 0, t.hi = z.hi^2): dd_add's
  // first two_sum is dd_add_ordered's fast_two_sum(c.hi, (S t).hi), the same bits.
  for (int n = 22; n >= 0; --n) {
    const LaneDd c{Vd(cf.inv_odd[n].hi), Vd(cf.inv_odd[n].lo)};
    for (int k = 0; k < K; ++k) {
      const LaneDd p = dd::dd_mul(S[k], t[k]);
      S[k] = dd::dd_add_ordered(c.hi, p.hi, p, c);
    }
  }
  for (int k = 0; k < K; ++k) {
    const LaneDd R = dd::dd_mul_d(dd::dd_mul(z[k], S[k]), Vd(2.0));
    // ln 2 times k: the exact products of its first two parts summed, the third rounded in.
    const Vd p1 = Vd(kLn2L1) * kd[k], p2 = Vd(kLn2L2) * kd[k];
    const LaneDd F =
        dd::dd_add(LaneDd{p1, kr::KR_NS::fma(Vd(kLn2L1), kd[k], -p1)}, LaneDd{p2, kr::KR_NS::fma(Vd(kLn2L2), kd[k], -p2)});
    const Vd l3 = Vd(kLn2L3) * kd[k];
    const LaneDd s = dd::two_sum(F.hi, l3);
    const LaneDd Kn = dd::fast_two_sum(s.hi, F.lo + s.lo);
    const LaneDd q = dd::dd_add(Kn, R);
    const kr::KR_NS::Md zero = kd[k] == Vd(0.0);
    r[k] = LaneDd{kr::KR_NS::select(zero, R.hi, q.hi), kr::KR_NS::select(zero, R.lo, q.lo)};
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

// e^x for K vectors of lanes with dd_exp_lanes_take, into r[0 .. K - 1]: dd_exp_lanes' steps,
// the K chains side by side.
template <int K>
KR_DD_INLINE void dd_exp_lanes_k(const LaneDd* x, LaneDd* out, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  namespace dd = krind::KR_NS;
  LaneDd r[K], P[K];
  Vd kv[K];
  for (int j = 0; j < K; ++j) {
    const Vd c = x[j].hi / Vd(kLn2L1);
    // Half away from zero (|c| < 1100: the truncation is the integer conversion's).
    const Vd k = kr::KR_NS::select(c >= Vd(0.0), kr::KR_NS::trunc(c + Vd(0.5)), -kr::KR_NS::trunc(Vd(0.5) - c));
    kv[j] = k;
    const Vd p1 = Vd(kLn2L1) * k, p2 = Vd(kLn2L2) * k;
    r[j] = dd::dd_sub(x[j], LaneDd{p1, kr::KR_NS::fma(Vd(kLn2L1), k, -p1)});
    r[j] = dd::dd_sub(r[j], LaneDd{p2, kr::KR_NS::fma(Vd(kLn2L2), k, -p2)});
    const Vd l = Vd(kLn2L3) * k;
    const LaneDd s = dd::two_sum(r[j].hi, -l);
    r[j] = dd::fast_two_sum(s.hi, r[j].lo + s.lo);
    r[j] = dd::dd_mul_d(r[j], Vd(0x1p-10));
    P[j] = LaneDd{Vd(cf.inv_fact[11].hi), Vd(cf.inv_fact[11].lo)};
  }
  for (int n = 10; n >= 1; --n) {
    const LaneDd c{Vd(cf.inv_fact[n].hi), Vd(cf.inv_fact[n].lo)};
    for (int j = 0; j < K; ++j) P[j] = dd::dd_add(dd::dd_mul(P[j], r[j]), c);
  }
  LaneDd E[K];
  for (int j = 0; j < K; ++j) {
    P[j] = dd::dd_mul(P[j], r[j]);
    const LaneDd u = dd::two_sum(P[j].hi, Vd(1.0));
    E[j] = dd::fast_two_sum(u.hi, P[j].lo + u.lo);
  }
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < K; ++j) E[j] = dd::dd_mul(E[j], E[j]);
  for (int j = 0; j < K; ++j) {
    // 2^k from its bits: k + 1023 sits in the low bits of 2^52 + k + 1023.
    const Vi e = kr::KR_NS::as_int(kv[j] + Vd(0x1p52 + 1023.0)) & Vi(int64_t{0x7ff});
    const Vd pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(e));
    out[j] = LaneDd{pj * E[j].hi, pj * E[j].lo};
  }
}

// e^x for lanes with dd_exp_lanes_take.
KR_DD_INLINE LaneDd dd_exp_lanes(LaneDd x, const SeriesCoefficients& cf) {
  LaneDd r;
  dd_exp_lanes_k<1>(&x, &r, cf);
  return r;
}

// dd_sqrt's steps up to its last quotient: the first root ef, the divisor t = 2 ef and the
// remainder r = x - ef^2 (dd_sqrt_lanes_finish ends it), from c = sqrt(x.hi). Split so that
// callers with many roots can take the roots and the quotients of a block in passes.
struct DdSqrtLanesStart {
  LaneDd ef, t, r;
};
KR_DD_INLINE DdSqrtLanesStart dd_sqrt_lanes_start(LaneDd x, kr::KR_NS::Vd c) {
  using V = kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  const V cc = c * c;
  const V d = (((x.hi - cc) - kr::KR_NS::fma(c, c, -cc)) + x.lo) / (c + c);
  const kd::DoubleDoubleT<V> ef = kd::fast_two_sum(c, d);
  const V g = ef.hi * V(2.0);
  const V h = kr::KR_NS::fma(ef.lo, V(2.0), kr::KR_NS::fma(ef.hi, V(2.0), -g));
  return {ef, kd::fast_two_sum(g, h), kd::dd_sub(x, kd::dd_mul(ef, ef))};
}
// The root from the first root ef and the quotient r / t: dd_sqrt's last sum and early answers.
KR_DD_INLINE LaneDd dd_sqrt_lanes_finish(kr::KR_NS::Vd xhi, LaneDd ef, LaneDd quotient) {
  using V = kr::KR_NS::Vd;
  const LaneDd s = krind::KR_NS::dd_add(ef, quotient);
  const kr::KR_NS::Md zero = xhi == V(0.0), positive = xhi > V(0.0);
  return {kr::KR_NS::select(zero, V(0.0), kr::KR_NS::select(positive, s.hi, V(kNaN))),
          kr::KR_NS::select(zero | ~positive, V(0.0), s.lo)};
}

// sqrt(x) as dd_sqrt computes it, lane by lane: its two early answers (0 for a zero, NaN for a
// negative or NaN argument) chosen per lane afterwards. Where dd_sqrt's steps make a NaN (an
// infinite argument) the lane's NaN may carry the other sign: callers write the canonical NaN.
KR_DD_INLINE LaneDd dd_sqrt_lanes(LaneDd x) {
  const DdSqrtLanesStart a = dd_sqrt_lanes_start(x, sqrt(x.hi));
  return dd_sqrt_lanes_finish(x.hi, a.ef, krind::KR_NS::dd_div(a.r, a.t));
}

// dd_atan(x) lane by lane for K vectors, into r[0 .. K - 1], for finite x.hi in every lane (its
// halvings while y > 0.1 end lane by lane, as the scalar loop ends; a vector with no lane left
// keeps its y and e through the others' halvings). The K chains side by side.
template <int K>
KR_DD_INLINE void dd_atan_lanes_k(const krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>* x,
                                  krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>* r) {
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
  M negative[K], above_one[K], active[K];
  D y[K], p[K];
  V e[K];
  M any_active = V(0.0) != V(0.0);
  for (int k = 0; k < K; ++k) {
    negative[k] = x[k].hi < V(0.0);
    const D ax = sel(negative[k], kd::dd_neg(x[k]), x[k]);
    above_one[k] = (ax.hi > V(1.0)) | ((ax.hi == V(1.0)) & (ax.lo > V(0.0)));
    y[k] = sel(above_one[k], kd::dd_div(D{V(1.0), V(0.0)}, ax), ax);
    e[k] = V(1.0);
    active[k] = y[k].hi > V(0.1);
    any_active = any_active | active[k];
  }
  for (int i = 0; i < 4 && kr::KR_NS::any(any_active); ++i) {
    any_active = V(0.0) != V(0.0);
    for (int k = 0; k < K; ++k) {
      const D w = add_unit(dd_sqrt_lanes(add_unit(kd::dd_mul(y[k], y[k]))));
      y[k] = sel(active[k], kd::dd_div(y[k], w), y[k]);
      e[k] = select(active[k], e[k] * V(2.0), e[k]);
      active[k] = active[k] & (y[k].hi > V(0.1));
      any_active = any_active | active[k];
    }
  }
  D z[K];
  for (int k = 0; k < K; ++k) {
    z[k] = kd::dd_mul(y[k], y[k]);
    p[k] = D{V(cf.inv_odd[17].hi), V(cf.inv_odd[17].lo)};  // 1/35
  }
  for (int n = 16; n >= 0; --n) {
    const D c{V(cf.inv_odd[n].hi), V(cf.inv_odd[n].lo)};
    for (int k = 0; k < K; ++k) p[k] = kd::dd_sub(c, kd::dd_mul(z[k], p[k]));
  }
  for (int k = 0; k < K; ++k) {
    const D a = kd::dd_mul(y[k], p[k]);
    const D ea{e[k] * a.hi, e[k] * a.lo};
    D far = kd::dd_sub(D{V(kPio2P1), V(kPio2P2)}, ea);
    const D s = kd::two_sum(far.hi, V(kPio2P3));
    far = kd::fast_two_sum(s.hi, far.lo + s.lo);
    const D q = sel(above_one[k], far, ea);
    r[k] = sel(negative[k], kd::dd_neg(q), q);
  }
}

// dd_atan(x) lane by lane, for finite x.hi in every lane.
KR_DD_INLINE LaneDd dd_atan_lanes(LaneDd x) {
  LaneDd r;
  dd_atan_lanes_k<1>(&x, &r);
  return r;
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
