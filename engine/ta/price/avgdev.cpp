// AVGDEV: mean absolute deviation over a window, from exact integer sums: sum |N x_k - S| over
// N^2 scale, rounded once.
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

namespace {

struct AvgDevState {
  TickRing ring;
  int32_t period;
  TickScale tick_scale;
  template <class F>
  static void buffers(AvgDevState& a, const AvgDevState& b, F f) {
    f(a.ring.slots, b.ring.slots);
  }
};

KR_DD_INLINE double avgdev_step(AvgDevState* s, int64_t x) {
  TickRing* r = &s->ring;
  tick_ring_push(r, x);
  if (r->count < r->capacity || s->tick_scale.scale == 0) return kNaN;
  const i128 n = r->capacity, sum = r->sum;
  i128 a = 0;
  const int64_t* v = r->slots.data;
  for (int32_t k = 0; k < r->capacity; ++k) {
    const i128 d = n * v[k] - sum;
    a += d < 0 ? -d : d;
  }
  return exact_ratio_to_double(a, n * n * s->tick_scale.scale);
}

int32_t avgdev_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

bool avgdev_init(AvgDevState* s, const TaParams* p, int64_t scale) {
  s->period = ta_param_int(p, 0);
  tick_scale_init(&s->tick_scale, scale);
  return tick_ring_init(&s->ring, s->period);
}

TaState avgdev_new(const TaParams* p, int64_t scale) noexcept {
  AvgDevState* s = ta_pod_new<AvgDevState>();
  if (s != nullptr && !avgdev_init(s, p, scale)) {
    std::free(s);
    return nullptr;
  }
  return s;
}

int32_t avgdev_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = avgdev_step(static_cast<AvgDevState*>(st), bar->x0);
  return 1;
}

bool avgdev_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  if (c->x0 == nullptr) return false;
  AvgDevState s{};
  if (!avgdev_init(&s, p, scale)) return false;
  ta_run_bars(&s, c, nbar, 1, [](AvgDevState* st, const TaBar* b, double* v) { v[0] = avgdev_step(st, b->x0); });
  tick_buffer_free(&s.ring.slots);
  return true;
}

const TaSlotRow kSlots[] = {
    {"AVGDEV", {avgdev_lookback, nullptr, avgdev_new, avgdev_update, ta_state_free<AvgDevState>,
      ta_state_clone<AvgDevState>, ta_state_copy<AvgDevState>, avgdev_batch, nullptr}},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
