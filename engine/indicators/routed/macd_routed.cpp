// Kinds 52 (MACDFIX) and 54 (MACDEXT): MACD line, signal line and histogram from three smoothing
// stages. The fast stage starts late by slow - fast bars so that both price averages are seeded
// on bar slow - 1.
#include <bit>
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Two averages of the ticks and an average of their difference advance bar by bar for a tile of
// series, giving the difference, its average and the gap between the two. Rows first go through
// macd_state_step, which copes with stages still seeding and writes NaN until the last of them has
// a value, and then through macd_state_steady, which has no such branches. The stage counts that
// choose between the two live in the state, which carries over from block to block and is set up
// afresh for each tile.
struct MacdTileState {
  EmaStage fast_stage;
  EmaStage slow_stage;
  EmaStage signal_stage;
  DD inv_scale;
  int64_t bars;
  // Bars the fast stage skips before its first input, so that its seed ends on the same bar as the
  // slow one's: periods 12 and 26 give 14, and the fast seed covers bars 14 to 25.
  int32_t fast_delay;
};

inline DD dd_bits(uint64_t hi, uint64_t lo) {
  return DD{Vd(std::bit_cast<double>(hi)), Vd(std::bit_cast<double>(lo))};
}

void macd_state_init(MacdTileState* st, int32_t p0, int32_t p1, int32_t p2, bool fixed, DD inv) {
  st->bars = 0;
  st->inv_scale = inv;
  if (fixed) {
    // The classic factors 0.15 and 0.075 (not 2/13 and 2/27), each the double-double nearest.
    stage_clear(st->fast_stage);
    st->fast_stage.period = 12;
    st->fast_stage.alpha = dd_bits(0x3FC3333333333333, 0x3C5999999999999A);
    st->fast_stage.one_minus_alpha = dd_bits(0x3FEB333333333333, 0x3C7999999999999A);
    stage_clear(st->slow_stage);
    st->slow_stage.period = 26;
    st->slow_stage.alpha = dd_bits(0x3FB3333333333333, 0x3C4999999999999A);
    st->slow_stage.one_minus_alpha = dd_bits(0x3FED99999999999A, 0xBC8999999999999A);
    st->fast_delay = 14;
    // With fixed set, p0 is the signal period; p1 and p2 are not read.
    stage_ema(st->signal_stage, p0);
    return;
  }
  // The periods may come in either order: 26 and 12 give fast 12 and slow 26, which keeps
  // fast_delay from going negative.
  const int32_t fast = p0 <= p1 ? p0 : p1;
  const int32_t slow = p0 <= p1 ? p1 : p0;
  stage_ema(st->fast_stage, fast);
  stage_ema(st->slow_stage, slow);
  st->fast_delay = slow - fast;
  stage_ema(st->signal_stage, p2);
}

inline void macd_outputs(const MacdTileState* st, const DD* macd, double* out) {
  for (int k = 0; k < kSlots; ++k) {
    const DD& sig = st->signal_stage.value[k];
    kdd_mul_round(macd[k], st->inv_scale).store(out + k * KR_LANES);
    kdd_mul_round(sig, st->inv_scale).store(out + (kSlots + k) * KR_LANES);
    // The histogram is taken from the unrounded pairs, so its last bit can differ from the stored
    // line minus the stored signal.
    kdd_mul_round(kdd_sub(macd[k], sig), st->inv_scale).store(out + (2 * kSlots + k) * KR_LANES);
  }
}

// Advances the tile by bar j; out holds 3 x kSlots lane vectors: MACD line, signal, histogram.
void macd_state_step(MacdTileState* st, const double* tile, int64_t j, double* out) {
  const int64_t b = st->bars;
  st->bars = b + 1;
  const Vd nan = kr::KR_NS::canonical_nan();
  // Filled first, so both early returns below leave a row of NaN.
  for (int k = 0; k < 3 * kSlots; ++k) nan.store(out + k * KR_LANES);
  DD X[kSlots];
  tile_inputs(tile, j, X);
  bool fast_has = false;
  if (b >= static_cast<int64_t>(st->fast_delay)) fast_has = stage_step(st->fast_stage, X);
  const bool slow_has = stage_step(st->slow_stage, X);
  if (!slow_has || !fast_has) return;
  DD macd[kSlots];
  for (int k = 0; k < kSlots; ++k) macd[k] = kdd_sub(st->fast_stage.value[k], st->slow_stage.value[k]);
  // The signal stage counts MACD values, not bars: with slow 26 and a signal period of 9 it takes
  // its first input on bar 25 and has its first value on bar 33.
  if (!stage_step(st->signal_stage, macd)) return;
  macd_outputs(st, macd, out);
}

// The step once all three stages are in their recurrence.
inline void macd_state_steady(MacdTileState* st, const double* tile, int64_t j, double* out) {
  ++st->bars;
  DD X[kSlots];
  tile_inputs(tile, j, X);
  stage_recur(st->fast_stage, X);
  stage_recur(st->slow_stage, X);
  DD macd[kSlots];
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k) macd[k] = kdd_sub(st->fast_stage.value[k], st->slow_stage.value[k]);
  stage_recur(st->signal_stage, macd);
  macd_outputs(st, macd, out);
}

void macd_routed_kernel(const Job* job, int64_t first, int64_t end, bool fixed) {
  const int64_t n = job->nbar;
  TileScratch scratch(4);
  double* in = scratch.tile(0);
  double* o[3] = {scratch.tile(1), scratch.tile(2), scratch.tile(3)};
  const int64_t bb = block_bars();
  const DD inv = inv_scale_of(job->scale);
  int64_t lane[kTileSeries];
  alignas(64) double row[3 * kSlots * KR_LANES];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    MacdTileState st;
    macd_state_init(&st, job->w[0], job->w[1], job->w[2], fixed, inv);
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      for (int64_t j = 0; j < cnt; ++j) {
        // A stage passes this test from the bar after its mean, so the first full row still comes
        // from macd_state_step.
        if (stage_seeded(st.signal_stage) && stage_seeded(st.slow_stage) && stage_seeded(st.fast_stage) &&
            st.bars >= static_cast<int64_t>(st.fast_delay)) {
          macd_state_steady(&st, in, j, row);
        } else {
          macd_state_step(&st, in, j, row);
        }
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < kSlots; ++k) tile_put(o[c], j, k, Vd::load(row + (c * kSlots + k) * KR_LANES));
      }
      for (int c = 0; c < 3; ++c) tile_store_column(job->out[c], n, lane, b0, cnt, o[c]);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace

void macdfix_kernel(const Job* job, int64_t first, int64_t end) { macd_routed_kernel(job, first, end, true); }

void macdext_kernel(const Job* job, int64_t first, int64_t end) { macd_routed_kernel(job, first, end, false); }

}  // namespace krind::KR_NS
