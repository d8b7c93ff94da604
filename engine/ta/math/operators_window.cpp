// SUM, LAG, DECAY and EDECAY: window sums and lags on exact ticks, decays in DoubleDouble.
#include "ta/include/ta.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

namespace {

// ---- SUM ----

struct SumState {
  TickRing window;
  TickScale tick_scale;
  template <class F>
  static void members(SumState& a, const SumState& b, F&& f) {
    f(a.window, b.window);
  }
};

// A window of 30 is first full at bar 29, counting from 0.
int32_t sum_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

bool sum_init(SumState* s, const TaParams* p, int64_t scale) noexcept {
  tick_scale_init(&s->tick_scale, scale);
  return tick_ring_init(&s->window, ta_param_int(p, 0));
}

// The ring keeps its sum in integer ticks, so bars entering and leaving cause no floating-point
// drift; the one conversion is on output.
KR_DD_INLINE void sum_step(SumState* s, const TaBar* bar, double* out) {
  tick_ring_push(&s->window, bar->x0);
  out[0] = ta_tick_price(s->window.sum, s->tick_scale);
}

// ---- LAG ----

struct LagState {
  TickBuffer slots;
  int32_t capacity;  // lag + 1
  // The slot the next bar will overwrite.
  int32_t head;
  int64_t count;
  int32_t lag;
  TickScale tick_scale;
  template <class F>
  static void members(LagState& a, const LagState& b, F&& f) {
    f(a.slots, b.slots);
  }
};

int32_t lag_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }

bool lag_init(LagState* s, const TaParams* p, int64_t scale) noexcept {
  s->lag = ta_param_int(p, 0);
  // One slot more than the lag, so the current bar and the one lag bars back fit together. A lag
  // of 0 gives a single slot, and the step reads back the tick it has just written.
  s->capacity = s->lag + 1 <= 0 ? 1 : s->lag + 1;
  s->head = 0;
  s->count = 0;
  tick_scale_init(&s->tick_scale, scale);
  s->slots = TickBuffer{nullptr, 0};
  return tick_buffer_reset(&s->slots, s->capacity);
}

KR_DD_INLINE void lag_step(LagState* s, const TaBar* bar, double* out) {
  // With lag 2 and ticks 10, 20, 30, the first two bars give NaN; the third write wraps head to
  // slot 0, which still holds 10.
  s->slots.data[s->head] = bar->x0;
  s->head = s->head + 1 == s->capacity ? 0 : s->head + 1;
  s->count += 1;
  // The oldest entry, lag bars before the one just written, is the next to be overwritten.
  out[0] = s->count < s->capacity ? kNaN : ta_tick_price(s->slots.data[s->head], s->tick_scale);
}

// ---- DECAY, EDECAY ----

struct DecayState {
  DoubleDouble value;
  int64_t count;
  int32_t period;
  TickScale tick_scale;
  uint8_t exponential;
  DoubleDouble step;  // DECAY: 1/n price unit in ticks; EDECAY: the factor 1 - 1/n
};

int32_t zero_lookback(const TaParams*) noexcept { return 0; }

template <int Exp>
void decay_init(DecayState* s, const TaParams* p, int64_t scale) {
  s->value = {0.0, 0.0};
  s->count = 0;
  s->period = ta_param_int(p, 0);
  tick_scale_init(&s->tick_scale, scale);
  s->exponential = Exp;
  // With scale 100 and n = 5, DECAY loses 20 ticks a bar and EDECAY keeps 0.8 of its value. The
  // period must not be zero; the registry rows set its minimum at 1.
  const DoubleDouble n = {static_cast<double>(s->period), 0.0};
  s->step = Exp ? dd_sub(DoubleDouble{1.0, 0.0}, dd_quotient(1.0, n)) : dd_quotient(static_cast<double>(scale), n);
}

KR_DD_INLINE double decay_step(DecayState* s, int64_t x) {
  const double X = static_cast<double>(x);
  if (s->count == 0) {
    s->value = {X, 0.0};
  } else {
    // The value falls by one step unless the new tick is at or above the result. For DECAY with a
    // step of 20, ticks 100, 50, 70 give 100, 80, 70: the fall to 80 stands over 50, then 70 beats
    // 60. The high part decides the comparison and the low part only breaks a tie.
    const DoubleDouble cand = s->exponential ? dd_mul(s->value, s->step) : dd_sub(s->value, s->step);
    // X >= cand.hi + cand.lo, exactly.
    const bool jump = X > cand.hi || (X == cand.hi && cand.lo <= 0.0);
    s->value = jump ? DoubleDouble{X, 0.0} : cand;
  }
  s->count += 1;
  // The value and count have already advanced; a zero scale affects only what is returned.
  if (s->tick_scale.scale == 0) return kNaN;
  return ta_dd_price(s->value, s->tick_scale);
}

template <int Exp>
TaState decay_new(const TaParams* p, int64_t scale) noexcept {
  DecayState* s = ta_pod_new<DecayState>();
  if (s != nullptr) decay_init<Exp>(s, p, scale);
  return s;
}
// One update serves both decays because the state carries the exponential flag and its own step.
int32_t decay_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = decay_step(static_cast<DecayState*>(st), bar->x0);
  return 1;
}
template <int Exp>
bool decay_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  DecayState s{};
  decay_init<Exp>(&s, p, scale);
  ta_run_bars(&s, c, nbar, 1, [](DecayState* st, const TaBar* b, double* v) { v[0] = decay_step(st, b->x0); });
  return true;
}
template <int Exp>
constexpr TaSlots decay_slots() {
  return {zero_lookback,          nullptr,        decay_new<Exp>, decay_update, ta_pod_free<DecayState>,
          ta_pod_clone<DecayState>, ta_pod_copy<DecayState>, decay_batch<Exp>, nullptr};
}

const TaSlotRow kSlots[] = {
    {"SUM", TaRecordSlots<TaOutputsRecord<SumState, sum_init, sum_step>, 1>::slots(sum_lookback)},
    {"LAG", TaRecordSlots<TaOutputsRecord<LagState, lag_init, lag_step>, 1>::slots(lag_lookback)},
    {"DECAY", decay_slots<0>()},
    {"EDECAY", decay_slots<1>()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
