// The last n ticks as offsets from the first one, with exact sums: the window moments of VAR,
// STDDEV, STDERR, BBW, PERCENTB, RVI and RVIR. Kernel sources only.
#pragma once

#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {

struct PivotWindow {
  TickRing ring;
  int64_t anchor;
  i128 offset_sum;         // 128 bits: 65536 or more offsets near 2^47 pass int64
  i128 offset_square_sum;  // below 2^111
  int32_t period;
  uint8_t anchored;
};

KR_DD_INLINE bool pivot_window_init(PivotWindow* w, int32_t period) {
  w->period = period;
  return tick_ring_init(&w->ring, period);
}

KR_DD_INLINE void pivot_window_push(PivotWindow* w, int64_t x) {
  int64_t d = 0;
  if (!w->anchored) {
    w->anchor = x;
    w->anchored = 1;
  } else {
    d = x - w->anchor;
  }
  const bool full = ta_ring_full(w->ring);
  const int64_t e = ta_ring_push(&w->ring, d);
  w->offset_sum += d;
  w->offset_square_sum += i128(d) * d;
  if (full) {
    w->offset_sum -= e;
    w->offset_square_sum -= i128(e) * e;
  }
}

KR_DD_INLINE bool pivot_window_full(const PivotWindow* w) { return w->ring.count >= w->ring.capacity; }
// The window sum, exact.
KR_DD_INLINE i128 pivot_window_sum(const PivotWindow* w) { return i128(w->period) * w->anchor + w->offset_sum; }
// n^2 times the population variance, exact (n times the square sum may wrap past 2^127).
KR_DD_INLINE i128 pivot_window_variance(const PivotWindow* w) {
  const u128 a = static_cast<u128>(i128(w->period)) * static_cast<u128>(w->offset_square_sum);
  return static_cast<i128>(a - static_cast<u128>(w->offset_sum) * static_cast<u128>(w->offset_sum));
}

// Column batches over lanes of bars: a series whose window moments doubles hold exactly. With R
// the series' range (bounding every offset from the first tick A), n^2 R^2 and n (|A| + R) at
// most 2^53 - 1 and n R^2 at most 2^51: the window sum D of the offsets (|D| <= n R), the sum P
// of their squares (P <= n R^2), S = D + n A, n P and D^2 are integers below 2^53, so
// S = D + n A and Q = n P - D^2 formed in doubles are the exact integers of the window above.
KR_DD_INLINE bool pivot_window_fits_lanes(int64_t n, int64_t lo, int64_t hi, int64_t anchor) {
  constexpr i128 k53 = (i128(1) << 53) - 1;
  const i128 R = i128(hi) - lo;
  return n >= 1 && R < (i128(1) << 31) && i128(n) * n * R * R <= k53 && i128(n) * R * R <= (i128(1) << 51) &&
         i128(n) * (abs64(anchor) + R) <= k53;
}

// The running D and P of bars [b0, b0 + m) of a column, window n, offsets from x[0]; *sum and
// *squares carry them from block to block (0 before the first).
KR_DD_INLINE void pivot_window_block(const int64_t* x, int64_t n, int64_t b0, int64_t m, int64_t* sum,
                                     int64_t* squares, int64_t* dsum, int64_t* psum) {
  const int64_t anchor = x[0];
  int64_t s = *sum, q = *squares, i = 0;
  // Until the window fills the leaving bar is the first one, whose offset is 0.
  for (; i < m && b0 + i < n; ++i) {
    const int64_t d = x[b0 + i] - anchor;
    s += d, q += d * d;
    dsum[i] = s, psum[i] = q;
  }
  for (; i < m; ++i) {
    const int64_t v = x[b0 + i], e = x[b0 + i - n];
    s += v - e, q += (v - e) * (v + e - 2 * anchor);
    dsum[i] = s, psum[i] = q;
  }
  *sum = s, *squares = q;
}

// The DoubleDouble dd_from_int128 gives for an integer v below 2^53 held as an exact double:
// (v, 0) with the zero of v's sign.
KR_DD_INLINE DdT<Vd> lane_dd_of_int(Vd v) { return {v, select(v < Vd(0.0), Vd(-0.0), Vd(0.0))}; }

}  // namespace kr::ta::KR_NS
