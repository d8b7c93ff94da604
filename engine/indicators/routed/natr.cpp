// Kind 45: normalised average true range, 100 x Wilder's ATR / close; a ratio of ticks.
#include <cstdint>

#include "indicators/dd_quotient_nearest.h"
#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

struct NatrTileState {
  DD atr[kSlots];
  DD inv_n;   // 1 / n
  DD decay;   // (n - 1) / n
  Vd seed[kSlots];
  int64_t count;  // bars seen, up to n + 1
  int32_t n;
};

// +0 where the close is zero. The quotient by two divisions where that gives the same double.
inline Vd natr_of(const DD& atr, Vd close) {
  const Md zero = close == Vd(0.0);
  const DD x = dd_mul_d(atr, Vd(100.0));
  Vd q;
  if (!dd_div_d_nearest(x, close, &q)) q = dd_to_double(dd_div_d(x, close));
  return select(zero, Vd(0.0), q);
}

void natr_step(NatrTileState* st, const double* close, const double* tr, int64_t j, double* outt) {
  const int64_t c = st->count;
  const int64_t n = st->n;
  if (c < n || c == 0) {
    if (c > 0)
      for (int k = 0; k < kSlots; ++k) st->seed[k] = st->seed[k] + tile_at(tr, j, k);
    st->count = c + 1;
    put_nan_row(outt, j);
    return;
  }
  if (c == n) {
    const Vd nd(static_cast<double>(st->n));
    for (int k = 0; k < kSlots; ++k) {
      st->seed[k] = st->seed[k] + tile_at(tr, j, k);
      st->atr[k] = dd_div_d(dd_vec(st->seed[k]), nd);
      tile_put(outt, j, k, natr_of(st->atr[k], tile_at(close, j, k)));
    }
    st->count = n + 1;
    return;
  }
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k) {
    st->atr[k] = dd_add(dd_mul_d(st->inv_n, tile_at(tr, j, k)), dd_mul(st->decay, st->atr[k]));
    tile_put(outt, j, k, natr_of(st->atr[k], tile_at(close, j, k)));
  }
}

}  // namespace

void natr_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  TileScratch tiles(3);
  TileScratch cols(1);
  double* close = tiles.tile(0);
  double* tr = tiles.tile(1);
  double* outt = tiles.tile(2);
  int64_t* trc = cols.columns(0);
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    NatrTileState st;
    st.n = job->w[0];
    const double nd = static_cast<double>(st.n);
    st.inv_n = dd_div_d(dd_const(1.0), Vd(nd));
    st.decay = dd_div_d(dd_const(nd - 1.0), Vd(nd));
    for (int k = 0; k < kSlots; ++k) {
      st.atr[k] = dd_const(0.0);
      st.seed[k] = Vd(0.0);
    }
    st.count = 0;
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, close);
      for (int i = 0; i < kTileSeries; ++i) {
        const int64_t o = lane[i] * n;
        true_range_tile(job->high + o, job->low + o, job->x + o, b0, cnt, trc + i * bb);
      }
      tile_gather(trc, cnt, tr);
      for (int64_t j = 0; j < cnt; ++j) natr_step(&st, close, tr, j, outt);
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
