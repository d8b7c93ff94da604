// Kind 44: Chande momentum oscillator 100 (U - D) / (U + D) of the Wilder-smoothed up and down
// moves; a ratio of tick changes, so the scale does not enter.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Splits each bar-to-bar change into an up and a down move, averages both per lane and writes 100
// times their difference over their sum. cmo_kernel walks the series a tile at a time and each
// tile block by block; this state carries over from block to block, so blocks must run in bar
// order. Bars 0 to w - 1 give NaN, bar w seeds the averages from plain sums, and later bars use
// the recurrence.
struct CmoTileState {
  DD up[kSlots], down[kSlots];
  DD c1, c2;
  Vd prev[kSlots];
  Vd sum_up[kSlots], sum_down[kSlots];
  int64_t count;  // bars seen, up to w + 1
  int32_t w;
};

// +0 where U + D is zero; three true divisions by (U + D).hi otherwise.
inline Vd cmo_of(const DD& U, const DD& D) {
  const DD S = kdd_add(U, D);
  const Md zero = S.hi == Vd(0.0);
  // Both arms are computed, so a lane with a zero sum still divides and select drops that
  // quotient. U = 3 and D = 1 give 100 * 2 / 4 = 50.
  return select(zero, Vd(0.0), kdd_round(kdd_div(kdd_mul_d(kdd_sub(U, D), Vd(100.0)), S)));
}

// Moves prev on to x, so it must run exactly once per bar and slot. A step from 10 to 7 gives up 0
// and down 3.
inline void moves(Vd x, Vd& prev, Vd& up, Vd& down) {
  const Vd d = x - prev;
  prev = x;
  up = select(d > Vd(0.0), d, Vd(0.0));
  down = select(d < Vd(0.0), -d, Vd(0.0));
}

}  // namespace

void cmo_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    CmoTileState st;
    st.w = job->w[0];
    const int64_t w = st.w;
    const double W = static_cast<double>(st.w);
    st.c1 = kdd_div(dd_const(1.0), dd_const(W));
    st.c2 = kdd_div(dd_const(W - 1.0), dd_const(W));
    for (int k = 0; k < kSlots; ++k) {
      st.up[k] = st.down[k] = dd_const(0.0);
      st.prev[k] = st.sum_up[k] = st.sum_down[k] = Vd(0.0);
    }
    st.count = 0;
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      // The warm-up can span several blocks because its position is kept in st.count, not in j.
      for (; j < cnt && st.count <= w; ++j) {
        const int64_t t = st.count;
        for (int k = 0; k < kSlots; ++k) {
          const Vd x = tile_at(in, j, k);
          if (t == 0) {
            st.prev[k] = x;
            tile_put(outt, j, k, kr::KR_NS::canonical_nan());
            continue;
          }
          Vd u, d;
          moves(x, st.prev[k], u, d);
          st.sum_up[k] = u + st.sum_up[k];
          st.sum_down[k] = d + st.sum_down[k];
          if (t < w) {
            tile_put(outt, j, k, kr::KR_NS::canonical_nan());
          } else {
            // The sums hold w changes here, from bars 1 to w, so dividing by W gives their plain
            // mean as the seed.
            st.up[k] = kdd_div(dd_vec(st.sum_up[k]), dd_const(W));
            st.down[k] = kdd_div(dd_vec(st.sum_down[k]), dd_const(W));
            tile_put(outt, j, k, cmo_of(st.up[k], st.down[k]));
          }
        }
        st.count = t + 1;
      }
      // st.count stays at w + 1 from here on, so later blocks skip the warm-up loop.
      for (; j < cnt; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          Vd u, d;
          moves(tile_at(in, j, k), st.prev[k], u, d);
          // With w = 4, an average of 2 and a move of 6 give 0.25 * 6 + 0.75 * 2 = 3.
          st.up[k] = kdd_add(kdd_mul_d(st.c1, u), kdd_mul(st.c2, st.up[k]));
          st.down[k] = kdd_add(kdd_mul_d(st.c1, d), kdd_mul(st.c2, st.down[k]));
          tile_put(outt, j, k, cmo_of(st.up[k], st.down[k]));
        }
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
