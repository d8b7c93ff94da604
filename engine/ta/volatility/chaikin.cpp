// CVI (percentage change of the EMA of the bar range over rocperiod bars) and MASSI (the sum
// of the ratios of that EMA to its own EMA over slowperiod bars).
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

KR_DD_INLINE DoubleDouble bar_range(const TaBar* b) { return {static_cast<double>(b->high - b->low), 0.0}; }

struct CviState {
  EmaState ema;
  DdRing history;  // the last rocperiod + 1 averages
  int32_t rocperiod;
  template <class F>
  static void members(CviState& a, const CviState& b, F&& f) {
    f(a.history, b.history);
  }
};

double cvi_update(CviState* s, const TaBar* b) noexcept {
  DoubleDouble e;
  if (!ema_update(&s->ema, &e, bar_range(b))) return kNaN;
  ta_ring_push(&s->history, e);
  if (s->history.count < s->history.capacity) return kNaN;
  const DoubleDouble old = ta_ring_oldest(s->history, 0);
  if (old.hi == 0.0 && old.lo == 0.0) return 0.0;
  const DoubleDouble v = dd_div(dd_mul_d(dd_sub(e, old), 100.0), old);
  return v.hi + v.lo;
}

bool cvi_init(CviState* s, const TaParams* p, int64_t) noexcept {
  ema_init(&s->ema, ta_period(p));
  const int32_t r = ta_param_int(p, 1);
  s->rocperiod = r < 1 ? 1 : r;
  return dd_ring_init(&s->history, s->rocperiod + 1);
}
int32_t cvi_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 1) - 1; }

struct MassiState {
  EmaState ema1, ema2;
  SmaRing ratios;
  template <class F>
  static void members(MassiState& a, const MassiState& b, F&& f) {
    f(a.ratios.ring, b.ratios.ring);
  }
};

double massi_update(MassiState* s, const TaBar* b) noexcept {
  DoubleDouble e1, e2;
  if (!ema_update(&s->ema1, &e1, bar_range(b))) return kNaN;
  if (!ema_update(&s->ema2, &e2, e1)) return kNaN;
  DoubleDouble ratio;
  if (e2.hi == 0.0 && e2.lo == 0.0)
    ratio = (e1.hi == 0.0 && e1.lo == 0.0) ? DoubleDouble{1.0, 0.0} : DoubleDouble{0.0, 0.0};
  else
    ratio = dd_div(e1, e2);
  sma_update(&s->ratios.ring, ratio);
  if (s->ratios.ring.count < s->ratios.period) return kNaN;
  return s->ratios.ring.sum.hi + s->ratios.ring.sum.lo;
}

bool massi_init(MassiState* s, const TaParams* p, int64_t) noexcept {
  const int32_t fast = ta_period(p);
  const int32_t slow0 = ta_param_int(p, 1), slow = slow0 < 1 ? 1 : slow0;
  ema_init(&s->ema1, fast);
  ema_init(&s->ema2, fast);
  s->ratios.period = slow;
  return dd_sum_ring_init(&s->ratios.ring, slow);
}
int32_t massi_lookback(const TaParams* p) noexcept { return 2 * ta_param_int(p, 0) + ta_param_int(p, 1) - 3; }

const TaSlotRow kSlots[] = {
    {"CVI", TaRecordSlots<TaStepRecord<CviState, cvi_init, cvi_update>, 1>::slots(cvi_lookback)},
    {"MASSI", TaRecordSlots<TaStepRecord<MassiState, massi_init, massi_update>, 1>::slots(massi_lookback)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
