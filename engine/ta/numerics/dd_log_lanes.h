// The double-double logarithm of a column of values, several per vector: each lane runs dd_log's
// steps for arguments whose exponent field lies from 22 to 2022 (the range dd_log scales into
// without a first multiplication by 2^1000 or 2^-1000); any other argument takes dd_log itself.
#pragma once

#if !defined(KR_NS)
#error "dd_log_lanes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <bit>
#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {

namespace log_lanes {

// dd_log over lanes whose exponent field c is from 22 to 2022: x scaled by 2^(1022 - c) into
// [0.5, 1), doubled below sqrt(1/2), the atanh series, and k ln 2 added where k is not 0.
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> dd_log_mid(krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd> x) {
  using V = kr::KR_NS::Vd;
  using I = kr::KR_NS::Vi;
  using D = krind::KR_NS::DoubleDoubleT<V>;
  namespace kd = krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  const I c = kr::KR_NS::shr<52>(kr::KR_NS::as_int(x.hi)) & I(0x7ff);
  const V pj = kr::KR_NS::as_double(kr::KR_NS::shl<52>(I(2045) - c));  // 2^(1022 - c)
  // c as a double: its 11 bits placed in the significand of 2^52.
  const V cd = kr::KR_NS::as_double(c | I(0x4330000000000000)) - V(0x1p52);
  V g = pj * x.hi;
  V b = x.lo * pj;
  const D twice = kd::dd_mul_d(D{g, b}, V(2.0));
  const kr::KR_NS::Md low = g < V(0.7071067811865476);
  g = kr::KR_NS::select(low, twice.hi, g);
  b = kr::KR_NS::select(low, twice.lo, b);
  const V k = kr::KR_NS::select(low, cd - V(1023.0), cd - V(1022.0));
  const D h = kd::two_sum(g, V(-1.0));
  const D N = kd::fast_two_sum(h.hi, b + h.lo);
  const D m = kd::two_sum(V(1.0), g);
  const D Dn = kd::fast_two_sum(m.hi, m.lo + b);
  const D z = kd::dd_div(N, Dn);
  const D t = kd::dd_mul(z, z);
  D S{V(0.02127659574468085), V(5.167261417803255e-19)};  // 1/47, as dd_log starts
  for (int n = 22; n >= 0; --n) S = kd::dd_add(kd::dd_mul(S, t), D{V(cf.inv_odd[n].hi), V(cf.inv_odd[n].lo)});
  const D R = kd::dd_mul_d(kd::dd_mul(z, S), V(2.0));
  const D F = kd::dd_add(kd::two_prod(V(kLn2L1), k), kd::two_prod(V(kLn2L2), k));
  const V l3 = V(kLn2L3) * k;
  const D s = kd::two_sum(F.hi, l3);
  const D K = kd::fast_two_sum(s.hi, F.lo + s.lo);
  const D r = kd::dd_add(K, R);
  const kr::KR_NS::Md unit = k == V(0.0);
  return {kr::KR_NS::select(unit, R.hi, r.hi), kr::KR_NS::select(unit, R.lo, r.lo)};
}

KR_DD_INLINE bool dd_log_mid_domain(double hi) {
  const uint64_t c = (std::bit_cast<uint64_t>(hi) >> 52) & 0xfff;  // the sign bit too: positive only
  return c >= 22 && c <= 2022;
}

}  // namespace log_lanes

// dd_log(hi[i] + lo[i]) into out_hi[i], out_lo[i] for i < n.
inline void dd_logs(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) noexcept {
  constexpr int L = kr::KR_NS::kLanes;
  using V = kr::KR_NS::Vd;
  for (int64_t i = 0; i < n; i += L) {
    const int m = n - i < L ? static_cast<int>(n - i) : L;
    alignas(64) double xh[L], xl[L], rh[L], rl[L];
    bool mid[L];
    for (int q = 0; q < L; ++q) {
      mid[q] = q < m && log_lanes::dd_log_mid_domain(hi[i + q]);
      xh[q] = mid[q] ? hi[i + q] : 1.0, xl[q] = mid[q] ? lo[i + q] : 0.0;  // a lane whose result is not used
    }
    const auto r = log_lanes::dd_log_mid({V::load(xh), V::load(xl)});
    r.hi.store(rh), r.lo.store(rl);
    for (int q = 0; q < m; ++q) {
      if (mid[q]) {
        out_hi[i + q] = rh[q], out_lo[i + q] = rl[q];
      } else {
        const DoubleDouble v = dd_log(DoubleDouble{hi[i + q], lo[i + q]});
        out_hi[i + q] = v.hi, out_lo[i + q] = v.lo;
      }
    }
  }
}

}  // namespace kr::ta::KR_NS
