// Kind 55: Keltner channel of the technical-analysis registry: the EMA of the typical price over
// n bars as the middle line, and k times Wilder's ATR over m bars on either side, both averages
// aligned to become ready on bar F = max(n - 1, m).
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

struct KcTileState {
  DD E[kSlots], SE[kSlots];  // EMA of the typical sums and its seed sum
  DD A[kSlots], SA[kSlots];  // ATR and its seed sum
  DD alpha, beta;            // 2 / (n + 1), (n - 1) / (n + 1)
  DD iota, gamma;            // 1 / m, (m - 1) / m
  DD k;                      // band multiplier
  DD sigma;                  // 1 / scale
  int64_t ecount, acount, bar;
  int64_t F;
  int32_t n, m;
};

void kc_state_init(KcTileState* st, const Job* job, DD sigma) {
  st->n = job->w[0];
  st->m = job->w[1];
  const double nd = static_cast<double>(st->n), md = static_cast<double>(st->m);
  st->alpha = dd_div_d(dd_const(2.0), Vd(nd + 1.0));
  st->beta = dd_div_d(dd_const(nd - 1.0), Vd(nd + 1.0));
  st->iota = dd_div_d(dd_const(1.0), Vd(md));
  st->gamma = dd_div_d(dd_const(md - 1.0), Vd(md));
  st->k = job->d[1] == 1.0 ? dd_const(job->d[0]) : dd_div_d(dd_const(job->d[0]), Vd(job->d[1]));
  st->sigma = sigma;
  for (int k = 0; k < kSlots; ++k) st->E[k] = st->SE[k] = st->A[k] = st->SA[k] = dd_const(0.0);
  st->ecount = st->acount = st->bar = 0;
  const int64_t n1 = static_cast<int64_t>(st->n) - 1;
  st->F = n1 > st->m ? n1 : st->m;
}

// out: 3 x kSlots lane vectors, upper band, middle line, lower band.
void kc_step(KcTileState* st, const double* typ, const double* tr, int64_t j, double* out) {
  const int64_t t = st->bar++;
  bool e_ready = false, a_ready = false;
  if (t >= st->F - st->n + 1) {
    if (st->ecount < st->n) {
      for (int k = 0; k < kSlots; ++k) st->SE[k] = dd_add_d(st->SE[k], tile_at(typ, j, k));
      if (++st->ecount == st->n) {
        const Vd nd(static_cast<double>(st->n));
        for (int k = 0; k < kSlots; ++k) st->E[k] = dd_div_d(st->SE[k], nd);
        e_ready = true;
      }
    } else {
      ++st->ecount;
#pragma GCC unroll 4
      for (int k = 0; k < kSlots; ++k)
        st->E[k] = dd_add(dd_mul(st->beta, st->E[k]), dd_mul(st->alpha, dd_vec(tile_at(typ, j, k))));
      e_ready = true;
    }
  }
  if (t >= st->F - st->m + 1) {
    if (st->acount < st->m) {
      for (int k = 0; k < kSlots; ++k) st->SA[k] = dd_add_d(st->SA[k], tile_at(tr, j, k));
      if (++st->acount == st->m) {
        const Vd md(static_cast<double>(st->m));
        for (int k = 0; k < kSlots; ++k) st->A[k] = dd_div_d(st->SA[k], md);
        a_ready = true;
      }
    } else {
      ++st->acount;
#pragma GCC unroll 4
      for (int k = 0; k < kSlots; ++k)
        st->A[k] = dd_add(dd_mul(st->iota, dd_vec(tile_at(tr, j, k))), dd_mul(st->gamma, st->A[k]));
      a_ready = true;
    }
  }
  if (!(e_ready && a_ready)) {
    const Vd nan = kr::KR_NS::canonical_nan();
    for (int c = 0; c < 3 * kSlots; ++c) nan.store(out + c * KR_LANES);
    return;
  }
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k) {
    const DD M = dd_div_d(st->E[k], Vd(3.0));
    const DD B = dd_mul(st->k, st->A[k]);
    dd_to_double(dd_mul(dd_add(M, B), st->sigma)).store(out + k * KR_LANES);
    dd_to_double(dd_mul(M, st->sigma)).store(out + (kSlots + k) * KR_LANES);
    dd_to_double(dd_mul(dd_sub(M, B), st->sigma)).store(out + (2 * kSlots + k) * KR_LANES);
  }
}

// Typical sums high + low + close of one series, in wrapping arithmetic (ticks of 2^46 or more
// end in the error flag); raises the running maximum to the largest |high|, |low|, |close|.
void typical_sum_column(const int64_t* h, const int64_t* l, const int64_t* c, int64_t start, int32_t cnt,
                        int64_t* out) {
  uint64_t peak = 0;
  for (int32_t j = 0; j < cnt; ++j) {
    const int64_t b = start + j;
    out[j] = static_cast<int64_t>(static_cast<uint64_t>(h[b]) + static_cast<uint64_t>(l[b]) +
                                  static_cast<uint64_t>(c[b]));
    uint64_t mg = tick_magnitude(h[b]);
    const uint64_t ml = tick_magnitude(l[b]), mc = tick_magnitude(c[b]);
    mg = ml > mg ? ml : mg;
    mg = mc > mg ? mc : mg;
    peak = mg > peak ? mg : peak;
  }
  tick_peak_raise(static_cast<double>(peak));
}

}  // namespace

void kc_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t nbar = job->nbar;
  TileScratch tiles(5);
  TileScratch cols(2);
  double* typ = tiles.tile(0);
  double* tr = tiles.tile(1);
  double* o[3] = {tiles.tile(2), tiles.tile(3), tiles.tile(4)};
  int64_t* tc = cols.columns(0);
  int64_t* trc = cols.columns(1);
  const int64_t bb = block_bars();
  const DD sigma = dd_div_d(dd_const(1.0), Vd(static_cast<double>(job->scale)));
  int64_t lane[kTileSeries];
  alignas(64) double row[3 * kSlots * KR_LANES];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    KcTileState st;
    kc_state_init(&st, job, sigma);
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = block_count(nbar, b0, bb);
      for (int i = 0; i < kTileSeries; ++i) {
        const int64_t off = lane[i] * nbar;
        typical_sum_column(job->high + off, job->low + off, job->x + off, b0, cnt, tc + i * bb);
      }
      tile_gather(tc, cnt, typ);
      for (int i = 0; i < kTileSeries; ++i) {
        const int64_t off = lane[i] * nbar;
        true_range_tile(job->high + off, job->low + off, job->x + off, b0, cnt, trc + i * bb);
      }
      tile_gather(trc, cnt, tr);
      for (int64_t j = 0; j < cnt; ++j) {
        kc_step(&st, typ, tr, j, row);
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < kSlots; ++k) tile_put(o[c], j, k, Vd::load(row + (c * kSlots + k) * KR_LANES));
      }
      for (int c = 0; c < 3; ++c) tile_store_column(job->out[c], nbar, lane, b0, cnt, o[c]);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
