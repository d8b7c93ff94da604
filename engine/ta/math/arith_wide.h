// The wide stream of ADD, SUB and MULT: the tick scale once for every series of a stream
// (ta_wide.h) and arith's exact result per series. Included by operators_arith.cpp after arith.
#pragma once

#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {
namespace {

template <Op K>
struct ArithWide {
  TaWideHead head;
  TickScale scale;
  double scale_d;  // the scale as a double (exact: at most 2^52)
  static constexpr TaWideFitsFn fits = nullptr;

  static ArithWide* make(const TaParams*, int64_t scale, int64_t n) noexcept {
    ArithWide* w = ta_wide_alloc<ArithWide>(ta_wide_layout<ArithWide>(), n);
    if (w != nullptr) tick_scale_init(&w->scale, scale), w->scale_d = static_cast<double>(w->scale.scale);
    return w;
  }
  static void update(ArithWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t *x0 = b->x0, *x1 = b->x1;
    if constexpr (K == kMult) {
      for (int64_t i = 0; i < n; ++i) out[i] = arith<K>(w->scale, x0[i], x1[i]);
    } else {
      // |x0 +- x1| < 2^47 and the scale <= 2^52: exact_ratio_to_double's own quotient of the two
      // converted integers, several series per vector.
      const double d = w->scale_d;
      ta_wide_lanes(n, [&]<class T>(int64_t i) {
        const T a = ta_wide_ticks<T>(x0 + i), c = ta_wide_ticks<T>(x1 + i);
        ta_wide_store<T>((K == kAdd ? a + c : a - c) / T(d), out + i);
      });
    }
  }
};

}  // namespace
}  // namespace kr::ta::KR_NS
