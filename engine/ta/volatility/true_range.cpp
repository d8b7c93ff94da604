// TRANGE (exact true range over the scale) and its Wilder average ATR, with NATR as a
// percentage of the close.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

struct TrangeState {
  int64_t prev_close;
  int64_t count;
  TickScale scale;
  template <class F>
  static void members(TrangeState&, const TrangeState&, F&&) {}
};

double trange_update(TrangeState* s, const TaBar* b) noexcept {
  const int64_t seen = s->count;
  s->count += 1;
  double out = kNaN;
  if (seen > 0) {
    const int64_t a = b->high - b->low;
    const int64_t h = b->high - s->prev_close, l = b->low - s->prev_close;
    int64_t tr = a;
    if ((h < 0 ? -h : h) > tr) tr = h < 0 ? -h : h;
    if ((l < 0 ? -l : l) > tr) tr = l < 0 ? -l : l;
    out = exact_ratio_to_double(tr, s->scale.scale);
  }
  s->prev_close = b->close;
  return out;
}

bool trange_init(TrangeState* s, const TaParams*, int64_t scale) noexcept {
  tick_scale_init(&s->scale, scale);
  return true;
}
int32_t trange_lookback(const TaParams*) noexcept { return 1; }

struct AtrState {
  DoubleDouble value;
  DoubleDouble alpha, one_minus_alpha;
  double prev_close;
  double seed_sum;
  int64_t count;  // stops at n + 1
  int32_t period;
  TickScale scale;
  uint8_t normalized;
  template <class F>
  static void members(AtrState&, const AtrState&, F&&) {}
};

KR_DD_INLINE double true_range_d(const TaBar* b, double prev_close) {
  const double h = static_cast<double>(b->high), l = static_cast<double>(b->low);
  double tr = h - l;
  const double a = std::fabs(h - prev_close), c = std::fabs(l - prev_close);
  if (a > tr) tr = a;
  if (c > tr) tr = c;
  return tr;
}

double atr_update(AtrState* s, const TaBar* b) noexcept {
  const int64_t n = s->period;
  const double close = static_cast<double>(b->close);
  if (s->count <= n) {
    if (s->count == 0) {
      s->prev_close = close;
      s->count = 1;
      return kNaN;
    }
    const double tr = true_range_d(b, s->prev_close);
    s->prev_close = close;
    s->seed_sum = s->seed_sum + tr;
    if (s->count < n) {
      s->count += 1;
      return kNaN;
    }
    s->value = dd_div_d(DoubleDouble{s->seed_sum, 0.0}, static_cast<double>(n));
    s->count = n + 1;
  } else {
    const double tr = true_range_d(b, s->prev_close);
    s->prev_close = close;
    const double p = tr * s->alpha.hi;
    const double e = std::fma(tr, s->alpha.lo, std::fma(tr, s->alpha.hi, -p));
    s->value = dd_add(ddc::fast_two_sum(p, e), dd_mul(s->value, s->one_minus_alpha));
  }
  if (!s->normalized) {
    if (s->scale.scale == 1) return s->value.hi + s->value.lo;
    const DoubleDouble v = dd_mul(s->value, s->scale.inverse);
    return v.hi + v.lo;
  }
  if (b->close == 0) return 0.0;
  const DoubleDouble v = dd_div(dd_mul_d(s->value, 100.0), DoubleDouble{close, 0.0});
  return v.hi + v.lo;
}

template <uint8_t Normalized>
bool atr_init(AtrState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  const double n = static_cast<double>(s->period);
  s->alpha = dd_quotient(1.0, DoubleDouble{n, 0.0});
  s->one_minus_alpha = dd_quotient(n - 1.0, DoubleDouble{n, 0.0});
  tick_scale_init(&s->scale, scale);
  s->normalized = Normalized;
  return true;
}

const TaSlotRow kSlots[] = {
    {"TRANGE", TaRecordSlots<TaStepRecord<TrangeState, trange_init, trange_update>, 1>::slots(trange_lookback)},
    {"ATR", TaRecordSlots<TaStepRecord<AtrState, atr_init<0>, atr_update>, 1>::slots(ta_lookback_period)},
    {"NATR", TaRecordSlots<TaStepRecord<AtrState, atr_init<1>, atr_update>, 1>::slots(ta_lookback_period)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
