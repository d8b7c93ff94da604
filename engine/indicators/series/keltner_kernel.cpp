// Job kind 12: the Keltner channel: an EMA of the close over w0 bars (the middle line) plus and
// minus mult times Wilder's average true range over w1 bars, each band rounded once after the
// multiplication by 1/scale. The middle line is the EMA kernel's and the range term the ATR
// kernel's, operation for operation.
#include <cstdint>

#include "indicators/tile.h"

namespace krind::KR_NS {

void keltner_kernel(const Job* job, int64_t first, int64_t end) {
  read_tile_settings();
  TileScratch prim(5);    // 0: true-range tile, 1: close tile, 2, 3, 4: upper, middle, lower
  TileScratch second(1);  // int64 true-range columns
  const int64_t nbar = job->nbar;
  const int32_t bb = block_bars();
  const int64_t w0 = job->w[0], w1 = job->w[1];
  const Vd mult(job->d[0]);
  const bool nan_mult = job->d[0] != job->d[0];
  const DD inv = inv_scale_of(job->scale);
  int64_t lane[kTileSeries];
  const Vd nan = kr::KR_NS::canonical_nan();
  const Vd vzero(0.0);
  const int64_t first_value = w0 - 1 > w1 ? w0 - 1 : w1;
  const int64_t steady = w0 > w1 + 1 ? w0 : w1 + 1;  // t >= w0 and t > w1
  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const Vd W0(static_cast<double>(w0)), W1(static_cast<double>(w1));
    const DD alpha = kdd_div(DD{Vd(2.0), vzero}, DD{Vd(1.0) + W0, vzero});
    const DD one_minus_alpha = kdd_div(DD{W0 - Vd(1.0), vzero}, DD{Vd(1.0) + W0, vzero});
    const DD r1 = kdd_div(DD{Vd(1.0), vzero}, DD{W1, vzero});
    const DD r2 = kdd_div(DD{W1 - Vd(1.0), vzero}, DD{W1, vzero});
    Vd S[kSlots], T[kSlots];
    DD E[kSlots], A[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      S[k] = T[k] = vzero;
      E[k] = A[k] = DD{vzero, vzero};
    }
    int64_t t = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(nbar - b0 < bb ? nbar - b0 : bb);
      tile_load_column(job->x, nbar, lane, b0, cnt, prim.tile(1));
      for (int i = 0; i < kTileSeries; ++i) {
        const int64_t off = lane[i] * nbar;
        true_range_tile(job->high + off, job->low + off, job->x + off, b0, cnt,
                        second.columns(0) + static_cast<int64_t>(i) * bb);
      }
      tile_gather(second.columns(0), cnt, prim.tile(0));
      int32_t j = 0;
      for (; j < cnt && t < steady; ++j, ++t) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd x = tile_at(prim.tile(1), j, k);
          const Vd R = tile_at(prim.tile(0), j, k);
          if (t < w0) {
            S[k] = S[k] + x;
            if (t == w0 - 1) E[k] = kdd_div(DD{S[k], vzero}, DD{W0, vzero});
          } else {
            E[k] = kdd_add(kdd_mul_d(alpha, x), kdd_mul(one_minus_alpha, E[k]));
          }
          if (t >= 1 && t < w1) {
            T[k] = T[k] + R;
          } else if (t == w1) {
            A[k] = kdd_div(DD{T[k] + R, vzero}, DD{W1, vzero});
          } else if (t > w1) {
            A[k] = kdd_add(kdd_mul_d(r1, R), kdd_mul(r2, A[k]));
          }
          Vd up = nan, mid = nan, lo = nan;
          if (t >= first_value) {
            const DD B = kdd_mul_d(A[k], mult);
            up = kdd_mul_round(kdd_add(E[k], B), inv);
            mid = kdd_mul_round(E[k], inv);
            lo = kdd_mul_round(kdd_sub(E[k], B), inv);
          }
          tile_put(prim.tile(2), j, k, up);
          tile_put(prim.tile(3), j, k, mid);
          tile_put(prim.tile(4), j, k, lo);
        }
      }
      // Both recurrences running and both seeded: the same steps without the tests.
      for (; j < cnt; ++j, ++t) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          E[k] = kdd_add(kdd_mul_d(alpha, tile_at(prim.tile(1), j, k)), kdd_mul(one_minus_alpha, E[k]));
          A[k] = kdd_add(kdd_mul_d(r1, tile_at(prim.tile(0), j, k)), kdd_mul(r2, A[k]));
          const DD B = kdd_mul_d(A[k], mult);
          tile_put(prim.tile(2), j, k, kdd_mul_round(kdd_add(E[k], B), inv));
          tile_put(prim.tile(3), j, k, kdd_mul_round(E[k], inv));
          tile_put(prim.tile(4), j, k, kdd_mul_round(kdd_sub(E[k], B), inv));
        }
      }
      if (nan_mult) {  // the bands' sign of NaN would follow the arithmetic: write the canonical one
        for (int32_t i = 0; i < cnt; ++i)
          for (int k = 0; k < kSlots; ++k) {
            tile_put(prim.tile(2), i, k, nan);
            tile_put(prim.tile(4), i, k, nan);
          }
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, prim.tile(2));
      tile_store_column(job->out[1], nbar, lane, b0, cnt, prim.tile(3));
      tile_store_column(job->out[2], nbar, lane, b0, cnt, prim.tile(4));
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
