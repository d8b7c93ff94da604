// Kind 55: Keltner channel of the technical-analysis registry: the EMA of the typical price over
// n bars as the middle line, and k times Wilder's ATR over m bars on either side, both averages
// aligned to become ready on bar F = max(n - 1, m).
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"
#include "indicators/series/true_range_rows.h"

namespace krind::KR_NS {

namespace {

// The typical sums of a tile row from its high, low and close tiles. The ticks of every result the
// kernel reports as valid are below 2^46 (range_test over the peak the loads raised), so the sums
// are below 2^48 and exact in doubles: the converted int64 sums, never -0.
inline Vd typical_at(const TrueRangeTiles& t, int64_t j, int k) {
  return (tile_at(t.high, j, k) + tile_at(t.low, j, k)) + tile_at(t.close, j, k);
}

}  // namespace

void kc_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t nbar = job->nbar;
  // 0, 1, 2: highs, lows, closes; 3: true ranges; 4, 5, 6: upper band, middle line, lower band.
  TileScratch tiles(7);
  TrueRangeTiles rt{tiles.tile(0), tiles.tile(1), tiles.tile(2), tiles.tile(3), {}};
  double* o[3] = {tiles.tile(4), tiles.tile(5), tiles.tile(6)};
  const int64_t bb = block_bars();
  const int64_t n = job->w[0], m = job->w[1];
  const double nd = static_cast<double>(n), md = static_cast<double>(m);
  const DD alpha = dd_div_d(dd_const(2.0), Vd(nd + 1.0));       // 2 / (n + 1)
  const DD beta = dd_div_d(dd_const(nd - 1.0), Vd(nd + 1.0));   // (n - 1) / (n + 1)
  const DD iota = dd_div_d(dd_const(1.0), Vd(md));              // 1 / m
  const DD gamma = dd_div_d(dd_const(md - 1.0), Vd(md));        // (m - 1) / m
  const DD kmul = job->d[1] == 1.0 ? dd_const(job->d[0]) : dd_div_d(dd_const(job->d[0]), Vd(job->d[1]));
  const DD sigma = dd_div_d(dd_const(1.0), Vd(static_cast<double>(job->scale)));
  // Both averages start late enough to become ready together on bar F = max(n - 1, m): the EMA
  // on bar F - n + 1, the ATR on bar F - m + 1 (at least 1, so bar 0's range is never taken).
  const int64_t F = n - 1 > m ? n - 1 : m, e0 = F - n + 1, a0 = F - m + 1;
  constexpr int32_t kRun = 64;
  alignas(64) double run[4][kRun * kSlots * KR_LANES];  // E hi, E lo, A hi, A lo of a run of rows
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    DD E[kSlots], A[kSlots];
    for (int k = 0; k < kSlots; ++k) E[k] = A[k] = dd_const(0.0);
    int64_t t = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = block_count(nbar, b0, bb);
      true_range_rows(job, lane, b0, cnt, &rt);
      int32_t j = 0;
      // Warm-up, bars before F: the seed sums in E and A, then their means on bar F.
      for (; j < cnt && t < F; ++j, ++t) {
        for (int c = 0; c < 3; ++c) put_nan_row(o[c], j);
        if (t >= e0)
          for (int k = 0; k < kSlots; ++k) E[k] = dd_add_d(E[k], typical_at(rt, j, k));
        if (t >= a0)
          for (int k = 0; k < kSlots; ++k) A[k] = dd_add_d(A[k], tile_at(rt.tr, j, k));
      }
      // From bar F: the recurrences' chain over a run of rows first (the seeding on bar F), then
      // the bands of the run, which hang off no chain and so overlap their divisions.
      while (j < cnt) {
        const int32_t r0 = j, len = cnt - j < kRun ? cnt - j : kRun;
        for (int32_t r = 0; r < len; ++r, ++j, ++t) {
          if (t == F) {
            for (int k = 0; k < kSlots; ++k) {
              E[k] = dd_div_d(dd_add_d(E[k], typical_at(rt, j, k)), Vd(nd));
              A[k] = dd_div_d(dd_add_d(A[k], tile_at(rt.tr, j, k)), Vd(md));
            }
          } else {
#pragma GCC unroll 4
            for (int k = 0; k < kSlots; ++k) {
              E[k] = dd_add(dd_mul(beta, E[k]), dd_mul(alpha, dd_vec(typical_at(rt, j, k))));
              A[k] = dd_add(dd_mul(iota, dd_vec(tile_at(rt.tr, j, k))), dd_mul(gamma, A[k]));
            }
          }
#pragma GCC unroll 4
          for (int k = 0; k < kSlots; ++k) {
            tile_put(run[0], r, k, E[k].hi), tile_put(run[1], r, k, E[k].lo);
            tile_put(run[2], r, k, A[k].hi), tile_put(run[3], r, k, A[k].lo);
          }
        }
        // Each band is dd_to_double(dd_mul(X, sigma)), written as kdd_mul_round(X, sigma): both
        // form p = X.hi sigma.hi and the same fma chain e; dd_mul's fast_two_sum(p, e) is exact for
        // these finite, normalised pairs (|e| <= |p|, or p = 0), so its (s, t) sum to p + e and
        // dd_to_double returns s = RN(p + e), the one addition kdd_mul_round makes.
        for (int32_t r = 0; r < len; ++r)
#pragma GCC unroll 4
          for (int k = 0; k < kSlots; ++k) {
            const DD M = dd_div_d_short(DD{tile_at(run[0], r, k), tile_at(run[1], r, k)}, Vd(3.0));
            const DD B = dd_mul(kmul, DD{tile_at(run[2], r, k), tile_at(run[3], r, k)});
            tile_put(o[0], r0 + r, k, kdd_mul_round(dd_add(M, B), sigma));
            tile_put(o[1], r0 + r, k, kdd_mul_round(M, sigma));
            tile_put(o[2], r0 + r, k, kdd_mul_round(dd_sub(M, B), sigma));
          }
      }
      for (int c = 0; c < 3; ++c) tile_store_column(job->out[c], nbar, lane, b0, cnt, o[c]);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
