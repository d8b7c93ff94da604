// Kinds 48 (DX) and 49 (ADXR): the directional movement index 100 |S+ - S-| / (S+ + S-) of the
// Wilder-smoothed movements, and the rating (ADX_t + ADX_{t-(n-1)}) / 2 of its Wilder average.
// Ratios of ticks: the scale does not enter.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// The smoothed upward and downward movement and true range of the tile's slots.
struct Movements {
  DD plus[kSlots], minus[kSlots], tr[kSlots];
  DD c;  // (n - 1) / n
};

inline void movements_init(Movements& m, int32_t n) {
  const double nd = static_cast<double>(n);
  m.c = dd_div_d(dd_const(nd - 1.0), Vd(nd));
  for (int k = 0; k < kSlots; ++k) m.plus[k] = m.minus[k] = m.tr[k] = dd_const(0.0);
}

// Bars 1 to n - 1: the plain sums.
inline void movements_sum(Movements& m, const double* p, const double* q, const double* r, int64_t j) {
  for (int k = 0; k < kSlots; ++k) {
    m.plus[k] = dd_add_d(m.plus[k], tile_at(p, j, k));
    m.minus[k] = dd_add_d(m.minus[k], tile_at(q, j, k));
    m.tr[k] = dd_add_d(m.tr[k], tile_at(r, j, k));
  }
}

// From bar n on: S = c S + x.
inline void movements_wilder(Movements& m, const double* p, const double* q, const double* r, int64_t j, int k) {
  m.plus[k] = dd_add_d(dd_mul(m.c, m.plus[k]), tile_at(p, j, k));
  m.minus[k] = dd_add_d(dd_mul(m.c, m.minus[k]), tile_at(q, j, k));
  m.tr[k] = dd_add_d(dd_mul(m.c, m.tr[k]), tile_at(r, j, k));
}

// 100 |S- - S+| and S- + S+ of slot k, and the lanes where the index is defined (both the sum and
// the smoothed true range non-zero). A long flat stretch lets the sums decay towards the
// subnormal range: scale_tiny_ratio rescales those lanes before the quotient.
inline Md dx_terms(const Movements& m, int k, DD& num, DD& sum) {
  sum = dd_add(m.minus[k], m.plus[k]);
  DD d = dd_sub(m.minus[k], m.plus[k]);
  const Md neg = d.hi < Vd(0.0);
  d = DD{select(neg, -d.hi, d.hi), select(neg, -d.lo, d.lo)};
  num = dd_mul_d(d, Vd(100.0));
  const Md defined = (sum.hi != Vd(0.0)) & (m.tr[k].hi != Vd(0.0));
  scale_tiny_ratio(num, sum);
  return defined;
}

struct HlcScratch {
  TileScratch tiles;
  TileScratch cols;
  double *plus, *minus, *tr, *out;
  int64_t *pc, *mc, *trc;
  HlcScratch() : tiles(4), cols(3) {
    plus = tiles.tile(0);
    minus = tiles.tile(1);
    tr = tiles.tile(2);
    out = tiles.tile(3);
    pc = cols.columns(0);
    mc = cols.columns(1);
    trc = cols.columns(2);
  }
  void load(const Job* job, const int64_t* lane, int64_t b0, int32_t cnt) {
    hlc_tile(job->high, job->low, job->x, job->nbar, lane, b0, cnt, plus, minus, tr, pc, mc, trc);
  }
};

}  // namespace

void dx_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t nbar = job->nbar;
  const int64_t n = job->w[0];
  HlcScratch sc;
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    Movements m;
    movements_init(m, job->w[0]);
    int64_t t = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = block_count(nbar, b0, bb);
      sc.load(job, lane, b0, cnt);
      int64_t j = 0;
      for (; j < cnt && t < n; ++j, ++t) {
        if (t > 0) movements_sum(m, sc.plus, sc.minus, sc.tr, j);
        put_nan_row(sc.out, j);
      }
      for (; j < cnt; ++j, ++t) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          movements_wilder(m, sc.plus, sc.minus, sc.tr, j, k);
          DD num, sum;
          const Md defined = dx_terms(m, k, num, sum);
          tile_put(sc.out, j, k, select(defined, dd_to_double(dd_div(num, sum)), Vd(0.0)));
        }
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, sc.out);
    }
    range_test(job);
  }
  store_fence();
}

void adxr_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t nbar = job->nbar;
  const int64_t n = job->w[0];
  HlcScratch sc;
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];
  // The ring is read only once it holds n values, at bar 3n - 2; shorter series never need it.
  const bool need_ring = n >= 1 && nbar > 3 * n - 2;
  const double nd = static_cast<double>(job->w[0]);

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    Movements m;
    movements_init(m, job->w[0]);
    const DD iota = dd_div_d(dd_const(1.0), Vd(nd));
    DD A[kSlots], adx[kSlots];
    for (int k = 0; k < kSlots; ++k) A[k] = adx[k] = dd_const(0.0);
    KernelBuffer ring_buf(need_ring ? n * kSlots * static_cast<int64_t>(sizeof(DD)) : 64);
    DD* ring = ring_buf.as<DD>();
    int64_t pos = 0, stored = 0;
    int64_t t = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = block_count(nbar, b0, bb);
      sc.load(job, lane, b0, cnt);
      for (int64_t j = 0; j < cnt; ++j, ++t) {
        if (t < n) {
          if (t > 0) movements_sum(m, sc.plus, sc.minus, sc.tr, j);
          put_nan_row(sc.out, j);
          continue;
        }
        for (int k = 0; k < kSlots; ++k) {
          movements_wilder(m, sc.plus, sc.minus, sc.tr, j, k);
          DD num, sum;
          const Md defined = dx_terms(m, k, num, sum);
          const DD dx = dd_div_recip(num, sum);  // discarded where undefined
          if (t <= 2 * n - 1) {
            const DD a = dd_add(A[k], dx);
            A[k] = DD{select(defined, a.hi, A[k].hi), select(defined, a.lo, A[k].lo)};
            if (t == 2 * n - 1) adx[k] = dd_mul(A[k], iota);
          } else {
            const DD a = dd_add(dd_mul(iota, dx), dd_mul(m.c, adx[k]));
            adx[k] = DD{select(defined, a.hi, adx[k].hi), select(defined, a.lo, adx[k].lo)};
          }
        }
        if (t < 2 * n - 1 || !need_ring) {
          put_nan_row(sc.out, j);
          continue;
        }
        DD* slot = ring + pos * kSlots;
        for (int k = 0; k < kSlots; ++k) slot[k] = adx[k];
        pos = pos + 1 == n ? 0 : pos + 1;
        ++stored;
        if (stored < n) {
          put_nan_row(sc.out, j);
          continue;
        }
        const DD* old = ring + pos * kSlots;
        for (int k = 0; k < kSlots; ++k)
          tile_put(sc.out, j, k, dd_to_double(dd_div_d(dd_add(adx[k], old[k]), Vd(2.0))));
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, sc.out);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
