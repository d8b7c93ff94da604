// Pieces of per-series streaming states: the tick scale, heap arrays with their reset and
// copy-assign rules, a ring of ticks with its exact sum, the sliding-window extremum, and the
// second-order filter step of the SWAK filters.
//
// Updates allocate nothing, report nothing and take no lock; a record belongs to one state.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"

namespace kr {

// Ticks per price unit and its DoubleDouble reciprocal.
struct TickScale {
  int64_t scale;
  DoubleDouble inverse;
};

struct TickBuffer {
  int64_t* data;   // null when empty
  int64_t length;  // entries allocated
};

struct DdBuffer {
  DoubleDouble* data;
  int64_t length;
};

// A ring of ticks with the exact sum of the last min(count, capacity) values.
struct TickRing {
  TickBuffer slots;
  int32_t capacity;
  int32_t head;   // the entry the next push overwrites
  int64_t count;  // values pushed so far
  int64_t sum;
};

// Monotonic deque: the largest (is_max) or smallest of the last `window` values and the
// position (value of `count` when pushed) of that extreme.
struct WindowExtremum {
  TickBuffer indices;
  TickBuffer values;
  int32_t capacity;  // window + 1 (2 for a window of 0 or less)
  int32_t head;
  int32_t size;
  int32_t window;
  uint8_t is_max;
  uint8_t newest_wins;  // 1: the front is the most recent occurrence of the extreme
  int64_t count;
};

// State of the SWAK filters (kind 0 high-pass, 1 two-pole high-pass, 2 band-pass,
// 3 Butterworth, 4 Gaussian); coefficients c0..c5 are filled by the filter's designer.
struct SwakState {
  DoubleDouble c0, c1, c2, c3, c4, c5;
  DoubleDouble x1, x2;  // previous inputs, ticks
  DoubleDouble y1, y2;  // previous outputs, ticks
  int32_t kind;
  int64_t count;
  TickScale tick_scale;
};

void tick_scale_init(TickScale* out, int64_t scale) noexcept;

// Frees the old array and allocates max(n, 1) zeroed entries. False (buffer left empty, length
// 0) when the allocation fails.
bool tick_buffer_reset(TickBuffer* b, int64_t n) noexcept;
bool dd_buffer_reset(DdBuffer* b, int64_t n) noexcept;

// Makes target an equal copy of source: the target's array is reused when the lengths agree,
// otherwise replaced; an empty source empties the target. False (target left empty) when an
// allocation fails.
bool tick_buffer_assign(TickBuffer* target, const TickBuffer* source) noexcept;
bool dd_buffer_assign(DdBuffer* target, const DdBuffer* source) noexcept;

// Releases the array; the buffer becomes empty.
void tick_buffer_free(TickBuffer* b) noexcept;
void dd_buffer_free(DdBuffer* b) noexcept;

// A ring of `capacity` (at least 1) zeroed entries; false when the allocation fails.
bool tick_ring_init(TickRing* r, int32_t capacity) noexcept;

// A deque covering the last `window` values; false when an allocation fails.
bool window_extremum_init(WindowExtremum* d, int32_t window, bool is_max) noexcept;

KR_DD_INLINE void tick_ring_push(TickRing* r, int64_t v) {
  const int64_t old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  // The net change keeps the sum within range even for the largest windows and ticks.
  r->sum = r->count < r->capacity ? r->sum + v : r->sum + (v - old);
  r->count = r->count + 1;
}

KR_DD_INLINE void window_extremum_update(WindowExtremum* d, int64_t v) {
  const int64_t p = d->count;
  int64_t* idx = d->indices.data;
  int64_t* val = d->values.data;
  const int32_t cap = d->capacity;
  while (d->size > 0 && idx[d->head] <= p - d->window) {
    d->head = d->head + 1 == cap ? 0 : d->head + 1;
    d->size = d->size - 1;
  }
  while (d->size > 0) {
    int32_t back = d->head + d->size - 1;
    if (back >= cap) back -= cap;
    const int64_t b = val[back];
    const bool dominated = d->is_max ? (d->newest_wins ? b <= v : b < v) : (d->newest_wins ? b >= v : b > v);
    if (!dominated) break;
    d->size = d->size - 1;
  }
  int32_t at = d->head + d->size;
  if (at >= cap) at -= cap;
  idx[at] = p;
  val[at] = v;
  d->size = d->size + 1;
  d->count = p + 1;
}

// One filter step, the output in price units. Forced inline so that each build's kernels run
// their own fused multiply-adds in line.
KR_DD_INLINE double swak_filter_step(SwakState* s, int64_t tick) {
  const DoubleDouble x{static_cast<double>(tick), 0.0};
  if (s->count == 0) {
    s->x1 = s->x2 = x;
    const bool from_input = s->kind == 3 || s->kind == 4;
    s->y1 = s->y2 = from_input ? x : DoubleDouble{0.0, 0.0};
  }
  const DoubleDouble a = dd_mul(s->c1, x);
  const DoubleDouble b = dd_mul(s->c2, s->x1);
  const DoubleDouble f = dd_mul(s->c3, s->x2);
  const DoubleDouble sum = dd_add(f, dd_add(b, a));
  const DoubleDouble g = dd_mul(s->c0, sum);
  const DoubleDouble e = dd_add(dd_mul(s->c4, s->y1), dd_mul(s->c5, s->y2));
  const DoubleDouble y = dd_add(g, e);
  s->x2 = s->x1;
  s->x1 = x;
  s->y2 = s->y1;
  s->y1 = y;
  s->count = s->count + 1;
  if (s->tick_scale.scale == 1) return y.hi + y.lo;
  const DoubleDouble p = dd_mul(y, s->tick_scale.inverse);
  return p.hi + p.lo;
}

// The same step out of line, writing the output to *out.
void swak_filter_update(SwakState* s, int64_t tick, double* out) noexcept;

}  // namespace kr
