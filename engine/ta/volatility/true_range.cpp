// TRANGE (exact true range over the scale) and its Wilder average ATR, with NATR as a
// percentage of the close.
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "indicators/dd.h"
#include "indicators/series/dd_quotient_one_division.h"
#include "runtime/simd.h"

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

KR_DD_INLINE double true_range_d(int64_t high, int64_t low, double prev_close) {
  const double h = static_cast<double>(high), l = static_cast<double>(low);
  double tr = h - l;
  const double a = std::fabs(h - prev_close), c = std::fabs(l - prev_close);
  if (a > tr) tr = a;
  if (c > tr) tr = c;
  return tr;
}

// One bar into the Wilder average; false while it warms up.
KR_DD_INLINE bool atr_advance(AtrState* s, int64_t high, int64_t low, int64_t close_tick) noexcept {
  const int64_t n = s->period;
  const double close = static_cast<double>(close_tick);
  if (s->count <= n) {
    if (s->count == 0) {
      s->prev_close = close;
      s->count = 1;
      return false;
    }
    const double tr = true_range_d(high, low, s->prev_close);
    s->prev_close = close;
    s->seed_sum = s->seed_sum + tr;
    if (s->count < n) {
      s->count += 1;
      return false;
    }
    s->value = dd_div_d(DoubleDouble{s->seed_sum, 0.0}, static_cast<double>(n));
    s->count = n + 1;
  } else {
    const double tr = true_range_d(high, low, s->prev_close);
    s->prev_close = close;
    const double p = tr * s->alpha.hi;
    const double e = std::fma(tr, s->alpha.lo, std::fma(tr, s->alpha.hi, -p));
    s->value = dd_add(ddc::fast_two_sum(p, e), dd_mul(s->value, s->one_minus_alpha));
  }
  return true;
}

// The published value of an average v: over the scale (ATR) or as a percentage of the close
// (NATR, 0 at a zero close; its quotient by one division where that gives the same double, and
// r.hi + r.lo of the normalised r is the double dd_to_double rounds it to). Over lanes too: the
// indicator engine's lane dd_mul, dd_mul_d and dd_div are the same sequences as DoubleDouble's.
template <class T, class C>
KR_DD_INLINE T atr_publish(const AtrState* s, krind::KR_NS::DoubleDoubleT<T> v, C close) noexcept {
  using D = krind::KR_NS::DoubleDoubleT<T>;
  if (!s->normalized) {
    return lane_dd_price<T>(v, s->scale);
  }
  const D x = krind::KR_NS::dd_mul_d(v, T(100.0));
  T q;
  if (!krind::KR_NS::dd_div_d_nearest_one_division(x, close, &q)) {
    const D r = krind::KR_NS::dd_div(x, D{close, T(0.0)});
    q = r.hi + r.lo;
  }
  if constexpr (std::is_same_v<T, double>) {
    return close == 0.0 ? 0.0 : q;
  } else {
    return kr::KR_NS::select(close == T(0.0), T(0.0), q);
  }
}

double atr_update(AtrState* s, const TaBar* b) noexcept {
  if (!atr_advance(s, b->high, b->low, b->close)) return kNaN;
  return atr_publish<double>(s, krind::KR_NS::DoubleDoubleT<double>{s->value.hi, s->value.lo}, static_cast<double>(b->close));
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

// A whole series: the average's chain first, then the published values in lanes.
template <uint8_t Normalized>
bool atr_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  using LaneDd = krind::KR_NS::DoubleDoubleT<Vd>;
  const int64_t *h = c->high, *l = c->low, *cl = c->close;
  double* o = c->out[0];
  if (h == nullptr || l == nullptr || cl == nullptr || o == nullptr || nbar < 1) return false;
  AtrState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(AtrState));
  atr_init<Normalized>(&s, p, scale);
  double* scratch = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(double)));
  if (scratch == nullptr) return false;
  double *vh = scratch, *vl = scratch + nbar, *close = o;  // the closes as doubles wait in o
  int64_t first = nbar;
  for (int64_t t = 0; t < nbar; ++t) {
    const bool valid = atr_advance(&s, h[t], l[t], cl[t]);
    if (valid && first == nbar) first = t;
    vh[t] = s.value.hi, vl[t] = s.value.lo;
    close[t] = static_cast<double>(cl[t]);
  }
  int64_t t = first;
  for (; t + kLanes <= nbar; t += kLanes)
    atr_publish<Vd>(&s, LaneDd{Vd::load(vh + t), Vd::load(vl + t)}, Vd::load(close + t)).store(o + t);
  for (; t < nbar; ++t) o[t] = atr_publish<double>(&s, krind::KR_NS::DoubleDoubleT<double>{vh[t], vl[t]}, close[t]);
  for (t = 0; t < first; ++t) o[t] = kNaN;
  std::free(scratch);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

}  // namespace
}  // namespace kr::ta::KR_NS

#include "ta/volatility/atr_wide.h"

namespace kr::ta::KR_NS {
namespace {

template <uint8_t Normalized>
constexpr TaSlots atr_slots() {
  return ta_with_wide(
      ta_with_batch(TaRecordSlots<TaStepRecord<AtrState, atr_init<Normalized>, atr_update>, 1>::slots(ta_lookback_period),
                    atr_batch<Normalized>),
      ta_wide_slots<AtrWide<Normalized>>());
}

const TaSlotRow kSlots[] = {
    {"TRANGE", TaRecordSlots<TaStepRecord<TrangeState, trange_init, trange_update>, 1>::slots(trange_lookback)},
    {"ATR", atr_slots<0>()},
    {"NATR", atr_slots<1>()},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
