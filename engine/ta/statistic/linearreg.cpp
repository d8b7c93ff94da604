// The least-squares line over the window: LINEARREG, LINEARREG_SLOPE, LINEARREG_INTERCEPT and
// TSF from exact window sums, rounded once where 128 bits hold the closed form;
// LINEARREG_ANGLE through the DoubleDouble arctangent.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {
namespace {

struct LinearregState {
  TickRing ring;  // raw ticks
  int64_t sum_y;
  i128 sum_xy;
  int32_t period;
  int32_t kind;  // 0 value at the newest bar, 1 slope, 2 intercept, 3 angle, 4 forecast
  TickScale scale;
  template <class F>
  static void members(LinearregState& a, const LinearregState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

// The line's value at position x in price units.
double linearreg_value_at(const LinearregState* s, i128 num, i128 D, int64_t x, i128 Sx) noexcept {
  const int32_t n = s->period;
  const i128 G1 = (i128(1) << 120) / (i128(s->sum_y < 0 ? -s->sum_y : s->sum_y) + 1);
  const i128 G2 = (i128(1) << 120) / (i128(x) * n + Sx + 1);
  const i128 anum = num < 0 ? -num : num;
  i128 den;
  // scale n D passes 2^127 for the longest windows at large scales: the DoubleDouble path then.
  if (D < G1 && anum < G2 && !__builtin_mul_overflow(i128(s->scale.scale) * n, D, &den)) {
    if (den == 0) return kNaN;
    const i128 numer = D * s->sum_y + i128(x) * n * num - num * Sx;
    return exact_ratio_to_double(numer, den);
  }
  const DoubleDouble slope = dd_div(dd_from_int128(num), dd_from_int128(D));
  const DoubleDouble m = dd_mul(slope, dd_from_int128(Sx));
  DoubleDouble c = dd_sub(DoubleDouble{static_cast<double>(s->sum_y), 0.0}, m);
  c = dd_div_d(c, static_cast<double>(n));
  const DoubleDouble v = dd_add(c, dd_mul_d(slope, static_cast<double>(x)));
  if (s->scale.scale == 1) return v.hi + v.lo;
  const DoubleDouble w = dd_mul(v, s->scale.inverse);
  return w.hi + w.lo;
}

double linearreg_update(LinearregState* s, const TaBar* b) noexcept {
  const int64_t y = b->x0;
  const int64_t p = s->ring.count;
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, y);
  const int32_t n = s->period;
  if (!full) {
    s->sum_xy += i128(y) * p;
    s->sum_y += y;
  } else {
    s->sum_xy += i128(y) * (n - 1) - (i128(s->sum_y) - evicted);
    s->sum_y += y - evicted;
  }
  if (s->ring.count < s->ring.capacity) return kNaN;
  const i128 Sx = i128(n) * (n - 1) / 2;
  const i128 Sxx = i128(n) * (n - 1) * (2 * i128(n) - 1) / 6;
  const i128 num = i128(n) * s->sum_xy - Sx * s->sum_y;
  const i128 D = i128(n) * Sxx - Sx * Sx;
  switch (s->kind) {
    case 1: {
      const i128 den = D * s->scale.scale;
      return den == 0 ? kNaN : exact_ratio_to_double(num, den);
    }
    case 2:
      return linearreg_value_at(s, num, D, 0, Sx);
    case 3: {
      DoubleDouble slope = dd_div(dd_from_int128(num), dd_from_int128(D));
      if (s->scale.scale != 1) slope = dd_mul(slope, s->scale.inverse);
      const DoubleDouble a = dd_div(dd_mul_d(dd_atan(slope), 180.0), kPiDd);
      return a.hi + a.lo;
    }
    case 4:
      return linearreg_value_at(s, num, D, n, Sx);
    default:
      return linearreg_value_at(s, num, D, n - 1, Sx);
  }
}

template <int32_t Kind>
bool linearreg_init(LinearregState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  s->kind = Kind;
  tick_scale_init(&s->scale, scale);
  return tick_ring_init(&s->ring, s->period);
}

const TaSlotRow kSlots[] = {
    {"LINEARREG", TaRecordSlots<TaStepRecord<LinearregState, linearreg_init<0>, linearreg_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"LINEARREG_SLOPE", TaRecordSlots<TaStepRecord<LinearregState, linearreg_init<1>, linearreg_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"LINEARREG_ANGLE", TaRecordSlots<TaStepRecord<LinearregState, linearreg_init<3>, linearreg_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"LINEARREG_INTERCEPT", TaRecordSlots<TaStepRecord<LinearregState, linearreg_init<2>, linearreg_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"TSF", TaRecordSlots<TaStepRecord<LinearregState, linearreg_init<4>, linearreg_update>, 1>::slots(ta_lookback_period_minus_1)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
