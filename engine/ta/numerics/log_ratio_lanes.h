// Logarithms of many tick ratios at once, several pairs per vector, with the bits of
// log_ratio_dd: the whole-series batches of the volatility estimators take their logarithms
// first, in columns, and this runs log_ratio_near_dd's steps lane by lane.
#pragma once

#if !defined(KR_NS)
#error "log_ratio_lanes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>

#include "indicators/dd.h"
#include "indicators/series/exact_log.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

namespace log_lanes {

using V = kr::KR_NS::Vd;
using M = kr::KR_NS::Md;
using DDV = krind::KR_NS::DoubleDoubleT<V>;
namespace kd = krind::KR_NS;

// exlog's quotient: its third partial quotient divides the rounded remainder r.hi + r.lo (the
// shared dd_div divides r.hi alone). The other exlog steps are the shared lane steps' sequences.
KR_DD_INLINE DDV div(DDV n, DDV d) {
  const V q1 = n.hi / d.hi;
  const DDV r1 = kd::dd_sub(n, kd::dd_mul_d(d, q1));
  const V q2 = r1.hi / d.hi;
  const DDV r2 = kd::dd_sub(r1, kd::dd_mul_d(d, q2));
  const V q3 = (r2.hi + r2.lo) / d.hi;
  const DDV w = kd::fast_two_sum(q1, q2);
  const DDV a = kd::two_sum(w.hi, q3);
  return kd::fast_two_sum(a.hi, a.lo + w.lo);
}

// 2 atanh(t) for t = num / den, N vectors side by side (independent chains keep the units
// busy), each lane with the series length log_ratio_near_dd picks for its |t|; a lane's Horner
// steps above its own length leave it untouched.
template <int N>
KR_DD_INLINE void near(const DDV* num, const V* den, DDV* out) {
  const krind::KR_NS::LogDD* c = krind::KR_NS::exlog::inverse_odds();
  const auto start = [&](int k) { return DDV{V(c[k + 1].hi), V(c[k + 1].lo)}; };
  const DDV s8 = start(8), s16 = start(16), s33 = start(33), s74 = start(74);
  DDV t[N], x[N], acc[N];
  V K[N];
  int top = 8;
  for (int u = 0; u < N; ++u) {
    t[u] = div(num[u], DDV{den[u], V(0.0)});
    const V at = kr::KR_NS::max(t[u].hi, -t[u].hi);  // |t.hi|: the one comparison the scalar makes
    const M k8 = at < V(0.01), k16 = at < V(0.1), k33 = at < V(0.3);
    K[u] = kr::KR_NS::select(k8, V(8.0), kr::KR_NS::select(k16, V(16.0), kr::KR_NS::select(k33, V(33.0), V(74.0))));
    acc[u] = {kr::KR_NS::select(k8, s8.hi, kr::KR_NS::select(k16, s16.hi, kr::KR_NS::select(k33, s33.hi, s74.hi))),
              kr::KR_NS::select(k8, s8.lo, kr::KR_NS::select(k16, s16.lo, kr::KR_NS::select(k33, s33.lo, s74.lo)))};
    const int need = kr::KR_NS::all(k8) ? 8 : kr::KR_NS::all(k16) ? 16 : kr::KR_NS::all(k33) ? 33 : 74;
    top = need > top ? need : top;
    x[u] = kd::dd_mul(t[u], t[u]);
  }
  for (int n = top; n >= 0; --n) {
    const DDV cn{V(c[n].hi), V(c[n].lo)};
    for (int u = 0; u < N; ++u) {
      const DDV next = kd::dd_add(kd::dd_mul(acc[u], x[u]), cn);
      const M on = V(static_cast<double>(n)) <= K[u];
      acc[u] = {kr::KR_NS::select(on, next.hi, acc[u].hi), kr::KR_NS::select(on, next.lo, acc[u].lo)};
    }
  }
  for (int u = 0; u < N; ++u) {
    const DDV r = kd::dd_mul(t[u], acc[u]);
    out[u] = {r.hi * V(2.0), r.lo * V(2.0)};
  }
}

// The pair's place in log_ratio_near_dd's domain with the exact doubles its steps start from:
// both ticks from 1 to 2^52 (so a + b converts exactly), unequal, the larger below four times
// the smaller.
KR_DD_INLINE bool near_pair(int64_t a, int64_t b) {
  constexpr int64_t kMax = int64_t(1) << 52;
  if (a < 1 || b < 1 || a > kMax || b > kMax || a == b) return false;
  const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
  return hi < 4 * lo;
}

}  // namespace log_lanes

// ln(a[i] / b[i]) into hi[i], lo[i] for i < count: log_ratio_dd's double-doubles. The pairs of
// its near domain go two vectors at a time; the others take log_ratio_dd.
// In that domain log_ratio_dd's integer conversions are exact: a - b becomes (a - b, -0.0 when
// negative, else +0.0) and a + b becomes (a + b, +0.0), the values the lanes start from.
inline void log_ratios_dd(const int64_t* a, const int64_t* b, int64_t count, double* hi, double* lo) noexcept {
  constexpr int N = 2, L = kr::KR_NS::kLanes, G = N * L;
  for (int64_t i = 0; i < count; i += G) {
    const int m = count - i < G ? static_cast<int>(count - i) : G;
    alignas(64) double nh[G], nl[G], dh[G], rh[G], rl[G];
    bool near[G];
    int any = 0;
    for (int q = 0; q < G; ++q) {
      near[q] = q < m && log_lanes::near_pair(a[i + q], b[i + q]);
      if (near[q]) {
        const int64_t d = a[i + q] - b[i + q];
        nh[q] = static_cast<double>(d), nl[q] = d < 0 ? -0.0 : 0.0, dh[q] = static_cast<double>(a[i + q] + b[i + q]);
        ++any;
      } else {
        nh[q] = 1.0, nl[q] = 0.0, dh[q] = 3.0;  // a lane whose result is not used
      }
    }
    if (any > 0) {
      log_lanes::DDV num[N], r[N];
      log_lanes::V den[N];
      for (int u = 0; u < N; ++u)
        num[u] = {log_lanes::V::load(nh + u * L), log_lanes::V::load(nl + u * L)}, den[u] = log_lanes::V::load(dh + u * L);
      log_lanes::near<N>(num, den, r);
      for (int u = 0; u < N; ++u) r[u].hi.store(rh + u * L), r[u].lo.store(rl + u * L);
    }
    for (int q = 0; q < m; ++q) {
      if (near[q]) {
        hi[i + q] = rh[q], lo[i + q] = rl[q];
      } else {
        const krind::KR_NS::LogDD v = krind::KR_NS::log_ratio_dd(a[i + q], b[i + q]);
        hi[i + q] = v.hi, lo[i + q] = v.lo;
      }
    }
  }
}

}  // namespace kr::ta::KR_NS
