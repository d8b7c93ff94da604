// Kind 2: exponential moving average, alpha = 2/(w+1), seeded with the mean of the first w ticks,
// carried in double-double ticks and divided by scale once per result.
#include <cstdint>

#include "indicators/ema_step.h"
#include "indicators/kernels.h"
#include "indicators/slot_pack.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// Bars [j, cnt) of a block past the seed: the four slots' chains step together (see slot_pack.h).
KR_CR_FLATTEN void ema_steady(const double* in, double* outt, int64_t j, int64_t cnt, const DD& alpha, const DD& oma,
                              const DD& inv, DD* E) {
  const SlotDD alpha_p = slot_pack(alpha), oma_p = slot_pack(oma), inv_p = slot_pack(inv);
  SlotDD e = slot_pack(E);
  for (; j < cnt; ++j) {
    // The weighted input goes first and the weighted previous average second, the order in which
    // the short sum can apply. e stays in unscaled double-double ticks and only the stored value
    // is scaled and rounded, so output rounding never feeds into later bars.
    e = kdd_add_pack_ordered(kdd_mul_d(alpha_p, tile_at(in, j)), kdd_mul(oma_p, e));
    tile_put(outt, j, kdd_mul_round(e, inv_p));
  }
  slot_unpack(e, E);
}

}  // namespace

void ema_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  const int64_t w = job->w[0];
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  const DD inv = inv_scale_of(job->scale);
  const Vd nan = kr::KR_NS::canonical_nan();
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const double wd = static_cast<double>(w);
    const double den = 1.0 + wd;
    // With w = 9 the two weights are 2/10 and 8/10; with w = 1 they are 1 and 0, so the average
    // follows the tick itself.
    const DD alpha = kdd_div(DD{Vd(2.0), Vd(0.0)}, DD{Vd(den), Vd(0.0)});
    const DD oma = kdd_div(DD{Vd(wd - 1.0), Vd(0.0)}, DD{Vd(den), Vd(0.0)});
    const DD wdd{Vd(wd), Vd(0.0)};
    // seen, S and E are set up outside the block loop, so a seed window or a running average
    // continues across block boundaries.
    int64_t seen = 0;
    Vd S[kSlots];
    DD E[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      S[k] = Vd(0.0);
      E[k] = DD{Vd(0.0), Vd(0.0)};
    }
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(n - b0 < bb ? n - b0 : bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      for (; j < cnt && seen < w; ++j) {
        ++seen;
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          S[k] = S[k] + tile_at(in, j, k);
          // With w = 3, bars 0 and 1 get NaN and bar 2 gets the mean of the first three ticks. A
          // series shorter than w is NaN throughout.
          if (seen < w) {
            tile_put(outt, j, k, nan);
          } else {
            E[k] = kdd_div(DD{S[k], Vd(0.0)}, wdd);
            tile_put(outt, j, k, kdd_mul_round(E[k], inv));
          }
        }
      }
      if (j < cnt) ema_steady(in, outt, j, cnt, alpha, oma, inv, E);
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    // Comes after the group's columns are stored, so outputs may already be written when the run
    // is rejected.
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
