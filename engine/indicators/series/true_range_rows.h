// The true ranges of a tile's block in lanes, from its high, low and close tiles, for the ATR and
// NATR kernels (kernel sources only). Why they are the int64 ranges' doubles: the tiles hold each
// tick converted exactly (|tick| < 2^53), and every result the kernels report as valid comes from
// ticks below 2^46, which range_test checks over the same peak the int64 walk raised; there
// h - l, h - c and l - c are below 2^47 and exact as doubles, and the largest of exact values
// (all of them +0 or above once the two distances are taken) is the converted int64 largest.
#pragma once

#include "indicators/tile.h"

namespace krind::KR_NS {

// Series tiles of the block's high, low and close ticks, as doubles; each load raises tick_peak.
struct TrueRangeTiles {
  double* high;
  double* low;
  double* close;
  double* tr;
  Vd prev[kSlots];  // the previous block's last close of every slot
};

// Loads bars [b0, b0 + cnt) and writes tr: 0 at bar 0, else max(h - l, |h - c'|, |l - c'|) with
// c' the bar before's close. tr may be the high tile itself: each row is read before it is written.
inline void true_range_rows(const Job* job, const int64_t* lane, int64_t b0, int32_t cnt, TrueRangeTiles* t) {
  const int64_t nbar = job->nbar;
  tile_load_column(job->high, nbar, lane, b0, cnt, t->high);
  tile_load_column(job->low, nbar, lane, b0, cnt, t->low);
  tile_load_column(job->x, nbar, lane, b0, cnt, t->close);
  int32_t j = 0;
  if (b0 == 0 && cnt > 0) {
    for (int k = 0; k < kSlots; ++k) {
      tile_put(t->tr, 0, k, Vd(0.0));
      t->prev[k] = tile_at(t->close, 0, k);
    }
    j = 1;
  }
  for (; j < cnt; ++j) {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) {
      const Vd h = tile_at(t->high, j, k), l = tile_at(t->low, j, k), pc = t->prev[k];
      tile_put(t->tr, j, k, max(h - l, max(abs(h - pc), abs(l - pc))));
      t->prev[k] = tile_at(t->close, j, k);
    }
  }
}

}  // namespace krind::KR_NS
