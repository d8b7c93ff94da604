// Kind 45: normalised average true range, 100 x Wilder's ATR / close; a ratio of ticks.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"
#include "indicators/series/dd_quotient_one_division.h"
#include "indicators/series/true_range_rows.h"

namespace krind::KR_NS {

namespace {

// +0 where the close is zero. The quotient by one division where that gives the same double.
inline Vd natr_of(const DD& atr, Vd close) {
  const Md zero = close == Vd(0.0);
  const DD x = dd_mul_d(atr, Vd(100.0));
  Vd q;
  if (!dd_div_d_nearest_one_division(x, close, &q)) q = dd_to_double(dd_div_d(x, close));
  return select(zero, Vd(0.0), q);
}

}  // namespace

void natr_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  // The ranges overwrite the highs they come from, to keep the block's tiles in cache.
  TileScratch tiles(4);
  TrueRangeTiles rt{tiles.tile(0), tiles.tile(1), tiles.tile(2), tiles.tile(0), {}};
  const double* close = rt.close;
  const double* tr = rt.tr;
  double* outt = tiles.tile(3);
  constexpr int32_t kRun = 64;
  alignas(64) double run_hi[kRun * kSlots * KR_LANES];
  alignas(64) double run_lo[kRun * kSlots * KR_LANES];
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];
  const int64_t w = job->w[0];
  const Vd nd(static_cast<double>(w));
  const DD inv_n = dd_div_d(dd_const(1.0), nd);                           // 1 / w
  const DD decay = dd_div_d(dd_const(static_cast<double>(w) - 1.0), nd);  // (w - 1) / w

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    // The averages carry across the blocks; count: bars seen, up to w + 1.
    DD atr[kSlots];
    Vd seed[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      atr[k] = dd_const(0.0);
      seed[k] = Vd(0.0);
    }
    int64_t count = 0;
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      true_range_rows(job, lane, b0, cnt, &rt);
      int32_t j = 0;
      // Warm-up: bar 0's range takes no part; bars 1..w seed the sum, whose mean starts the average.
      for (; j < cnt && (count == 0 || count <= w); ++j, ++count) {
        if (count == 0 || count < w) {
          if (count > 0)
            for (int k = 0; k < kSlots; ++k) seed[k] = seed[k] + tile_at(tr, j, k);
          put_nan_row(outt, j);
          continue;
        }
        for (int k = 0; k < kSlots; ++k) {
          seed[k] = seed[k] + tile_at(tr, j, k);
          atr[k] = dd_div_d(dd_vec(seed[k]), nd);
          tile_put(outt, j, k, natr_of(atr[k], tile_at(close, j, k)));
        }
      }
      // The averages' chain over a run of rows first, then their quotients over the run: the
      // quotients hang off no chain, so a run of them overlaps in the core where one per step
      // would wait on its divisions.
      while (j < cnt) {
        const int32_t m = cnt - j < kRun ? cnt - j : kRun;
        for (int32_t r = 0; r < m; ++r) {
#pragma GCC unroll 4
          for (int k = 0; k < kSlots; ++k) {
            atr[k] = dd_add(dd_mul_d(inv_n, tile_at(tr, j + r, k)), dd_mul(decay, atr[k]));
            tile_put(run_hi, r, k, atr[k].hi);
            tile_put(run_lo, r, k, atr[k].lo);
          }
        }
        for (int32_t r = 0; r < m; ++r)
#pragma GCC unroll 4
          for (int k = 0; k < kSlots; ++k)
            tile_put(outt, j + r, k, natr_of(DD{tile_at(run_hi, r, k), tile_at(run_lo, r, k)}, tile_at(close, j + r, k)));
        j += m;
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
