// Job kind 11: Wilder's directional movement system. Smoothed sums of +DM, -DM and the true range
// (seeded with the sums of bars 1..w-1), +DI and -DI from bar w, DX from the smoothed sums and ADX
// from bar 2w-1; all in double-double, each result rounded once. Ratios only: no scale.
#include <cstdint>

#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// kdd_div_recip(a, b) with the reciprocal r = 1.0 / b.hi already formed.
inline Vd div_by_recip(DD a, DD b, Vd r) {
  const Vd q1 = r * a.hi;
  const DD rem = kdd_sub(a, kdd_mul_d(b, q1));
  return (rem.hi * r) + q1;
}

}  // namespace

void adx_kernel(const Job* job, int64_t first, int64_t end) {
  read_tile_settings();
  TileScratch prim(6);    // 0: +DM, 1: -DM, 2: TR tiles; 3, 4, 5: ADX, +DI, -DI
  TileScratch second(3);  // int64 columns of +DM, -DM, TR
  const int64_t nbar = job->nbar;
  const int32_t bb = block_bars();
  const int64_t w = job->w[0];
  const bool want_adx = job->out[0] != nullptr;
  const bool want_di = job->out[1] != nullptr || job->out[2] != nullptr;
  int64_t lane[kTileSeries];
  const Vd nan = kr::KR_NS::canonical_nan();
  const Vd vzero(0.0), hundred(100.0);
  const DD zero{vzero, vzero};
  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const Vd W(static_cast<double>(w));
    const DD c1 = kdd_div(DD{Vd(1.0), vzero}, DD{W, vzero});
    const DD c2 = kdd_div(DD{W - Vd(1.0), vzero}, DD{W, vzero});
    DD P[kSlots], M[kSlots], T[kSlots], Q[kSlots], A[kSlots];
    for (int k = 0; k < kSlots; ++k) P[k] = M[k] = T[k] = Q[k] = A[k] = zero;
    int64_t t = 0;
    for (int64_t b0 = 0; b0 < nbar; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(nbar - b0 < bb ? nbar - b0 : bb);
      hlc_tile(job->high, job->low, job->x, nbar, lane, b0, cnt, prim.tile(0), prim.tile(1), prim.tile(2),
               second.columns(0), second.columns(1), second.columns(2));
      for (int32_t j = 0; j < cnt; ++j, ++t) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd pdm = tile_at(prim.tile(0), j, k);
          const Vd mdm = tile_at(prim.tile(1), j, k);
          const Vd tr = tile_at(prim.tile(2), j, k);
          Vd r_adx = nan, r_pdi = nan, r_mdi = nan;
          if (t >= 1 && t <= w - 1) {
            P[k] = kdd_add_d(P[k], pdm);
            M[k] = kdd_add_d(M[k], mdm);
            T[k] = kdd_add_d(T[k], tr);
          } else if (t >= w) {
            P[k] = kdd_add_d(kdd_mul(c2, P[k]), pdm);
            M[k] = kdd_add_d(kdd_mul(c2, M[k]), mdm);
            T[k] = kdd_add_d(kdd_mul(c2, T[k]), tr);
            const Md flat = T[k].hi == vzero;
            if (want_di) {
              // Numerators and denominator scaled together by a power of two when the smoothed
              // range has decayed far enough for its reciprocal to overflow; one reciprocal of
              // the range serves both quotients.
              const Vd f = select(abs(T[k].hi) < Vd(0x1p-960), Vd(0x1p960), Vd(1.0));
              const DD den{T[k].hi * f, T[k].lo * f};
              DD np = kdd_mul_d(P[k], hundred), nm = kdd_mul_d(M[k], hundred);
              np = DD{np.hi * f, np.lo * f};
              nm = DD{nm.hi * f, nm.lo * f};
              const Vd r = Vd(1.0) / den.hi;
              r_pdi = select(flat, vzero, div_by_recip(np, den, r));
              r_mdi = select(flat, vzero, div_by_recip(nm, den, r));
            }
            if (want_adx) {
              DD D = kdd_sub(M[k], P[k]);
              const Md negd = D.hi < vzero;
              D.hi = select(negd, -D.hi, D.hi);
              D.lo = select(negd, -D.lo, D.lo);
              DD S = kdd_add(P[k], M[k]);
              const Md defined = (T[k].hi != vzero) & (S.hi != vzero);
              DD N = kdd_mul_d(D, hundred);
              scale_tiny_ratio(N, S);
              const Vd r = Vd(1.0) / S.hi;
              const Vd q1 = r * N.hi;
              const DD R = kdd_sub(N, kdd_mul_d(S, q1));
              const DD dx = fast_two_sum(q1, R.hi * r);
              if (t <= 2 * w - 1) {
                const DD q = kdd_add(Q[k], dx);
                Q[k].hi = select(defined, q.hi, Q[k].hi);
                Q[k].lo = select(defined, q.lo, Q[k].lo);
                if (t == 2 * w - 1) A[k] = kdd_mul(Q[k], c1);
              } else {
                const DD a = kdd_add(kdd_mul(c2, A[k]), kdd_mul(c1, dx));
                A[k].hi = select(defined, a.hi, A[k].hi);
                A[k].lo = select(defined, a.lo, A[k].lo);
              }
              if (t >= 2 * w - 1) r_adx = kdd_round(A[k]);
            }
          }
          tile_put(prim.tile(3), j, k, r_adx);
          tile_put(prim.tile(4), j, k, r_pdi);
          tile_put(prim.tile(5), j, k, r_mdi);
        }
      }
      tile_store_column(job->out[0], nbar, lane, b0, cnt, prim.tile(3));
      tile_store_column(job->out[1], nbar, lane, b0, cnt, prim.tile(4));
      tile_store_column(job->out[2], nbar, lane, b0, cnt, prim.tile(5));
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
