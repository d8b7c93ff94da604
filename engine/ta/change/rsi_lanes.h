// The Wilder gain-loss state of several series at once, one series per lane, for the groups of
// the entries built on it: gain_loss_update's operations lane by lane in its order (the lane
// dd_add, dd_mul and dd_mul_d are DoubleDouble's sequences of operations), so each lane holds
// the bits of its own series' RsiState. The bar count is shared: every series of a group has
// the same bars. Kernel sources only.
#pragma once

#include "indicators/dd.h"
#include "indicators/wilder_pair.h"
#include "runtime/simd.h"
#include "ta/change/gain_loss.h"
#include "ta/cores/lane_smoothing.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"

namespace kr::ta::KR_NS {

using RsiV = kr::KR_NS::Vd;
using RsiVDd = krind::KR_NS::DoubleDoubleT<RsiV>;

struct RsiLanes {
  RsiVDd avg_gain, avg_loss;
  RsiV prev, seed_gain, seed_loss;

  void init() {
    const RsiV zero(0.0);
    avg_gain = avg_loss = RsiVDd{zero, zero};
    prev = seed_gain = seed_loss = zero;
  }
  // Bar t (from 0) of every lane, x its ticks as doubles; true once the averages hold a value.
  // c holds the shared coefficients (rsi_state_init's).
  KR_DD_INLINE bool step(int64_t t, RsiV x, const RsiState& c) {
    namespace kd = krind::KR_NS;
    const int64_t n = c.period;
    if (t == 0) {
      prev = x;
      return false;
    }
    const RsiV d = x - prev, zero(0.0);
    prev = x;
    if (t <= n) {
      const RsiV gain = select(d > zero, d, zero), loss = select(-d > zero, -d, zero);
      seed_gain = seed_gain + gain;
      seed_loss = seed_loss + loss;
      if (t < n) return false;
      const RsiVDd dn{RsiV(static_cast<double>(n)), zero};
      avg_gain = kd::dd_div(RsiVDd{seed_gain, zero}, dn);
      avg_loss = kd::dd_div(RsiVDd{seed_loss, zero}, dn);
      return true;
    }
    // gain_loss_update's two Wilder steps; the one whose input is +0 as its product alone, as the
    // indicator engine's RSI takes it (kdd_add, kdd_mul and kdd_mul_d give dd_add's, dd_mul's
    // and dd_mul_d's bits).
    const RsiVDd alpha{RsiV(c.alpha.hi), RsiV(c.alpha.lo)}, beta{RsiV(c.beta.hi), RsiV(c.beta.lo)};
    kd::wilder_pair_step<RsiV, kr::KR_NS::Md>(alpha, beta, d, avg_gain, avg_loss);
    return true;
  }
};

// rsi_value_dd lane by lane from K pairs of averages: a lane whose sum is zero divides by 1 and
// keeps the zero. The K quotients go side by side so that their chains of divisions overlap.
template <int K>
KR_DD_INLINE void rsi_lanes_values(const RsiVDd* gain, const RsiVDd* loss, RsiVDd* v) {
  namespace kd = krind::KR_NS;
  const RsiV zero(0.0);
  RsiVDd num[K], den[K];
  kr::KR_NS::Md flat[K];
  for (int j = 0; j < K; ++j) {
    const RsiVDd sum = kd::dd_add(gain[j], loss[j]);
    flat[j] = sum.hi == zero;
    den[j] = RsiVDd{select(flat[j], RsiV(1.0), sum.hi), select(flat[j], zero, sum.lo)};
    num[j] = kd::dd_mul_d(gain[j], RsiV(100.0));
  }
  dd_div_side_by_side<K>(num, den, v);
  for (int j = 0; j < K; ++j) v[j] = RsiVDd{select(flat[j], zero, v[j].hi), select(flat[j], zero, v[j].lo)};
}

// rsi_ratio lane by lane from K pairs of averages, each step across the K before the next; 0
// where their sum is 0.
template <int K>
KR_DD_INLINE void rsi_lanes_ratios(const RsiVDd* gain, const RsiVDd* loss, RsiV* out) {
  namespace kd = krind::KR_NS;
  RsiVDd sum[K], num[K];
  RsiV r[K], q[K];
  for (int j = 0; j < K; ++j) {
    sum[j] = kd::dd_add(gain[j], loss[j]);
    num[j] = kd::dd_mul_d(gain[j], RsiV(100.0));
    // Without a tiny divisor the rescaling multiplies by 1, which changes no bit.
    if (any(abs(sum[j].hi) < RsiV(kTinyDivisor))) ta_scale_tiny_ratio<RsiV>(num[j], sum[j]);
  }
  for (int j = 0; j < K; ++j) r[j] = RsiV(1.0) / sum[j].hi;
  for (int j = 0; j < K; ++j) q[j] = num[j].hi * r[j];
  for (int j = 0; j < K; ++j) {
    const RsiV e = kd::dd_sub(num[j], kd::dd_mul_d(sum[j], q[j])).hi;
    out[j] = select(sum[j].hi == RsiV(0.0), RsiV(0.0), q[j] + e * r[j]);
  }
}

// Cells of averages: bar i of a block, vector j at [i w + j lanes], as in the groups' blocks.
struct RsiCells {
  double gh[kTaGroupMax * 32], gl[kTaGroupMax * 32], lh[kTaGroupMax * 32], ll[kTaGroupMax * 32];

  KR_DD_INLINE void put(int64_t at, const RsiLanes& r) {
    r.avg_gain.hi.store(gh + at), r.avg_gain.lo.store(gl + at);
    r.avg_loss.hi.store(lh + at), r.avg_loss.lo.store(ll + at);
  }
  // f.template operator()<N>(at, gains, losses) for the cells [from, to) (whole vectors): N = K
  // vectors from at, then N = 1 for the last ones.
  template <int K, class F>
  KR_DD_INLINE void in_groups(int64_t from, int64_t to, F&& f) const {
    constexpr int L = kr::KR_NS::kLanes;
    auto group = [&]<int N>(int64_t at) __attribute__((always_inline)) {
      RsiVDd g[N], l[N];
      for (int k = 0; k < N; ++k) {
        const int64_t c = at + k * L;
        g[k] = RsiVDd{RsiV::load(gh + c), RsiV::load(gl + c)}, l[k] = RsiVDd{RsiV::load(lh + c), RsiV::load(ll + c)};
      }
      f.template operator()<N>(at, g, l);
    };
    int64_t at = from;
    for (; at + K * L <= to; at += K * L) group.template operator()<K>(at);
    for (; at < to; at += L) group.template operator()<1>(at);
  }
  // The values of cells [from, to) into (vh, vl), K vectors side by side.
  template <int K>
  KR_DD_INLINE void values(int64_t from, int64_t to, double* vh, double* vl) const {
    in_groups<K>(from, to, [vh, vl]<int N>(int64_t at, const RsiVDd* g, const RsiVDd* l) __attribute__((always_inline)) {
      RsiVDd v[N];
      rsi_lanes_values<N>(g, l, v);
      for (int k = 0; k < N; ++k) v[k].hi.store(vh + at + k * kr::KR_NS::kLanes), v[k].lo.store(vl + at + k * kr::KR_NS::kLanes);
    });
  }
  // The ratios of cells [from, to) into r, K vectors side by side.
  template <int K>
  KR_DD_INLINE void ratios(int64_t from, int64_t to, double* r) const {
    in_groups<K>(from, to, [r]<int N>(int64_t at, const RsiVDd* g, const RsiVDd* l) __attribute__((always_inline)) {
      RsiV v[N];
      rsi_lanes_ratios<N>(g, l, v);
      for (int k = 0; k < N; ++k) v[k].store(r + at + k * kr::KR_NS::kLanes);
    });
  }
};

// Bars b .. b + m - 1 of the group's x0 columns as doubles into xs (bar i, series s at [i w + s];
// the padding lanes untouched), then every vector's averages over them into rc.
KR_DD_INLINE void rsi_lanes_block(RsiLanes* rsi, int nv, const TaColumns* cols, int32_t ns, int64_t b, int64_t m,
                                  int64_t w, const RsiState& c, double* xs, RsiCells& rc) {
  constexpr int L = kr::KR_NS::kLanes;
  for (int32_t s = 0; s < ns; ++s) {
    const int64_t* x = cols[s].x0 + b;
    for (int64_t i = 0; i < m; ++i) xs[i * w + s] = static_cast<double>(x[i]);
  }
  for (int64_t i = 0; i < m; ++i)
    for (int j = 0; j < nv; ++j) {
      const int64_t at = i * w + j * L;
      rsi[j].step(b + i, RsiV::load(xs + at), c);
      rc.put(at, rsi[j]);
    }
}

}  // namespace kr::ta::KR_NS
