// dd_log and dd_exp over the lanes of the lane type: in each lane the operations the function
// performs for an argument in the range where it does not rescale, in its order, both sides of
// each branch formed and the lane's one kept. The indicator engine's lane double-double steps are
// the same sequences as DoubleDouble's (dd_div's last sum adds the same two terms, which for
// finite values is the same sum). Kernel sources only.
#pragma once

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_functions.h"

#ifndef KR_NS
#error "dd_function_lanes.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

using LaneDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;

// Lanes whose argument dd_log_lanes takes (the others go to dd_log).
KR_DD_INLINE kr::KR_NS::Md dd_log_lanes_take(kr::KR_NS::Vd hi) {
  return (hi >= kr::KR_NS::Vd(0x1p-1001)) & (hi < kr::KR_NS::Vd(0x1p1000));
}

// ln x for lanes with dd_log_lanes_take.
KR_DD_INLINE LaneDd dd_log_lanes(LaneDd x, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  namespace dd = krind::KR_NS;
  const Vi c = kr::KR_NS::shr<52>(kr::KR_NS::as_int(x.hi)) & Vi(int64_t{0x7ff});
  // 2^(1022 - c) from its bits, and c as a double (2^52 + c less 2^52).
  const Vd pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(Vi(int64_t{2045}) - c));
  const Vd cd = kr::KR_NS::as_double(c | Vi(int64_t{0x4330000000000000})) - Vd(0x1p52);
  const Vd g0 = pj * x.hi, b0 = x.lo * pj;
  const kr::KR_NS::Md low = g0 < Vd(0.7071067811865476);
  const LaneDd t2 = dd::dd_mul_d(LaneDd{g0, b0}, Vd(2.0));
  const Vd g = kr::KR_NS::select(low, t2.hi, g0), b = kr::KR_NS::select(low, t2.lo, b0);
  const Vd kd = kr::KR_NS::select(low, cd - Vd(1023.0), cd - Vd(1022.0));
  const LaneDd h = dd::two_sum(g, Vd(-1.0));
  const LaneDd N = dd::fast_two_sum(h.hi, b + h.lo);
  const LaneDd m = dd::two_sum(Vd(1.0), g);
  const LaneDd D = dd::fast_two_sum(m.hi, m.lo + b);
  const LaneDd z = dd::dd_div(N, D);
  const LaneDd t = dd::dd_mul(z, z);
  LaneDd S{Vd(0.02127659574468085), Vd(5.167261417803255e-19)};  // 1/47, as dd_log starts
  for (int n = 22; n >= 0; --n) S = dd::dd_add(dd::dd_mul(S, t), LaneDd{Vd(cf.inv_odd[n].hi), Vd(cf.inv_odd[n].lo)});
  const LaneDd R = dd::dd_mul_d(dd::dd_mul(z, S), Vd(2.0));
  // ln 2 times k: the exact products of its first two parts summed, the third rounded in.
  const Vd p1 = Vd(kLn2L1) * kd, p2 = Vd(kLn2L2) * kd;
  const LaneDd F = dd::dd_add(LaneDd{p1, kr::KR_NS::fma(Vd(kLn2L1), kd, -p1)}, LaneDd{p2, kr::KR_NS::fma(Vd(kLn2L2), kd, -p2)});
  const Vd l3 = Vd(kLn2L3) * kd;
  const LaneDd s = dd::two_sum(F.hi, l3);
  const LaneDd K = dd::fast_two_sum(s.hi, F.lo + s.lo);
  const LaneDd r = dd::dd_add(K, R);
  const kr::KR_NS::Md zero = kd == Vd(0.0);
  return LaneDd{kr::KR_NS::select(zero, R.hi, r.hi), kr::KR_NS::select(zero, R.lo, r.lo)};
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
