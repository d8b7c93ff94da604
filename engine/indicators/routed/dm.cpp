// Kinds 46 (PLUS_DM) and 47 (MINUS_DM): Wilder's smoothed sum of the upward or downward
// directional movement, in price units.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Keeps a decayed running sum of one directional movement per lane in ticks, and applies the
// inverse scale only to the value written out. dm_kernel derives both movements block by block,
// gathers them into tiles and calls dm_step for each bar; the state lives across a tile's blocks.
// For n above 1, the first n - 1 bars give NaN and bar n - 1 gives the first sum.
struct DmTileState {
  DD sum[kSlots];
  DD decay;  // (n - 1) / n
  DD inv_scale;
  int64_t count;  // bars seen
  int32_t n;
  uint8_t direction;  // 1: upward, 0: downward
};

// Must be called once per bar in ascending order, since st->count alone selects the phase.
void dm_step(DmTileState* st, const double* plus, const double* minus, int64_t j, double* outt) {
  const int64_t b = st->count;
  st->count = b + 1;
  const int64_t n = st->n;
  const double* dm = st->direction != 0 ? plus : minus;
  if (b == 0) {
    // Bar 0 has no earlier bar to move from, so it adds nothing to the sum.
    put_nan_row(outt, j);
  } else if (n == 1) {
    // With a period of 1 the decay is 0, so the result is the bar's own movement and st->sum is
    // not used.
    for (int k = 0; k < kSlots; ++k)
      tile_put(outt, j, k, dd_to_double(dd_mul(dd_vec(tile_at(dm, j, k)), st->inv_scale)));
  } else if (b < n) {
    for (int k = 0; k < kSlots; ++k) st->sum[k] = dd_add_d(st->sum[k], tile_at(dm, j, k));
    // The seed is a sum of n - 1 movements, not a mean: n = 14 adds bars 1 to 13 and writes its
    // first value at bar 13.
    if (b == n - 1) {
      for (int k = 0; k < kSlots; ++k) tile_put(outt, j, k, dd_to_double(dd_mul(st->sum[k], st->inv_scale)));
    } else {
      put_nan_row(outt, j);
    }
  } else {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) {
      // The new movement enters at full weight. With n = 4, a sum of 8 and a movement of 3 give
      // 0.75 * 8 + 3 = 9.
      st->sum[k] = dd_add_d(dd_mul(st->decay, st->sum[k]), tile_at(dm, j, k));
      tile_put(outt, j, k, dd_to_double(dd_mul(st->sum[k], st->inv_scale)));
    }
  }
}

void dm_kernel(const Job* job, int64_t first, int64_t end, uint8_t direction) {
  const int64_t n = job->nbar;
  TileScratch tiles(3);
  TileScratch cols(2);
  double* plus = tiles.tile(0);
  double* minus = tiles.tile(1);
  double* outt = tiles.tile(2);
  int64_t* pc = cols.columns(0);
  int64_t* mc = cols.columns(1);
  const int64_t bb = block_bars();
  // Held as a pair and shared by all tiles, so each output is rounded to a double once, after the
  // multiplication.
  const DD inv = dd_div_d(dd_const(1.0), Vd(static_cast<double>(job->scale)));
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    DmTileState st;
    st.n = job->w[0];
    const double nd = static_cast<double>(st.n);
    st.decay = dd_div_d(dd_const(nd - 1.0), Vd(nd));
    st.inv_scale = inv;
    for (int k = 0; k < kSlots; ++k) st.sum[k] = dd_const(0.0);
    st.count = 0;
    st.direction = direction;
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      for (int i = 0; i < kTileSeries; ++i) {
        const int64_t o = lane[i] * n;
        // Series lie n bars apart in the job's columns, but bb apart in the scratch columns, which
        // are refilled for each block.
        directional_move_tile(job->high + o, job->low + o, b0, cnt, pc + i * bb, mc + i * bb);
      }
      tile_gather(pc, cnt, plus);
      tile_gather(mc, cnt, minus);
      for (int64_t j = 0; j < cnt; ++j) dm_step(&st, plus, minus, j, outt);
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace

void plus_dm_kernel(const Job* job, int64_t first, int64_t end) { dm_kernel(job, first, end, 1); }

void minus_dm_kernel(const Job* job, int64_t first, int64_t end) { dm_kernel(job, first, end, 0); }

}  // namespace krind::KR_NS
