// Kinds 50 (APO) and 51 (PPO): the shorter-period EMA minus the longer-period one, in price units
// (APO) or in percent of the longer one (PPO). Both stages take every tick.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Two exponential averages of the same ticks, with the shorter and the longer period, run side by
// side, and their difference becomes the output, either scaled to a price or as a percentage of
// the longer average. The kernel steps row by row with seeding checks until both averages are
// seeded, then finishes the block, and later blocks, with the bare recurrences. The state lives
// outside the block loop, so a seed may span several blocks.
struct PriceOscillatorTileState {
  EmaStage stage[2];  // smaller period, larger period
  DD inv_scale;
  bool percent;
};

void price_oscillator_init(PriceOscillatorTileState* st, int32_t w0, int32_t w1, bool percent, DD inv) {
  stage_ema(st->stage[0], w0 < w1 ? w0 : w1);
  stage_ema(st->stage[1], w0 < w1 ? w1 : w0);
  st->inv_scale = inv;
  st->percent = percent;
}

inline void price_oscillator_row(const PriceOscillatorTileState* st, double* row_tile, int64_t j) {
  if (!st->percent) {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) {
      const DD diff = kdd_sub(st->stage[0].value[k], st->stage[1].value[k]);
      tile_put(row_tile, j, k, kdd_mul_round(diff, st->inv_scale));
    }
    return;
  }
#pragma GCC unroll 4
  // Both averages are in ticks, so the scale cancels and inv_scale is not needed: averages of 102
  // and 100 ticks give 100 * 2 / 100 = 2 percent.
  for (int k = 0; k < kSlots; ++k) {
    const DD& e2 = st->stage[1].value[k];
    const DD diff = kdd_sub(st->stage[0].value[k], e2);
    const Md zero = e2.hi == Vd(0.0);
    // Lanes with a zero divisor compute a discarded quotient.
    tile_put(row_tile, j, k, select(zero, Vd(0.0), kdd_round(kdd_div(kdd_mul_d(diff, Vd(100.0)), e2))));
  }
}

void price_oscillator_step(PriceOscillatorTileState* st, const double* tile, int64_t j, double* row_tile) {
  DD X[kSlots];
  tile_inputs(tile, j, X);
  (void)stage_step(st->stage[0], X);
  // Its period is the larger, so when it has a value the first stage has one too; with periods 12
  // and 26 the first output is on bar 25, while the first stage was seeded from bars 0 to 11.
  if (!stage_step(st->stage[1], X)) {
    put_nan_row(row_tile, j);
    return;
  }
  price_oscillator_row(st, row_tile, j);
}

void price_oscillator_kernel(const Job* job, int64_t first, int64_t end, bool percent) {
  const int64_t n = job->nbar;
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  const DD inv = inv_scale_of(job->scale);
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    PriceOscillatorTileState st;
    price_oscillator_init(&st, job->w[0], job->w[1], percent, inv);
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      for (; j < cnt && !(stage_seeded(st.stage[0]) && stage_seeded(st.stage[1])); ++j)
        price_oscillator_step(&st, in, j, outt);
      for (; j < cnt; ++j) {
        DD X[kSlots];
        tile_inputs(in, j, X);
        stage_recur(st.stage[0], X);
        stage_recur(st.stage[1], X);
        price_oscillator_row(&st, outt, j);
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace

void apo_kernel(const Job* job, int64_t first, int64_t end) { price_oscillator_kernel(job, first, end, false); }

void ppo_kernel(const Job* job, int64_t first, int64_t end) { price_oscillator_kernel(job, first, end, true); }

}  // namespace krind::KR_NS
