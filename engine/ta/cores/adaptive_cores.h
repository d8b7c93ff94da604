// The per-bar step of the Gaussian-weighted average, shared by the ALMA entry and the ALMA kind
// of the generic moving average (which differ only in how their weights are built).
#pragma once

#include "numerics/double_double.h"
#include "ta/cores/ma_records.h"

namespace kr::ta {

// Writes x into the window; once it is full, out = (sum over the window, oldest first, of
// weight x input) / weight sum. False while the window fills.
KR_DD_INLINE bool alma_update(AlmaState* a, DoubleDouble* out, DoubleDouble x) {
  DdRing* r = &a->inputs;
  r->slots.data[r->head] = x;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->count = r->count + 1;
  if (r->count < r->capacity) return false;
  DoubleDouble acc{0.0, 0.0};
  int32_t at = r->head;  // the oldest entry of a full ring
  for (int32_t k = 0; k < a->period; ++k) {
    acc = dd_add(acc, dd_mul(a->weights.data[k], r->slots.data[at]));
    at = at + 1 == r->capacity ? 0 : at + 1;
  }
  *out = dd_div(acc, a->weight_sum);
  return true;
}

}  // namespace kr::ta
