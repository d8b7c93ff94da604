// ADR (exact mean bar range), ROGERSSATCHELL (annualised Rogers-Satchell estimator from exact
// logarithms of tick ratios) and VOLATILITY (annualised deviation of one-bar simple returns).
#include "indicators/series/exact_log.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

struct AdrState {
  TickRing ring;
  i128 sum;  // 128 bits: 100000 ranges near 2^47 pass int64
  TickScale scale;
  int32_t period;
  template <class F>
  static void members(AdrState& a, const AdrState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

double adr_update(AdrState* s, const TaBar* b) noexcept {
  const int64_t r = b->high - b->low;
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, r);
  s->sum += full ? i128(r) - evicted : i128(r);
  return exact_ratio_to_double(s->sum, i128(s->period) * s->scale.scale);
}

bool adr_init(AdrState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  tick_scale_init(&s->scale, scale);
  return tick_ring_init(&s->ring, s->period);
}

// Window of DoubleDouble terms with their sum: re-summed from the ring, oldest first, on every
// bar up to period 64, otherwise updated and re-summed every period-th update. A NaN term is
// counted, and the bar on which the last NaN leaves re-sums, so it stops affecting the sum then.
struct RsState {
  DdRing terms;
  DoubleDouble sum;
  int32_t since_resum;
  int32_t nan_terms;
  int32_t period;
  DoubleDouble annualization;
  template <class F>
  static void members(RsState& a, const RsState& b, F&& f) {
    f(a.terms, b.terms);
  }
};

KR_DD_INLINE DoubleDouble resum(const DdRing* r, int64_t held) {
  DoubleDouble s{0.0, 0.0};
  const int32_t cap = r->capacity;
  int32_t k = r->head - static_cast<int32_t>(held);
  if (k < 0) k += cap;
  for (int64_t i = 0; i < held; ++i) {
    s = dd_add(s, r->slots.data[k]);
    k = k + 1 == cap ? 0 : k + 1;
  }
  return s;
}

KR_DD_INLINE void rs_push(RsState* s, DoubleDouble x) {
  const bool filling = s->terms.count < s->terms.capacity;
  const DoubleDouble old = ta_ring_push(&s->terms, x);
  const bool old_nan = !filling && std::isnan(old.hi);
  s->nan_terms += (std::isnan(x.hi) ? 1 : 0) - (old_nan ? 1 : 0);
  const int64_t held = s->terms.count < s->terms.capacity ? s->terms.count : s->terms.capacity;
  if (s->period <= 64) {
    s->sum = resum(&s->terms, held);
  } else if (filling) {
    s->sum = dd_add(s->sum, x);
  } else if (++s->since_resum >= s->period || (old_nan && s->nan_terms == 0)) {
    s->since_resum = 0;
    s->sum = resum(&s->terms, held);
  } else {
    s->sum = dd_sub(dd_add(s->sum, x), old);
  }
}

double rogerssatchell_update(RsState* s, const TaBar* b) noexcept {
  DoubleDouble term{kNaN, 0.0};
  if (b->open >= 1 && b->high >= 1 && b->low >= 1 && b->close >= 1) {
    const auto hc = krind::KR_NS::log_ratio_dd(b->high, b->close), ho = krind::KR_NS::log_ratio_dd(b->high, b->open);
    const auto lc = krind::KR_NS::log_ratio_dd(b->low, b->close), lo = krind::KR_NS::log_ratio_dd(b->low, b->open);
    term = dd_add(dd_mul(DoubleDouble{hc.hi, hc.lo}, DoubleDouble{ho.hi, ho.lo}),
                  dd_mul(DoubleDouble{lc.hi, lc.lo}, DoubleDouble{lo.hi, lo.lo}));
  }
  rs_push(s, term);
  if (s->terms.count < s->period) return kNaN;
  const DoubleDouble v = dd_sqrt(dd_div_d(dd_mul(s->sum, s->annualization), static_cast<double>(s->period)));
  return v.hi + v.lo;
}

bool rogerssatchell_init(RsState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  s->annualization = ta_param_dd(p, 1);
  return dd_ring_init(&s->terms, s->period);
}

struct VolatilityState {
  DdRing returns;
  int64_t prev;
  int64_t bars;
  int32_t period;
  template <class F>
  static void members(VolatilityState& a, const VolatilityState& b, F&& f) {
    f(a.returns, b.returns);
  }
};

double volatility_update(VolatilityState* s, const TaBar* b) noexcept {
  const int64_t x = b->x0;
  const int64_t bars = s->bars;
  s->bars += 1;
  if (bars == 0) {
    s->prev = x;
    return kNaN;
  }
  ta_ring_push(&s->returns, ta_simple_return(x, s->prev));
  s->prev = x;
  if (s->returns.count < s->returns.capacity) return kNaN;
  const int32_t n = s->period;
  DoubleDouble S1{0.0, 0.0}, S2{0.0, 0.0};
  for (int32_t i = 0; i < n; ++i) {
    const DoubleDouble r = ta_ring_oldest(s->returns, i);
    const double h2 = r.hi * r.hi;
    const DoubleDouble sq = ddc::fast_two_sum(h2, std::fma(r.hi, r.hi, -h2) + 2.0 * r.hi * r.lo);
    S1 = dd_add(S1, r);
    S2 = dd_add(S2, sq);
  }
  const double nn = static_cast<double>(n);
  const DoubleDouble var = dd_div_d(dd_sub(dd_mul_d(S2, nn), dd_mul(S1, S1)), nn * nn);
  const DoubleDouble v = dd_sqrt(dd_mul_d(var, 252.0));
  return v.hi + v.lo;
}

bool volatility_init(VolatilityState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return dd_ring_init(&s->returns, s->period);
}

const TaSlotRow kSlots[] = {
    {"ADR", TaRecordSlots<TaStepRecord<AdrState, adr_init, adr_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"ROGERSSATCHELL", TaRecordSlots<TaStepRecord<RsState, rogerssatchell_init, rogerssatchell_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"VOLATILITY", TaRecordSlots<TaStepRecord<VolatilityState, volatility_init, volatility_update>, 1>::slots(ta_lookback_period)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
