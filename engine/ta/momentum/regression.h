// The exact least-squares window over the last n values (position 0 the oldest): 128-bit sums of
// the values and of position x value, and the line's value at any position. FOSC and SQZMOM
// keep one each.
#pragma once

#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {

struct RegressionWindow {
  Int128Buffer ring;
  int32_t length;
  int32_t head;
  int64_t count;
  i128 sum_y;
  i128 sum_xy;
  int32_t period;
};

inline bool regression_init(RegressionWindow* w, int32_t n) noexcept {
  w->ring = Int128Buffer{nullptr, 0};
  w->length = n < 1 ? 1 : n;
  w->head = 0;
  w->count = 0;
  w->sum_y = 0;
  w->sum_xy = 0;
  w->period = n;
  return int128_buffer_reset(&w->ring, w->length);
}

KR_DD_INLINE void regression_push(RegressionWindow* w, i128 y) {
  const int64_t k = w->count;
  if (k < w->length) {
    w->sum_xy += i128(k) * y;
    w->sum_y += y;
  } else {
    // The oldest value leaves and every other one moves down a position.
    const i128 v = w->ring.data[w->head];
    w->sum_xy = w->sum_xy - (w->sum_y - v) + i128(w->period - 1) * y;
    w->sum_y = w->sum_y + y - v;
  }
  w->ring.data[w->head] = y;
  w->head = w->head + 1 == w->length ? 0 : w->head + 1;
  w->count = k + 1;
}

// Position sums of a window of n: Sx = n(n - 1)/2 and Dx = n Sxx - Sx^2 = n^2 (n^2 - 1)/12.
KR_DD_INLINE i128 position_sum(int64_t n) { return i128(n) * (n - 1) / 2; }
KR_DD_INLINE i128 position_spread(int64_t n) { return i128(n) * n * (i128(n) * n - 1) / 12; }

// The line through a window of n values with sums sum_y and sum_xy evaluated at position t,
// with the window's position_sum sx and position_spread dx.
KR_DD_INLINE DoubleDouble linreg_value_of(int64_t n, i128 sum_y, i128 sum_xy, int64_t t, i128 sx, i128 dx) {
  const i128 num = i128(n) * sum_xy - sx * sum_y;
  const DoubleDouble slope = dd_div(dd_from_int128(num), dd_from_int128(dx));
  const DoubleDouble intercept =
      dd_div_d(dd_sub(dd_from_int128(sum_y), dd_mul(slope, dd_from_int128(sx))), static_cast<double>(n));
  const double td = static_cast<double>(t);
  const double hi = td * slope.hi;
  const double err = std::fma(td, slope.lo, std::fma(td, slope.hi, -hi));
  return dd_add(intercept, ddc::fast_two_sum(hi, err));
}

// The same for the window's current sums.
KR_DD_INLINE DoubleDouble linreg_value_at(const RegressionWindow* w, int64_t t) {
  return linreg_value_of(w->period, w->sum_y, w->sum_xy, t, position_sum(w->period), position_spread(w->period));
}

// a < C / b (integer quotient) for a >= 0, b >= 1, C > 0 without the division: a < floor(C / b)
// exactly when (a + 1) b <= C, and a product past 128 bits is past C.
KR_DD_INLINE bool below_quotient(i128 a, i128 C, i128 b) {
  i128 p;
  return !__builtin_mul_overflow(a + 1, b, &p) && p <= C;
}

}  // namespace kr::ta::KR_NS
