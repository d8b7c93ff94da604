// AVGDEV: mean absolute deviation over a window, from exact integer sums: sum |N x_k - S| over
// N^2 scale, rounded once.
#include "ta/include/ta.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

namespace {

// Keeps the last N ticks and their running sum in a ring, and on each bar rescans the whole ring
// for the absolute deviations, because a new mean changes all of them. Work per bar therefore
// grows with the period.
struct AvgDevState {
  TickRing ring;
  int32_t period;
  TickScale tick_scale;
  template <class F>
  static void members(AvgDevState& a, const AvgDevState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

KR_DD_INLINE double avgdev_value(AvgDevState* s, int64_t x) {
  TickRing* r = &s->ring;
  tick_ring_push(r, x);
  // NaN until the ring has filled, or when the scale would zero the divisor.
  if (r->count < r->capacity || s->tick_scale.scale == 0) return kNaN;
  const i128 n = r->capacity, sum = r->sum;
  i128 a = 0;
  const int64_t* v = r->slots.data;
  for (int32_t k = 0; k < r->capacity; ++k) {
    // Scaling by N avoids a rounded mean: ticks 1, 2, 6 have S = 9, so the terms are 6, 3 and 9,
    // and 18 / (9 x 1) = 2 at scale 1.
    const i128 d = n * v[k] - sum;
    a += d < 0 ? -d : d;
  }
  return exact_ratio_to_double(a, n * n * s->tick_scale.scale);
}

KR_DD_INLINE void avgdev_step(AvgDevState* s, const TaBar* bar, double* out) { out[0] = avgdev_value(s, bar->x0); }

int32_t avgdev_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

bool avgdev_init(AvgDevState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_param_int(p, 0);
  tick_scale_init(&s->tick_scale, scale);
  return tick_ring_init(&s->ring, s->period);
}

const TaSlotRow kSlots[] = {
    {"AVGDEV", TaRecordSlots<TaOutputsRecord<AvgDevState, avgdev_init, avgdev_step>, 1>::slots(avgdev_lookback)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
