// Job kind 8: MACD line, signal line and histogram of one tick column, in price units. Both price
// EMAs are seeded on bar slow - 1 (the fast one from the mean of its own window ending there), the
// signal from the mean of its first values; every average stays a double-double and only the
// three results of a bar are rounded, once each, after the multiplication by 1/scale.
#include <cstdint>

#include "indicators/ema_step.h"
#include "indicators/slot_pack.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// 2/(p+1) and (p-1)/(p+1), each its own quotient.
inline DD alpha_of(int64_t p) {
  const Vd pd(static_cast<double>(p));
  return kdd_div(DD{Vd(2.0), Vd(0.0)}, DD{Vd(1.0) + pd, Vd(0.0)});
}
inline DD one_minus_alpha_of(int64_t p) {
  const Vd pd(static_cast<double>(p));
  return kdd_div(DD{pd - Vd(1.0), Vd(0.0)}, DD{Vd(1.0) + pd, Vd(0.0)});
}

struct MacdWeights {
  DD alpha_fast, alpha_slow, alpha_signal, oma_fast, oma_slow, oma_signal, inv;
};

// Bars [j, cnt) of a block past the seeds: the three recurrences and the results, no tests; the
// four slots step together (see slot_pack.h).
KR_CR_FLATTEN void macd_steady(const double* in, double* t_line, double* t_signal, double* t_hist, int32_t j,
                               int32_t cnt, const MacdWeights& c, DD* slow_ema, DD* fast_ema, DD* signal_ema) {
  const SlotDD af = slot_pack(c.alpha_fast), as = slot_pack(c.alpha_slow), ag = slot_pack(c.alpha_signal);
  const SlotDD bf = slot_pack(c.oma_fast), bs = slot_pack(c.oma_slow), bg = slot_pack(c.oma_signal);
  const SlotDD inv = slot_pack(c.inv);
  SlotDD slow = slot_pack(slow_ema), fast = slot_pack(fast_ema), sig = slot_pack(signal_ema);
  for (; j < cnt; ++j) {
    const SlotPack x = tile_at(in, j);
    slow = kdd_add_pack_ordered(kdd_mul_d(as, x), kdd_mul(bs, slow));
    fast = kdd_add_pack_ordered(kdd_mul_d(af, x), kdd_mul(bf, fast));
    const SlotDD macd = kdd_sub(fast, slow);
    sig = kdd_add(kdd_mul(ag, macd), kdd_mul(bg, sig));
    tile_put(t_line, j, kdd_mul_round(macd, inv));
    tile_put(t_signal, j, kdd_mul_round(sig, inv));
    tile_put(t_hist, j, kdd_mul_round(kdd_sub(macd, sig), inv));
  }
  slot_unpack(slow, slow_ema);
  slot_unpack(fast, fast_ema);
  slot_unpack(sig, signal_ema);
}

}  // namespace

void macd_kernel(const Job* job, int64_t first, int64_t end) {
  read_tile_settings();
  TileScratch prim(4);  // 0: input tile; 1, 2, 3: line, signal, histogram
  const int64_t nbar = job->nbar;
  const int32_t bb = block_bars();
  const int64_t fast = job->w[0] < job->w[1] ? job->w[0] : job->w[1];
  const int64_t slow = job->w[0] < job->w[1] ? job->w[1] : job->w[0];
  const int64_t signal = job->w[2];
  const int64_t U = slow - 1, V = slow - fast, L = slow + signal - 2;
  const DD inv = inv_scale_of(job->scale);
  double* const in_tile = prim.tile(0);
  double* const t_line = prim.tile(1);
  double* const t_signal = prim.tile(2);
  double* const t_hist = prim.tile(3);
  int64_t lane[kTileSeries];
  const Vd nan = kr::KR_NS::canonical_nan();
  const DD zero{Vd(0.0), Vd(0.0)};
  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const DD alpha_fast = alpha_of(fast), alpha_slow = alpha_of(slow), alpha_signal = alpha_of(signal);
    const DD oma_fast = one_minus_alpha_of(fast), oma_slow = one_minus_alpha_of(slow),
             oma_signal = one_minus_alpha_of(signal);
    const MacdWeights weights{alpha_fast, alpha_slow, alpha_signal, oma_fast, oma_slow, oma_signal, inv};
    Vd slow_sum[kSlots], fast_sum[kSlots];
    DD slow_ema[kSlots], fast_ema[kSlots], macd_sum[kSlots], signal_ema[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      slow_sum[k] = fast_sum[k] = Vd(0.0);
      slow_ema[k] = fast_ema[k] = macd_sum[k] = signal_ema[k] = zero;
    }
    int64_t n = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(nbar - b0 < bb ? nbar - b0 : bb);
      tile_load_column(job->x, nbar, lane, b0, cnt, in_tile);
      int32_t j = 0;
      // Warm-up and seeding, with the phase tests.
      for (; j < cnt && n <= L; ++j, ++n) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd x = tile_at(in_tile, j, k);
          Vd r0 = nan, r1 = nan, r2 = nan;
          if (n < U) {
            slow_sum[k] = slow_sum[k] + x;
            if (n >= V) fast_sum[k] = fast_sum[k] + x;
          } else {
            if (n == U) {
              slow_sum[k] = slow_sum[k] + x;
              fast_sum[k] = fast_sum[k] + x;
              slow_ema[k] = kdd_div(DD{slow_sum[k], Vd(0.0)}, DD{Vd(static_cast<double>(slow)), Vd(0.0)});
              fast_ema[k] = kdd_div(DD{fast_sum[k], Vd(0.0)}, DD{Vd(static_cast<double>(fast)), Vd(0.0)});
            } else {
              slow_ema[k] = kdd_add(kdd_mul_d(alpha_slow, x), kdd_mul(oma_slow, slow_ema[k]));
              fast_ema[k] = kdd_add(kdd_mul_d(alpha_fast, x), kdd_mul(oma_fast, fast_ema[k]));
            }
            const DD macd = kdd_sub(fast_ema[k], slow_ema[k]);
            macd_sum[k] = kdd_add(macd_sum[k], macd);
            if (n == L) {
              signal_ema[k] = kdd_div(macd_sum[k], DD{Vd(static_cast<double>(signal)), Vd(0.0)});
              r0 = kdd_mul_round(macd, inv);
              r1 = kdd_mul_round(signal_ema[k], inv);
              r2 = kdd_mul_round(kdd_sub(macd, signal_ema[k]), inv);
            }
          }
          tile_put(t_line, j, k, r0);
          tile_put(t_signal, j, k, r1);
          tile_put(t_hist, j, k, r2);
        }
      }
      // Steady state: the three recurrences and the results, no tests.
      if (j < cnt) {
        macd_steady(in_tile, t_line, t_signal, t_hist, j, cnt, weights, slow_ema, fast_ema, signal_ema);
        n += cnt - j;
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, t_line);
      tile_store_column(job->out[1], nbar, lane, b0, cnt, t_signal);
      tile_store_column(job->out[2], nbar, lane, b0, cnt, t_hist);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
