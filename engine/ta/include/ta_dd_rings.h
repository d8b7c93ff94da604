// Rings of DoubleDouble values, with and without a running sum, and exact comparisons of
// DoubleDouble values: plain data and inline steps, the same in every build, which the
// moving-average cores and the records of many entries share.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"
#include "numerics/stream_blocks.h"

namespace kr::ta {

// A ring of DoubleDouble values.
struct DdRing {
  DdBuffer slots;
  int32_t capacity;
  int32_t head;   // next slot to write
  int64_t count;  // values pushed
};

// A ring with its running sum (kept by the moving-average cores' sma_update).
struct DdSumRing {
  DdBuffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  DoubleDouble sum;
  int32_t updates_since_resum;
};

// Exact comparisons of DoubleDouble values: leading parts first, then trailing parts.
KR_DD_INLINE bool dd_less(DoubleDouble a, DoubleDouble b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
KR_DD_INLINE bool dd_greater(DoubleDouble a, DoubleDouble b) { return dd_less(b, a); }
KR_DD_INLINE DoubleDouble dd_neg(DoubleDouble a) { return {-a.hi, -a.lo}; }
// |a|: negated when the leading part is negative, or zero with a negative trailing part.
KR_DD_INLINE DoubleDouble dd_abs(DoubleDouble a) { return (a.hi < 0.0 || (a.hi == 0.0 && a.lo < 0.0)) ? dd_neg(a) : a; }

// Empty rings of max(capacity, 1) zeroed entries; false (the ring left empty) when the
// allocation fails.
KR_DD_INLINE bool dd_ring_init(DdRing* r, int32_t capacity) {
  r->slots = DdBuffer{nullptr, 0};
  r->capacity = capacity < 1 ? 1 : capacity;
  r->head = 0;
  r->count = 0;
  return dd_buffer_reset(&r->slots, r->capacity);
}
KR_DD_INLINE bool dd_sum_ring_init(DdSumRing* r, int32_t capacity) {
  r->slots = DdBuffer{nullptr, 0};
  r->capacity = capacity < 1 ? 1 : capacity;
  r->head = 0;
  r->count = 0;
  r->sum = DoubleDouble{0.0, 0.0};
  r->updates_since_resum = 0;
  return dd_buffer_reset(&r->slots, r->capacity);
}

}  // namespace kr::ta
