// BBW and PERCENTB: the Bollinger band's width over its middle and the position of the value
// in it, from exact window moments; PERCENTB on the window mean measures the distance to the
// lower band exactly, as a difference of squares, where it would cancel.
#include "ta/cores/ma_cores.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {
namespace {

struct BbwState {
  PivotWindow window;
  MaState middle_ma;  // the identity for matype 0 (the window mean is used)
  int32_t period;
  int32_t matype;
  DoubleDouble nbdevup, nbdevdn;
  uint8_t is_percentb;
  int64_t nbdevdn_num, nbdevdn_den;
  template <class F>
  static void members(BbwState& a, const BbwState& b, F&& f) {
    f(a.window.ring, b.window.ring), f(a.middle_ma, b.middle_ma);
  }
};

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

// The output of a full window on the window mean from its exact sum S, n^2 times its variance
// V and, for PERCENTB, P = n x - S with x the newest tick: the stream and the column batch both
// end here, so they give the same bits.
double bbw_on_mean(const BbwState* s, i128 S, i128 V, i128 P) noexcept {
  const double n = static_cast<double>(s->period);
  const DoubleDouble mid = dd_div_d(dd_from_int128(S), n);
  const DoubleDouble R = dd_sqrt(dd_from_int128(V));
  const DoubleDouble sd = dd_div_d(R, n);
  const DoubleDouble mults = dd_add(s->nbdevup, s->nbdevdn);
  const DoubleDouble width = dd_mul(mults, sd);
  if (!s->is_percentb) {
    if (mid.hi == 0.0) return kNaN;
    return dd_round(dd_div(dd_mul_d(width, 100.0), mid));
  }
  if (V <= 0 || width.hi == 0.0) return 0.5;
  const int64_t num = s->nbdevdn_num, den = s->nbdevdn_den;
  const u128 anum = abs_u128(num);
  bool exact = ((P < 0 && num > 0) || (P > 0 && num < 0)) && abs_u128(P) <= (u128(1) << 60) - 1 &&
               static_cast<u128>(V) < (u128(1) << 100) / (anum * anum + 1) && den <= 1048575;
  i128 W = 0;
  if (exact) {
    // den^2 P^2 may pass 2^127 for a tiny multiplier over a long window: the plain sum then.
    i128 a, c;
    exact = !__builtin_mul_overflow(i128(den) * den, P * P, &a) && !__builtin_mul_overflow(static_cast<i128>(anum * anum), V, &c);
    if (exact) W = a - c;
  }
  DoubleDouble Nm;
  if (!exact) {
    Nm = dd_add(dd_from_int128(P), dd_mul(s->nbdevdn, R));
  } else {
    if (W == 0) return 0.0;
    const DoubleDouble sum = dd_sub(dd_from_int128(P), dd_mul(s->nbdevdn, R));
    Nm = dd_div(dd_from_int128(W), dd_d_mul(static_cast<double>(den) * static_cast<double>(den), sum));
  }
  return dd_round(dd_div(Nm, dd_mul(mults, R)));
}

double bbw_update(BbwState* s, const TaBar* b) noexcept {
  const int64_t x = b->x0;
  pivot_window_push(&s->window, x);
  if (s->matype == 0) {
    if (!pivot_window_full(&s->window)) return kNaN;
    const PivotWindow* w = &s->window;
    return bbw_on_mean(s, pivot_window_sum(w), pivot_window_variance(w), i128(s->period) * (x - w->anchor) - w->offset_sum);
  }
  const double n = static_cast<double>(s->period);
  DoubleDouble mid;
  const bool valid = ma_update(&s->middle_ma, &mid, DoubleDouble{static_cast<double>(x), 0.0});
  if (!valid || !pivot_window_full(&s->window)) return kNaN;
  const DoubleDouble sd = dd_div_d(dd_sqrt(dd_from_int128(pivot_window_variance(&s->window))), n);
  const DoubleDouble width = dd_mul(dd_add(s->nbdevup, s->nbdevdn), sd);
  if (!s->is_percentb) {
    if (mid.hi == 0.0) return kNaN;
    return dd_round(dd_div(dd_mul_d(width, 100.0), mid));
  }
  if (width.hi == 0.0) return 0.5;
  const DoubleDouble dx = dd_sub(DoubleDouble{static_cast<double>(x), 0.0}, mid);
  return dd_round(dd_div(dd_add(dx, dd_mul(s->nbdevdn, sd)), width));
}

template <uint8_t PercentB>
bool bbw_init(BbwState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  s->matype = ta_param_int(p, 3);
  s->nbdevup = ta_param_dd(p, 1);
  s->nbdevdn = ta_param_dd(p, 2);
  s->nbdevdn_num = p->numerator[2];
  s->nbdevdn_den = p->denominator[2];
  s->is_percentb = PercentB;
  s->middle_ma = MaState{kMaIdentity, 0, 0, 0, nullptr};
  if (s->matype != 0 && !ma_init(&s->middle_ma, s->matype, s->period)) return false;
  return pivot_window_init(&s->window, s->period);
}

const TaSlotRow kSlots[] = {
    {"BBW", TaRecordSlots<TaStepRecord<BbwState, bbw_init<0>, bbw_update>, 1>::slots(bands_lookback)},
    {"PERCENTB", TaRecordSlots<TaStepRecord<BbwState, bbw_init<1>, bbw_update>, 1>::slots(bands_lookback)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
