// KURTOSIS: exact deviations from the window mean (times n), their powers summed in
// DoubleDouble over the whole window every bar.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

struct KurtosisState {
  TickRing ring;  // raw ticks
  int64_t sum;
  int32_t period;
  template <class F>
  static void members(KurtosisState& a, const KurtosisState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

KR_DD_INLINE DoubleDouble dd_square(DoubleDouble v) {
  const double h = v.hi * v.hi;
  const double e = std::fma(v.hi, v.hi, -h);
  return ddc::fast_two_sum(h, (v.hi * v.lo) * 2.0 + e);
}

double kurtosis_update(KurtosisState* s, const TaBar* b) noexcept {
  const int64_t x = b->x0;
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, x);
  s->sum += full ? x - evicted : x;
  if (s->ring.count < s->ring.capacity) return kNaN;
  const int32_t n = s->period;
  DoubleDouble Q2{0.0, 0.0}, Q4{0.0, 0.0};
  const int64_t* data = s->ring.slots.data;
  const int32_t cap = s->ring.capacity;
  for (int32_t i = 0, k = s->ring.head; i < n; ++i) {
    const DoubleDouble v = dd_from_int128(i128(n) * data[k] - s->sum);
    const DoubleDouble q = dd_square(v);
    Q2 = dd_add(Q2, q);
    Q4 = dd_add(Q4, dd_square(q));
    k = k + 1 == cap ? 0 : k + 1;
  }
  if (Q2.hi == 0.0) return kNaN;
  const double nn = static_cast<double>(n);
  const DoubleDouble ratio = dd_div(dd_mul_d(Q4, (1.0 + nn) * nn), dd_mul(Q2, Q2));
  const DoubleDouble e = ddc::two_sum(ratio.hi, -(3.0 * (nn - 1.0)));
  const DoubleDouble r = ddc::fast_two_sum(e.hi, e.lo + ratio.lo);
  const DoubleDouble t = dd_mul_d(r, nn - 1.0);
  const DoubleDouble u = dd_div_d(t, (nn - 2.0) * (nn - 3.0));
  return u.hi + u.lo;
}

bool kurtosis_init(KurtosisState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return tick_ring_init(&s->ring, s->period);
}

const TaSlotRow kSlots[] = {
    {"KURTOSIS", TaRecordSlots<TaStepRecord<KurtosisState, kurtosis_init, kurtosis_update>, 1>::slots(ta_lookback_period_minus_1)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
