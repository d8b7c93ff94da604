// The smoothing stage of the routed moving-average kernels (kernel sources only).
//
// One stage smooths one double-double input per bar for the kSlots slots of a tile in lockstep:
// it sums its first `period` inputs into a seed, seeds with their mean, and then follows
// value = alpha * input + one_minus_alpha * value. All slots share the count, so every decision
// is taken once for the tile and the slots differ only in their values.
#pragma once

#include <cstdint>

#include "indicators/tile.h"

namespace krind::KR_NS {

struct EmaStage {
  DD value[kSlots];   // the current average, in the units of the input; 0 until seeded
  DD alpha;           // weight of the new input (every lane the same)
  DD one_minus_alpha; // weight of the previous value; its own quotient, never 1 - alpha
  DD seed_sum[kSlots];
  int64_t count;      // inputs taken so far
  int32_t period;
};

inline DD dd_const(double x) { return DD{Vd(x), Vd(0.0)}; }
inline DD dd_vec(Vd x) { return DD{x, Vd(0.0)}; }

inline void stage_clear(EmaStage& st) {
  for (int k = 0; k < kSlots; ++k) {
    st.value[k] = dd_const(0.0);
    st.seed_sum[k] = dd_const(0.0);
  }
  st.count = 0;
}

// EMA weights 2 / (p + 1) and (p - 1) / (p + 1).
inline void stage_ema(EmaStage& st, int32_t p) {
  stage_clear(st);
  const double pd = static_cast<double>(p);
  const double den = 1.0 + pd;
  st.alpha = kdd_div(dd_const(2.0), dd_const(den));
  st.one_minus_alpha = kdd_div(dd_const(pd - 1.0), dd_const(den));
  st.period = p;
}

// Wilder weights 1 / p and (p - 1) / p.
inline void stage_wilder(EmaStage& st, int32_t p) {
  stage_clear(st);
  const double pd = static_cast<double>(p);
  st.alpha = kdd_div(dd_const(1.0), dd_const(pd));
  st.one_minus_alpha = kdd_div(dd_const(pd - 1.0), dd_const(pd));
  st.period = p;
}

// True when the stage's next step is a recurrence step.
inline bool stage_seeded(const EmaStage& st) { return st.count >= static_cast<int64_t>(st.period); }

// The recurrence step; the weights are the first operands of kdd_mul.
inline void stage_recur(EmaStage& st, const DD* X) {
  ++st.count;
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k)
    st.value[k] = kdd_add(kdd_mul(st.alpha, X[k]), kdd_mul(st.one_minus_alpha, st.value[k]));
}

// One step; true when the stage has a value on this bar.
inline bool stage_step(EmaStage& st, const DD* X) {
  if (!stage_seeded(st)) {
    ++st.count;
    for (int k = 0; k < kSlots; ++k) st.seed_sum[k] = kdd_add(st.seed_sum[k], X[k]);
    if (st.count < static_cast<int64_t>(st.period)) return false;
    const DD pd = dd_const(static_cast<double>(st.period));
    for (int k = 0; k < kSlots; ++k) st.value[k] = kdd_div(st.seed_sum[k], pd);
    return true;
  }
  stage_recur(st, X);
  return true;
}

// The bar's ticks of the input tile, one double-double per slot.
inline void tile_inputs(const double* tile, int64_t j, DD* X) {
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k) X[k] = dd_vec(tile_at(tile, j, k));
}

inline void put_nan_row(double* tile, int64_t j) {
  const Vd nan = kr::KR_NS::canonical_nan();
  for (int k = 0; k < kSlots; ++k) tile_put(tile, j, k, nan);
}

// cnt = min(block_bars, nbar - b0).
inline int32_t block_count(int64_t nbar, int64_t b0, int64_t bb) {
  return static_cast<int32_t>(nbar - b0 < bb ? nbar - b0 : bb);
}

}  // namespace krind::KR_NS
