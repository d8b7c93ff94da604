// The last n ticks as offsets from the first one, with exact sums: the window moments of VAR,
// STDDEV, STDERR, BBW, PERCENTB, RVI and RVIR. Kernel sources only.
#pragma once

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

}  // namespace kr::ta::KR_NS
