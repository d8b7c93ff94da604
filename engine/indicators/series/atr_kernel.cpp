// Job kind 10: the average true range. The true ranges of bars 1..w seed the mean at bar w, then
// Wilder's smoothing with weight 1/w in double-double; each result times 1/scale, rounded once.
#include <cstdint>

#include "indicators/series/true_range_rows.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

void atr_kernel(const Job* job, int64_t first, int64_t end) {
  read_tile_settings();
  // 0: highs, then the true ranges over them; 1: lows; 2: closes; 3: output tile.
  TileScratch prim(4);
  const int64_t nbar = job->nbar;
  const int32_t bb = block_bars();
  const int64_t w = job->w[0];
  const DD inv = inv_scale_of(job->scale);
  TrueRangeTiles rt{prim.tile(0), prim.tile(1), prim.tile(2), prim.tile(0), {}};
  const double* const tr_tile = rt.tr;
  double* const out_tile = prim.tile(3);
  int64_t lane[kTileSeries];
  const Vd nan = kr::KR_NS::canonical_nan();
  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const Vd wd(static_cast<double>(w));
    const DD alpha = kdd_div(DD{Vd(1.0), Vd(0.0)}, DD{wd, Vd(0.0)});
    const DD one_minus_alpha = kdd_div(DD{wd - Vd(1.0), Vd(0.0)}, DD{wd, Vd(0.0)});
    int64_t n = 0;
    Vd S[kSlots];
    DD A[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      S[k] = Vd(0.0);
      A[k] = DD{Vd(0.0), Vd(0.0)};
    }
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(nbar - b0 < bb ? nbar - b0 : bb);
      true_range_rows(job, lane, b0, cnt, &rt);
      int32_t j = 0;
      for (; j < cnt && n <= w; ++j, ++n) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd t = tile_at(tr_tile, j, k);
          Vd r = nan;  // the true range of bar 0 takes no part
          if (n >= 1) {
            S[k] = S[k] + t;
            if (n == w) {
              A[k] = kdd_div(DD{S[k], Vd(0.0)}, DD{wd, Vd(0.0)});
              r = kdd_mul_round(A[k], inv);
            }
          }
          tile_put(out_tile, j, k, r);
        }
      }
      // Bars w + 1 onwards: Wilder's step.
      for (; j < cnt; ++j, ++n) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          A[k] = kdd_add(kdd_mul_d(alpha, tile_at(tr_tile, j, k)), kdd_mul(one_minus_alpha, A[k]));
          tile_put(out_tile, j, k, kdd_mul_round(A[k], inv));
        }
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, out_tile);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
