// Kind 7: relative strength index with Wilder smoothing of the average gain and loss, in percent.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// 100 * G / (G + L), +0 where G + L is zero. A long flat stretch lets both averages decay towards
// the subnormal range, where 1 / (G + L).hi would overflow: scale_tiny_ratio rescales those lanes.
inline Vd rsi_of(const DD& G, const DD& L) {
  DD d = kdd_add(G, L);
  DD num = kdd_mul_d(G, Vd(100.0));
  const Md zero = d.hi == Vd(0.0);
  scale_tiny_ratio(num, d);
  return select(zero, Vd(0.0), kdd_div_recip(num, d));
}

}  // namespace

void rsi_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  const int64_t w = job->w[0];
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  const Vd nan = kr::KR_NS::canonical_nan();
  const Vd zero(0.0);
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const double W = static_cast<double>(w);
    const DD Wdd{Vd(W), zero};
    const DD c1 = kdd_div(DD{Vd(1.0), zero}, Wdd);
    const DD c2 = kdd_div(DD{Vd(W - 1.0), zero}, Wdd);
    int64_t count = 0;
    Vd prev[kSlots], sg[kSlots], sl[kSlots];
    DD G[kSlots], L[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      prev[k] = sg[k] = sl[k] = zero;
      G[k] = L[k] = DD{zero, zero};
    }
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(n - b0 < bb ? n - b0 : bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      for (; j < cnt && count <= w; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd xv = tile_at(in, j, k);
          if (count == 0) {
            prev[k] = xv;
            tile_put(outt, j, k, nan);
            continue;
          }
          const Vd d = xv - prev[k];
          prev[k] = xv;
          const Vd gain = select(d > zero, d, zero);
          const Vd loss = select(d < zero, -d, zero);
          sg[k] = sg[k] + gain;
          sl[k] = sl[k] + loss;
          if (count < w) {
            tile_put(outt, j, k, nan);
          } else {
            G[k] = kdd_div(DD{sg[k], zero}, Wdd);
            L[k] = kdd_div(DD{sl[k], zero}, Wdd);
            tile_put(outt, j, k, rsi_of(G[k], L[k]));
          }
        }
        ++count;
      }
      for (; j < cnt; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd xv = tile_at(in, j, k);
          const Vd d = xv - prev[k];
          prev[k] = xv;
          const Vd gain = select(d > zero, d, zero);
          const Vd loss = select(d < zero, -d, zero);
          G[k] = kdd_add(kdd_mul_d(c1, gain), kdd_mul(c2, G[k]));
          L[k] = kdd_add(kdd_mul_d(c1, loss), kdd_mul(c2, L[k]));
          tile_put(outt, j, k, rsi_of(G[k], L[k]));
        }
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
