// Kind 7: relative strength index with Wilder smoothing of the average gain and loss, in percent.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/slot_pack.h"
#include "indicators/tile.h"
#include "indicators/wilder_pair.h"

namespace krind::KR_NS {

namespace {

// Bars [j, cnt) of a block past the seed: the four slots step together (see slot_pack.h).
KR_CR_FLATTEN void rsi_steady(const double* in, double* outt, int64_t j, int64_t cnt, const DD& c1, const DD& c2,
                              Vd* prev, DD* G, DD* L) {
  // The weights and the running state move into packed form for the loop and the state moves back
  // afterwards; without that write-back the next block would resume from stale values.
  const SlotDD c1p = slot_pack(c1), c2p = slot_pack(c2);
  SlotPack pv = slot_pack(prev);
  SlotDD g = slot_pack(G), l = slot_pack(L);
  for (; j < cnt; ++j) {
    const SlotPack xv = tile_at(in, j);
    // On the first pass pv is the last tick before bar j, which may lie in the block before.
    const SlotPack d = xv - pv;
    pv = xv;
    wilder_pair_step<SlotPack, SlotMask>(c1p, c2p, d, g, l);
    tile_put(outt, j, rsi_of(g, l));
  }
  slot_unpack(pv, prev);
  slot_unpack(g, G);
  slot_unpack(l, L);
}

}  // namespace

// Bar 0 only supplies the first previous tick, bars 1 to w add up gains and losses, and bar w
// turns the sums into means and gives the first value; after that rsi_steady takes over. For w = 2
// and ticks 10, 12, 11 the sums are 2 and 1, so G = 1 and L = 0.5 on bar 2.
void rsi_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  const int64_t w = job->w[0];
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  const Vd nan = kr::KR_NS::canonical_nan();
  const Vd zero(0.0);
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    const double W = static_cast<double>(w);
    const DD Wdd{Vd(W), zero};
    const DD c1 = kdd_div(DD{Vd(1.0), zero}, Wdd);
    const DD c2 = kdd_div(DD{Vd(W - 1.0), zero}, Wdd);
    int64_t count = 0;
    Vd prev[kSlots], sg[kSlots], sl[kSlots];
    DD G[kSlots], L[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      prev[k] = sg[k] = sl[k] = zero;
      G[k] = L[k] = DD{zero, zero};
    }
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = static_cast<int32_t>(n - b0 < bb ? n - b0 : bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      // count stops at w + 1, so in later blocks this loop ends at once; a seed longer than a
      // block carries on through prev, sg and sl.
      for (; j < cnt && count <= w; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < kSlots; ++k) {
          const Vd xv = tile_at(in, j, k);
          if (count == 0) {
            prev[k] = xv;
            tile_put(outt, j, k, nan);
            continue;
          }
          const Vd d = xv - prev[k];
          prev[k] = xv;
          // An unchanged tick adds zero to both sums but still counts as one of the w bars.
          const Vd gain = select(d > zero, d, zero);
          const Vd loss = select(d < zero, -d, zero);
          sg[k] = sg[k] + gain;
          sl[k] = sl[k] + loss;
          if (count < w) {
            tile_put(outt, j, k, nan);
          } else {
            G[k] = kdd_div(DD{sg[k], zero}, Wdd);
            L[k] = kdd_div(DD{sl[k], zero}, Wdd);
            tile_put(outt, j, k, rsi_of(G[k], L[k]));
          }
        }
        ++count;
      }
      if (j < cnt) rsi_steady(in, outt, j, cnt, c1, c2, prev, G, L);
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
